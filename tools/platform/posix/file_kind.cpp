// POSIX backend of platform/file_kind.h.
#include "platform/file_kind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// Only an ASCII capital is changed, by arithmetic and not by the locale's rules; a message that
// begins with another byte, or an empty one, comes back as it was.
std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

std::string nameToUtf8(const std::string& name) { return name; }

// Reads errno as it stands at the call, so it must be asked before another library call can change
// it.
std::string lastErrorText() { return lowerFirst(std::strerror(errno)); }

FileKind fileKind(const char* path, bool followLinks, std::string* why) {
  if (path == nullptr || *path == '\0') return FileKind::kMissing;
  struct stat st;
  const int status = followLinks ? ::stat(path, &st) : ::lstat(path, &st);
  if (status != 0) {
    switch (errno) {
      // ENOTDIR means that a component before the last is not a directory, as in "file.txt/x"
      // where file.txt is a plain file, so nothing can exist under that name.
      case ENOENT:
      case ENOTDIR: return FileKind::kMissing;
      case EACCES: return FileKind::kNoAccess;
      default:
        if (why != nullptr) *why = lastErrorText();
        return FileKind::kUnknown;
    }
  }
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
  // A symbolic link gets here only through lstat, since stat reports on the link's target.
  return FileKind::kOther;
}

// stat follows links, so a link to the device matches. Device and inode together identify one
// file, so another node with the same device numbers but a different inode does not match.
bool isNullDevice(const char* path) {
  struct stat st, null;
  return path != nullptr && ::stat(path, &st) == 0 && S_ISCHR(st.st_mode) &&
         ::stat("/dev/null", &null) == 0 && st.st_dev == null.st_dev && st.st_ino == null.st_ino &&
         st.st_rdev == null.st_rdev;
}

// With the current directory /home/u, "a/../b/" becomes "/home/u/a/../b/"; the ".." takes "a" away
// and the result is "/home/u/b/". A null or empty path gives the current directory with a final
// separator.
bool absolutePath(const char* path, std::string* out, std::string* why) {
  std::string whole;
  if (path == nullptr) path = "";
  if (path[0] != '/') {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      // Only ERANGE, a buffer too small, is worth another try. The size doubles from 4096 bytes,
      // and the last one tried is 2 MiB, because 1 MiB is not yet above the limit.
      if (errno != ERANGE || buffer.size() > (1u << 20)) {
        if (why != nullptr) *why = lastErrorText();
        return false;
      }
      buffer.resize(buffer.size() * 2);
    }
    whole = buffer.data();
    whole += '/';
  }
  whole += path;
  // Lexical normal form: components split at '/', "." dropped, ".." takes
  // the one before it away (never above the root).
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= whole.size()) {
    size_t end = whole.find('/', start);
    if (end == std::string::npos) end = whole.size();
    const std::string part = whole.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string normal;
  for (const std::string& part : parts) normal += "/" + part;
  // The root, and a path written with a final separator, end in one.
  if (normal.empty() || whole.back() == '/') normal += '/';
  *out = normal;
  return true;
}

}  // namespace platform
