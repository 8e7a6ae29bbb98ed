// Saving a legend. The file the path names (through its symbolic links)
// is written in one of two ways:
//
//   - replaced (the usual way, crash-safe): the whole legend is written to
//     a new file beside it, flushed, given the old file's owner, group and
//     permission bits, and renamed over it in one atomic step. Records
//     still only in the old file go from it to the new one in runs through
//     a fixed buffer. On any failure the old file is untouched, the new
//     one removed;
//   - written in place, when a replace would change what the file is: it
//     has other hard links (they would keep the old content), its owner or
//     group cannot be given to a new file (another user's file that this
//     user may write), or its folder does not let this process create the
//     new file. The whole file is written from offset 0, cut to its new
//     length and flushed. This is not crash-safe; the backup "~" made when
//     the legend was loaded is then the way back.
//
// An existing file is written only when it opens for reading and writing:
// a rename must never do what that open would refuse (a 0444 file, one of
// another user). On failure message 3 is shown, nothing is written (or,
// in place, the file may be damaged), the change flag stays set, the
// outcome says why and Save() returns 0. New data offsets are computed
// while writing and given to the slots only once the file is written.
//
// Whatever path is given, the legend goes there; an open file under
// another path is left as it was. Since the file is rewritten whole, it
// never keeps stale bytes after the legend.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "../platform/env.h"
#include "CommFuns.h"
#include "cln_format.h"
#include "item_internal.h"
#include "legendkit/legend.h"
#include "legend_state.h"
#include "read_window.h"

namespace {

// Collects small writes into large ones and remembers the first failure.
class Writer {
 public:
  Writer(platform::Env* env, platform::FileHandle file) : env_(env), file_(file) {
    try {
      buffer_.reserve(static_cast<size_t>(clnformat::kReadChunk));
    } catch (const std::bad_alloc&) {
      // Without a buffer every piece is written as it comes.
    }
  }
  void write(const void* data, int64_t n) {
    if (failed_ || n <= 0) return;
    const char* bytes = static_cast<const char*>(data);
    if (static_cast<size_t>(n) > buffer_.capacity() - buffer_.size()) {
      flush();
      if (failed_) return;
      if (static_cast<size_t>(n) > buffer_.capacity()) {
        direct(bytes, n);
        return;
      }
    }
    buffer_.insert(buffer_.end(), bytes, bytes + n);
  }
  void flush() {
    if (failed_ || buffer_.empty()) return;
    direct(buffer_.data(), static_cast<int64_t>(buffer_.size()));
    buffer_.clear();
  }
  // Copies `length` bytes at `at` of `from` through `scratch` (of
  // `room` bytes): records that stay as they are go from the old file to
  // the new one in large runs.
  void copy(platform::FileHandle from, int64_t at, int64_t length, char* scratch, int64_t room) {
    flush();
    while (!failed_ && length > 0) {
      const int64_t n = length < room ? length : room;
      if (env_->readAt(from, at, scratch, n) != n) {
        failed_ = true;
        return;
      }
      direct(scratch, n);
      at += n;
      length -= n;
    }
  }
  bool failed() const { return failed_; }
  // Bytes handed to the file so far.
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
  std::vector<char> buffer_;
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

}  // namespace

void MapLegend::savelegend(char* path) {
  platform::ResourceScope scope;
  if (path == nullptr || path[0] == '\0') {
    legend_state::of(this).lastOutcome = LEG_OUTCOME_CANNOT_WRITE;
    return;
  }
  platform::Env* env = platform::currentEnv();
  // The file may be rewritten: nothing read ahead of it stays.
  legend_store::dropReadWindow(legend_state::of(this).readWindow);

  // Message 3 names the file; without memory to format it, it is not
  // shown (the save fails all the same). `outcome` says why, `reason`
  // what the system said.
  auto reportFailure = [this, path](int32_t outcome = LEG_OUTCOME_CANNOT_WRITE,
                                    int32_t reason = LEG_REASON_OTHER) {
    legend_state::of(this).lastOutcome.set(
        outcome, outcome == LEG_OUTCOME_CANNOT_WRITE ? reason : LEG_REASON_NONE);
    try {
      const std::string text =
          platform::formatString(platform::loadString(3), upperFileName(path).c_str());
      showFormattedMessage(dispMsgFlag, 3u, text.c_str(), PLATFORM_MB_OK);
    } catch (const std::bad_alloc&) {
    }
  };

  // The target is copied (the caller may pass fullPath) and must fit the
  // legend's name fields, since the legend takes it as its name.
  const size_t length = boundedLength(path, LEG_FULL_PATH_SIZE);
  char target[LEG_FULL_PATH_SIZE];
  char directory[LEG_PART_SIZE];
  char name[LEG_PART_SIZE];
  if (length >= LEG_FULL_PATH_SIZE) {
    reportFailure();
    return;
  }
  std::memcpy(target, path, length + 1);
  if (!splitPath(target, directory, sizeof directory, name, sizeof name)) {
    reportFailure();
    return;
  }

  // A read-only legend never writes its own file: not under its own
  // name, nor under another name for the same file.
  if (legend_state::of(this).openMode == LEG_OPEN_READONLY &&
      namesOwnFile(env, target, fullPath, fileHandle)) {
    reportFailure(LEG_OUTCOME_READ_ONLY);
    return;
  }

  // The items go in the order of their positions when the order array
  // names every live slot exactly once; otherwise (message 11, shown
  // whatever the message flag) in slot order, so that no live item is
  // lost or written twice.
  std::vector<int32_t> sequence;
  std::vector<char> named;
  try {
    named.assign(clnArray.size(), 0);
    sequence.reserve(clnArray.size());
  } catch (const std::bad_alloc&) {
    reportFailure(LEG_OUTCOME_NO_MEMORY);
    return;
  }
  size_t live = 0;
  for (const CLNSTRUCT& item : clnArray) {
    if (item.isValid != 0) ++live;
  }
  size_t named_count = 0;
  bool slotOrder = false;
  for (int32_t slot : orderArray) {
    if (slot < 0) continue;
    ++named_count;
    if (static_cast<size_t>(slot) >= clnArray.size() ||
        clnArray[static_cast<size_t>(slot)].isValid == 0 || named[static_cast<size_t>(slot)]) {
      slotOrder = true;
      continue;
    }
    named[static_cast<size_t>(slot)] = 1;
    sequence.push_back(slot);
  }
  if (named_count != live) slotOrder = true;
  if (slotOrder) {
    try {
      env->showMessageBox(11u, platform::loadString(11).c_str(), PLATFORM_MB_OK);
    } catch (const std::bad_alloc&) {
      // The notice cannot be had; the items still go in slot order.
    }
    sequence.clear();
    for (size_t i = 0; i < clnArray.size(); ++i) {
      if (clnArray[i].isValid != 0) sequence.push_back(static_cast<int32_t>(i));
    }
  }

  // Every live item's record must be in hand: in memory, or in the open
  // file within its data area and within what the file holds. The new
  // file's offsets must stay in the 32-bit range; a record cannot be left
  // as a gap.
  const int64_t fileSize = fileHandle != platform::kNoFile ? env->fileSize(fileHandle) : -1;
  auto inFile = [&](const CLNSTRUCT& item) {
    const CLN_HEADINFO& h = item.headInfo;
    if (item.ownsData == legend_items::kRecordUnusable) return false;
    if (fileSize < 0 || dataAreaOffset < clnformat::kItemTableOffset) return false;
    if (!clnformat::recordInArea(h.dataOffset, h.dataLength, dataAreaLength)) return false;
    return static_cast<int64_t>(dataAreaOffset) + h.dataOffset + h.dataLength <= fileSize;
  };
  int64_t total = 0;
  bool supplied = true;
  bool fromFile = false;
  for (int32_t slot : sequence) {
    const CLNSTRUCT& item = clnArray[static_cast<size_t>(slot)];
    const int32_t dataLength = item.headInfo.dataLength;
    if (dataLength > 0 && item.dataBuffer == nullptr) {
      fromFile = true;
      if (!inFile(item)) supplied = false;
    }
    if (dataLength < 0) supplied = false;
    total += dataLength;
  }
  const int64_t dataStart =
      clnformat::kItemTableOffset + clnformat::kItemHeaderSize * static_cast<int64_t>(live);
  if (!supplied) {
    reportFailure(LEG_OUTCOME_DATA_UNREACHABLE);
    return;
  }
  if (dataStart + total > INT32_MAX) {
    reportFailure();
    return;
  }
  // Records lent out of a shared copy of the data area (in place only,
  // below) are taken back if the save fails; a copy that was here before
  // (left by a save that failed in place) holds the only sound records
  // and is never taken back.
  const bool lends = fileHandle != platform::kNoFile && dataAreaOffset != 0 &&
                     dataAreaLength > 0 && dataAreaCopy == nullptr;
  auto takeBackLoans = [this, env, lends]() {
    if (!lends) return;
    for (CLNSTRUCT& item : clnArray) {
      if (item.ownsData == 0) item.dataBuffer = nullptr;
    }
    if (dataAreaCopy != nullptr) env->release(dataAreaCopy);
    dataAreaCopy = nullptr;
  };
  int32_t classes = 0;
  for (const classInfo& entry : classArray) {
    if (writtenClass(entry)) ++classes;
  }


  // Where the bytes go: the file the path names, its links followed, so
  // that a link stays a link and its target takes the new content.
  std::string destination;
  bool resolved = false;
  try {
    resolved = env->resolvePath(target, &destination);
  } catch (const std::bad_alloc&) {
    resolved = false;
  }
  if (!resolved) {
    const int32_t reason = platform::failureReason(env);
    takeBackLoans();
    reportFailure(LEG_OUTCOME_CANNOT_WRITE, reason);
    return;
  }
  // An existing file must open for reading and writing, as writing into it
  // would have to: a replace may never grant what that open refuses.
  platform::FileHandle existing = platform::kNoFile;
  platform::FileInfo existingInfo;
  if (env->pathInfo(destination.c_str(), &existingInfo)) {
    if (existingInfo.regular) existing = env->openReadWrite(destination.c_str());
    if (existing == platform::kNoFile) {
      const int32_t reason = existingInfo.directory  ? LEG_REASON_IS_A_DIRECTORY
                             : !existingInfo.regular ? LEG_REASON_NOT_A_REGULAR_FILE
                                                     : platform::failureReason(env);
      takeBackLoans();
      reportFailure(LEG_OUTCOME_CANNOT_WRITE, reason);
      return;
    }
  } else if (env->fileExists(destination.c_str())) {
    // Something is there that the file system does not describe: it is
    // not replaced unasked.
    takeBackLoans();
    reportFailure();
    return;
  }
  // A replace keeps the file only when it has no other name, its owner
  // and group can be given to the new file and its folder takes a new
  // entry; otherwise the file is written in place (below).
  const bool inPlace =
      existing != platform::kNoFile && !env->replaceable(destination.c_str());

  // Writing in place rewrites the file the records are read from: they
  // all come into memory first, in one copy of the data area. A replace
  // copies the records still in the old file to the new one in runs,
  // through a fixed buffer.
  constexpr int64_t kCopyRoom = 512 * 1024;
  struct Scratch {
    platform::Env* env;
    char* bytes;
    ~Scratch() {
      if (bytes != nullptr) env->release(bytes);
    }
  } scratch{env, nullptr};
  if (inPlace && fromFile) {
    ReadCLNFromFileToMem();
    bool inHand = true;
    for (int32_t slot : sequence) {
      const CLNSTRUCT& item = clnArray[static_cast<size_t>(slot)];
      if (item.headInfo.dataLength > 0 && item.dataBuffer == nullptr) inHand = false;
    }
    if (!inHand) {
      // Records that stayed in the file for want of memory for the copy
      // are a memory failure; the others cannot be had at all.
      const bool copyMissing = lends && dataAreaCopy == nullptr;
      env->close(existing);
      takeBackLoans();
      reportFailure(copyMissing ? LEG_OUTCOME_NO_MEMORY : LEG_OUTCOME_DATA_UNREACHABLE);
      return;
    }
  } else if (fromFile) {
    scratch.bytes = static_cast<char*>(env->allocate(static_cast<size_t>(kCopyRoom)));
    if (scratch.bytes == nullptr) {
      if (existing != platform::kNoFile) env->close(existing);
      reportFailure(LEG_OUTCOME_NO_MEMORY);
      return;
    }
  }

  // The legend, front to back, in one pass; `written` is its length.
  int64_t written = 0;
  auto writeLegend = [&](platform::FileHandle out) {
    Writer writer(env, out);
    unsigned char header[clnformat::kFileHeaderSize];
    clnformat::buildFileHeader(header);
    writer.write(header, sizeof header);
    unsigned char count[4];
    clnformat::putI32(count, static_cast<int32_t>(live));
    writer.write(count, sizeof count);

    // Header pass with the new offsets in a copy of each header.
    int32_t running = 0;
    for (int32_t slot : sequence) {
      CLN_HEADINFO head = clnArray[static_cast<size_t>(slot)].headInfo;
      head.dataOffset = running;
      running += head.dataLength;
      writer.write(&head, sizeof head);
    }
    // Data pass, in the same order. Records in memory are written from
    // there; records still in the old file are copied from it, those that
    // lie one after another there in one run.
    int64_t runStart = 0;
    int64_t runLength = 0;
    auto endRun = [&]() {
      if (runLength > 0) writer.copy(fileHandle, runStart, runLength, scratch.bytes, kCopyRoom);
      runLength = 0;
    };
    for (int32_t slot : sequence) {
      const CLNSTRUCT& item = clnArray[static_cast<size_t>(slot)];
      const int32_t recordLength = item.headInfo.dataLength;
      if (recordLength <= 0) continue;
      if (item.dataBuffer != nullptr) {
        endRun();
        writer.write(item.dataBuffer, recordLength);
        continue;
      }
      const int64_t at = static_cast<int64_t>(dataAreaOffset) + item.headInfo.dataOffset;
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
    classHeadInfo head = classHead;
    head.classCount = classes;
    writer.write(&head, sizeof head);
    for (const classInfo& entry : classArray) {
      if (!writtenClass(entry)) continue;
      classFixInfo fix = entry.fix;
      if (entry.attBlock == nullptr || fix.attLength <= 0) fix.attLength = 0;
      writer.write(&fix, sizeof fix);
    }
    for (const classInfo& entry : classArray) {
      if (!writtenClass(entry) || entry.attBlock == nullptr || entry.fix.attLength <= 0) continue;
      writer.write(entry.attBlock, entry.fix.attLength);
    }
    writer.flush();
    written = writer.written();
    return !writer.failed();
  };

  // The identity of the legend's open file, to tell afterwards whether its
  // handle still reads that file.
  platform::FileInfo oldFile;
  const bool knowsOldFile =
      fileHandle != platform::kNoFile && env->fileInfo(fileHandle, &oldFile);
  platform::FileHandle newFile = platform::kNoFile;
  if (inPlace) {
    // Writing in place: every record is in memory already (the shared copy
    // of the data area holds those that were only in the file), so the
    // file can be rewritten from offset 0, cut to its new length and
    // flushed. This is not crash-safe: a failure or a crash part way
    // leaves the file damaged, and the backup made when the legend was
    // loaded ("~") is then the way back. On failure the records stay in
    // memory, so that nothing of the legend depends on the damaged file.
    const bool ok = env->seek(existing, 0) && writeLegend(existing) &&
                    env->truncateFile(existing, written) && env->sync(existing);
    if (!ok) {
      const int32_t reason = platform::failureReason(env);
      env->close(existing);
      reportFailure(LEG_OUTCOME_CANNOT_WRITE, reason);
      return;
    }
    newFile = existing;
  } else {
    if (existing != platform::kNoFile) env->close(existing);
    std::string tempPath;
    platform::FileHandle out = platform::kNoFile;
    try {
      out = env->createTempBeside(destination.c_str(), &tempPath);
    } catch (const std::bad_alloc&) {
      out = platform::kNoFile;
    }
    if (out == platform::kNoFile) {
      const int32_t reason = platform::failureReason(env);
      takeBackLoans();
      reportFailure(LEG_OUTCOME_CANNOT_WRITE, reason);
      return;
    }
    bool ok = writeLegend(out) && env->sync(out);
    int32_t reason = ok ? LEG_REASON_NONE : platform::failureReason(env);
    env->close(out);
    try {
      ok = ok && env->replaceFile(tempPath.c_str(), destination.c_str());
    } catch (const std::bad_alloc&) {
      // Counted as failed: the legend keeps its open file and its offsets
      // into it, which stay readable whichever file the path now names.
      ok = false;
    }
    if (!ok) {
      if (reason == LEG_REASON_NONE) reason = platform::failureReason(env);
      env->removeFile(tempPath.c_str());
      takeBackLoans();
      reportFailure(LEG_OUTCOME_CANNOT_WRITE, reason);
      return;
    }
    // The new file becomes the legend's file. Should it not open again,
    // the records still in the old file are brought into memory from it
    // first, so that nothing points into a file the legend does not hold;
    // should even that fail, the legend keeps the old file open (its name
    // now goes to the new one) with its layout, which still reaches every
    // record.
    newFile = env->openReadWrite(destination.c_str());
    bool keepOldFile = false;
    // Whether the legend's handle still reads the old file: a platform may
    // move its handles on a replaced file over to the new one.
    platform::FileInfo now;
    const bool oldContent = newFile == platform::kNoFile && fileHandle != platform::kNoFile &&
                            knowsOldFile && env->fileInfo(fileHandle, &now) &&
                            sameFile(now, oldFile);
    if (newFile == platform::kNoFile && fileHandle != platform::kNoFile && !oldContent) {
      // It reads the new file (or nothing): it serves as the new file.
      platform::FileInfo there;
      if (env->fileInfo(fileHandle, &now) && env->pathInfo(destination.c_str(), &there) &&
          sameFile(now, there))
        newFile = fileHandle;
    }
    if (oldContent) {
      for (int32_t slot : sequence) {
        CLNSTRUCT& item = clnArray[static_cast<size_t>(slot)];
        const int32_t dataLength = item.headInfo.dataLength;
        if (item.dataBuffer != nullptr || dataLength <= 0) continue;
        char* block = static_cast<char*>(env->allocate(static_cast<size_t>(dataLength)));
        const int64_t at = static_cast<int64_t>(dataAreaOffset) + item.headInfo.dataOffset;
        if (block == nullptr || env->readAt(fileHandle, at, block, dataLength) != dataLength) {
          if (block != nullptr) env->release(block);
          keepOldFile = true;
          break;
        }
        item.dataBuffer = block;
        item.ownsData = 1;
      }
    }
    if (keepOldFile) {
      legend_state::of(this).openMode = LEG_OPEN_READWRITE;
      classHead.classCount = classes;
      std::memcpy(fullPath, target, length + 1);
      std::memcpy(dirName, directory, sizeof dirName);
      std::memcpy(fileName, name, sizeof fileName);
      changeFlag = 0;
      legend_state::of(this).lastOutcome = LEG_OUTCOME_OK;
      return;
    }
  }

  // A read-only legend saved under another name now stands for the file it
  // wrote, which it may change: it becomes a read-write legend.
  legend_state::of(this).openMode = LEG_OPEN_READWRITE;
  if (fileHandle != platform::kNoFile && fileHandle != newFile) env->close(fileHandle);
  fileHandle = newFile;
  int32_t running = 0;
  for (int32_t slot : sequence) {
    CLNSTRUCT& item = clnArray[static_cast<size_t>(slot)];
    item.headInfo.dataOffset = running;
    running += item.headInfo.dataLength;
    if (newFile != platform::kNoFile && item.ownsData == 0) item.dataBuffer = nullptr;
  }
  if (newFile != platform::kNoFile && dataAreaCopy != nullptr) {
    env->release(dataAreaCopy);
    dataAreaCopy = nullptr;
  }
  headerTableOffset = static_cast<int32_t>(clnformat::kItemTableOffset);
  dataAreaOffset = static_cast<int32_t>(dataStart);
  dataAreaLength = running;
  classHead.classCount = classes;
  // The legend takes the name it was saved under (a link keeps its name),
  // split before the save.
  std::memcpy(fullPath, target, length + 1);
  std::memcpy(dirName, directory, sizeof dirName);
  std::memcpy(fileName, name, sizeof fileName);
  changeFlag = 0;
  legend_state::of(this).lastOutcome = LEG_OUTCOME_OK;
}
