#include "CommFuns.h"

#include <cstring>
#include <string>

#include "../platform/env.h"

namespace {

void clearOutput(char* buffer, size_t size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
}

}  // namespace

size_t boundedLength(const char* text, size_t limit) {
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
  const platform::PathParts parts = platform::splitPathParts(fullPath);
  const std::string dir = parts.drive + parts.directory;
  const std::string file = parts.baseName + parts.extension;
  if (dir.size() >= directorySize || file.size() >= nameSize) {
    clearOutput(directory, directorySize);
    clearOutput(name, nameSize);
    return false;
  }
  std::memcpy(directory, dir.c_str(), dir.size() + 1);
  std::memcpy(name, file.c_str(), file.size() + 1);
  platform::upperAscii(name);
  return true;
}

std::string upperFileName(const char* path) {
  const platform::PathParts parts = platform::splitPathParts(path);
  std::string name = parts.baseName + parts.extension;
  platform::upperAscii(&name[0]);
  return name;
}
