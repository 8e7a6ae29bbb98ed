// Legend files that live in memory only.
//
// A legend read from standard input, or written to standard output, never
// touches the disk: the library reaches its files through platform::Env,
// and this Env serves every path under one virtual directory from memory
// while it passes every other call on to the real one. Nothing is left
// behind when the process ends, however it ends. It also sees every
// temporary file that a save creates beside its target, and has it
// removed when a signal ends the process before the save is done.
#ifndef CLNTOOL_MEMORY_ENV_H
#define CLNTOOL_MEMORY_ENV_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

namespace clntool {

class MemoryEnv : public platform::EnvWrapper {
 public:
  explicit MemoryEnv(platform::Env* target);
  ~MemoryEnv() override;

  // The path of a memory file called `name` ("stdin.CLN"). Such a path is
  // never a path of the file system.
  static std::string pathOf(const std::string& name);
  static bool isMemoryPath(const char* path);

  // Puts a file with these bytes at `path` (replacing one there).
  void putFile(const std::string& path, std::vector<unsigned char> bytes);
  // The bytes of the file at `path`; false when there is none.
  bool fileBytes(const std::string& path, std::vector<unsigned char>* bytes) const;

  bool fileExists(const char* path) override;
  platform::FileHandle openReadWrite(const char* path) override;
  platform::FileHandle openReadOnly(const char* path) override;
  platform::FileHandle createFile(const char* path) override;
  bool seek(platform::FileHandle f, int64_t offset) override;
  int64_t read(platform::FileHandle f, void* buffer, int64_t n) override;
  int64_t readAt(platform::FileHandle f, int64_t offset, void* buffer, int64_t n) override;
  int64_t write(platform::FileHandle f, const void* buffer, int64_t n) override;
  int64_t fileSize(platform::FileHandle f) override;
  bool fileInfo(platform::FileHandle f, platform::FileInfo* info) override;
  bool pathInfo(const char* path, platform::FileInfo* info) override;
  bool sync(platform::FileHandle f) override;
  void close(platform::FileHandle f) override;
  bool copyFile(const char* from, const char* to) override;
  platform::FileHandle createTempBeside(const char* targetPath, std::string* tempPath) override;
  bool replaceFile(const char* source, const char* target) override;
  bool removeFile(const char* path) override;
  platform::FileHandle createExclusive(const char* path) override;
  bool renameFile(const char* from, const char* to) override;
  bool copyPermissions(platform::FileHandle from, platform::FileHandle to) override;
  bool resolvePath(const char* path, std::string* resolved) override;
  bool replaceable(const char* path) override;
  bool truncateFile(platform::FileHandle f, int64_t length) override;
  bool reserveSpace(platform::FileHandle f, int64_t length) override;
  bool lockFile(platform::FileHandle f, platform::FileLock lock, int waitMilliseconds) override;

 private:
  using Content = std::shared_ptr<std::vector<unsigned char>>;
  struct Open {
    Content content;
    uint64_t inode = 0;
    int64_t position = 0;
    bool writable = false;
  };
  struct File {
    Content content;
    uint64_t inode = 0;
  };
  static bool isMemoryHandle(platform::FileHandle f);
  Open* find(platform::FileHandle f);
  platform::FileHandle openFile(const std::string& path, bool writable, bool create);

  std::map<std::string, File> files_;
  std::map<platform::FileHandle, Open> open_;
  platform::FileHandle nextHandle_;
  uint64_t nextInode_ = 1;
  int tempCounter_ = 0;
};

// Installs a MemoryEnv as the current Env for the life of this object.
class MemoryEnvScope {
 public:
  MemoryEnvScope();
  ~MemoryEnvScope();
  MemoryEnvScope(const MemoryEnvScope&) = delete;
  MemoryEnvScope& operator=(const MemoryEnvScope&) = delete;
  MemoryEnv& env() { return env_; }
  // The MemoryEnv of the innermost scope alive, or null.
  static MemoryEnv* current();

 private:
  platform::Env* previous_;
  MemoryEnv* outer_;
  MemoryEnv env_;
};

}  // namespace clntool

#endif  // CLNTOOL_MEMORY_ENV_H
