// Saving a legend. The file the path names (through its symbolic links)
// is written in one of two ways:
//
//   - replaced (the usual way, crash-safe): the whole legend is written to
//     a new file beside it, flushed, given the old file's owner, group and
//     permission bits, and renamed over it in one atomic step. Records
//     still only in the old file go from it to the new one in runs, file
//     to file where the system can, else through a fixed buffer. On any
//     failure the old file is untouched, the new one removed;
//   - written in place, when a replace would change what the file is: it
//     has other hard links (they would keep the old content), its owner or
//     group cannot be given to a new file (another user's file that this
//     user may write), or its folder does not let this process create the
//     new file. The file is locked against every other legend, a journal
//     left by an interrupted rewrite is dealt with, the file's whole
//     content goes into a journal of this rewrite (flushed), the new
//     length is reserved, and then the whole file is written from offset
//     0, cut to its new length and flushed, and the journal removed. A
//     failure part way puts the old version back from the journal; after
//     a crash the next load or save of the file does (file_safety.h).
//
// A file that is no longer the version the legend read (another program
// put another file in its place, or wrote into it) is kept whole beside it
// under file_safety::otherVersionName() before the save overwrites it.
//
// An existing file is written only when it opens for reading and writing:
// a rename must never do what that open would refuse (a 0444 file, one of
// another user). On failure message 3 is shown, nothing is written, the
// change flag stays set, the outcome and its reason say why and Save()
// returns 0. New data offsets are computed while writing and given to the
// slots only once the file is written.
//
// Whatever path is given, the legend goes there; an open file under
// another path is left as it was. Since the file is rewritten whole, it
// never keeps stale bytes after the legend.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../platform/env.h"
#include "CommFuns.h"
#include "cln_format.h"
#include "file_safety.h"
#include "item_internal.h"
#include "legend_internals.h"
#include "legend_state.h"
#include "legendkit/legend.h"
#include "read_window.h"

namespace {

// Copies an item header in pieces of 32 bytes, the last one overlapping
// the one before: vector moves, where one string move of the whole would
// pay its start-up at every header.
inline void copyHeader(char* to, const CLN_HEADINFO* head) {
  constexpr size_t kPiece = 32;
  constexpr size_t kSize = sizeof(CLN_HEADINFO);
  const char* from = reinterpret_cast<const char*>(head);
  for (size_t at = 0; at + kPiece <= kSize; at += kPiece) std::memcpy(to + at, from + at, kPiece);
  std::memcpy(to + kSize - kPiece, from + kSize - kPiece, kPiece);
}

// Room of the writer's buffer. Each write to the system costs about the
// same whatever its size, so the pieces are collected into large ones.
constexpr int64_t kWriterRoom = clnformat::kReadChunk;

// Collects small writes into large ones and remembers the first failure.
// Its buffer is the one given (of kWriterRoom bytes), or one of its own.
class Writer {
 public:
  Writer(platform::Env* env, platform::FileHandle file, char* buffer)
      : env_(env), file_(file), buffer_(buffer) {
    if (buffer_ == nullptr) {
      own_.reset(new (std::nothrow) char[kWriterRoom]);
      buffer_ = own_.get();
    }
    // Without a buffer every piece is written as it comes.
    if (buffer_ != nullptr) room_ = kWriterRoom;
  }
  void write(const void* data, int64_t n) {
    if (failed_ || n <= 0) return;
    const char* bytes = static_cast<const char*>(data);
    if (n > room_ - used_) {
      flush();
      if (failed_) return;
      if (n > room_) {
        direct(bytes, n);
        return;
      }
    }
    std::memcpy(buffer_ + used_, bytes, static_cast<size_t>(n));
    used_ += n;
  }
  // An item header as it is, but with `dataOffset` in its data offset
  // field: copied once, straight into the buffer.
  void writeHeader(const CLN_HEADINFO& head, int32_t dataOffset) {
    constexpr int64_t kSize = static_cast<int64_t>(sizeof head);
    if (failed_) return;
    if (kSize > room_ - used_) {
      flush();
      if (failed_) return;
      if (kSize > room_) {
        CLN_HEADINFO copy = head;
        copy.dataOffset = dataOffset;
        direct(reinterpret_cast<const char*>(&copy), kSize);
        return;
      }
    }
    char* at = buffer_ + used_;
    copyHeader(at, &head);
    std::memcpy(at + offsetof(CLN_HEADINFO, dataOffset), &dataOffset, sizeof dataOffset);
    used_ += kSize;
  }
  void flush() {
    if (failed_ || used_ == 0) return;
    direct(buffer_, used_);
    used_ = 0;
  }
  // Copies `length` bytes at `at` of `from`: records that stay as they
  // are go from the old file to the new one in large runs, file to file
  // where the system can, else through the buffer (empty meanwhile). A
  // run that the old file no longer holds whole fails the writer.
  void copy(platform::FileHandle from, int64_t at, int64_t length) {
    flush();
    if (failed_ || length <= 0) return;
    if (env_->copyRange(from, at, file_, length, buffer_, room_) != length) {
      failed_ = true;
      return;
    }
    written_ += length;
  }
  // Leaves the next `n` bytes of the file as they are: the writing goes on
  // after them.
  void skip(int64_t n) {
    flush();
    if (failed_ || n <= 0) return;
    if (!env_->seek(file_, written_ + n)) {
      failed_ = true;
      return;
    }
    written_ += n;
  }
  bool failed() const { return failed_; }
  // Bytes handed to the file so far (skipped ones included): the position
  // reached from the start.
  int64_t written() const { return written_; }

 private:
  void direct(const char* bytes, int64_t n) {
    if (env_->write(file_, bytes, n) != n) {
      failed_ = true;
      return;
    }
    written_ += n;
  }
  platform::Env* env_;
  platform::FileHandle file_;
  std::unique_ptr<char[]> own_;
  char* buffer_;
  int64_t room_ = 0;
  int64_t used_ = 0;
  bool failed_ = false;
  int64_t written_ = 0;
};

bool writtenClass(const classInfo& entry) { return entry.fix.classNo > 0 && entry.deleted == 0; }

bool sameFile(const platform::FileInfo& a, const platform::FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

// True when `target` is the legend's own name, or names the file the
// legend has open or stands for (through another path or a link).
bool namesOwnFile(platform::Env* env, const char* target, const char* ownPath,
                  platform::FileHandle ownFile) {
  if (std::strcmp(target, ownPath) == 0) return true;
  platform::FileInfo there;
  if (!env->pathInfo(target, &there)) return false;
  platform::FileInfo own;
  if (ownFile != platform::kNoFile && env->fileInfo(ownFile, &own) && sameFile(there, own)) {
    return true;
  }
  return env->pathInfo(ownPath, &own) && sameFile(there, own);
}

using In = LegendInternals;

// How far ahead of the slot in hand a pass over the slots asks for the
// memory of the next ones: a slot is several cache lines, and a pass does
// little with each, so it would otherwise wait on memory at every slot.
constexpr size_t kSlotsAhead = 32;
constexpr size_t kLine = 64;

using legend_items::prefetch;


// One save of a legend, step by step (see MapLegend::savelegend). Each
// step returns false when the save cannot go on; it has then recorded why
// (fail()), and rollBack() undoes what the steps did and reports it.
class SaveRun {
 public:
  SaveRun(MapLegend& legend, platform::Env* env)
      : legend_(legend), env_(env), state_(legend_state::of(&legend)) {}
  ~SaveRun() {
    if (copyBuffer_ != nullptr) env_->release(copyBuffer_);
  }
  SaveRun(const SaveRun&) = delete;
  SaveRun& operator=(const SaveRun&) = delete;

  bool resolveTarget(const char* path);
  bool checkRecordsSupplied();
  bool choosePath();
  bool lock();
  bool journal();
  bool reserve();
  bool write();
  void commit();
  void rollBack();

 private:
  // Records why the save stops: its outcome and, for a file that could not
  // be written, what the system said (read at once, before another call).
  void fail(int32_t outcome, int32_t reason = LEG_REASON_NONE) {
    outcome_ = outcome;
    reason_ = outcome == LEG_OUTCOME_CANNOT_WRITE
                  ? (reason != LEG_REASON_NONE ? reason : platform::failureReason(env_))
                  : LEG_REASON_NONE;
  }
  bool writeLegend(platform::FileHandle out);
  bool recordsInFileStay();
  void takeBackLoans();
  bool bringInRecordsOfOldFile();
  bool makeTempFile();
  bool holdsRecordsOfNewFile(platform::FileHandle file);
  void releaseOwnFile();
  void regainOwnFile();
  void adoptNewFile();
  void takeNewName();
  void keepOtherVersion();

  MapLegend& legend_;
  platform::Env* env_;
  LegendState& state_;
  int32_t outcome_ = LEG_OUTCOME_CANNOT_WRITE;
  int32_t reason_ = LEG_REASON_OTHER;
  bool silent_ = false;  // a save that names no file shows no message

  // resolveTarget
  size_t length_ = 0;
  char target_[LEG_FULL_PATH_SIZE] = {};
  char directory_[LEG_PART_SIZE] = {};
  char name_[LEG_PART_SIZE] = {};
  std::string destination_;
  // checkRecordsSupplied
  std::vector<int32_t> sequence_;
  // What the passes after the check need of each slot, kept together
  // (the slots themselves are large): the record's place in the old data
  // area, its length and its block in memory (null while in the file).
  struct Record {
    int32_t offset;
    int32_t length;
    char* buffer;
  };
  std::vector<Record> records_;
  size_t live_ = 0;
  int32_t classes_ = 0;
  bool fromFile_ = false;
  bool lends_ = false;
  int64_t dataStart_ = 0;
  int64_t newLength_ = 0;
  // choosePath
  platform::FileHandle existing_ = platform::kNoFile;
  bool inPlace_ = false;
  bool ownFile_ = false;  // in place into the file the legend has open
  // In place into the legend's own file, every record still only in the
  // file stays where it is: those bytes are left alone, not rewritten.
  bool recordsStay_ = false;
  // The writer's buffer on the replace path, which also takes the records
  // copied from the old file where the system cannot copy them itself.
  char* copyBuffer_ = nullptr;
  // lock
  bool locked_ = false;
  // The exclusive lock is held through existing_, not the legend's own
  // handle (one open for reading only takes no write lock).
  bool lockedBeside_ = false;
  // journal
  file_safety::Journal journal_;
  // What the save found and did beside writing the legend, told with its
  // outcome (a LegendOutcomeReason): a journal of an interrupted rewrite
  // restored, another program's version kept.
  int32_t note_ = LEG_REASON_NONE;
  // The file at the target is not the version the legend read.
  bool otherVersion_ = false;
  // write
  bool touched_ = false;  // bytes of the existing file were overwritten
  std::string tempPath_;
  // The new file beside the target, held open until the save ends, so
  // that nobody takes it for one left by a save that died.
  platform::FileHandle out_ = platform::kNoFile;
  // The legend let go of its handle on the target before replacing it.
  bool released_ = false;
  int64_t written_ = 0;
  // The identity of the legend's open file before a replace, to tell
  // afterwards whether its handle still reads that file.
  platform::FileInfo oldFile_;
  bool knowsOldFile_ = false;
};

// Resolves the target: the path is copied (the caller may pass the
// legend's own name) and split for the legend's name fields, a read-only
// legend is kept from its own file, and the path's symbolic links are
// followed to the file that takes the bytes, so that a link stays a link.
bool SaveRun::resolveTarget(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    silent_ = true;
    fail(LEG_OUTCOME_CANNOT_WRITE, LEG_REASON_OTHER);
    return false;
  }
  // The file may be rewritten: nothing read ahead of it stays.
  legend_store::dropReadWindow(state_.readWindow);
  length_ = boundedLength(path, LEG_FULL_PATH_SIZE);
  if (length_ >= LEG_FULL_PATH_SIZE) {
    fail(LEG_OUTCOME_CANNOT_WRITE, LEG_REASON_OTHER);
    return false;
  }
  std::memcpy(target_, path, length_ + 1);
  if (!splitPath(target_, directory_, sizeof directory_, name_, sizeof name_)) {
    fail(LEG_OUTCOME_CANNOT_WRITE, LEG_REASON_OTHER);
    return false;
  }
  // A read-only legend never writes its own file: not under its own
  // name, nor under another name for the same file.
  if (state_.openMode == LEG_OPEN_READONLY &&
      namesOwnFile(env_, target_, In::fullPath(legend_), In::fileHandle(legend_))) {
    fail(LEG_OUTCOME_READ_ONLY);
    return false;
  }
  bool resolved = false;
  try {
    resolved = env_->resolvePath(target_, &destination_);
  } catch (const std::bad_alloc&) {
    resolved = false;
  }
  if (!resolved) fail(LEG_OUTCOME_CANNOT_WRITE);
  return resolved;
}

// Checks that every record can be supplied, and settles what is written.
// The items go in the order of their positions when the order array names
// every live slot exactly once; otherwise (message 11, shown whatever the
// message flag) in slot order, so that no live item is lost or written
// twice. Every live item's record must be in hand: in memory, or in the
// open file within its data area and within what the file holds; the new
// file's offsets must stay in the 32-bit range.
bool SaveRun::checkRecordsSupplied() {
  const std::vector<CLNSTRUCT>& slots = In::clnArray(legend_);
  const size_t count = slots.size();
  // Per slot: 0 not live, 1 live, 2 live and named by the order array.
  std::vector<unsigned char> mark;
  try {
    mark.resize(count);
    sequence_.reserve(count);
    records_.reserve(count);
  } catch (const std::bad_alloc&) {
    fail(LEG_OUTCOME_NO_MEMORY);
    return false;
  }

  const platform::FileHandle file = In::fileHandle(legend_);
  const int32_t areaOffset = In::dataAreaOffset(legend_);
  const int32_t areaLength = In::dataAreaLength(legend_);
  const int64_t fileSize = file != platform::kNoFile ? env_->fileSize(file) : -1;
  const bool areaReadable = fileSize >= 0 && areaOffset >= clnformat::kItemTableOffset;
  auto inFile = [&](const CLNSTRUCT& item) {
    const CLN_HEADINFO& h = item.headInfo;
    if (item.ownsData == legend_items::kRecordUnusable || !areaReadable) return false;
    if (!clnformat::recordInArea(h.dataOffset, h.dataLength, areaLength)) return false;
    return static_cast<int64_t>(areaOffset) + h.dataOffset + h.dataLength <= fileSize;
  };
  // Whichever order the items go in, they are the live slots, each once:
  // the totals and whether each record can be supplied come from one pass
  // over the slots, which also keeps what the later passes need of each.
  int64_t total = 0;
  bool supplied = true;
  for (size_t i = 0; i < count; ++i) {
    if (i + kSlotsAhead < count) {
      const char* ahead = reinterpret_cast<const char*>(&slots[i + kSlotsAhead]);
      prefetch(ahead + offsetof(CLNSTRUCT, headInfo) + offsetof(CLN_HEADINFO, dataOffset));
      prefetch(ahead + offsetof(CLNSTRUCT, isValid));
    }
    const CLNSTRUCT& item = slots[i];
    const int32_t dataLength = item.headInfo.dataLength;
    records_.push_back({item.headInfo.dataOffset, dataLength, item.dataBuffer});
    if (item.isValid == 0) continue;
    mark[i] = 1;
    ++live_;
    if (dataLength > 0 && item.dataBuffer == nullptr) {
      fromFile_ = true;
      if (!inFile(item)) supplied = false;
    }
    if (dataLength < 0) supplied = false;
    total += dataLength;
  }
  size_t namedCount = 0;
  bool slotOrder = false;
  for (int32_t slot : In::orderArray(legend_)) {
    if (slot < 0) continue;
    ++namedCount;
    const size_t at = static_cast<size_t>(slot);
    if (at >= count || mark[at] != 1) {
      slotOrder = true;
      continue;
    }
    mark[at] = 2;
    sequence_.push_back(slot);
  }
  if (namedCount != live_) slotOrder = true;
  if (slotOrder) {
    try {
      env_->showMessageBox(11u, platform::loadString(11).c_str(), PLATFORM_MB_OK);
    } catch (const std::bad_alloc&) {
      // The notice cannot be had; the items still go in slot order.
    }
    sequence_.clear();
    for (size_t i = 0; i < count; ++i) {
      if (mark[i] != 0) sequence_.push_back(static_cast<int32_t>(i));
    }
  }
  dataStart_ = clnformat::kItemTableOffset +
               clnformat::kItemHeaderSize * static_cast<int64_t>(live_);
  if (!supplied) {
    fail(LEG_OUTCOME_DATA_UNREACHABLE);
    return false;
  }
  if (dataStart_ + total > INT32_MAX) {
    fail(LEG_OUTCOME_CANNOT_WRITE, LEG_REASON_OTHER);
    return false;
  }
  // The whole length of the new file, for the reservation in place.
  newLength_ = dataStart_ + total + static_cast<int64_t>(sizeof(classHeadInfo));
  for (const classInfo& entry : In::classArray(legend_)) {
    if (!writtenClass(entry)) continue;
    ++classes_;
    newLength_ += static_cast<int64_t>(sizeof(classFixInfo));
    if (entry.attBlock != nullptr && entry.fix.attLength > 0) newLength_ += entry.fix.attLength;
  }
  // Records lent out of a shared copy of the data area (in place only)
  // are taken back if the save fails before it writes; a copy that was
  // here before (left by a save that failed in place) holds the only
  // sound records and is never taken back.
  lends_ = file != platform::kNoFile && areaOffset != 0 && areaLength > 0 &&
           In::dataAreaCopy(legend_) == nullptr;
  return true;
}

// Chooses the path. An existing file must open for reading and writing,
// as writing into it would have to: a replace may never grant what that
// open refuses. It is replaced unless a replace would change what the file
// is (other names, an owner that cannot be given to a new file, a folder
// that takes no new entry): then it is written in place. Into the legend's
// own file, records that keep their place are left where they are; when
// any of them would move, every record comes into memory first, since the
// file they are read from is rewritten.
// A replace copies the records still in the old file, file to file where
// the system can, else through the writer's buffer, which is had here.
bool SaveRun::choosePath() {
  platform::FileInfo info;
  if (env_->pathInfo(destination_.c_str(), &info)) {
    if (info.regular) existing_ = env_->openReadWrite(destination_.c_str());
    if (existing_ == platform::kNoFile) {
      fail(LEG_OUTCOME_CANNOT_WRITE, info.directory  ? LEG_REASON_IS_A_DIRECTORY
                                     : !info.regular ? LEG_REASON_NOT_A_REGULAR_FILE
                                                     : LEG_REASON_NONE);
      return false;
    }
  } else if (env_->fileExists(destination_.c_str())) {
    // Something is there that the file system does not describe: it is
    // not replaced unasked.
    fail(LEG_OUTCOME_CANNOT_WRITE, LEG_REASON_OTHER);
    return false;
  }
  inPlace_ = existing_ != platform::kNoFile && !env_->replaceable(destination_.c_str());
  // A folder that takes no new file (which not every platform can tell
  // beforehand) leaves a replace no way: the file is written in place.
  if (!inPlace_ && existing_ != platform::kNoFile && !makeTempFile()) inPlace_ = true;
  // The legend's own file, even when a failed replace left the legend
  // holding its records in memory instead of the file.
  otherVersion_ = existing_ != platform::kNoFile &&
                  std::strcmp(target_, In::fullPath(legend_)) == 0 &&
                  file_safety::replacedSinceNoted(env_, destination_, state_);
  const platform::FileHandle own = In::fileHandle(legend_);
  platform::FileInfo ownInfo;
  ownFile_ = inPlace_ && own != platform::kNoFile && env_->fileInfo(own, &ownInfo) &&
             sameFile(ownInfo, info);
  if (inPlace_ && fromFile_ && ownFile_ && !otherVersion_ && recordsInFileStay()) {
    recordsStay_ = true;
  } else if (inPlace_ && fromFile_) {
    In::readCLNFromFileToMem(legend_);
    for (int32_t slot : sequence_) {
      const CLNSTRUCT& item = In::clnArray(legend_)[static_cast<size_t>(slot)];
      records_[static_cast<size_t>(slot)].buffer = item.dataBuffer;
      if (item.headInfo.dataLength > 0 && item.dataBuffer == nullptr) {
        // Records that stayed in the file for want of memory for the copy
        // are a memory failure; the others cannot be had at all.
        const bool copyMissing = lends_ && In::dataAreaCopy(legend_) == nullptr;
        fail(copyMissing ? LEG_OUTCOME_NO_MEMORY : LEG_OUTCOME_DATA_UNREACHABLE);
        return false;
      }
    }
  } else if (fromFile_) {
    copyBuffer_ = static_cast<char*>(env_->allocate(static_cast<size_t>(kWriterRoom)));
    if (copyBuffer_ == nullptr) {
      fail(LEG_OUTCOME_NO_MEMORY);
      return false;
    }
  }
  return true;
}

// Locks the file against every other legend before it is rewritten in
// place: overwriting bytes that another legend still reads from, or that
// another saver is writing, would corrupt both. The legend's own lock on
// the file is converted; any lock held elsewhere fails the save (message
// 3, reason LEG_REASON_LOCKED) with nothing written. A replace needs no
// lock: the other legends keep the version they read, and the last whole
// replace wins.
bool SaveRun::lock() {
  if (!inPlace_) return true;
  const platform::FileHandle holder = ownFile_ ? In::fileHandle(legend_) : existing_;
  if (env_->lockFile(holder, platform::FileLock::kExclusive, file_safety::kSaveLockWait)) {
    locked_ = true;
    return true;
  }
  // A legend that read its file through a handle open for reading only
  // cannot turn its lock into a write lock: its shared lock goes, and the
  // handle open for the rewrite takes the exclusive one (which its own
  // shared lock would refuse). A lock held elsewhere fails the save.
  if (!ownFile_ || platform::failureReason(env_) == LEG_REASON_LOCKED) {
    fail(LEG_OUTCOME_CANNOT_WRITE);
    return false;
  }
  env_->lockFile(holder, platform::FileLock::kNone, 0);
  if (!env_->lockFile(existing_, platform::FileLock::kExclusive, file_safety::kSaveLockWait)) {
    const int32_t reason = platform::failureReason(env_);
    env_->lockFile(holder, platform::FileLock::kShared, file_safety::kLoadLockWait);
    fail(LEG_OUTCOME_CANNOT_WRITE, reason);
    return false;
  }
  locked_ = true;
  lockedBeside_ = true;
  return true;
}

// Before the file is rewritten in place, under the exclusive lock: the
// journal of an interrupted rewrite puts the old version back (or, not
// complete, goes); another program's version is kept beside the file; and
// the journal of this rewrite is written and flushed. Without a journal
// nothing is written: a crash or a full disk part way would leave no
// whole version.
bool SaveRun::journal() {
  if (!inPlace_) return true;
  const file_safety::Recovery found = file_safety::recoverLocked(env_, destination_, existing_);
  if (found == file_safety::Recovery::kFailed) {
    fail(LEG_OUTCOME_CANNOT_WRITE);
    return false;
  }
  if (found == file_safety::Recovery::kRestored) note_ = LEG_REASON_JOURNAL_RESTORED;
  keepOtherVersion();
  int32_t reason = LEG_REASON_OTHER;
  if (!journal_.begin(env_, destination_, existing_, &reason)) {
    fail(LEG_OUTCOME_CANNOT_WRITE, reason);
    return false;
  }
  return true;
}

// Keeps the version at the target that another program put there since
// the legend read the file, whole, beside it. A copy that cannot be made
// does not stop the save.
void SaveRun::keepOtherVersion() {
  if (!otherVersion_) return;
  int32_t reason = LEG_REASON_NONE;
  try {
    if (file_safety::keepCopy(env_, existing_, file_safety::otherVersionName(destination_),
                              &reason))
      note_ = LEG_REASON_OTHER_VERSION_KEPT;
  } catch (const std::bad_alloc&) {
  }
}

// Reserves the new length before the first byte is overwritten in place,
// so that a full disk fails the save while the file is still whole.
bool SaveRun::reserve() {
  if (!inPlace_ || env_->reserveSpace(existing_, newLength_)) return true;
  fail(LEG_OUTCOME_CANNOT_WRITE);
  return false;
}

// Writes the legend: in place from offset 0, cut to its length and
// flushed; or into a new file beside the target, flushed and put in the
// target's place in one step.
bool SaveRun::write() {
  if (inPlace_) {
    touched_ = true;
    if (!(env_->seek(existing_, 0) && writeLegend(existing_) &&
          env_->truncateFile(existing_, written_) && env_->sync(existing_))) {
      fail(LEG_OUTCOME_CANNOT_WRITE);
      return false;
    }
    // The new version is on the disk: the old one is no longer needed.
    journal_.finish(env_);
    return true;
  }
  platform::FileInfo previous;
  bool replacing = false;
  if (existing_ != platform::kNoFile) {
    keepOtherVersion();
    replacing = env_->fileInfo(existing_, &previous);
    env_->close(existing_);
    existing_ = platform::kNoFile;
  }
  const platform::FileHandle own = In::fileHandle(legend_);
  knowsOldFile_ = own != platform::kNoFile && env_->fileInfo(own, &oldFile_);
  if (out_ == platform::kNoFile && !makeTempFile()) {
    fail(LEG_OUTCOME_CANNOT_WRITE);
    return false;
  }
  const bool ok = writeLegend(out_) && env_->sync(out_);
  if (!ok) {
    fail(LEG_OUTCOME_CANNOT_WRITE);
    return false;
  }
  // Every record is in the new file now: the legend's own handle on the
  // target goes, so that nothing of this process holds the file that is
  // replaced (a file held open cannot be renamed over on every platform).
  releaseOwnFile();
  bool replaced = false;
  try {
    replaced = env_->replaceFile(tempPath_.c_str(), destination_.c_str());
  } catch (const std::bad_alloc&) {
    // Counted as failed: the legend keeps its open file and its offsets
    // into it, which stay readable whichever file the path now names.
    replaced = false;
  }
  if (!replaced) {
    fail(LEG_OUTCOME_CANNOT_WRITE);
    regainOwnFile();
    return false;
  }
  // A journal left for the file that was replaced would never be found.
  if (replacing) file_safety::removeJournalsOf(env_, destination_, previous);
  return true;
}

// Creates the new file beside the target. False when the folder takes
// none (or no memory for its name).
bool SaveRun::makeTempFile() {
  try {
    out_ = env_->createTempBeside(destination_.c_str(), &tempPath_);
  } catch (const std::bad_alloc&) {
    out_ = platform::kNoFile;
  }
  return out_ != platform::kNoFile;
}

// Lets go of the legend's handle when it is on the file the path names.
void SaveRun::releaseOwnFile() {
  platform::FileHandle& own = In::fileHandle(legend_);
  platform::FileInfo there;
  if (own == platform::kNoFile || !knowsOldFile_ ||
      !env_->pathInfo(destination_.c_str(), &there) || !sameFile(there, oldFile_))
    return;
  env_->close(own);
  own = platform::kNoFile;
  released_ = true;
}

// Whether `file` holds, at their old places, the records still only in
// the legend's file, byte for byte as the new file holds them: no other
// program rewrote them while the legend did not hold the file.
bool SaveRun::holdsRecordsOfNewFile(platform::FileHandle file) {
  if (copyBuffer_ == nullptr) return !fromFile_;
  const int64_t half = kWriterRoom / 2;
  char* const mine = copyBuffer_;
  char* const theirs = copyBuffer_ + half;
  const int64_t areaOffset = In::dataAreaOffset(legend_);
  int64_t at = dataStart_;
  for (int32_t slot : sequence_) {
    const Record& record = records_[static_cast<size_t>(slot)];
    if (record.length <= 0) continue;
    if (record.buffer == nullptr) {
      for (int64_t done = 0; done < record.length;) {
        const int64_t n = std::min<int64_t>(half, record.length - done);
        if (env_->readAt(file, areaOffset + record.offset + done, mine, n) != n ||
            env_->readAt(out_, at + done, theirs, n) != n ||
            std::memcmp(mine, theirs, static_cast<size_t>(n)) != 0)
          return false;
        done += n;
      }
    }
    at += record.length;
  }
  return true;
}

// After a replace that failed, the target is as it was: the legend opens
// it again, with its reader's lock, and checks that it is the file it let
// go, with every record it reads from it unchanged. Should it be another
// (replaced or rewritten meanwhile by another program) or not open, the
// records the legend read from it are brought in from the new file,
// which holds them all; without memory for them the legend reads them
// from the new file, through the handle that wrote it.
void SaveRun::regainOwnFile() {
  if (!released_) return;
  released_ = false;
  const platform::FileHandle again = env_->openReadWrite(destination_.c_str());
  platform::FileInfo now;
  if (again != platform::kNoFile && env_->fileInfo(again, &now) && sameFile(now, oldFile_) &&
      file_safety::holdForReading(env_, again) && holdsRecordsOfNewFile(again)) {
    In::fileHandle(legend_) = again;
    return;
  }
  env_->close(again);
  std::vector<CLNSTRUCT>& slots = In::clnArray(legend_);
  int64_t at = dataStart_;
  for (int32_t slot : sequence_) {
    CLNSTRUCT& item = slots[static_cast<size_t>(slot)];
    const int32_t length = records_[static_cast<size_t>(slot)].length;
    if (length > 0 && item.dataBuffer == nullptr) {
      char* block = static_cast<char*>(env_->allocate(static_cast<size_t>(length)));
      if (block == nullptr || env_->readAt(out_, at, block, length) != length) {
        if (block != nullptr) env_->release(block);
        adoptNewFile();
        return;
      }
      item.dataBuffer = block;
      item.ownsData = 1;
    }
    if (length > 0) at += length;
  }
}

// The new file, which holds every record of the legend, becomes the
// legend's file, its records read from their new places there. Its name
// goes (rollBack removes it): the open handle keeps reading it, and
// nothing is left beside the target. The legend keeps its name; its next
// save writes the file that name names.
void SaveRun::adoptNewFile() {
  file_safety::holdForReading(env_, out_);
  In::fileHandle(legend_) = out_;
  out_ = platform::kNoFile;
  std::vector<CLNSTRUCT>& slots = In::clnArray(legend_);
  int32_t running = 0;
  for (int32_t slot : sequence_) {
    slots[static_cast<size_t>(slot)].headInfo.dataOffset = running;
    running += records_[static_cast<size_t>(slot)].length;
  }
  In::headerTableOffset(legend_) = static_cast<int32_t>(clnformat::kItemTableOffset);
  In::dataAreaOffset(legend_) = static_cast<int32_t>(dataStart_);
  In::dataAreaLength(legend_) = running;
}

// Rolls back a save that stopped: a temporary file is removed; a file
// written in place part way is restored from the journal (which, should
// that fail, stays for the next load or save to put back), and keeps its
// records in memory, since nothing of the legend may depend on it; the
// file goes back to the legend's shared lock. Then message 3
// names the file (without memory to format it, it is not shown), and the
// legend keeps its name, its file and its change flag.
void SaveRun::rollBack() {
  env_->close(out_);
  out_ = platform::kNoFile;
  if (!tempPath_.empty()) env_->removeFile(tempPath_.c_str());
  if (touched_) {
    // Put back, the file is the version it was (with a new time of
    // change): the legend's own file is still the one it read.
    if (journal_.rollBack(env_, existing_) && ownFile_)
      file_safety::noteVersion(env_, existing_, &state_);
  } else {
    journal_.finish(env_);
  }
  if (!touched_) takeBackLoans();
  if (locked_ && ownFile_) {
    // The exclusive lock goes with its handle before the shared one is
    // taken back.
    if (lockedBeside_ && existing_ != platform::kNoFile) {
      env_->close(existing_);
      existing_ = platform::kNoFile;
    }
    env_->lockFile(In::fileHandle(legend_), platform::FileLock::kShared,
                   file_safety::kLoadLockWait);
  }
  if (existing_ != platform::kNoFile) env_->close(existing_);
  existing_ = platform::kNoFile;
  state_.lastOutcome.set(outcome_, reason_);
  if (silent_) return;
  try {
    const std::string text =
        platform::formatString(platform::loadString(3), upperFileName(target_).c_str());
    showFormattedMessage(In::dispMsgFlag(legend_), 3u, text.c_str(), PLATFORM_MB_OK);
  } catch (const std::bad_alloc&) {
  }
}

// Commits a save that wrote the whole legend: the written file becomes the
// legend's open file, held with the shared lock of a reader; the slots get
// their new offsets, the legend its new name (a link keeps its name), and
// the change flag is cleared. A read-only legend saved under another name
// now stands for the file it wrote, which it may change: it becomes a
// read-write legend.
void SaveRun::commit() {
  platform::Env* env = env_;
  platform::FileHandle& own = In::fileHandle(legend_);
  platform::FileHandle newFile = platform::kNoFile;
  if (inPlace_) {
    if (ownFile_) {
      // The legend's own handle held the exclusive lock: it goes back to
      // the shared one and stays the legend's file.
      // (Held through existing_, the exclusive lock goes when it closes.)
      if (lockedBeside_) env->close(existing_);
      env->lockFile(own, platform::FileLock::kShared, file_safety::kLoadLockWait);
      if (!lockedBeside_) env->close(existing_);
      newFile = own;
    } else {
      env->lockFile(existing_, platform::FileLock::kShared, file_safety::kLoadLockWait);
      newFile = existing_;
    }
    existing_ = platform::kNoFile;
  } else {
    // The new file becomes the legend's file. Should it not open again,
    // the records still in the old file are brought into memory from it
    // first, so that nothing points into a file the legend does not hold;
    // should even that fail, the legend keeps the old file open (its name
    // now goes to the new one) with its layout, which still reaches every
    // record.
    newFile = env->openReadWrite(destination_.c_str());
    if (newFile == platform::kNoFile && released_) {
      // The legend let go of the old file: the handle that wrote the new
      // one serves.
      newFile = out_;
      out_ = platform::kNoFile;
    }
    env->close(out_);
    out_ = platform::kNoFile;
    if (newFile != platform::kNoFile) {
      file_safety::holdForReading(env, newFile);
    } else if (own != platform::kNoFile) {
      // Whether the legend's handle still reads the old file: a platform
      // may move its handles on a replaced file over to the new one.
      platform::FileInfo now;
      const bool oldContent =
          knowsOldFile_ && env->fileInfo(own, &now) && sameFile(now, oldFile_);
      platform::FileInfo there;
      if (!oldContent) {
        // It reads the new file (or nothing): it serves as the new file.
        if (env->fileInfo(own, &now) && env->pathInfo(destination_.c_str(), &there) &&
            sameFile(now, there))
          newFile = own;
      } else if (!bringInRecordsOfOldFile()) {
        state_.openMode = LEG_OPEN_READWRITE;
        state_.knowsFile = false;
        takeNewName();
        return;
      }
    }
  }

  state_.openMode = LEG_OPEN_READWRITE;
  if (own != platform::kNoFile && own != newFile) env->close(own);
  own = newFile;
  file_safety::noteVersion(env, newFile, &state_);
  // Only the slots that may change are touched: those whose record moves,
  // and those holding a record in memory (one lent from the shared copy of
  // the data area goes back to the file state, the new file supplying it).
  std::vector<CLNSTRUCT>& slots = In::clnArray(legend_);
  int32_t running = 0;
  for (int32_t slot : sequence_) {
    const Record& record = records_[static_cast<size_t>(slot)];
    const bool moves = record.offset != running;
    const bool inMemory = newFile != platform::kNoFile && record.buffer != nullptr;
    if (moves || inMemory) {
      CLNSTRUCT& item = slots[static_cast<size_t>(slot)];
      item.headInfo.dataOffset = running;
      if (inMemory && item.ownsData == 0) item.dataBuffer = nullptr;
    }
    running += record.length;
  }
  char*& areaCopy = In::dataAreaCopy(legend_);
  if (newFile != platform::kNoFile && areaCopy != nullptr) {
    env->release(areaCopy);
    areaCopy = nullptr;
  }
  In::headerTableOffset(legend_) = static_cast<int32_t>(clnformat::kItemTableOffset);
  In::dataAreaOffset(legend_) = static_cast<int32_t>(dataStart_);
  In::dataAreaLength(legend_) = running;
  takeNewName();
}

// The end of every committed save: the class count written, the new name,
// the change flag cleared, the outcome OK.
void SaveRun::takeNewName() {
  In::classHead(legend_).classCount = classes_;
  std::memcpy(In::fullPath(legend_), target_, length_ + 1);
  std::memcpy(In::dirName(legend_), directory_, LEG_PART_SIZE);
  std::memcpy(In::fileName(legend_), name_, LEG_PART_SIZE);
  In::changeFlag(legend_) = 0;
  state_.lastOutcome.set(LEG_OUTCOME_OK, note_);
}

// Records lent from the shared copy of the data area go back to the file
// state, and the copy is released.
void SaveRun::takeBackLoans() {
  if (!lends_) return;
  for (CLNSTRUCT& item : In::clnArray(legend_)) {
    if (item.ownsData == 0) item.dataBuffer = nullptr;
  }
  char*& areaCopy = In::dataAreaCopy(legend_);
  if (areaCopy != nullptr) env_->release(areaCopy);
  areaCopy = nullptr;
}

// Whether every record still only in the legend's file has the same place
// in the new file as in the old one (checkRecordsSupplied made sure that
// the file holds each whole): a save in place then leaves those bytes as
// they are, and needs neither to bring the records into memory nor to
// write them.
bool SaveRun::recordsInFileStay() {
  const int64_t areaOffset = In::dataAreaOffset(legend_);
  int64_t at = dataStart_;
  for (int32_t slot : sequence_) {
    const Record& record = records_[static_cast<size_t>(slot)];
    const int64_t recordLength = record.length;
    if (recordLength > 0 && record.buffer == nullptr && areaOffset + record.offset != at)
      return false;
    at += recordLength > 0 ? recordLength : 0;
  }
  return true;
}

// The records still only in the old file, brought into memory from the
// legend's handle on it. False when one cannot be had.
bool SaveRun::bringInRecordsOfOldFile() {
  const platform::FileHandle own = In::fileHandle(legend_);
  for (int32_t slot : sequence_) {
    CLNSTRUCT& item = In::clnArray(legend_)[static_cast<size_t>(slot)];
    const int32_t dataLength = item.headInfo.dataLength;
    if (item.dataBuffer != nullptr || dataLength <= 0) continue;
    char* block = static_cast<char*>(env_->allocate(static_cast<size_t>(dataLength)));
    const int64_t at = static_cast<int64_t>(In::dataAreaOffset(legend_)) + item.headInfo.dataOffset;
    if (block == nullptr || env_->readAt(own, at, block, dataLength) != dataLength) {
      if (block != nullptr) env_->release(block);
      return false;
    }
    item.dataBuffer = block;
    item.ownsData = 1;
  }
  return true;
}

// The legend, front to back, in one pass; written_ is its length. Records
// in memory are written from there; records still in the old file are
// copied from it, those that lie one after another there in one run (or,
// in place where they stay, passed over).
bool SaveRun::writeLegend(platform::FileHandle out) {
  const std::vector<CLNSTRUCT>& slots = In::clnArray(legend_);
  Writer writer(env_, out, copyBuffer_);
  unsigned char header[clnformat::kFileHeaderSize];
  clnformat::buildFileHeader(header);
  writer.write(header, sizeof header);
  unsigned char count[4];
  clnformat::putI32(count, static_cast<int32_t>(live_));
  writer.write(count, sizeof count);

  // Header pass, each header with its new offset. The headers are read
  // from the slots; the slots further on are asked for meanwhile.
  int32_t running = 0;
  const size_t items = sequence_.size();
  for (size_t i = 0; i < items; ++i) {
    if (i + kSlotsAhead < items) {
      const char* ahead =
          reinterpret_cast<const char*>(&slots[static_cast<size_t>(sequence_[i + kSlotsAhead])]);
      for (size_t line = 0; line < sizeof(CLN_HEADINFO); line += kLine) prefetch(ahead + line);
      prefetch(ahead + sizeof(CLN_HEADINFO) - 1);
    }
    const size_t slot = static_cast<size_t>(sequence_[i]);
    writer.writeHeader(slots[slot].headInfo, running);
    running += records_[slot].length;
  }
  // Data pass, in the same order.
  const platform::FileHandle own = In::fileHandle(legend_);
  const int64_t areaOffset = In::dataAreaOffset(legend_);
  int64_t runStart = 0;
  int64_t runLength = 0;
  auto endRun = [&]() {
    if (runLength > 0 && recordsStay_) {
      writer.skip(runLength);
    } else if (runLength > 0) {
      writer.copy(own, runStart, runLength);
    }
    runLength = 0;
  };
  for (int32_t slot : sequence_) {
    const Record& record = records_[static_cast<size_t>(slot)];
    const int32_t recordLength = record.length;
    if (recordLength <= 0) continue;
    if (record.buffer != nullptr) {
      endRun();
      writer.write(record.buffer, recordLength);
      continue;
    }
    const int64_t at = areaOffset + record.offset;
    if (runLength > 0 && at == runStart + runLength) {
      runLength += recordLength;
    } else {
      endRun();
      runStart = at;
      runLength = recordLength;
    }
  }
  endRun();

  // Class table: the live entries, each with attLength 0 when it has no
  // block, then their blocks in the same order.
  classHeadInfo head = In::classHead(legend_);
  head.classCount = classes_;
  writer.write(&head, sizeof head);
  for (const classInfo& entry : In::classArray(legend_)) {
    if (!writtenClass(entry)) continue;
    classFixInfo fix = entry.fix;
    if (entry.attBlock == nullptr || fix.attLength <= 0) fix.attLength = 0;
    writer.write(&fix, sizeof fix);
  }
  for (const classInfo& entry : In::classArray(legend_)) {
    if (!writtenClass(entry) || entry.attBlock == nullptr || entry.fix.attLength <= 0) continue;
    writer.write(entry.attBlock, entry.fix.attLength);
  }
  writer.flush();
  written_ = writer.written();
  return !writer.failed();
}

}  // namespace

// A save, in the order of its steps: resolve the target, check that every
// record can be supplied, choose between replacing the file and writing
// it in place, lock it (in place), journal it (in place), reserve its new
// length (in place), write, then commit or roll back.
void MapLegend::savelegend(char* path) {
  platform::ResourceScope scope;
  SaveRun run(*this, platform::currentEnv());
  const bool written = run.resolveTarget(path) && run.checkRecordsSupplied() &&
                       run.choosePath() && run.lock() && run.journal() &&
                       run.reserve() && run.write();
  if (written) {
    run.commit();
  } else {
    run.rollBack();
  }
}
