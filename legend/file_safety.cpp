// The load's backup, advisory locks and the rollback journal of a rewrite
// in place (see file_safety.h).
#include "file_safety.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "legendkit/legend_types.h"

namespace file_safety {

namespace {

// The journal's header: a tag, the identity of the file, its old length,
// time of change and time of birth, the length of the file's name as it
// was saved, and the state, set to kComplete once the content behind the
// header is flushed. The name follows at kHeaderSize, the content right
// after the name.
constexpr char kTag[8] = {'L', 'K', 'J', 'O', 'U', 'R', 'N', '2'};
constexpr uint32_t kBeingWritten = 0;
constexpr uint32_t kComplete = 0x454E4F44;  // "DONE"
constexpr int64_t kStateOffset = 52;
constexpr int64_t kHeaderSize = 64;
// The longest name a journal records (a file name, not a path).
constexpr uint32_t kMaxName = 1024;

struct Header {
  char tag[8];
  uint64_t device;
  uint64_t inode;
  int64_t size;
  int64_t modified;
  int64_t born;
  uint32_t nameLength;
  uint32_t state;
  uint64_t reserved;
};
static_assert(sizeof(Header) == kHeaderSize, "the journal header is 64 bytes");
static_assert(offsetof(Header, state) == kStateOffset, "the state's place");

// Room of the buffer through which copies go where the system cannot copy
// file to file itself.
constexpr int64_t kCopyRoom = 256 * 1024;

bool sameFile(const platform::FileInfo& a, const platform::FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Copies `length` bytes of `from` at `at` to the current position of
// `to`. True when all of them got there.
bool copyBytes(platform::Env* env, platform::FileHandle from, int64_t at, platform::FileHandle to,
               int64_t length) {
  if (length <= 0) return true;
  // Working memory of the library's own, not a block handed to callers.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyRoom]);
  if (!buffer) return false;
  return env->copyRange(from, at, to, length, buffer.get(), kCopyRoom) == length;
}

// The name of the journal of a file: made from its identity alone.
std::string journalName(const platform::FileInfo& info) {
  char name[64];
  std::snprintf(name, sizeof name, ".legend-%llx-%llx.journal",
                static_cast<unsigned long long>(info.device),
                static_cast<unsigned long long>(info.inode));
  return name;
}

// The name of the file at `path` in its folder, as a journal records it.
std::string nameOf(const std::string& path) {
  const platform::PathParts parts = platform::splitPathParts(path.c_str());
  return parts.baseName + parts.extension;
}

// The folder of `path` with its separator, as a prefix for a name beside
// it; empty for a name in the working directory.
std::string folderOf(const std::string& path) {
  const platform::PathParts parts = platform::splitPathParts(path.c_str());
  return parts.drive + parts.directory;
}

// Where the journal of the file at `path` (identity `info`) may be: beside
// it, then in the user's private folder (made when `create`). An empty
// name where there is no such place.
void journalPlaces(platform::Env* env, const std::string& path, const platform::FileInfo& info,
                   bool create, std::string* beside, std::string* elsewhere) {
  const std::string name = journalName(info);
  *beside = folderOf(path) + name;
  std::string folder;
  if (env->privateFolder(create, &folder)) {
    *elsewhere = folder + platform::pathSeparator() + name;
  } else {
    elsewhere->clear();
  }
}

// Two names of a file in a folder, the letters a to z in either case
// (Windows names a file so; elsewhere a file with the same identity and
// birth under such a name is the same file renamed).
bool sameName(std::string a, std::string b) {
  if (a.size() != b.size()) return false;
  platform::upperAscii(&a[0]);
  platform::upperAscii(&b[0]);
  return a == b;
}

// Whether the file `file`, met under the name `name`, can be the file
// whose rewrite the complete journal `header` (recording `saved`) guards,
// and not another file that got the same identity after the first was
// removed: it was born when that one was (where both times are known),
// and it has the name the journal records or more than one name (a
// hard link in the folder, or anywhere for a journal in the private
// folder).
bool continuesTheSave(const Header& header, const std::string& saved,
                      const platform::FileInfo& file, const std::string& name) {
  if (header.born != 0 && file.born != 0 && header.born != file.born) return false;
  return sameName(saved, name) || file.linkCount > 1;
}

// What a journal found at `place` says about the file with identity
// `file`: its header and where its content starts, when it is a journal
// of this user for that file. With `name` (the name under which the file
// was met), a complete journal must also be one that the file continues
// (continuesTheSave()). A file of this user's at the name whose header
// was cut short by a crash is a journal too, an incomplete one: its state
// reads as being written.
bool readJournal(platform::Env* env, const std::string& place, const platform::FileInfo& file,
                 const std::string* name, platform::FileHandle* journal, Header* header,
                 int64_t* length, int64_t* content) {
  *journal = env->openReadOnly(place.c_str());
  if (*journal == platform::kNoFile) return false;
  platform::FileInfo info;
  // Only a plain file of this user's, with one name, is taken for a
  // journal: another user's file planted at the name is never read.
  if (env->fileInfo(*journal, &info) && info.regular && info.linkCount == 1 &&
      info.ownedByCaller) {
    std::memset(header, 0, sizeof *header);
    const int64_t got = env->readAt(*journal, 0, header, kHeaderSize);
    if (got >= 0 && got < kHeaderSize) {
      // Cut short before the file was touched.
      header->state = kBeingWritten;
      *length = info.size;
      *content = kHeaderSize;
      return true;
    }
    if (got == kHeaderSize && std::memcmp(header->tag, kTag, sizeof kTag) == 0 &&
        header->device == file.device && header->inode == file.inode &&
        header->nameLength <= kMaxName) {
      *length = info.size;
      *content = kHeaderSize + header->nameLength;
      // Not complete: the file was not touched, whichever file it was.
      if (header->state != kComplete || name == nullptr) return true;
      std::string saved(header->nameLength, '\0');
      if (env->readAt(*journal, kHeaderSize, &saved[0], header->nameLength) ==
              static_cast<int64_t>(header->nameLength) &&
          continuesTheSave(*header, saved, file, *name))
        return true;
    }
  }
  env->close(*journal);
  *journal = platform::kNoFile;
  return false;
}

// Writes the content of `journal` back over `file` and cuts the file to
// the old length, flushed.
bool putBack(platform::Env* env, platform::FileHandle journal, const Header& header,
             int64_t content, platform::FileHandle file) {
  return env->seek(file, 0) && copyBytes(env, journal, content, file, header.size) &&
         env->truncateFile(file, header.size) && env->sync(file);
}

}  // namespace

bool holdForReading(platform::Env* env, platform::FileHandle file) {
  return env->lockFile(file, platform::FileLock::kShared, kLoadLockWait);
}

bool keepCopy(platform::Env* env, platform::FileHandle file, const std::string& to,
              int32_t* reason) {
  std::string temp;
  platform::FileHandle out = platform::kNoFile;
  try {
    out = env->createTempBeside(to.c_str(), &temp);
  } catch (const std::bad_alloc&) {
    out = platform::kNoFile;
  }
  if (out == platform::kNoFile) {
    *reason = platform::failureReason(env);
    return false;
  }
  const int64_t size = env->fileSize(file);
  bool ok = size >= 0 && copyBytes(env, file, 0, out, size);
  if (ok) ok = env->copyPermissions(file, out);
  if (!ok) *reason = platform::failureReason(env);
  env->close(out);
  if (ok) {
    try {
      ok = env->renameFile(temp.c_str(), to.c_str());
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    if (!ok) *reason = platform::failureReason(env);
  }
  if (!ok) env->removeFile(temp.c_str());
  return ok;
}

bool makeLoadBackup(platform::Env* env, const std::string& path, platform::FileHandle file,
                    int32_t* reason) {
  // A backup whose name would not fit a full path is not made.
  if (path.size() + 1 >= LEG_FULL_PATH_SIZE) {
    *reason = LEG_REASON_OTHER;
    return false;
  }
  try {
    return keepCopy(env, file, path + "~", reason);
  } catch (const std::bad_alloc&) {
    *reason = LEG_REASON_OTHER;
    return false;
  }
}

std::string otherVersionName(const std::string& path) { return path + ".other~"; }

void noteVersion(platform::Env* env, platform::FileHandle file, LegendState* state) {
  platform::FileInfo info;
  state->knowsFile = file != platform::kNoFile && env->fileInfo(file, &info);
  if (!state->knowsFile) return;
  state->fileDevice = info.device;
  state->fileInode = info.inode;
  state->fileSize = info.size;
  state->fileModified = info.modified;
}

bool replacedSinceNoted(platform::Env* env, const std::string& path, const LegendState& state) {
  platform::FileInfo info;
  if (!state.knowsFile || !env->pathInfo(path.c_str(), &info) || !info.regular) return false;
  return info.device != state.fileDevice || info.inode != state.fileInode ||
         info.size != state.fileSize || info.modified != state.fileModified;
}

bool Journal::begin(platform::Env* env, const std::string& path, platform::FileHandle file,
                    int32_t* reason) {
  *reason = LEG_REASON_OTHER;
  platform::FileInfo info;
  if (!env->fileInfo(file, &info)) {
    *reason = platform::failureReason(env);
    return false;
  }
  try {
    std::string beside;
    std::string elsewhere;
    journalPlaces(env, path, info, false, &beside, &elsewhere);
    platform::FileHandle journal = env->createExclusive(beside.c_str());
    std::string place = beside;
    if (journal == platform::kNoFile) {
      *reason = platform::failureReason(env);
      journalPlaces(env, path, info, true, &beside, &elsewhere);
      if (elsewhere.empty()) *reason = platform::failureReason(env);
      if (!elsewhere.empty()) {
        journal = env->createExclusive(elsewhere.c_str());
        place = elsewhere;
        if (journal == platform::kNoFile) *reason = platform::failureReason(env);
      }
    }
    if (journal == platform::kNoFile) return false;
    Header header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.tag, kTag, sizeof kTag);
    header.device = info.device;
    header.inode = info.inode;
    header.size = info.size;
    header.modified = info.modified;
    header.born = info.born;
    const std::string name = nameOf(path).substr(0, kMaxName);
    header.nameLength = static_cast<uint32_t>(name.size());
    header.state = kBeingWritten;
    const uint32_t complete = kComplete;
    // The content and its header are on the disk before the header says
    // the journal is complete, and that before the file changes.
    std::string head(reinterpret_cast<const char*>(&header), kHeaderSize);
    head += name;
    bool ok = env->write(journal, head.data(), static_cast<int64_t>(head.size())) ==
                  static_cast<int64_t>(head.size()) &&
              copyBytes(env, file, 0, journal, info.size) && env->sync(journal) &&
              env->seek(journal, kStateOffset) &&
              env->write(journal, &complete, sizeof complete) ==
                  static_cast<int64_t>(sizeof complete) &&
              env->sync(journal);
    if (!ok) *reason = platform::failureReason(env);
    env->close(journal);
    if (!ok) {
      env->removeFile(place.c_str());
      return false;
    }
    path_ = place;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool Journal::rollBack(platform::Env* env, platform::FileHandle file) {
  if (path_.empty()) return true;
  platform::FileInfo info;
  Header header;
  int64_t length = 0;
  int64_t content = 0;
  platform::FileHandle journal = platform::kNoFile;
  // The journal this save has just written, of the file it holds open.
  bool ok = env->fileInfo(file, &info) &&
            readJournal(env, path_, info, nullptr, &journal, &header, &length, &content) &&
            length == content + header.size && putBack(env, journal, header, content, file);
  if (journal != platform::kNoFile) env->close(journal);
  if (ok) finish(env);
  return ok;
}

void Journal::finish(platform::Env* env) {
  if (path_.empty()) return;
  env->removeFile(path_.c_str());
  path_.clear();
}

Recovery recoverLocked(platform::Env* env, const std::string& path, platform::FileHandle file) {
  platform::FileInfo info;
  if (!env->fileInfo(file, &info)) return Recovery::kNone;
  Recovery found = Recovery::kNone;
  try {
    std::string places[2];
    journalPlaces(env, path, info, false, &places[0], &places[1]);
    const std::string name = nameOf(path);
    for (const std::string& place : places) {
      if (place.empty() || !env->fileExists(place.c_str())) continue;
      Header header;
      int64_t length = 0;
      int64_t content = 0;
      platform::FileHandle journal = platform::kNoFile;
      // A journal of another file that had this identity before is left
      // alone: it is neither put back here nor removed.
      if (!readJournal(env, place, info, &name, &journal, &header, &length, &content)) continue;
      const bool complete =
          header.state == kComplete && header.size >= 0 && length == content + header.size;
      if (!complete) {
        env->close(journal);
        env->removeFile(place.c_str());
        if (found == Recovery::kNone) found = Recovery::kDiscarded;
        continue;
      }
      const bool restored = putBack(env, journal, header, content, file);
      env->close(journal);
      if (!restored) return Recovery::kFailed;
      env->removeFile(place.c_str());
      found = Recovery::kRestored;
    }
  } catch (const std::bad_alloc&) {
  }
  return found;
}

Recovery recoverBeforeLoad(platform::Env* env, const std::string& path) {
  try {
    std::string resolved;
    platform::FileInfo info;
    if (!env->resolvePath(path.c_str(), &resolved) || !env->pathInfo(resolved.c_str(), &info) ||
        !info.regular)
      return Recovery::kNone;
    std::string beside;
    std::string elsewhere;
    journalPlaces(env, resolved, info, false, &beside, &elsewhere);
    if (!env->fileExists(beside.c_str()) &&
        (elsewhere.empty() || !env->fileExists(elsewhere.c_str())))
      return Recovery::kNone;
    const platform::FileHandle file = env->openReadWrite(resolved.c_str());
    if (file == platform::kNoFile) return Recovery::kNone;
    platform::FileInfo opened;
    Recovery found = Recovery::kNone;
    // A save in place under way holds the file and its journal: it is
    // waited for as a load waits, and then its journal is gone. One that
    // is still there once nobody holds the file was left by a crash.
    if (env->fileInfo(file, &opened) && opened.regular && sameFile(opened, info) &&
        env->lockFile(file, platform::FileLock::kShared, kLoadLockWait) &&
        (env->fileExists(beside.c_str()) ||
         (!elsewhere.empty() && env->fileExists(elsewhere.c_str()))) &&
        env->lockFile(file, platform::FileLock::kExclusive, 0)) {
      found = recoverLocked(env, resolved, file);
    }
    env->close(file);
    return found;
  } catch (const std::bad_alloc&) {
    return Recovery::kNone;
  }
}

void removeJournalsOf(platform::Env* env, const std::string& path, const platform::FileInfo& old) {
  try {
    std::string places[2];
    journalPlaces(env, path, old, false, &places[0], &places[1]);
    for (const std::string& place : places) {
      if (place.empty() || !env->fileExists(place.c_str())) continue;
      Header header;
      int64_t length = 0;
      int64_t content = 0;
      platform::FileHandle journal = platform::kNoFile;
      const std::string name = nameOf(path);
      if (!readJournal(env, place, old, &name, &journal, &header, &length, &content)) continue;
      env->close(journal);
      env->removeFile(place.c_str());
    }
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace file_safety
