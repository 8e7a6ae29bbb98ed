// The Win32 backend of Env. Its file, memory and message-box services are
// split over several sources of this directory; this header joins them.
// It includes no system header: the sources include <windows.h> themselves.
#ifndef LEGENDKIT_PLATFORM_WIN32_WIN32_ENV_H
#define LEGENDKIT_PLATFORM_WIN32_WIN32_ENV_H

#include <string>

#include "../env.h"

namespace platform {
namespace win32 {

class Win32Env final : public Env {
 public:
  // files.cpp
  bool fileExists(const char* path) override;
  FileHandle openReadWrite(const char* path) override;
  FileHandle openReadOnly(const char* path) override;
  FileHandle createFile(const char* path) override;
  bool seek(FileHandle file, int64_t offset) override;
  int64_t read(FileHandle file, void* buffer, int64_t n) override;
  int64_t readAt(FileHandle file, int64_t offset, void* buffer, int64_t n) override;
  int64_t write(FileHandle file, const void* buffer, int64_t n) override;
  int64_t fileSize(FileHandle file) override;
  bool fileInfo(FileHandle file, FileInfo* info) override;
  bool pathInfo(const char* path, FileInfo* info) override;
  bool sync(FileHandle file) override;
  void close(FileHandle file) override;
  bool copyFile(const char* from, const char* to) override;
  FileHandle createTempBeside(const char* targetPath, std::string* tempPath) override;
  bool replaceFile(const char* sourcePath, const char* targetPath) override;
  bool removeFile(const char* path) override;
  bool renameFile(const char* from, const char* to) override;
  FileHandle createExclusive(const char* path) override;
  bool copyPermissions(FileHandle from, FileHandle to) override;
  bool privateFolder(bool create, std::string* folder) override;
  bool resolvePath(const char* path, std::string* resolved) override;
  bool replaceable(const char* path) override;
  bool truncateFile(FileHandle file, int64_t length) override;
  bool reserveSpace(FileHandle file, int64_t length) override;
  bool lockFile(FileHandle file, FileLock lock, int waitMilliseconds) override;
  int32_t lastFailureReason() override;

  // memory_message.cpp
  void* allocate(size_t size) override;
  void release(void* block) override;
  int showMessageBox(unsigned int id, const char* text, unsigned int style) override;
};

// memory_message.cpp: the system's message box, shown when the host
// installed no handler. It gets the text in UTF-16 and the style, and
// returns the button pressed, or 0 when no box could be shown. Tests
// install their own to see what a user would see; null puts the system's
// back. Returns the one it replaces.
using SystemMessageBox = int (*)(const wchar_t* text, unsigned int style);
SystemMessageBox setSystemMessageBox(SystemMessageBox box);

// files.cpp: the system handle (a HANDLE) behind a FileHandle;
// INVALID_HANDLE_VALUE for none.
void* systemHandleOf(FileHandle file);

// module.cpp: the module that holds the library's code and resources (the
// DLL, or the program the library is linked into), as an opaque handle.
void* libraryModule();

// text.cpp: the Windows code page number of 8-bit texts (the ANSI code
// page unless the host chose another with platformSetCodePage).
unsigned int textCodePage();
// Converts a text of the current code page to UTF-16, or back. False when
// a byte sequence does not decode or a character has no representation
// (the output then holds the system's substitutes).
bool toWide(const char* text, size_t length, std::wstring* out);
bool fromWide(const wchar_t* text, size_t length, std::string* out);
// The same in a code page given by number (CP_UTF8 for UTF-8).
bool toWideIn(unsigned int codePage, const char* text, size_t length, std::wstring* out);
bool fromWideIn(unsigned int codePage, const wchar_t* text, size_t length, std::string* out);
// The code page number of a name ("GBK", "UTF-8", "CP936", "windows-1252",
// a bare number); 0 when unknown or not installed.
unsigned int codePageNumberOfName(const char* name);
// Bytes of the character that starts at `text` (not at its terminating
// zero) in a code page: 2 for a lead byte with a byte after it that
// completes it, else 1. A lead byte before a byte that cannot follow it,
// or before the end, stands as a character of its own.
size_t characterLength(unsigned int codePage, const char* text);

}  // namespace win32
}  // namespace platform

#endif  // LEGENDKIT_PLATFORM_WIN32_WIN32_ENV_H
