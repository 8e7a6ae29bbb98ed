// Path rules of the Win32 backend: a drive letter with its colon, '\\' and
// '/' both separate. File names are in the ANSI code page (the file
// functions take them so), and paths are stepped character by character
// in it: the trail byte of a double-byte character may be '\\'.
#include <windows.h>

#include <cstring>
#include <string>

#include "win32_env.h"

namespace platform {

namespace {

size_t characterLength(const std::string& path, size_t i) {
  return win32::characterLength(CP_ACP, path.c_str() + i);
}

}  // namespace

PathParts splitPathParts(const char* path) {
  PathParts parts;
  if (path == nullptr) return parts;
  std::string whole(path);
  size_t start = 0;
  if (whole.size() >= 2 && whole[1] == ':' &&
      ((whole[0] >= 'A' && whole[0] <= 'Z') || (whole[0] >= 'a' && whole[0] <= 'z'))) {
    parts.drive = whole.substr(0, 2);
    start = 2;
  }
  // The directory ends after the last separator; the extension starts at
  // the last dot after it.
  size_t nameStart = start;
  size_t lastDot = std::string::npos;
  for (size_t i = start; i < whole.size();) {
    const size_t n = characterLength(whole, i);
    if (n == 1 && (whole[i] == '\\' || whole[i] == '/')) {
      nameStart = i + 1;
      lastDot = std::string::npos;
    } else if (n == 1 && whole[i] == '.') {
      lastDot = i;
    }
    i += n;
  }
  parts.directory = whole.substr(start, nameStart - start);
  if (lastDot != std::string::npos) {
    parts.baseName = whole.substr(nameStart, lastDot - nameStart);
    parts.extension = whole.substr(lastDot);
  } else {
    parts.baseName = whole.substr(nameStart);
  }
  return parts;
}

char pathSeparator() { return '\\'; }

size_t withoutTrailingSeparators(const char* path, size_t length) {
  if (path == nullptr) return 0;
  // Stepped from the front: only a separator that is a character of its
  // own counts. `end` is where the trailing run of separators begins.
  size_t end = 0;
  size_t i = 0;
  while (i < length && path[i] != '\0') {
    const size_t n = i + 1 < length ? win32::characterLength(CP_ACP, path + i) : 1;
    const char c = path[i];
    i += n;
    if (n == 2 || (c != '\\' && c != '/')) end = i;
  }
  return end;
}

std::string defaultSystemDirectory() {
  char buffer[MAX_PATH + 1];
  UINT n = ::GetSystemDirectoryA(buffer, sizeof buffer);
  if (n == 0 || n >= sizeof buffer) return std::string();
  try {
    return std::string(buffer, n);
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

}  // namespace platform
