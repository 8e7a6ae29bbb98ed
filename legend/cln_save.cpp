// Saving a legend: the whole legend is written to a new file beside the
// target, flushed, and put in place of the target in one atomic step. The
// file it replaces is never damaged: on any failure it is untouched, the
// new file is removed, message 3 is shown, the change flag stays set and
// the legend is as it was before the save. New data offsets are computed
// while writing and given to the slots only once the new file is in
// place.
//
// Whatever path is given, the new file goes there; an open file under
// another path is left as it was. Since the file is rewritten whole, it
// never keeps stale bytes after the legend.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "../platform/env.h"
#include "CommFuns.h"
#include "cln_format.h"
#include "legendkit/legend.h"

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
  bool failed() const { return failed_; }

 private:
  void direct(const char* bytes, int64_t n) {
    if (env_->write(file_, bytes, n) != n) failed_ = true;
  }
  platform::Env* env_;
  platform::FileHandle file_;
  std::vector<char> buffer_;
  bool failed_ = false;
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
    lastOutcome = LEG_OUTCOME_CANNOT_WRITE;
    return;
  }
  platform::Env* env = platform::currentEnv();

  // Message 3 names the file; without memory to format it, it is not
  // shown (the save fails all the same). `outcome` says why.
  auto reportFailure = [this, path](int32_t outcome = LEG_OUTCOME_CANNOT_WRITE) {
    lastOutcome = outcome;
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
  if (openMode == LEG_OPEN_READONLY && namesOwnFile(env, target, fullPath, fileHandle)) {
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

  // Bring every record within reach. What this save lends out of the
  // shared copy is taken back if the save fails.
  const bool lends = fileHandle != platform::kNoFile && dataAreaOffset != 0 && dataAreaLength > 0;
  auto takeBackLoans = [this, env, lends]() {
    if (!lends) return;
    for (CLNSTRUCT& item : clnArray) {
      if (item.ownsData == 0) item.dataBuffer = nullptr;
    }
    if (dataAreaCopy != nullptr) env->release(dataAreaCopy);
    dataAreaCopy = nullptr;
  };
  ReadCLNFromFileToMem();

  // Every live item's record must be in hand, and the new file's offsets
  // must stay in the 32-bit range; a record cannot be left as a gap.
  int64_t total = 0;
  bool supplied = true;
  for (int32_t slot : sequence) {
    const CLNSTRUCT& item = clnArray[static_cast<size_t>(slot)];
    const int32_t dataLength = item.headInfo.dataLength;
    if (dataLength < 0 || (dataLength > 0 && item.dataBuffer == nullptr)) supplied = false;
    total += dataLength;
  }
  const int64_t dataStart =
      clnformat::kItemTableOffset + clnformat::kItemHeaderSize * static_cast<int64_t>(live);
  if (!supplied) {
    // Records that stayed in the file for want of memory for the copy are
    // a memory failure; the others cannot be had at all.
    const bool copyMissing = lends && dataAreaCopy == nullptr;
    takeBackLoans();
    reportFailure(copyMissing ? LEG_OUTCOME_NO_MEMORY : LEG_OUTCOME_DATA_UNREACHABLE);
    return;
  }
  if (dataStart + total > INT32_MAX) {
    takeBackLoans();
    reportFailure();
    return;
  }

  std::string tempPath;
  platform::FileHandle out = platform::kNoFile;
  try {
    out = env->createTempBeside(target, &tempPath);
  } catch (const std::bad_alloc&) {
    out = platform::kNoFile;
  }
  if (out == platform::kNoFile) {
    takeBackLoans();
    reportFailure();
    return;
  }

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
  // Data pass, in the same order.
  for (int32_t slot : sequence) {
    const CLNSTRUCT& item = clnArray[static_cast<size_t>(slot)];
    writer.write(item.dataBuffer, item.headInfo.dataLength);
  }

  // Class table: the live entries, each with attLength 0 when it has no
  // block, then their blocks in the same order.
  int32_t classes = 0;
  for (const classInfo& entry : classArray) {
    if (writtenClass(entry)) ++classes;
  }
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

  bool ok = !writer.failed() && env->sync(out);
  env->close(out);
  try {
    ok = ok && env->replaceFile(tempPath.c_str(), target);
  } catch (const std::bad_alloc&) {
    // Counted as failed: the legend keeps its open file and its offsets
    // into it, which stay readable whichever file the path now names.
    ok = false;
  }
  if (!ok) {
    env->removeFile(tempPath.c_str());
    takeBackLoans();
    reportFailure();
    return;
  }

  // The new file is in place: it becomes the legend's file, and the slots
  // take their new offsets. Should it not open again, the records that
  // were lent stay in memory (borrowed from the shared copy), so nothing
  // points into a file the legend does not hold.
  // A read-only legend saved under another name now stands for the file it
  // wrote, which it may change: it becomes a read-write legend.
  openMode = LEG_OPEN_READWRITE;
  const platform::FileHandle reopened = env->openReadWrite(target);
  if (fileHandle != platform::kNoFile) env->close(fileHandle);
  fileHandle = reopened;
  running = 0;
  for (int32_t slot : sequence) {
    CLNSTRUCT& item = clnArray[static_cast<size_t>(slot)];
    item.headInfo.dataOffset = running;
    running += item.headInfo.dataLength;
    if (reopened != platform::kNoFile && item.ownsData == 0) item.dataBuffer = nullptr;
  }
  if (reopened != platform::kNoFile && dataAreaCopy != nullptr) {
    env->release(dataAreaCopy);
    dataAreaCopy = nullptr;
  }
  headerTableOffset = static_cast<int32_t>(clnformat::kItemTableOffset);
  dataAreaOffset = static_cast<int32_t>(dataStart);
  dataAreaLength = running;
  classHead.classCount = classes;
  // The legend takes the name it was saved under, split before the save.
  std::memcpy(fullPath, target, length + 1);
  std::memcpy(dirName, directory, sizeof dirName);
  std::memcpy(fileName, name, sizeof fileName);
  changeFlag = 0;
  lastOutcome = LEG_OUTCOME_OK;
}
