// Backup copies, advisory locks and the restore of a failed rewrite in
// place (see file_safety.h).
#include "file_safety.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "legendkit/legend_types.h"

namespace file_safety {

namespace {

// Room for a file name in a folder: the common limit of the file systems
// in use (255 bytes), with a margin for the "~".
constexpr size_t kNameRoom = 240;

bool sameFile(const platform::FileInfo& a, const platform::FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

void forgetBackup(LegendState* state) {
  state->backupPath.clear();
  state->backupSize = 0;
  state->backupDevice = 0;
  state->backupInode = 0;
}

// Records the copy at `copy` as the backup of the file open as `file`.
// False when the copy is not there at the length of the file.
bool recordBackup(platform::Env* env, const std::string& copy, platform::FileHandle file,
                  LegendState* state) {
  platform::FileInfo original;
  platform::FileInfo kept;
  if (!env->fileInfo(file, &original) || !env->pathInfo(copy.c_str(), &kept) ||
      !kept.regular || kept.size != original.size) {
    forgetBackup(state);
    return false;
  }
  try {
    state->backupPath = copy;
  } catch (const std::bad_alloc&) {
    forgetBackup(state);
    return false;
  }
  state->backupSize = kept.size;
  state->backupDevice = original.device;
  state->backupInode = original.inode;
  return true;
}

// Copies `from` to `to` whole and flushes the copy to the disk, so that it
// outlives a crash of the machine during the rewrite that follows.
bool copyFlushed(platform::Env* env, const std::string& from, const std::string& to) {
  if (!env->copyFile(from.c_str(), to.c_str())) return false;
  const platform::FileHandle copy = env->openReadWrite(to.c_str());
  if (copy == platform::kNoFile) return false;
  const bool flushed = env->sync(copy);
  env->close(copy);
  if (!flushed) env->removeFile(to.c_str());
  return flushed;
}

}  // namespace

bool holdForReading(platform::Env* env, platform::FileHandle file) {
  return env->lockFile(file, platform::FileLock::kShared, kLoadLockWait);
}

bool makeLoadBackup(platform::Env* env, const std::string& path, platform::FileHandle file,
                    LegendState* state, int32_t* reason) {
  forgetBackup(state);
  // A backup whose name would not fit a full path is not made.
  if (path.size() + 1 >= LEG_FULL_PATH_SIZE) {
    *reason = LEG_REASON_OTHER;
    return false;
  }
  std::string backup;
  try {
    backup = path + "~";
  } catch (const std::bad_alloc&) {
    *reason = LEG_REASON_OTHER;
    return false;
  }
  if (!env->copyFile(path.c_str(), backup.c_str())) {
    *reason = platform::failureReason(env);
    return false;
  }
  if (!recordBackup(env, backup, file, state)) {
    *reason = LEG_REASON_OTHER;
    return false;
  }
  return true;
}

bool hasIntactBackup(platform::Env* env, platform::FileHandle file, const LegendState& state) {
  if (state.backupPath.empty()) return false;
  platform::FileInfo current;
  platform::FileInfo kept;
  if (!env->fileInfo(file, &current) || current.device != state.backupDevice ||
      current.inode != state.backupInode)
    return false;
  // Still there, at its length, and not the file itself under another name.
  return env->pathInfo(state.backupPath.c_str(), &kept) && kept.regular &&
         kept.size == state.backupSize && !sameFile(kept, current);
}

std::string temporaryCopyName(const std::string& path) {
  std::vector<char> flat(path.begin(), path.end());
  flat.push_back('\0');
  // Stepped character by character in the code page, so that the trail
  // byte of a double-byte character is never taken for a separator.
  for (char separator : {'/', '\\', ':'}) {
    for (char* at = platform::findCharacter(flat.data(), separator); at != nullptr;
         at = platform::findCharacter(at + 1, separator)) {
      *at = '_';
    }
  }
  std::string name(flat.data());
  if (name.size() > kNameRoom) {
    // FNV-1a of the whole path, then the file name.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
    const platform::PathParts parts = platform::splitPathParts(path.c_str());
    std::string file = parts.baseName + parts.extension;
    if (file.size() > kNameRoom - 17) file.resize(kNameRoom - 17);
    char number[17];
    std::snprintf(number, sizeof number, "%016llx", static_cast<unsigned long long>(hash));
    name = std::string(number) + "_" + file;
  }
  return name + "~";
}

bool keepWholeCopy(platform::Env* env, const std::string& path, platform::FileHandle file,
                   LegendState* state, std::string* copy, int32_t* reason) {
  try {
    const std::string beside = path + "~";
    if (copyFlushed(env, path, beside) && recordBackup(env, beside, file, state)) {
      *copy = beside;
      return true;
    }
    *reason = platform::failureReason(env);
    const std::string folder = platform::temporaryFolder();
    if (!folder.empty()) {
      const std::string elsewhere = folder + platform::pathSeparator() + temporaryCopyName(path);
      if (copyFlushed(env, path, elsewhere) && recordBackup(env, elsewhere, file, state)) {
        *copy = elsewhere;
        return true;
      }
      *reason = platform::failureReason(env);
    }
  } catch (const std::bad_alloc&) {
    *reason = LEG_REASON_OTHER;
  }
  forgetBackup(state);
  return false;
}

bool restoreFrom(platform::Env* env, const std::string& copy, platform::FileHandle file) {
  const platform::FileHandle from = env->openReadOnly(copy.c_str());
  if (from == platform::kNoFile) return false;
  constexpr int64_t kRoom = 256 * 1024;
  char* buffer = static_cast<char*>(env->allocate(static_cast<size_t>(kRoom)));
  bool ok = buffer != nullptr && env->seek(file, 0);
  int64_t at = 0;
  while (ok) {
    const int64_t got = env->readAt(from, at, buffer, kRoom);
    if (got < 0) ok = false;
    if (got <= 0) break;
    ok = env->write(file, buffer, got) == got;
    at += got;
  }
  if (buffer != nullptr) env->release(buffer);
  env->close(from);
  return ok && env->truncateFile(file, at) && env->sync(file);
}

}  // namespace file_safety
