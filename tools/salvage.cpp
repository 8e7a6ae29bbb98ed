/*
 * Tells what of a damaged legend file cannot be carried into a rewritten one, and why. The loaded
 * legend shows what is lost, through item records that cannot be read and classes that differ from
 * the scanned layout, while the problem list of the scan supplies the reason, matched by error
 * code and file offset. Legend, layout and problems must therefore come from the same load.
 * Unreadable items are deleted from the legend in memory, whereas classes are only reported. Where
 * no problem matches, a general reason is used, so a warning is not left without one.
 */
#include "salvage.h"

#include <cstring>
#include <initializer_list>

#include "byte_codec.h"
#include "diag.h"
#include "format_access.h"
#include "legend_model.h"
#include "text_util.h"
#include "model_names.h"

namespace clntool {

namespace {

using legendmodel::Problem;

// The problem of `codes` (tried in that order) whose offset lies in
// [from, to), or null.
const Problem* problemIn(const LoadedLegend& loaded, int64_t from, int64_t to,
                         std::initializer_list<const char*> codes) {
  // The codes form the outer loop, so their order outranks the order of the problem list: a later
  // problem with the first code wins over an earlier one with the second. The pointer returned
  // points into loaded.problems and is good only while that list is unchanged.
  for (const char* code : codes) {
    for (const Problem& p : loaded.problems) {
      if (p.severity == legendmodel::Severity::kError && p.code == code && p.offset >= from &&
          p.offset < to)
        return &p;
    }
  }
  return nullptr;
}

// "CODE: message", without the holder the message begins with ("item 3: ").
std::string told(const Problem& p, const std::string& holder) {
  // With the holder "item 3", the message "item 3: too short" under code X becomes "X: too short",
  // since the caller's line already names the item. A message without that prefix is kept whole.
  std::string message = p.message;
  const std::string prefix = holder + ": ";
  if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
  return p.code + ": " + message;
}

// A text that fills its field has no terminator, so the search stops at the capacity and the whole
// field is then taken.
std::string quotedText(const char* field, size_t capacity) {
  const void* nul = std::memchr(field, 0, capacity);
  const size_t length = nul == nullptr ? capacity : static_cast<size_t>(static_cast<const char*>(nul) - field);
  return "\"" + displayText(reinterpret_cast<const unsigned char*>(field), length) + "\"";
}

// Reads number and name from the raw record of the file and not from the legend, so it can also
// describe a class that the legend does not hold.
std::string describeClass(const unsigned char* record, size_t index) {
  int32_t number = legendmodel::getI32(record + legendmodel::kClassNoOffset);
  return "class " + std::to_string(index) + " (number " + std::to_string(number) + ", " +
         quotedText(reinterpret_cast<const char*>(record + legendmodel::kClassNameOffset),
                    LEG_CLASS_NAME_SIZE) +
         ")";
}

}  // namespace

// A problem belongs to the item when its offset lies within the item's header in the table: for
// position 3, from three headers past the table's start up to, but not including, the fourth. The
// position must still be the one the item has in the file.
std::string unreadableReason(const LoadedLegend& loaded, int position) {
  const int64_t at = legendmodel::kItemTableOffset + legendmodel::kItemHeaderSize * position;
  const Problem* p = problemIn(loaded, at, at + legendmodel::kItemHeaderSize,
                               {"item-record-out-of-bounds", "item-record-overlap",
                                "item-offset-negative", "item-length-short"});
  if (p == nullptr) return "the record cannot be read";
  return told(*p, "item " + std::to_string(position));
}

std::string describeItem(const CLN_HEADINFO& head, int position) {
  const int32_t code = legendmodel::getI32(reinterpret_cast<const unsigned char*>(head.clnCode));
  return "item " + std::to_string(position) + " (" + typeName(head.clnType) + ", code " +
         std::to_string(code) + ", " + quotedText(head.primaryText, LEG_TEXT_SIZE) + ", " +
         quotedText(head.secondaryText, LEG_TEXT_SIZE) + ")";
}

// The position count is taken once and deleted positions are skipped, so the loop relies on
// sDeleteCLN leaving later items at their positions.
size_t leaveOutUnreadableItems(LoadedLegend* loaded, bool say) {
  MapLegend& legend = *loaded->legend;
  size_t left = 0;
  const int positions = MapLegendFormatAccess::positionCount(legend);
  for (int p = 0; p < positions; ++p) {
    if (legend.sIsDeletedCLN(p) != 0) continue;
    Bytes record;
    if (MapLegendFormatAccess::peekItemRecord(legend, p, &record)) continue;
    // The head is fetched before the deletion because the warning describes the item from it.
    CLN_HEADINFO head{};
    legend.sGetCLNHeadInfo(p, &head);
    if (say)
      warning(loaded->input.name + ": left out " + describeItem(head, p) + ": " +
              unreadableReason(*loaded, p));
    legend.sDeleteCLN(p);
    // Counted whether or not the line was said, so a silent second pass returns its number too.
    ++left;
  }
  return left;
}

size_t reportClassesLeftOut(const LoadedLegend& loaded) {
  const legendmodel::Layout& layout = loaded.layout;
  const std::string& name = loaded.input.name;
  if (!layout.classSectionUsable) {
    // The whole file is searched, since these codes are specific to the class section or its
    // offsets wherever they were noted.
    const Problem* p = problemIn(loaded, 0, INT64_MAX,
                                 {"class-head-past-end", "class-table-past-end",
                                  "class-count-negative", "class-section-unsound",
                                  "data-area-negative", "offset-range"});
    // These two codes are general, so they are accepted only from the class head onwards; one
    // noted earlier in the file is not given as the reason.
    if (p == nullptr)
      p = problemIn(loaded, layout.classHeadOffset, INT64_MAX, {"read-error", "no-memory"});
    warning(name + ": left out the class section (class head, class records and their attribute "
                   "blocks), which could not be found: " +
            (p != nullptr ? p->code + ": " + p->message : std::string("it cannot be read")));
    // The whole section is one warning line, and without a usable section there are no single
    // classes to go through.
    return 1;
  }
  MapLegend& legend = *loaded.legend;
  size_t lines = 0;
  // The legend may hold fewer classes than the layout lists, so each index is checked against this
  // count before the legend is asked for it.
  const int32_t held = legend.sGetClassNum(nullptr);
  for (size_t j = 0; j < layout.classes.size(); ++j) {
    const legendmodel::ClassRecord& record = layout.classes[j];
    const int32_t number = legendmodel::getI32(record.record + legendmodel::kClassNoOffset);
    const int32_t attLength = legendmodel::getI32(record.record + legendmodel::kClassAttLengthOffset);
    // The tests below run from the largest loss to the smallest and stop at the first that fits,
    // so a class gets at most one line.
    const std::string holder = "class " + std::to_string(j);
    classFixInfo fix{};
    const bool inLegend = static_cast<int32_t>(j) < held &&
                          legend.sGetClassInfoByIndex(static_cast<int32_t>(j), &fix) == 1;
    if (!inLegend) {
      warning(name + ": left out " + describeClass(record.record, j) + ": no memory to hold it");
    } else if (number <= 0) {
      warning(name + ": left out " + describeClass(record.record, j) +
              ": a class numbered 0 or less is not stored");
    } else if (attLength != 0 && fix.attLength == 0) {
      // The file's record gives a block length other than 0 while the legend holds 0, for example
      // 120 against 0: the class itself is kept and only its attribute block is lost.
      const int64_t at = record.recordOffset;
      const Problem* p = problemIn(loaded, at, at + legendmodel::kClassRecordSize,
                                   {"class-length-negative", "class-block-past-end"});
      warning(name + ": left out the attribute block of " + describeClass(record.record, j) + ": " +
              (p != nullptr ? told(*p, holder) : std::string("the block cannot be read")));
    } else {
      // Nothing of this class is lost, so it must not reach the line count.
      continue;
    }
    ++lines;
  }
  return lines;
}

}  // namespace clntool
