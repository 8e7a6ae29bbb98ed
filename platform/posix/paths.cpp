// Path rules of the POSIX backend: no drive, '/' separates.
//
// Bytes are compared directly: '/' and '.' are never the trail byte of a
// character in the multibyte code pages in use (their trail bytes start at
// 0x40).
#include <cstdlib>
#include <cstring>
#include <string>

#include "posix_env.h"

namespace platform {

PathParts splitPathParts(const char* path) {
  PathParts parts;
  if (path == nullptr) return parts;
  std::string whole(path);
  size_t slash = whole.rfind('/');
  std::string name;
  if (slash == std::string::npos) {
    name = whole;
  } else {
    parts.directory = whole.substr(0, slash + 1);
    name = whole.substr(slash + 1);
  }
  // The extension starts at the last dot, unless every dot before it is a
  // leading one: ".profile" and ".." have no extension, "a.b.c" has ".c".
  size_t firstNonDot = name.find_first_not_of('.');
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && firstNonDot != std::string::npos && dot > firstNonDot) {
    parts.baseName = name.substr(0, dot);
    parts.extension = name.substr(dot);
  } else {
    parts.baseName = name;
  }
  return parts;
}

char pathSeparator() { return '/'; }

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  std::string path = folder != nullptr && folder[0] == '/' ? folder : "/tmp";
  path.resize(withoutTrailingSeparators(path.c_str(), path.size()));
  return path.empty() ? std::string("/") : path;
}

size_t withoutTrailingSeparators(const char* path, size_t length) {
  if (path == nullptr) return 0;
  while (length > 0 && path[length - 1] == '/') --length;
  return length;
}

}  // namespace platform
