/*
 * Splits legend paths into parts and shows messages through the current platform environment. Both
 * path routines join the pieces that platform::splitPathParts returns; splitPath turns a failed
 * allocation into false, while upperFileName lets std::bad_alloc reach its caller.
 */
#include "CommFuns.h"

#include <cstring>
#include <new>
#include <string>

#include "../platform/env.h"
#include "../resources/string_table.h"

namespace {

void clearOutput(char* buffer, size_t size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
}

}  // namespace

size_t boundedLength(const char* text, size_t limit) {
  // The limit is tested before the byte is read, so an unterminated field is not overrun.
  size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return length;
}

bool splitPath(const char* fullPath, char* directory, size_t directorySize, char* name,
               size_t nameSize) {
  if (fullPath == nullptr || directory == nullptr || name == nullptr) {
    clearOutput(directory, directorySize);
    clearOutput(name, nameSize);
    return false;
  }
  try {
    const platform::PathParts parts = platform::splitPathParts(fullPath);
    const std::string dir = parts.drive + parts.directory;
    const std::string file = parts.baseName + parts.extension;
    // Strict comparison leaves room for the terminator: 256 bytes take 255 characters. Both parts
    // are tested before either is copied.
    if (dir.size() < directorySize && file.size() < nameSize) {
      std::memcpy(directory, dir.c_str(), dir.size() + 1);
      std::memcpy(name, file.c_str(), file.size() + 1);
      platform::upperAscii(name);
      return true;
    }
  } catch (const std::bad_alloc&) {
    // No memory for the parts: the path is not split.
  }
  clearOutput(directory, directorySize);
  clearOutput(name, nameSize);
  return false;
}

int showStringTableBox(unsigned int id, unsigned int style) {
  platform::Env* env = platform::currentEnv();
  try {
    const std::string text = platform::loadString(id);
    return env->showMessageBox(id, text.c_str(), style);
  } catch (const std::bad_alloc&) {
    // The table's own entry needs no new string here.
    const char* text = resources::stringTableEntry(id);
    return env->showMessageBox(id, text != nullptr ? text : "", style);
  }
}

int showFormattedMessage(int dispMsgFlag, unsigned int id, const char* text, unsigned int style) {
  // 1 is PLATFORM_ID_OK, so a muted Yes/No question returns neither 6 nor 7.
  if (dispMsgFlag == 0) return 1;
  return platform::currentEnv()->showMessageBox(id, text != nullptr ? text : "", style);
}

std::string upperFileName(const char* path) {
  const platform::PathParts parts = platform::splitPathParts(path);
  std::string name = parts.baseName + parts.extension;
  // For an empty name, &name[0] still points at a terminator.
  platform::upperAscii(&name[0]);
  return name;
}
