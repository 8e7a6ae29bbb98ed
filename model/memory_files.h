// Legend files that live in memory only.
//
// A legend read from standard input, or written to standard output, need
// never touch the disk: the library reaches its files through its Env,
// and while a MemoryFiles lives, every path under one virtual folder is
// served from memory while every other call goes on to the Env that was
// current before. Nothing is left behind when the process ends, however
// it ends. It also sees every temporary file that a save creates on the
// disk beside its target, and tells a TemporaryFileWatch of it, so that a
// program can have such files removed when a signal ends it.
#ifndef LEGENDMODEL_MEMORY_FILES_H
#define LEGENDMODEL_MEMORY_FILES_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace legendmodel {

// What a program that removes its temporary files when a signal ends it
// is told of the temporary files saves make on the disk.
class TemporaryFileWatch {
 public:
  virtual ~TemporaryFileWatch() = default;
  // Makes a temporary file through `create`, which gives its path (false:
  // none was made); the watch holds signals back around it and keeps the
  // path to remove. Returns what `create` returned.
  virtual bool create(const std::function<bool(std::string* path)>& create) = 0;
  // The file at `path` is no temporary file any more: it was renamed into
  // place or removed.
  virtual void settled(const char* path) = 0;
};

class MemoryEnv;

// Installs the memory files as the library's current Env for the life of
// this object; scopes nest.
class MemoryFiles {
 public:
  MemoryFiles();
  ~MemoryFiles();
  MemoryFiles(const MemoryFiles&) = delete;
  MemoryFiles& operator=(const MemoryFiles&) = delete;

  // The path of a memory file called `name` ("stdin.CLN"). Such a path is
  // never a path of the file system.
  static std::string pathOf(const std::string& name);
  static bool isMemoryPath(const char* path);

  // Puts a file with these bytes at `path` (replacing one there).
  void putFile(const std::string& path, std::vector<unsigned char> bytes);
  // The bytes of the file at `path`; false when there is none.
  bool fileBytes(const std::string& path, std::vector<unsigned char>* bytes) const;

  // Tells `watch` (null: nobody; it must outlive this object) of the
  // temporary files that saves make on the disk from now on.
  void watchTemporaryFiles(TemporaryFileWatch* watch);

  // The memory files of the innermost scope alive, or null.
  static MemoryFiles* current();

 private:
  std::unique_ptr<MemoryEnv> env_;  // with the Env current before
  MemoryFiles* outer_;
};

}  // namespace legendmodel

#endif  // LEGENDMODEL_MEMORY_FILES_H
