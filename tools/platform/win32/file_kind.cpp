// Win32 backend of platform/file_kind.h. Paths are in the ANSI code page,
// as the file services of this backend open them.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_kind.h"

namespace platform {

namespace {

std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// The full path as the system forms it; empty when it cannot.
std::string fullPath(const char* path) {
  std::vector<char> buffer(MAX_PATH + 1);
  // On success the system returns the length without the terminator, which is below the buffer
  // size; when the buffer is too small it returns the size needed. The comparison with the buffer
  // size tells the two apart, and a path that grew in between just goes round again.
  for (;;) {
    const DWORD n = ::GetFullPathNameA(path, static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return std::string();
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(n + 1);
  }
}

// "\\.\NUL", "\\.\CON", "\\.\COM1": the system's name of a device.
bool isDevicePath(const std::string& full) { return full.compare(0, 4, "\\\\.\\") == 0; }

// Turns a Win32 error code into text in the style of lastErrorText. No arguments are passed for
// placeholders, so the flags leave them in the text as they are.
std::string systemMessage(DWORD code) {
  // The system allocates the text and stores its address here, which is why the address of the
  // pointer is passed; it must be given back with LocalFree once copied.
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                   reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n > 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) ::LocalFree(text);
  // System messages end in a period and a line break: "Access is denied.\r\n" is cut to "Access is
  // denied" before its first letter is lowered.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' '))
    message.pop_back();
  // Reached when the system has no text for the code in the language asked for: code 1234 then
  // gives "system error 1234".
  if (message.empty()) message = "system error " + std::to_string(code);
  return lowerFirst(message);
}

}  // namespace

// Converts by way of UTF-16, calling each conversion first without a buffer to learn the size.
// When a size cannot be had the name is returned unconverted, so there is still something to show.
std::string nameToUtf8(const std::string& name) {
  if (name.empty() || ::GetACP() == CP_UTF8) return name;
  const int size = static_cast<int>(name.size());
  const int units = ::MultiByteToWideChar(CP_ACP, 0, name.data(), size, nullptr, 0);
  if (units <= 0) return name;
  std::wstring wide(static_cast<size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, name.data(), size, &wide[0], units);
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return name;
  std::string utf8(static_cast<size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, &utf8[0], bytes, nullptr, nullptr);
  return utf8;
}

std::string lastErrorText() { return lowerFirst(std::strerror(errno)); }

FileKind fileKind(const char* path, bool followLinks, std::string* why) {
  (void)followLinks;  // a link is followed by the system either way
  if (path == nullptr || *path == '\0') return FileKind::kMissing;
  // Device names are settled by their full path, before the file system is asked for attributes:
  // "NUL" becomes "\\.\NUL" and is reported as kOther.
  if (isDevicePath(fullPath(path))) return FileKind::kOther;
  const DWORD attributes = ::GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // The code is taken at once, because a later system call may overwrite it.
    const DWORD code = ::GetLastError();
    switch (code) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
      // A network path whose server cannot be found counts as missing, like a directory missing on
      // the way.
      case ERROR_BAD_NETPATH: return FileKind::kMissing;
      case ERROR_ACCESS_DENIED: return FileKind::kNoAccess;
      default:
        if (why != nullptr) *why = systemMessage(code);
        return FileKind::kUnknown;
    }
  }
  // Directories are tested first, so a path with both attributes is a directory.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kDirectory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileKind::kOther;
  return FileKind::kRegular;
}

// The comparison ignores case, so "nul" matches too. A path that cannot be resolved gives an empty
// full path, which matches nothing.
bool isNullDevice(const char* path) {
  return path != nullptr && *path != '\0' && ::lstrcmpiA(fullPath(path).c_str(), "\\\\.\\NUL") == 0;
}

bool absolutePath(const char* path, std::string* out, std::string* why) {
  // A null or empty path stands for the current directory; an empty result is thereby left to mean
  // failure.
  const std::string full = fullPath(path == nullptr || *path == '\0' ? "." : path);
  if (full.empty()) {
    if (why != nullptr) *why = systemMessage(::GetLastError());
    return false;
  }
  *out = full;
  return true;
}

}  // namespace platform
