// The .CLN scanner: reads the structure of a legend file, decides what of
// it can be used, and describes every problem it meets. The layout and the
// trust rules are documented in cln_format.h; each check below says what
// it protects.
#include "cln_format.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <set>

#include "legendkit/attrkit.h"

namespace clnformat {

// Walks a legend file from its first byte to its last class attribute block and records what can
// be loaded. Control starts in checkFile() or scan(), and Scan::run() reads the header and count,
// then the item header table, then the item records, then the class section. The order matters:
// the table pass collects the length sum, the farthest record end and the negative-length flag,
// from which run() settles where the data area ends, and both later stages measure from there.
// Damage up to the table refuses the file, while later damage is only reported and leaves the
// affected part marked unusable.
int32_t graphicSize(int type) {
  switch (type) {
    case CLN_PNT: return PNT_INFO_SIZE;
    case CLN_LIN: return LIN_INFO_SIZE;
    case CLN_REG: return REG_INFO_SIZE;
    default: return 0;
  }
}

// The length test comes first because the later ones read bytes 4 to 7. The first mismatch decides
// the result, so a file with several wrong fields is reported for one. Bytes 8 to 11 are not
// compared.
HeaderTest testFileHeader(const unsigned char* bytes, int64_t available) {
  if (bytes == nullptr || available < kFileHeaderSize) return HeaderTest::kShort;
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return HeaderTest::kBadMagic;
  if (bytes[6] != kFormatCode) return HeaderTest::kBadFormatCode;
  if (static_cast<int>(bytes[7]) - kRevisionBase != kRevision) return HeaderTest::kBadRevisionCode;
  if (getI16(bytes + 4) != kHeaderVersion) return HeaderTest::kBadHeaderVersion;
  return HeaderTest::kOk;
}

// Fills the fields that testFileHeader() compares, so the two must change together. It also stores
// the revision as a plain number at 8 and zero at 10. Integers go low byte first: version 17504 is
// 0x4460 and is stored as 60 44.
void buildFileHeader(unsigned char out[kFileHeaderSize]) {
  std::memset(out, 0, kFileHeaderSize);
  std::memcpy(out, kMagic, sizeof kMagic);
  putI16(out + 4, kHeaderVersion);
  out[6] = kFormatCode;
  out[7] = kRevisionCode;
  putI16(out + 8, kRevision);
  putI16(out + 10, 0);
}

// The length is compared with the room left after the offset, so no sum can overflow. In an area
// of 100 bytes, offset 90 takes a length of 10 but not 11, and an empty record at offset 100 is
// still inside.
bool recordInArea(int64_t offset, int64_t length, int64_t areaLength) {
  return offset >= 0 && length >= 0 && areaLength >= 0 && offset <= areaLength &&
         length <= areaLength - offset;
}

// Only the offset and severity pass through the fixed buffer; code and message are appended as
// strings, so a long message is not cut. A result looks like "4: error: header-version: header
// version 1, expected 17504".
std::string formatProblem(const Problem& problem) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%" PRId64 ": %s: ", problem.offset,
                problem.severity == Severity::kError ? "error" : "note");
  return std::string(prefix) + problem.code + ": " + problem.message;
}

namespace {

std::string num(int64_t v) { return std::to_string(v); }

// Reads exactly n bytes at an absolute offset; false on any shortfall.
bool readAt(platform::Env* env, platform::FileHandle file, int64_t offset, void* buffer,
            int64_t n) {
  // An empty range succeeds without a seek, whatever the offset.
  if (n == 0) return true;
  if (!env->seek(file, offset)) return false;
  // A short read counts as failure although part of the buffer may already be overwritten, so
  // callers must not use the buffer after false.
  return env->read(file, buffer, n) == n;
}

// The terminator itself must lie within the size bytes: a field of 33 holds at most 32 characters.
bool terminatedWithin(const unsigned char* text, size_t size) {
  return std::memchr(text, 0, size) != nullptr;
}

class Scan {
 public:
  Scan(platform::Env* env, platform::FileHandle file, const ScanOptions& options,
       std::vector<Problem>* problems)
      : env_(env), file_(file), options_(options), problems_(problems) {}

  Layout run();

 private:
  // With no problem list this does nothing, so a decision about the file must be stored in the
  // layout and not depend on a report being made.
  void report(int64_t offset, Severity severity, const char* code, const std::string& message) {
    if (problems_ == nullptr) return;
    try {
      problems_->push_back(Problem{offset, severity, code, message});
    } catch (const std::bad_alloc&) {
      // A report that cannot be stored is dropped; the decisions stand.
    }
  }
  void error(int64_t offset, const char* code, const std::string& message) {
    report(offset, Severity::kError, code, message);
  }
  // Withdraws loadable even after run() has set it. The code is kept as the refusal, which
  // checkFile() later compares by its text.
  Layout& refuse(int64_t offset, const char* code, const std::string& message) {
    layout_.loadable = false;
    layout_.refusal = code;
    error(offset, code, message);
    return layout_;
  }

  bool readItemTable();
  void checkItems();
  void checkItemRecord(int32_t index, const ItemRecord& item);
  void readClassSection();
  bool checkAttributeBlock(int64_t blockOffset, const unsigned char* block, int64_t length,
                           const char* holder, int64_t holderOffset);
  bool readClassRecords(int64_t recordsAt, int32_t count);
  bool checkClassRecords(int64_t recordsEnd, bool strict, std::string* unsound);

  platform::Env* env_;
  platform::FileHandle file_;
  const ScanOptions& options_;
  std::vector<Problem>* problems_;
  Layout layout_;
  // End of the farthest record that lies in the file, from the start of
  // the item data area.
  int64_t recordExtent_ = 0;
  bool negativeLength_ = false;  // some item's length is negative
  // The item, of those whose records do not lie in the file (a damaged
  // length), whose record starts last in the file, and that start; -1
  // when there is none.
  int32_t lastUnplacedItem_ = -1;
  int64_t lastUnplacedStart_ = -1;
};

// Every early return here comes from a refusal. Once the item table has been read nothing refuses
// the file any more, so a damaged data area or class section still leaves the items loadable.
Layout Scan::run() {
  layout_.fileSize = env_->fileSize(file_);
  if (layout_.fileSize < 0) {
    refuse(0, "read-error", "the size of the file cannot be determined");
    return layout_;
  }

  // File header and item count: the first 16 bytes.
  unsigned char head[kItemTableOffset] = {};
  // A file shorter than 16 bytes is read as far as it goes, and the test gets the real byte count,
  // not the zero-filled buffer size. A file of 14 bytes can therefore pass the header test and is
  // then refused for its missing item count.
  const int64_t headBytes = std::min<int64_t>(kItemTableOffset, layout_.fileSize);
  if (!readAt(env_, file_, 0, head, headBytes)) {
    refuse(0, "read-error", "the file header cannot be read");
    return layout_;
  }
  layout_.header = testFileHeader(head, headBytes);
  switch (layout_.header) {
    case HeaderTest::kOk: break;
    case HeaderTest::kShort:
      refuse(0, "header-short",
             "the file holds " + num(layout_.fileSize) + " bytes, less than the 12-byte header");
      return layout_;
    case HeaderTest::kBadMagic:
      refuse(0, "header-magic", "the file does not begin with \"QELT\"");
      return layout_;
    case HeaderTest::kBadFormatCode:
      refuse(6, "header-format-code", "format code " + num(head[6]) + ", expected 50 ('2')");
      return layout_;
    case HeaderTest::kBadRevisionCode:
      refuse(7, "header-revision-code",
             "revision code " + num(head[7]) + ", expected 62 ('>', revision 13)");
      return layout_;
    case HeaderTest::kBadHeaderVersion:
      refuse(4, "header-version",
             "header version " + num(getI16(head + 4)) + ", expected 17504");
      return layout_;
  }
  // Without an item count nothing after it can be located.
  if (layout_.fileSize < kItemTableOffset) {
    refuse(kItemCountOffset, "item-count-missing", "the file ends before its item count");
    return layout_;
  }
  const int32_t count = getI32(head + kItemCountOffset);
  if (count < 0) {
    refuse(kItemCountOffset, "item-count-negative", "item count " + num(count));
    return layout_;
  }
  // A header table longer than the file means N is not trustworthy: the
  // file is refused rather than read as zero-filled headers.
  const int64_t tableEnd = kItemTableOffset + kItemHeaderSize * static_cast<int64_t>(count);
  // A table that ends exactly at the end of the file is accepted; the item data area is then empty
  // of bytes.
  if (tableEnd > layout_.fileSize) {
    refuse(kItemCountOffset, "item-table-past-end",
           "item count " + num(count) + " needs an item header table up to offset " +
               num(tableEnd) + ", the file holds " + num(layout_.fileSize) + " bytes");
    return layout_;
  }
  if (tableEnd > std::numeric_limits<int32_t>::max()) {
    refuse(kItemCountOffset, "offset-range",
           "the item data area would start beyond the 32-bit offset range");
    return layout_;
  }
  layout_.itemCount = count;
  layout_.dataAreaOffset = tableEnd;
  // Set before the callback and the table read; either can still take it back through refuse().
  layout_.loadable = true;

  // Called once, before the first onItemHeader call, so that the receiver can make room for the
  // count. Returning false is treated as lack of memory and refuses the file.
  if (options_.onItemCount && !options_.onItemCount(count)) {
    refuse(kItemCountOffset, "no-memory", "no memory for " + num(count) + " items");
    return layout_;
  }
  // The refusal has already been recorded inside readItemTable().
  if (!readItemTable()) return layout_;

  // The class head is found after the item data area, whose length is the
  // sum of the item lengths. A negative length is damage of that item's
  // header: it makes the sum wrong (shorter than the records reach, or no
  // length at all), while every other record still says where it lies. The
  // area then ends with the farthest record that lies in the file, and
  // each record is judged on its own against the file.
  const int64_t sum = layout_.dataAreaLength;
  // The sum is believed only if it is not negative, keeps the area's end within 32-bit offsets and
  // contains no negative length. The last case needs its own flag because a negative length can
  // hide in a plausible positive sum.
  layout_.dataAreaTrusted = true;
  if (sum < 0) {
    layout_.dataAreaTrusted = false;
    error(kItemTableOffset, "data-area-negative",
          "the item data lengths add up to " + num(sum) +
              "; the class table is looked for after the last record");
  } else if (tableEnd + sum > std::numeric_limits<int32_t>::max()) {
    layout_.dataAreaTrusted = false;
    error(kItemTableOffset, "offset-range",
          "the item data lengths add up beyond the 32-bit offset range; the class table is "
          "looked for after the last record");
  } else if (negativeLength_) {
    layout_.dataAreaTrusted = false;
    error(kItemTableOffset, "data-area-damaged",
          "an item data length is negative, so the lengths do not add up to the data area; "
          "the class table is looked for after the last record");
  }
  // Suppose the lengths are 40, -8 and 60, with the first record at 0 and the third at 48, both
  // inside the file. The sum is 92, but the records reach 108, so the class head is looked for 108
  // bytes after the table.
  if (!layout_.dataAreaTrusted) layout_.dataAreaLength = recordExtent_;
  // Both calls rely on the final dataAreaLength: checkItems() bounds the records with it and
  // readClassSection() finds the class head from it.
  checkItems();
  readClassSection();
  if (layout_.legendEnd < layout_.fileSize) {
    report(layout_.legendEnd, Severity::kNote, "trailing-bytes",
           num(layout_.fileSize - layout_.legendEnd) +
               " bytes after the end of the legend (ignored)");
  }
  return layout_;
}

bool Scan::readItemTable() {
  const int32_t count = layout_.itemCount;
  const int64_t perChunk = std::max<int64_t>(1, kReadChunk / kItemHeaderSize);
  std::vector<unsigned char> buffer;
  try {
    if (options_.keepItemRecords) layout_.items.reserve(static_cast<size_t>(count));
    buffer.resize(static_cast<size_t>(std::min<int64_t>(perChunk, count) * kItemHeaderSize));
  } catch (const std::bad_alloc&) {
    refuse(kItemCountOffset, "no-memory", "no memory for the item header table");
    return false;
  }
  int64_t total = 0;
  const int64_t inFile =
      std::min<int64_t>(layout_.fileSize, std::numeric_limits<int32_t>::max()) -
      layout_.dataAreaOffset;
  for (int32_t first = 0; first < count;) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(perChunk, count - first));
    const int64_t offset = kItemTableOffset + kItemHeaderSize * first;
    if (!readAt(env_, file_, offset, buffer.data(), n * kItemHeaderSize)) {
      refuse(offset, "read-error", "the item header table cannot be read");
      return false;
    }
    for (int32_t k = 0; k < n; ++k) {
      const int32_t index = first + k;
      const unsigned char* h = buffer.data() + kItemHeaderSize * k;
      ItemRecord item;
      item.type = static_cast<signed char>(h[kHeadTypeOffset]);
      item.dataOffset = getI32(h + kHeadDataOffsetOffset);
      item.dataLength = getI32(h + kHeadDataLengthOffset);
      item.recordUsable = false;  // decided once D is known
      total += item.dataLength;
      if (item.dataLength < 0) negativeLength_ = true;
      // Where the records that lie in the file (and the offset range) end.
      if (recordInArea(item.dataOffset, item.dataLength, inFile)) {
        recordExtent_ = std::max<int64_t>(recordExtent_,
                                          static_cast<int64_t>(item.dataOffset) + item.dataLength);
      } else if (item.dataOffset >= 0 && item.dataOffset < inFile &&
                 item.dataOffset >= lastUnplacedStart_) {
        lastUnplacedItem_ = index;
        lastUnplacedStart_ = item.dataOffset;
      }
      if (options_.onItemHeader) options_.onItemHeader(index, h);
      if (options_.keepItemRecords) layout_.items.push_back(item);
      if (problems_ != nullptr) {
        const int64_t at = offset + kItemHeaderSize * k;
        if (!terminatedWithin(h, LEG_TEXT_SIZE) ||
            !terminatedWithin(h + LEG_TEXT_SIZE, LEG_TEXT_SIZE)) {
          error(at, "item-text-unterminated",
                "item " + num(index) + ": a text is not terminated within its 128 bytes");
        }
        if (item.type < CLN_LIN || item.type > CLN_REG) {
          report(at + kHeadTypeOffset, Severity::kNote, "item-type-other",
                 "item " + num(index) + " has type " + num(item.type) + " (no graphic block)");
        }
        if (item.dataOffset < 0) {
          error(at + kHeadDataOffsetOffset, "item-offset-negative",
                "item " + num(index) + ": data offset " + num(item.dataOffset));
        }
        const int32_t minimum = graphicSize(item.type) + 8;
        if (item.dataLength < minimum) {
          error(at + kHeadDataLengthOffset, "item-length-short",
                "item " + num(index) + " of type " + num(item.type) + ": data length " +
                    num(item.dataLength) + ", at least " + num(minimum) + " expected");
        }
      }
    }
    first += n;
  }
  layout_.dataAreaLength = total;
  return true;
}

// Record bounds, overlaps and, for the checker, the records' contents.
void Scan::checkItems() {
  // Each record lies within the data area and the file. (A data area
  // taken from the records reaches as far as every record in the file.)
  const int64_t inFile = layout_.fileSize - layout_.dataAreaOffset;
  const int64_t area = layout_.dataAreaLength;
  std::vector<int32_t> byOffset;
  // The overlap test works on the kept item records and yields only reports, so it needs both the
  // records and a list.
  const bool checkOverlap = problems_ != nullptr && options_.keepItemRecords;
  for (size_t i = 0; i < layout_.items.size(); ++i) {
    ItemRecord& item = layout_.items[i];
    // Both limits are needed, because the length sum may exceed what the file holds. With a sum of
    // 500 but only 300 bytes after the table, a record of 20 bytes at 350 passes the first test
    // and fails the second.
    item.recordUsable = recordInArea(item.dataOffset, item.dataLength, area) &&
                        recordInArea(item.dataOffset, item.dataLength, inFile);
    const int64_t at = kItemTableOffset + kItemHeaderSize * static_cast<int64_t>(i);
    // Negative offsets and lengths are left out because readItemTable() has already reported them.
    if (!item.recordUsable && item.dataOffset >= 0 && item.dataLength >= 0) {
      error(at + kHeadDataOffsetOffset, "item-record-out-of-bounds",
            "item " + num(static_cast<int64_t>(i)) + ": record at data offset " +
                num(item.dataOffset) + " of " + num(item.dataLength) +
                " bytes runs past the item data area (" + num(area) + " bytes) or the file");
    }
    // Empty records occupy no bytes and so cannot overlap anything.
    if (item.recordUsable && item.dataLength > 0 && checkOverlap) {
      try {
        // If memory runs out the item is merely left out of the overlap test; its usable mark
        // stands.
        byOffset.push_back(static_cast<int32_t>(i));
      } catch (const std::bad_alloc&) {
      }
    }
    if (item.recordUsable && options_.checkData) checkItemRecord(static_cast<int32_t>(i), item);
  }
  if (!checkOverlap) return;
  std::sort(byOffset.begin(), byOffset.end(), [this](int32_t a, int32_t b) {
    const ItemRecord& x = layout_.items[static_cast<size_t>(a)];
    const ItemRecord& y = layout_.items[static_cast<size_t>(b)];
    // Equal offsets are ordered by index, so the later item is the one reported, and the result is
    // the same on each run.
    return x.dataOffset != y.dataOffset ? x.dataOffset < y.dataOffset : a < b;
  });
  // Sweeps the sorted records, remembering the farthest end so far and the item that set it. With
  // records 0 to 100, 10 to 20 and 50 to 60, the third is compared with 100 and not with its
  // neighbour's 20, so both later ones are reported against the first.
  int64_t end = 0;
  int32_t owner = -1;
  for (int32_t index : byOffset) {
    const ItemRecord& item = layout_.items[static_cast<size_t>(index)];
    if (owner >= 0 && item.dataOffset < end) {
      error(kItemTableOffset + kItemHeaderSize * index + kHeadDataOffsetOffset,
            "item-record-overlap",
            "item " + num(index) + ": record overlaps the record of item " + num(owner));
    }
    if (item.dataOffset + static_cast<int64_t>(item.dataLength) > end) {
      end = item.dataOffset + static_cast<int64_t>(item.dataLength);
      owner = index;
    }
  }
}

// Called only for records marked usable, so the whole length is known to lie in the file.
void Scan::checkItemRecord(int32_t index, const ItemRecord& item) {
  const int32_t g = graphicSize(item.type);
  // Besides avoiding a second report, this keeps the step over the graphic block below inside the
  // record buffer.
  if (item.dataLength < g + 8) return;  // already reported as too short
  const int64_t at = layout_.dataAreaOffset + item.dataOffset;
  std::vector<unsigned char> record;
  try {
    record.resize(static_cast<size_t>(item.dataLength));
  } catch (const std::bad_alloc&) {
    error(at, "no-memory", "item " + num(index) + ": no memory to check the record");
    return;
  }
  if (!readAt(env_, file_, at, record.data(), item.dataLength)) {
    error(at, "read-error", "item " + num(index) + ": the record cannot be read");
    return;
  }
  // The attribute block takes everything after the graphic block. The last argument points at the
  // length field in the item header, since a wrong total length is an error there and not in the
  // block. The temporary holder text lives until the call returns.
  checkAttributeBlock(at + g, record.data() + g, item.dataLength - g,
                      ("item " + num(index)).c_str(),
                      kItemTableOffset + kItemHeaderSize * index + kHeadDataLengthOffset);
}

// An attribute block of `length` bytes (the length its holder records):
// S at 0, the structure, L at 4 + S, the values; S + L + 8 == length.
// True when the block passes every test.
bool Scan::checkAttributeBlock(int64_t blockOffset, const unsigned char* block, int64_t length,
                               const char* holder, int64_t holderOffset) {
  if (length < 8) {
    error(holderOffset, "attribute-block-short",
          std::string(holder) + ": attribute block of " + num(length) + " bytes, at least 8");
    return false;
  }
  const int32_t s = getI32(block);
  if (s < 0 || s > length - 8) {
    error(blockOffset, "attribute-structure-size",
          std::string(holder) + ": structure size " + num(s) + " runs past the block of " +
              num(length) + " bytes");
    return false;
  }
  bool sound = true;
  const int32_t l = getI32(block + 4 + s);
  if (l < 0 || l != length - 8 - s) {
    error(blockOffset + 4 + s, "attribute-values-size",
          std::string(holder) + ": values size " + num(l) + ", the block leaves " +
              num(length - 8 - s) + " bytes");
    sound = false;
  }
  if (s > kEmptyStructureMax) {
    CATT_STRU structure;
    if (structure.Load(reinterpret_cast<const char*>(block + 4), s, 0) != 1) {
      error(blockOffset + 4, "attribute-structure-load",
            std::string(holder) + ": the attribute structure (" + num(s) +
                " bytes) does not load");
      sound = false;
    } else if (l > 0 && l != structure.recordLength) {
      // A structure stored without values (size 0) is sound: the library
      // writes exactly that when no values are given.
      error(blockOffset + 4 + s, "attribute-values-length",
            std::string(holder) + ": values size " + num(l) + ", the structure's record is " +
                num(structure.recordLength) + " bytes");
      sound = false;
    }
  }
  return sound;
}

// The class section stands where the item data lengths say the data area
// ends. When one of those lengths is damaged, it is looked for after the
// farthest record instead, which may be the middle of an item's record:
// what is found there is taken for the class section only when no record
// of a damaged length starts there or after it (the data area then goes
// on), and when it passes every test a class section gets (the count and
// the records within the file, each record's number above 0 and not
// repeated, its name terminated, its attribute length not negative and
// its block within the file and sound). Otherwise the legend has no
// classes, and the damage is reported.
void Scan::readClassSection() {
  const int64_t headAt = layout_.dataAreaOffset + layout_.dataAreaLength;
  const bool strict = !layout_.dataAreaTrusted;
  layout_.classHeadOffset = headAt;
  auto unsound = [this, headAt](const std::string& why) {
    layout_.classes.clear();
    layout_.legendEnd = std::min(headAt, layout_.fileSize);
    error(headAt, "class-section-unsound",
          "the class section looked for at offset " + num(headAt) +
              ", after the last record, is not one (" + why + "); no classes are loaded");
  };
  if (strict && lastUnplacedStart_ >= layout_.dataAreaLength) {
    unsound("the record of item " + num(lastUnplacedItem_) + ", whose length is damaged, starts at offset " +
            num(layout_.dataAreaOffset + lastUnplacedStart_));
    return;
  }
  // The class section is the last one: when it does not fit, the items
  // still load and the legend simply has no classes.
  if (headAt + kClassHeadSize > layout_.fileSize) {
    error(headAt, "class-head-past-end",
          "the class head at offset " + num(headAt) + " runs past the end of the file (" +
              num(layout_.fileSize) + " bytes)");
    layout_.legendEnd = std::min(headAt, layout_.fileSize);
    return;
  }
  if (!readAt(env_, file_, headAt, layout_.classHead, kClassHeadSize)) {
    error(headAt, "read-error", "the class head cannot be read");
    layout_.legendEnd = headAt;
    return;
  }
  layout_.legendEnd = headAt + kClassHeadSize;
  const int32_t count = getI32(layout_.classHead + kClassCountOffset);
  layout_.classCount = count;
  if (count < 0) {
    error(headAt + kClassCountOffset, "class-count-negative", "class count " + num(count));
    return;
  }
  const int64_t recordsAt = headAt + kClassHeadSize;
  const int64_t recordsEnd = recordsAt + kClassRecordSize * static_cast<int64_t>(count);
  if (recordsEnd > layout_.fileSize) {
    error(headAt + kClassCountOffset, "class-table-past-end",
          "class count " + num(count) + " needs class records up to offset " + num(recordsEnd) +
              ", the file holds " + num(layout_.fileSize) + " bytes");
    return;
  }
  if (!readClassRecords(recordsAt, count)) return;
  layout_.legendEnd = recordsEnd;
  std::string why;
  if (!checkClassRecords(recordsEnd, strict, &why)) {
    unsound(why);
    return;
  }
  layout_.classSectionUsable = true;
}

// Reads the `count` class records at `recordsAt` into Layout::classes.
bool Scan::readClassRecords(int64_t recordsAt, int32_t count) {
  const int64_t perChunk = std::max<int64_t>(1, kReadChunk / kClassRecordSize);
  std::vector<unsigned char> buffer;
  try {
    layout_.classes.reserve(static_cast<size_t>(count));
    buffer.resize(static_cast<size_t>(std::min<int64_t>(perChunk, count) * kClassRecordSize));
  } catch (const std::bad_alloc&) {
    error(recordsAt - kClassHeadSize, "no-memory",
          "no memory for " + num(count) + " class records");
    return false;
  }
  for (int32_t first = 0; first < count;) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(perChunk, count - first));
    const int64_t offset = recordsAt + kClassRecordSize * first;
    if (!readAt(env_, file_, offset, buffer.data(), n * kClassRecordSize)) {
      layout_.classes.clear();
      error(offset, "read-error", "the class records cannot be read");
      return false;
    }
    for (int32_t k = 0; k < n; ++k) {
      ClassRecord record;
      record.recordOffset = offset + kClassRecordSize * k;
      std::memcpy(record.record, buffer.data() + kClassRecordSize * k, kClassRecordSize);
      record.blockOffset = 0;
      record.blockUsable = false;
      layout_.classes.push_back(record);
    }
    first += n;
  }
  return true;
}

// Places the attribute blocks, which follow the records at `recordsEnd`,
// one per record with attLength > 0, and reports what is wrong with the
// records and blocks. `strict` (a class section found off its place): the
// first fault ends the check with false, `unsound` saying what it is, and
// nothing is reported, since the bytes are then not the legend's classes;
// the blocks are read and tested too.
bool Scan::checkClassRecords(int64_t recordsEnd, bool strict, std::string* unsound) {
  std::vector<Problem>* const problems = problems_;
  if (strict) problems_ = nullptr;
  bool sound = true;
  auto fault = [&](const std::string& what) {
    if (strict && sound) *unsound = what;
    sound = false;
  };
  std::set<int32_t> numbers;
  int64_t position = recordsEnd;
  for (size_t j = 0; j < layout_.classes.size() && (sound || !strict); ++j) {
    ClassRecord& record = layout_.classes[j];
    const int32_t classNo = getI32(record.record + kClassNoOffset);
    const int32_t attLength = getI32(record.record + kClassAttLengthOffset);
    const std::string holder = "class " + num(static_cast<int64_t>(j));
    if (!terminatedWithin(record.record + kClassNameOffset, LEG_CLASS_NAME_SIZE)) {
      error(record.recordOffset + kClassNameOffset, "class-name-unterminated",
            holder + ": the name is not terminated within its 33 bytes");
      fault(holder + ": name not terminated");
    }
    if (classNo <= 0) {
      report(record.recordOffset, Severity::kNote, "class-number",
             holder + ": class number " + num(classNo) + " (found by no lookup)");
      if (strict) fault(holder + ": class number " + num(classNo));
    } else if (strict || problems_ != nullptr) {
      if (!numbers.insert(classNo).second) {
        report(record.recordOffset, Severity::kNote, "class-number-duplicate",
               holder + ": class number " + num(classNo) + " repeats an earlier class");
        if (strict) fault(holder + ": class number " + num(classNo) + " repeated");
      }
    }
    if (attLength < 0) {
      error(record.recordOffset + kClassAttLengthOffset, "class-length-negative",
            holder + ": attribute length " + num(attLength));
      fault(holder + ": attribute length " + num(attLength));
      continue;
    }
    if (attLength == 0) continue;
    if (attLength > layout_.fileSize - position) {
      error(record.recordOffset + kClassAttLengthOffset, "class-block-past-end",
            holder + ": attribute block of " + num(attLength) + " bytes at offset " +
                num(position) + " runs past the end of the file");
      fault(holder + ": attribute block past the end of the file");
      // Later blocks would start past this one: none of them can be found.
      position = layout_.fileSize;
      continue;
    }
    record.blockOffset = position;
    record.blockUsable = true;
    position += attLength;
    if (options_.checkData || strict) {
      std::vector<unsigned char> block;
      try {
        block.resize(static_cast<size_t>(attLength));
      } catch (const std::bad_alloc&) {
        fault(holder + ": no memory to test the attribute block");
        continue;
      }
      if (!readAt(env_, file_, record.blockOffset, block.data(), attLength)) {
        error(record.blockOffset, "read-error", holder + ": the attribute block cannot be read");
        fault(holder + ": the attribute block cannot be read");
        continue;
      }
      if (!checkAttributeBlock(record.blockOffset, block.data(), attLength, holder.c_str(),
                               record.recordOffset + kClassAttLengthOffset))
        if (strict) fault(holder + ": unsound attribute block");
    }
  }
  problems_ = problems;
  layout_.legendEnd = std::max(layout_.legendEnd, position);
  return sound || !strict;
}

}  // namespace

// Leaves the file open for the caller. The problem list may be null, in which case the layout
// alone carries the outcome.
Layout scan(platform::Env* env, platform::FileHandle file, const ScanOptions& options,
            std::vector<Problem>* problems) {
  Scan scanner(env, file, options, problems);
  return scanner.run();
}

CheckStatus checkFile(platform::Env* env, const char* path, std::vector<Problem>* problems,
                      Layout* layout) {
  // On this return and on a failed open, the caller's layout is left untouched.
  if (env == nullptr || path == nullptr) return CheckStatus::kUnreadable;
  // The checker only reads: a file the user may not write is checked too.
  const platform::FileHandle file = env->openReadOnly(path);
  if (file == platform::kNoFile) {
    if (problems != nullptr) {
      problems->push_back(Problem{0, Severity::kError, "open-failed", "the file cannot be opened"});
    }
    return CheckStatus::kUnreadable;
  }
  ScanOptions options;
  options.keepItemRecords = true;
  options.checkData = true;
  std::vector<Problem> local;
  // The status below is derived from the reports, so a list is needed even when the caller wants
  // none.
  std::vector<Problem>* out = problems != nullptr ? problems : &local;
  // The caller's list may already hold entries, for instance from another file; only those added
  // after this point count towards the status.
  const size_t before = out->size();
  Layout result = scan(env, file, options, out);
  env->close(file);
  CheckStatus status = CheckStatus::kClean;
  if (!result.loadable) {
    // The refusal text decides between the two results, so renaming that code in the refuse()
    // calls would change the status returned here.
    status = result.refusal == "read-error" ? CheckStatus::kUnreadable : CheckStatus::kNotLegend;
  } else {
    for (size_t i = before; i < out->size(); ++i) {
      // Notes such as trailing bytes or duplicate class numbers leave the status at kClean.
      if ((*out)[i].severity == Severity::kError) status = CheckStatus::kProblems;
    }
  }
  // Moved out last, because the refusal and loadable fields are needed for the status above.
  if (layout != nullptr) *layout = std::move(result);
  return status;
}

}  // namespace clnformat
