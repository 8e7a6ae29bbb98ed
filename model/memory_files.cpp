/*
 * Serves file calls from memory for paths under one reserved prefix and hands other calls on to
 * the Env current before. A path leads through one map to shared bytes; opening it puts an entry
 * with the same bytes into a second map, which later calls by handle go through. Because the bytes
 * are shared, a removed or replaced file lives on for the handles already open on it. The scope
 * object installs this Env and later restores the former one, so scopes must end innermost first.
 * It also tells a watch, if set, of temporary files on disk.
 */
#include "memory_files.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>

#include "platform/env.h"

namespace legendmodel {

// No mutex guards the maps and counters, so two threads must not call into one object at the same
// time.
class MemoryEnv : public platform::EnvWrapper {
 public:
  explicit MemoryEnv(platform::Env* target);
  platform::Env* previous() const { return previous_; }
  // Not owned. It is consulted for paths on disk; memory files need no watch, as they go with the
  // process.
  TemporaryFileWatch* watch = nullptr;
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
  // State of one handle. Two handles on the same path see each other's writes through `content`,
  // but seek and read on their own.
  struct Open {
    Content content;
    uint64_t inode = 0;
    int64_t position = 0;
    bool writable = false;
  };
  // What a path stands for now. Putting a file gives it new content and a new inode; replaceFile
  // carries both over to the target.
  struct File {
    Content content;
    uint64_t inode = 0;
  };
  static bool isMemoryHandle(platform::FileHandle f);
  Open* find(platform::FileHandle f);
  platform::FileHandle openFile(const std::string& path, bool writable, bool create);

  platform::Env* previous_;
  std::map<std::string, File> files_;
  std::map<platform::FileHandle, Open> open_;
  // Counts up and does not go back, so a handle that was closed is not found later instead of
  // reaching another file.
  platform::FileHandle nextHandle_;
  uint64_t nextInode_ = 1;
  int tempCounter_ = 0;
};


namespace {

// No file system path starts with this: it is neither absolute nor a name
// a user would give, and memory paths are built only from it.
constexpr const char kPrefix[] = "//clntool-memory/";

// Memory handles lie above every handle a platform backend gives out.
constexpr platform::FileHandle kFirstHandle = 0x80000000u;

// Device number of the memory files: no file system has it.
constexpr uint64_t kDevice = 0xC1A7000000000000ull;

}  // namespace

MemoryEnv::MemoryEnv(platform::Env* target)
    : EnvWrapper(target), previous_(target), nextHandle_(kFirstHandle) {}
MemoryEnv::~MemoryEnv() = default;

std::string MemoryEnv::pathOf(const std::string& name) { return kPrefix + name; }

bool MemoryEnv::isMemoryPath(const char* path) {
  // sizeof counts the terminating zero, so one is taken off to compare just the prefix. A null
  // path is no memory path and goes on to the wrapped Env.
  return path != nullptr && std::strncmp(path, kPrefix, sizeof kPrefix - 1) == 0;
}

bool MemoryEnv::isMemoryHandle(platform::FileHandle f) { return f >= kFirstHandle; }

// Makes a new buffer instead of filling the old one, so that handles open on a replaced file keep
// reading what they opened. An allocation failure leaves as an exception; openFile and copyFile
// catch it for their callers.
void MemoryEnv::putFile(const std::string& path, std::vector<unsigned char> bytes) {
  File file;
  file.content = std::make_shared<std::vector<unsigned char>>(std::move(bytes));
  file.inode = nextInode_++;
  files_[path] = std::move(file);
}

// Hands out a copy, which later writes do not change. When there is no such file, *bytes is left
// as it was.
bool MemoryEnv::fileBytes(const std::string& path, std::vector<unsigned char>* bytes) const {
  const auto it = files_.find(path);
  if (it == files_.end()) return false;
  *bytes = *it->second.content;
  return true;
}

// The pointer leads into open_. Opening or closing other handles does not move it, as std::map
// nodes stay in place, but closing `f` ends it.
MemoryEnv::Open* MemoryEnv::find(platform::FileHandle f) {
  const auto it = open_.find(f);
  return it == open_.end() ? nullptr : &it->second;
}

// With `create`, a file already at the path gives way to a new, empty one with an inode of its
// own; it is not emptied in place. Without it, a missing file gives kNoFile.
platform::FileHandle MemoryEnv::openFile(const std::string& path, bool writable, bool create) {
  try {
    auto it = files_.find(path);
    if (create) {
      putFile(path, {});
      // The iterator from before may be end(), when the path was new, so the file is looked up
      // again.
      it = files_.find(path);
    }
    if (it == files_.end()) return platform::kNoFile;
    // The last handle given out is 0xFFFFFFFE; after that every open fails instead of reaching
    // 0xFFFFFFFF or wrapping round.
    if (nextHandle_ == 0xFFFFFFFFu) return platform::kNoFile;
    Open open;
    // Shares the buffer and does not copy it: this is how bytes written through the handle show up
    // in fileBytes.
    open.content = it->second.content;
    open.inode = it->second.inode;
    open.writable = writable;
    // Counted up before the insertion, so an insertion that fails skips a number and gives none
    // out twice.
    const platform::FileHandle handle = nextHandle_++;
    open_[handle] = std::move(open);
    return handle;
  } catch (const std::bad_alloc&) {
    return platform::kNoFile;
  }
}

bool MemoryEnv::fileExists(const char* path) {
  if (!isMemoryPath(path)) return EnvWrapper::fileExists(path);
  return files_.count(path) != 0;
}

platform::FileHandle MemoryEnv::openReadWrite(const char* path) {
  if (!isMemoryPath(path)) return EnvWrapper::openReadWrite(path);
  return openFile(path, true, false);
}

platform::FileHandle MemoryEnv::openReadOnly(const char* path) {
  if (!isMemoryPath(path)) return EnvWrapper::openReadOnly(path);
  return openFile(path, false, false);
}

platform::FileHandle MemoryEnv::createFile(const char* path) {
  if (!isMemoryPath(path)) return EnvWrapper::createFile(path);
  return openFile(path, true, true);
}

bool MemoryEnv::seek(platform::FileHandle f, int64_t offset) {
  if (!isMemoryHandle(f)) return EnvWrapper::seek(f, offset);
  Open* open = find(f);
  if (open == nullptr || offset < 0) return false;
  // A position past the end is allowed: a read there gives 0 bytes, and a write first fills the
  // gap with zeros.
  open->position = offset;
  return true;
}

int64_t MemoryEnv::read(platform::FileHandle f, void* buffer, int64_t n) {
  if (!isMemoryHandle(f)) return EnvWrapper::read(f, buffer, n);
  Open* open = find(f);
  // -1 means a failure, such as an unknown handle; 0 means the end of the file.
  if (open == nullptr || n < 0) return -1;
  const int64_t size = static_cast<int64_t>(open->content->size());
  if (open->position >= size) return 0;
  // With 10 bytes, position 8 and n = 5, this gives 2 and the position moves to 10; the next read
  // gives 0.
  const int64_t got = std::min(n, size - open->position);
  std::memcpy(buffer, open->content->data() + open->position, static_cast<size_t>(got));
  open->position += got;
  return got;
}

// Reads at `offset` without using or moving the handle's position, so it can be mixed with read
// and write calls.
int64_t MemoryEnv::readAt(platform::FileHandle f, int64_t offset, void* buffer, int64_t n) {
  if (!isMemoryHandle(f)) return EnvWrapper::readAt(f, offset, buffer, n);
  Open* open = find(f);
  if (open == nullptr || n < 0 || offset < 0) return -1;
  const int64_t size = static_cast<int64_t>(open->content->size());
  if (offset >= size) return 0;
  const int64_t got = std::min(n, size - offset);
  std::memcpy(buffer, open->content->data() + offset, static_cast<size_t>(got));
  return got;
}

int64_t MemoryEnv::write(platform::FileHandle f, const void* buffer, int64_t n) {
  if (!isMemoryHandle(f)) return EnvWrapper::write(f, buffer, n);
  Open* open = find(f);
  if (open == nullptr || !open->writable || n < 0) return -1;
  try {
    std::vector<unsigned char>& bytes = *open->content;
    const size_t end = static_cast<size_t>(open->position + n);
    // Grows but never shortens the file. With 4 bytes, position 6 and n = 3, `end` is 9: bytes 4
    // to 8 are added as zeros and 6 to 8 are then overwritten, which leaves 4 and 5 zero.
    if (bytes.size() < end) bytes.resize(end);
    // data() must be taken after the resize, which may have moved the buffer.
    std::memcpy(bytes.data() + open->position, buffer, static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return -1;
  } catch (const std::length_error&) {
    return -1;
  }
  // Moved only once the bytes are in place, so a write that ran out of memory leaves both the file
  // and the position as they were.
  open->position += n;
  return n;
}

int64_t MemoryEnv::fileSize(platform::FileHandle f) {
  if (!isMemoryHandle(f)) return EnvWrapper::fileSize(f);
  Open* open = find(f);
  return open == nullptr ? -1 : static_cast<int64_t>(open->content->size());
}

bool MemoryEnv::fileInfo(platform::FileHandle f, platform::FileInfo* info) {
  if (!isMemoryHandle(f)) return EnvWrapper::fileInfo(f, info);
  Open* open = find(f);
  if (open == nullptr) return false;
  info->device = kDevice;
  // The inode noted at opening. If the path was given a new file since, pathInfo reports another
  // number, and a caller can tell by this that the handle is on the old file.
  info->inode = open->inode;
  info->linkCount = 1;
  info->regular = true;
  info->size = static_cast<int64_t>(open->content->size());
  return true;
}

bool MemoryEnv::pathInfo(const char* path, platform::FileInfo* info) {
  if (!isMemoryPath(path)) return EnvWrapper::pathInfo(path, info);
  const auto it = files_.find(path);
  if (it == files_.end()) return false;
  info->device = kDevice;
  info->inode = it->second.inode;
  info->linkCount = 1;
  info->regular = true;
  info->size = static_cast<int64_t>(it->second.content->size());
  return true;
}

bool MemoryEnv::sync(platform::FileHandle f) {
  if (!isMemoryHandle(f)) return EnvWrapper::sync(f);
  // There is nothing to flush; the result just says whether the handle is open.
  return find(f) != nullptr;
}

void MemoryEnv::close(platform::FileHandle f) {
  if (!isMemoryHandle(f)) {
    EnvWrapper::close(f);
    return;
  }
  // Closing an unknown handle does nothing. The bytes are freed here only if no path and no other
  // handle still holds them.
  open_.erase(f);
}

bool MemoryEnv::copyFile(const char* from, const char* to) {
  if (!isMemoryPath(from) && !isMemoryPath(to)) return EnvWrapper::copyFile(from, to);
  // Memory files are copied only among themselves.
  if (!isMemoryPath(from) || !isMemoryPath(to)) return false;
  const auto it = files_.find(from);
  // Both paths have passed isMemoryPath, so neither is null for strcmp. Copying a file onto itself
  // is refused, while replaceFile accepts it.
  if (it == files_.end() || std::strcmp(from, to) == 0) return false;
  try {
    // The bytes are copied into the argument before files_ changes, and the target gets a buffer
    // of its own: later writes to one file do not reach the other.
    putFile(to, *it->second.content);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

platform::FileHandle MemoryEnv::createTempBeside(const char* targetPath, std::string* tempPath) {
  if (!isMemoryPath(targetPath)) {
    // A temporary file beside a real target goes with the process when a
    // signal ends it before the file is renamed into place or removed.
    if (watch == nullptr) return EnvWrapper::createTempBeside(targetPath, tempPath);
    platform::FileHandle file = platform::kNoFile;
    // The callback returns just whether a file was made, so the handle comes out through the
    // captured `file`. That starts as kNoFile, which is what the caller gets if the callback makes
    // none.
    watch->create([&](std::string* path) {
      file = EnvWrapper::createTempBeside(targetPath, tempPath);
      if (file == platform::kNoFile) return false;
      *path = *tempPath;
      return true;
    });
    return file;
  }
  try {
    std::string path;
    do {
      // The first temporary file beside "a.CLN" ends in "a.CLN.tmp1". The counter is shared by all
      // targets, and taken names are passed over because openFile would replace the file there.
      path = std::string(targetPath) + ".tmp" + std::to_string(++tempCounter_);
    } while (files_.count(path) != 0);
    const platform::FileHandle handle = openFile(path, true, true);
    // *tempPath is set only along with a usable handle.
    if (handle != platform::kNoFile) *tempPath = path;
    return handle;
  } catch (const std::bad_alloc&) {
    return platform::kNoFile;
  }
}

bool MemoryEnv::replaceFile(const char* source, const char* target) {
  if (!isMemoryPath(source) && !isMemoryPath(target)) {
    const bool replaced = EnvWrapper::replaceFile(source, target);
    // Told only after success: when the replacement fails, the path stays with the watch for
    // removal.
    if (replaced && watch != nullptr) watch->settled(source);
    return replaced;
  }
  // A file cannot move between memory and disk this way; a mixed pair is refused.
  if (!isMemoryPath(source) || !isMemoryPath(target)) return false;
  const auto it = files_.find(source);
  if (it == files_.end()) return false;
  // Must come before the erase below, which would otherwise drop the file itself.
  if (std::strcmp(source, target) == 0) return true;
  try {
    // Passes on the same buffer and inode, so a handle still open on the source now writes to the
    // target. The source is erased only afterwards; if this runs out of memory, it is still there.
    files_[target] = it->second;
  } catch (const std::bad_alloc&) {
    return false;
  }
  files_.erase(source);
  return true;
}

bool MemoryEnv::removeFile(const char* path) {
  if (!isMemoryPath(path)) {
    const bool removed = EnvWrapper::removeFile(path);
    // Told whatever the result, and for paths that need not be temporary files, so a watch must
    // accept paths it does not know.
    if (watch != nullptr) watch->settled(path);
    return removed;
  }
  return files_.erase(path) != 0;
}

// A memory path resolves to itself, whether or not a file is there.
bool MemoryEnv::resolvePath(const char* path, std::string* resolved) {
  if (!isMemoryPath(path)) return EnvWrapper::resolvePath(path, resolved);
  // Memory files have no links.
  try {
    *resolved = path;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// A mixed pair of paths goes to replaceFile too, which refuses it.
bool MemoryEnv::renameFile(const char* from, const char* to) {
  // Memory files have no owner or bits to keep: a rename is a replace.
  if (isMemoryPath(from) || isMemoryPath(to)) return replaceFile(from, to);
  return EnvWrapper::renameFile(from, to);
}

platform::FileHandle MemoryEnv::createExclusive(const char* path) {
  if (!isMemoryPath(path)) return EnvWrapper::createExclusive(path);
  // A memory file is always replaced, never rewritten in place: no
  // journal is ever made for one.
  return platform::kNoFile;
}

bool MemoryEnv::copyPermissions(platform::FileHandle from, platform::FileHandle to) {
  // A memory file has no permission bits; a copy of one, or into one,
  // takes the usual ones.
  if (isMemoryHandle(from) || isMemoryHandle(to)) return true;
  return EnvWrapper::copyPermissions(from, to);
}

bool MemoryEnv::replaceable(const char* path) {
  if (!isMemoryPath(path)) return EnvWrapper::replaceable(path);
  // One name each, nothing to keep: a memory file is always replaced.
  return true;
}

bool MemoryEnv::truncateFile(platform::FileHandle f, int64_t length) {
  if (!isMemoryHandle(f)) return EnvWrapper::truncateFile(f, length);
  Open* open = find(f);
  if (open == nullptr || !open->writable || length < 0) return false;
  try {
    // Also lengthens, with zeros. Positions stay put: a handle left past the new end reads 0
    // bytes. The catch covers a length beyond what a vector can hold as well as lack of memory.
    open->content->resize(static_cast<size_t>(length));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// A memory file grows as it is written and is this process's alone: its
// room and its locks are always had.
bool MemoryEnv::reserveSpace(platform::FileHandle f, int64_t length) {
  if (!isMemoryHandle(f)) return EnvWrapper::reserveSpace(f, length);
  // Nothing is set aside and the file keeps its size.
  return find(f) != nullptr && length >= 0;
}

bool MemoryEnv::lockFile(platform::FileHandle f, platform::FileLock lock, int waitMilliseconds) {
  if (!isMemoryHandle(f)) return EnvWrapper::lockFile(f, lock, waitMilliseconds);
  // The lock kind and the wait are ignored, so several handles on one file can all be granted a
  // lock.
  return find(f) != nullptr;
}

namespace {
// The innermost scope of the whole process, not of one thread.
MemoryFiles* g_current = nullptr;
}

// The Env current so far is read before this one is installed, so the new Env wraps that one and
// not itself. A nested scope answers memory paths from its own files, and the outer ones are out
// of reach until it ends. Handles of the outer scope must not be used meanwhile: both scopes count
// from kFirstHandle, so the same number may name another file.
MemoryFiles::MemoryFiles()
    : env_(new MemoryEnv(platform::currentEnv())), outer_(g_current) {
  platform::setCurrentEnv(env_.get());
  g_current = this;
}

// The former Env is put back in the body, before the members are destroyed, so the current Env is
// not left pointing at a freed object.
MemoryFiles::~MemoryFiles() {
  g_current = outer_;
  platform::setCurrentEnv(env_->previous());
}

std::string MemoryFiles::pathOf(const std::string& name) { return MemoryEnv::pathOf(name); }
bool MemoryFiles::isMemoryPath(const char* path) { return MemoryEnv::isMemoryPath(path); }

void MemoryFiles::putFile(const std::string& path, std::vector<unsigned char> bytes) {
  env_->putFile(path, std::move(bytes));
}

bool MemoryFiles::fileBytes(const std::string& path, std::vector<unsigned char>* bytes) const {
  return env_->fileBytes(path, bytes);
}

// Holds for this scope's Env; a nested scope starts without a watch.
void MemoryFiles::watchTemporaryFiles(TemporaryFileWatch* watch) { env_->watch = watch; }

MemoryFiles* MemoryFiles::current() { return g_current; }

}  // namespace legendmodel
