// What a front end learns about a legend file below the public interface:
// the size of an item type's graphic block, whether bytes begin a legend,
// what a load of a damaged file left out, and the code pages texts are
// read and written in.
#ifndef LEGENDMODEL_LEGEND_FILE_H
#define LEGENDMODEL_LEGEND_FILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace clnformat {
struct Layout;
struct Problem;
}  // namespace clnformat
namespace platform {
class CodePage;
}  // namespace platform

namespace legendmodel {

// Bytes of the graphic block that begins the data record of an item of
// `type` (0 for a type the format does not know).
int32_t graphicSize(int type);

// True when the first `available` bytes of a file are a legend's header.
bool isLegendFileHeader(const unsigned char* bytes, int64_t available);

// Scans the file at `path` as a load reads it, with the item records
// checked as well (what `clntool check` checks of them): the layout found
// and the problems, in file order. False when the file cannot be opened.
bool scanAsLoaded(const char* path, clnformat::Layout* layout,
                  std::vector<clnformat::Problem>* problems);

// One line on what the problems of a scan say is damaged: the first error
// with its offset, and how many more there are; empty when there is none.
std::string damageSummary(const std::vector<clnformat::Problem>& problems);

// What a load of the file at `path` that gave LEG_OUTCOME_DAMAGED left
// out, in one line: the summary of its scan, else kDamageUnnamed (words.h).
// Every front end describes a damaged legend with it.
std::string damageOfLoad(const char* path);

// Why the file at `path` is not a legend file, in the scanner's words
// ("item count 37 needs an item header table up to offset 12337, the file
// holds 11280 bytes"); empty when it is one or cannot be opened.
std::string notALegendReason(const char* path);

// The class records of the file at `path` that the check finds damaged.
struct ClassDamage {
  bool scanned = false;       // the check could read the file
  bool sectionLost = false;   // the class section cannot be used at all
  std::vector<int32_t> lostBlocks;  // class numbers whose attribute block is lost
};
ClassDamage classDamage(const char* path);

// The desktop suite's reader counts items and classes with 16-bit
// counters: it reads at most this many of each. The library has no such
// limit; a legend over it is said, never refused.
constexpr int64_t kSuiteLimit = 32767;
// One line on a legend over the suite's limit ("the desktop suite reads at
// most 32,767 items; this legend holds 40000"); empty when it is within.
std::string suiteLimitNote(int64_t items, int64_t classes);

// The library's code page now (as platformSetCodePage set it).
std::string currentCodePage();
// A code page of the caller's, for the text helpers that take one; null
// when the name is unknown. One that keeps ASCII as it is gives ASCII
// texts (most of a legend's) without a conversion.
std::shared_ptr<const platform::CodePage> openCodePage(const std::string& name);
// True when the code page `name` is known to give every ASCII text as it
// is, both ways (no shifts, no escapes): UTF-8, GBK and the like.
bool codePageKeepsAscii(const std::string& name);

}  // namespace legendmodel

#endif  // LEGENDMODEL_LEGEND_FILE_H
