// The .CLN legend file: its layout, in one place, and the scanner that
// reads the structure of a file for the loader and for `clntool check`.
//
// Layout (all integers little-endian, all records byte-packed; N items,
// D bytes of item data, M classes):
//
//   offset                    size     content
//   0                         12       file header (see below)
//   12                        4        i32 N, the item count
//   16                        333 * N  item header table: N CLN_HEADINFO
//   16 + 333N                 D        item data area; D = sum of the N
//                                      headers' dataLength
//   16 + 333N + D             41       classHeadInfo; bytes 0..3 i32 M
//   57 + 333N + D             73 * M   M classFixInfo records
//   57 + 333N + D + 73M       ...      for each class record in order with
//                                      attLength > 0: attLength bytes, the
//                                      class's attribute block
//
// Bytes after the last class attribute block are not part of the legend
// (reported as a note by the checker, ignored by the loader).
//
// File header (12 bytes):
//   0   4  magic "QELT" (no terminator)     test 1: the 4 bytes
//   4   2  headerVersion i16 17504 (0x4460) test 4: equal to 17504
//   6   1  formatCode '2' (0x32)            test 2: equal to 0x32
//   7   1  revisionCode '>' (0x3E)          test 3: byte - 0x31 == 13
//   8   2  revision i16 13                  not tested
//   10  2  reserved i16 0                   not tested
// The tests run in the order magic, formatCode, revisionCode,
// headerVersion; the first that fails decides the reason.
//
// Item header fields used by the file logic (offsets in CLN_HEADINFO):
//   256  1  clnType     signed: 0 line, 1 point, 2 region, other: no graphic
//   257  4  dataOffset  i32, from the start of the item data area
//   261  4  dataLength  i32, length of the item data record
//
// Item data record, at file offset 16 + 333N + dataOffset:
//   0      G  graphic block: 94 (point), 67 (line), 63 (region), 0 (other)
//   G      4  i32 S, size of the attribute structure's saved form
//   G+4    S  the structure's saved form
//   G+4+S  4  i32 L, size of the values
//   G+8+S  L  the values
// so dataLength = G + 8 + S + L. The part from G on is an attribute block.
//
// Class record fields used by the file logic (offsets in classFixInfo):
//   0   4  classNo    i32, > 0 for a live class
//   37  4  attLength  i32, length of the class's attribute block, or 0
//
// Trust: a file may be damaged or hostile. The scanner checks every count,
// offset and length against the size of the file before anything is sized
// or read, and decides what of the file can be used:
//   - the file is refused (not a legend file, message 2 when loading) when
//     it fails the header tests, ends before its item count, has a negative
//     item count, or an item header table that runs past the end of the
//     file or the 32-bit offset range: then nothing after it can be found;
//   - an item whose data record does not lie wholly inside the item data
//     area and the file loads, but its record can never be brought in;
//   - a negative item data length, or lengths whose sum ends the data area
//     beyond the 32-bit offset range: damage of one item's header, which
//     makes that item's record unusable and nothing else; the sum is then
//     not the data area's length, which ends instead with the farthest
//     record in the file (each record judged against the file alone), and
//     the class section is looked for after it;
//   - a class section whose head, records (M against the file size) or a
//     negative M do not fit loads as no classes;
//   - a class section looked for after the farthest record (a damaged
//     item length) may be read from inside a record: it is used only when
//     no record of a damaged length starts at or after it, and when
//     every record's number is above 0 and not repeated, every name is
//     terminated, and every attribute length is not negative with a sound
//     block inside the file; otherwise it loads as no classes
//     ("class-section-unsound");
//   - a class attribute block with a negative length, or one that runs
//     past the end of the file, is absent (the class loads without it).
// The checker additionally reports what does not stop a load: overlapping
// records (the loader makes all but the one that starts first unusable,
// the earliest item on a tie), lengths that disagree with the item's type,
// attribute blocks whose sizes run past their holder, structures that do
// not load, unterminated texts, trailing bytes.
#ifndef LEGENDKIT_LEGEND_CLN_FORMAT_H
#define LEGENDKIT_LEGEND_CLN_FORMAT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../platform/env.h"
#include "byte_order.h"
#include "legendkit/legend_types.h"

namespace clnformat {

// ---- Sections.
constexpr int64_t kFileHeaderSize = 12;
constexpr int64_t kItemCountOffset = 12;
constexpr int64_t kItemTableOffset = 16;
constexpr int64_t kItemHeaderSize = CLN_HEADINFO_SIZE;  // 333
constexpr int64_t kClassHeadSize = CLASS_HEAD_INFO_SIZE;  // 41
constexpr int64_t kClassRecordSize = CLASS_FIX_INFO_SIZE;  // 73
// Smallest legend: header, item count 0, class head with count 0.
constexpr int64_t kEmptyLegendSize = kItemTableOffset + kClassHeadSize;  // 57

// ---- File header values.
constexpr unsigned char kMagic[4] = {'Q', 'E', 'L', 'T'};
constexpr int16_t kHeaderVersion = 17504;  // 0x4460
constexpr unsigned char kFormatCode = 0x32;
constexpr unsigned char kRevisionBase = 0x31;
constexpr int16_t kRevision = 13;
constexpr unsigned char kRevisionCode = kRevisionBase + kRevision;  // 0x3E

// ---- Field offsets.
constexpr int kHeadTypeOffset = 256;
constexpr int kHeadDataOffsetOffset = 257;
constexpr int kHeadDataLengthOffset = 261;
constexpr int kClassCountOffset = 0;       // in the class head
constexpr int kClassNoOffset = 0;          // in a class record
constexpr int kClassNameOffset = 4;        // in a class record, 33 bytes
constexpr int kClassAttLengthOffset = 37;  // in a class record

// An attribute structure's saved form of this size or less is never
// loaded: it stands for an empty structure.
constexpr int32_t kEmptyStructureMax = 28;

// Header table reads: at most this many bytes per read.
constexpr int64_t kReadChunk = 1 << 20;

// ---- Little-endian helpers.
using byteorder::getI16;
using byteorder::getI32;
using byteorder::putI16;
using byteorder::putI32;

// Graphic block size of an item type: 94, 67, 63, or 0 for other types.
int32_t graphicSize(int type);

// ---- File header.
enum class HeaderTest { kOk, kShort, kBadMagic, kBadFormatCode, kBadRevisionCode, kBadHeaderVersion };
// Tests the first `available` bytes of a file (at most 12 are looked at).
HeaderTest testFileHeader(const unsigned char* bytes, int64_t available);
// The header the writer stores.
void buildFileHeader(unsigned char out[kFileHeaderSize]);

// True when a record of `length` bytes at `offset` of an area of
// `areaLength` bytes lies wholly inside it (offset >= 0, length >= 0).
bool recordInArea(int64_t offset, int64_t length, int64_t areaLength);

// ---- Problems found in a file.
enum class Severity { kError, kNote };
struct Problem {
  int64_t offset;     // file offset the problem is about
  Severity severity;
  std::string code;   // short stable identifier, e.g. "header-magic"
  std::string message;
};

// ---- Layout of a scanned file.
struct ItemRecord {       // kept only with ScanOptions::keepItemRecords
  int32_t dataOffset;
  int32_t dataLength;
  signed char type;
  bool recordUsable;      // record lies inside the data area and the file
};

struct ClassRecord {
  int64_t recordOffset;                   // file offset of the 73-byte record
  unsigned char record[kClassRecordSize];  // the record as stored
  int64_t blockOffset;                    // file offset of its attribute block
  bool blockUsable;                       // attLength > 0 and inside the file
};

struct Layout {
  int64_t fileSize = -1;
  HeaderTest header = HeaderTest::kShort;
  // The file can be loaded: header passed, item table trustworthy. When
  // false, `refusal` names the reason (a Problem code).
  bool loadable = false;
  std::string refusal;
  int32_t itemCount = 0;
  int64_t itemTableOffset = kItemTableOffset;
  int64_t dataAreaOffset = 0;  // 16 + 333N
  // D, the length of the item data area: the sum of the item data lengths
  // when no length is negative and the sum keeps every offset in the
  // 32-bit range (dataAreaTrusted); otherwise (an item's length is
  // damaged) the end of the farthest record that lies in the file. The
  // class section starts after it.
  int64_t dataAreaLength = 0;
  bool dataAreaTrusted = false;
  std::vector<ItemRecord> items;
  // Class section: usable when the head and all M records lie in the file
  // (and, found off its place, when it passes every test of a class section).
  bool classSectionUsable = false;
  int64_t classHeadOffset = 0;
  unsigned char classHead[kClassHeadSize] = {};
  int32_t classCount = 0;
  std::vector<ClassRecord> classes;
  // First byte after the legend's content (the end of what was located).
  int64_t legendEnd = 0;
};

struct ScanOptions {
  // Called once with N before the first header, when the item table has
  // passed its checks; false abandons the scan (e.g. no memory).
  std::function<bool(int32_t count)> onItemCount;
  // Called for every item header, in file order, with its 333 bytes.
  std::function<void(int32_t index, const unsigned char* header)> onItemHeader;
  // Fill Layout::items (the checker; the loader keeps the headers itself).
  bool keepItemRecords = false;
  // Checker only: read every item data record and class attribute block,
  // test the sizes inside them and whether their structures load.
  bool checkData = false;
};

// Scans an open file from offset 0. `problems` may be null (the loader
// needs only the decisions). Never reads outside the file or sizes
// anything from a count that the file size does not bear out.
Layout scan(platform::Env* env, platform::FileHandle file, const ScanOptions& options,
            std::vector<Problem>* problems);

// The checker's whole run over a file named by `path`.
enum class CheckStatus {
  kClean = 0,        // no errors (notes may be present)
  kProblems = 1,     // errors found, the file is still a legend file
  kNotLegend = 2,    // refused: not a legend file (see problems)
  kUnreadable = 3,   // cannot be opened or read
};
CheckStatus checkFile(platform::Env* env, const char* path, std::vector<Problem>* problems,
                      Layout* layout = nullptr);

// One line for a problem: "OFFSET: error|note: CODE: MESSAGE".
std::string formatProblem(const Problem& problem);

}  // namespace clnformat

#endif  // LEGENDKIT_LEGEND_CLN_FORMAT_H
