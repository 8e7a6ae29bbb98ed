/*
 * Does whole-file work and path splitting for the front ends. The functions that touch the disk
 * fetch the current Env on each call and close every handle they open before returning, so no
 * state is kept between calls. Both `readWholeFile` overloads run through one template and both
 * `canOpen...` tests through one helper. `replaceWithBytes` and `canCreateBeside` start from the
 * same temporary file beside the target: the first renames it over the target, the second only
 * deletes it. The name functions at the end work on the text of a path and open nothing.
 */
#include "files.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/env.h"

namespace legendmodel {

namespace {

// Uses only `resize` and indexing of the buffer, which is what lets one body serve both a vector
// and a string.
template <class Buffer>
ReadOutcome readWhole(const std::string& path, int64_t limit, Buffer* bytes, int64_t* sizeOut) {
  platform::Env* env = platform::currentEnv();
  const platform::FileHandle file = env->openReadOnly(path.c_str());
  if (file == platform::kNoFile) return ReadOutcome::kCannotOpen;
  const int64_t size = env->fileSize(file);
  // Stored before the size is judged, so a caller told kTooLarge still learns how large the file
  // is. It stays untouched when the file cannot be opened, and is negative when the size query
  // failed.
  if (sizeOut != nullptr) *sizeOut = size;
  if (size < 0) {
    env->close(file);
    return ReadOutcome::kCannotRead;
  }
  if (limit >= 0 && size > limit) {
    env->close(file);
    return ReadOutcome::kTooLarge;
  }
  // `resize` may throw bad_alloc or length_error. Both are caught here, since the handle has no
  // owner that would close it if the exception went on to the caller.
  try {
    // A size that does not fit this process's memory is refused as memory
    // refuses it (a 32-bit size_t holds less than a file can).
    if (static_cast<uint64_t>(size) >= static_cast<uint64_t>(SIZE_MAX)) throw std::bad_alloc();
    bytes->resize(static_cast<size_t>(size));
  } catch (const std::exception&) {
    env->close(file);
    return ReadOutcome::kNoMemory;
  }
  // An empty file skips the read, because an empty vector has no element 0 to take the address of.
  // A short read counts as a failure, and the buffer then keeps its full size with incomplete
  // contents.
  const bool ok = env->seek(file, 0) && (size == 0 || env->read(file, &(*bytes)[0], size) == size);
  env->close(file);
  return ok ? ReadOutcome::kRead : ReadOutcome::kCannotRead;
}

bool canOpen(const std::string& path, bool writing) {
  platform::Env* env = platform::currentEnv();
  const platform::FileHandle file =
      writing ? env->openReadWrite(path.c_str()) : env->openReadOnly(path.c_str());
  if (file == platform::kNoFile) return false;
  env->close(file);
  return true;
}

}  // namespace

ReadOutcome readWholeFile(const std::string& path, int64_t limit, std::vector<unsigned char>* bytes,
                          int64_t* size) {
  return readWhole(path, limit, bytes, size);
}

ReadOutcome readWholeFile(const std::string& path, int64_t limit, std::string* bytes, int64_t* size) {
  return readWhole(path, limit, bytes, size);
}

bool replaceWithBytes(const std::string& path, const std::string& bytes) {
  platform::Env* env = platform::currentEnv();
  std::string temp;
  const platform::FileHandle file = env->createTempBeside(path.c_str(), &temp);
  if (file == platform::kNoFile) return false;
  const int64_t n = static_cast<int64_t>(bytes.size());
  // The sync comes before the rename, so that the name never points at data still waiting to be
  // written. A short write stops the chain before both.
  bool ok = env->write(file, bytes.data(), n) == n && env->sync(file);
  env->close(file);
  ok = ok && env->replaceFile(temp.c_str(), path.c_str());
  if (!ok) env->removeFile(temp.c_str());
  return ok;
}

bool canOpenForReading(const std::string& path) { return canOpen(path, false); }
bool canOpenForWriting(const std::string& path) { return canOpen(path, true); }

bool canCreateBeside(const std::string& path) {
  platform::Env* env = platform::currentEnv();
  std::string temp;
  const platform::FileHandle probe = env->createTempBeside(path.c_str(), &temp);
  if (probe == platform::kNoFile) return false;
  env->close(probe);
  env->removeFile(temp.c_str());
  return true;
}

bool removeFile(const std::string& path) { return platform::currentEnv()->removeFile(path.c_str()); }

bool fileIdentity(const std::string& path, FileIdentity* identity) {
  platform::FileInfo info;
  if (!platform::currentEnv()->pathInfo(path.c_str(), &info)) return false;
  identity->device = info.device;
  identity->inode = info.inode;
  return true;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

bool resolveLinks(const std::string& path, std::string* resolved) {
  return platform::currentEnv()->resolvePath(path.c_str(), resolved);
}

std::string fileNameOf(const std::string& path) {
  const platform::PathParts parts = platform::splitPathParts(path.c_str());
  return parts.baseName + parts.extension;
}

std::string parentFolder(const std::string& path) {
  const platform::PathParts parts = platform::splitPathParts(path.c_str());
  const std::string folder = parts.drive + parts.directory;
  const size_t kept = platform::withoutTrailingSeparators(folder.c_str(), folder.size());
  // When nothing but the drive is left, the path lay in the root and one separator is put back:
  // "C:" alone would mean the current folder of that drive, and an empty string no folder at all.
  if (kept == parts.drive.size() && !parts.directory.empty())
    return parts.drive + parts.directory.substr(0, 1);
  return folder.substr(0, kept);
}

std::string pathInFolder(const std::string& folder, const std::string& file,
                         const std::string* extension) {
  const platform::PathParts parts = platform::splitPathParts(file.c_str());
  std::string target = folder;
  // Stripping first means exactly one separator is added below, whether or not the caller's folder
  // ended in one.
  target.resize(platform::withoutTrailingSeparators(target.c_str(), target.size()));
  return target + platform::pathSeparator() + parts.baseName +
         (extension != nullptr ? *extension : parts.extension);
}

}  // namespace legendmodel
