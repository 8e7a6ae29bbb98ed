// The POSIX backend of Env. Its file, memory and message-box services are
// split over several sources of this directory; this header joins them.
#ifndef LEGENDKIT_PLATFORM_POSIX_POSIX_ENV_H
#define LEGENDKIT_PLATFORM_POSIX_POSIX_ENV_H

#include <string>

#include "../env.h"

namespace platform {
namespace posix {

class PosixEnv final : public Env {
 public:
  // files.cpp
  bool fileExists(const char* path) override;
  FileHandle openReadWrite(const char* path) override;
  FileHandle openReadOnly(const char* path) override;
  FileHandle createFile(const char* path) override;
  bool seek(FileHandle file, int64_t offset) override;
  int64_t read(FileHandle file, void* buffer, int64_t n) override;
  int64_t readAt(FileHandle file, int64_t offset, void* buffer, int64_t n) override;
  int64_t copyRange(FileHandle from, int64_t offset, FileHandle to, int64_t n, char* scratch,
                    int64_t room) override;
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

// text.cpp: the ICU converter that a code page name stands for, for the
// current code page and for every CodePage alike. The names of Windows'
// code pages 936 and 1252 (as the Windows backend takes them) stand for
// ICU's converters made from Windows' own tables, a bare number N for
// ICU's "windows-N" where it has one, any other name for itself. *refused
// is the one character that converter has and Windows' table lacks (0:
// none): it converts neither way, as on Windows. May throw std::bad_alloc.
std::string converterOf(const char* name, char16_t* refused);

// text.cpp: true when 8-bit texts are UTF-8 (then no conversion is needed
// for the library's own strings).
bool codePageIsUtf8();

}  // namespace posix
}  // namespace platform

#endif  // LEGENDKIT_PLATFORM_POSIX_POSIX_ENV_H
