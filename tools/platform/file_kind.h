// What a path names, asked without opening it, and paths made absolute in
// the process code page: for a program that must refuse a FIFO or a device
// before it reads anything (opening a FIFO blocks until a writer comes;
// reading a device may never end), and that must name files exactly as the
// library's backend opens them.
#ifndef LEGENDKIT_PLATFORM_FILE_KIND_H
#define LEGENDKIT_PLATFORM_FILE_KIND_H

#include <string>

namespace platform {

enum class FileKind {
  kMissing,    // nothing there (or a directory on the way is missing)
  kRegular,    // a plain file
  kDirectory,
  kOther,      // a FIFO, a socket, a device, or (not followed) a link
  kNoAccess,   // a directory on the way may not be searched
  kUnknown,    // the system gave another reason (in *why)
};

// What is at `path`, from the file system's directory information only:
// nothing is opened. `followLinks` false looks at a symbolic link itself.
// For kUnknown, *why (when not null) holds the system's reason in lower
// case ("file name too long").
FileKind fileKind(const char* path, bool followLinks, std::string* why);

// True when `path` names the null device (/dev/null, or a link to it; NUL
// on Windows), the usual place to throw output away.
bool isNullDevice(const char* path);

// The absolute form of `path`, in the process code page: relative paths
// are taken from the current directory, "." and ".." and repeated
// separators are taken out by their text (links are not followed). False,
// with the system's reason in *why, when the current directory cannot be
// had.
bool absolutePath(const char* path, std::string* out, std::string* why);

// A file name (or a message holding file names) as UTF-8, for showing it:
// names are in the ANSI code page on Windows and are converted from it;
// elsewhere they are bytes the terminal shows as they are.
std::string nameToUtf8(const std::string& name);

// The system's reason for the last failed C library call (errno), in lower
// case: "no space left on device".
std::string lastErrorText();

}  // namespace platform

#endif  // LEGENDKIT_PLATFORM_FILE_KIND_H
