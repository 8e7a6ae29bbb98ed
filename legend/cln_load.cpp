// Loading a .CLN file: backup copy, open, header test, item headers into
// slots, class table. The item data records stay in the file.
//
// What a damaged file gives (the scanner in cln_format decides what can
// be trusted, the loader which records can be used):
//   - refused (message 2, outcome NOT_A_LEGEND): not a legend header, no
//     item count, a negative item count, an item header table longer than
//     the file or beyond the 32-bit offset range, or no memory for the
//     item tables. A legend that held nothing keeps the file open as its
//     file; one that held items or a file keeps them, untouched;
//   - loaded, with the damaged part absent (outcome DAMAGED): an item
//     whose record is unusable, because it lies outside the data area or
//     the file, or overlaps the record of another item (its data can
//     never be brought in: its getters fail and a save is refused until
//     it is deleted); item lengths that do not add up to a data area in
//     the 32-bit range (the class table cannot be located: no classes); a
//     class section that does not fit (no classes); a class attribute
//     block with a negative length, past the end of the file, or without
//     memory (the class has no block and attLength 0).
//
// Records that overlap are unusable so that the records a legend brings
// into memory, and those a save writes, never add up to more than the
// data area of the file holds: a hostile file that points many headers at
// one large record cannot make each of them a private copy of it.
//
// A missing file or one that cannot be opened or is refused changes
// nothing: the legend keeps its items, its open file and its change flag.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "../platform/env.h"
#include "CommFuns.h"
#include "cln_format.h"
#include "item_internal.h"
#include "legendkit/legend.h"
#include "legend_state.h"

namespace {

// Marks the slots whose records cannot be used: outside the first
// `areaBound` bytes of the data area or the `inFile` bytes the file holds
// after the item table, or overlapping a usable record that starts before
// them (at the same offset: of an earlier item). True when any was marked.
// Throws std::bad_alloc.
bool markUnusableRecords(std::vector<CLNSTRUCT>* slots, int64_t areaBound, int64_t inFile) {
  bool marked = false;
  std::vector<int32_t> byOffset;
  byOffset.reserve(slots->size());
  for (size_t i = 0; i < slots->size(); ++i) {
    CLNSTRUCT& slot = (*slots)[i];
    const int32_t offset = slot.headInfo.dataOffset;
    const int32_t length = slot.headInfo.dataLength;
    if (!clnformat::recordInArea(offset, length, areaBound) ||
        !clnformat::recordInArea(offset, length, inFile)) {
      slot.ownsData = legend_items::kRecordUnusable;
      marked = true;
    } else if (length > 0) {
      byOffset.push_back(static_cast<int32_t>(i));
    }
  }
  auto before = [slots](int32_t a, int32_t b) {
    const int32_t x = (*slots)[static_cast<size_t>(a)].headInfo.dataOffset;
    const int32_t y = (*slots)[static_cast<size_t>(b)].headInfo.dataOffset;
    return x != y ? x < y : a < b;
  };
  // A file as the library writes it has its records in item order already.
  if (!std::is_sorted(byOffset.begin(), byOffset.end(), before))
    std::sort(byOffset.begin(), byOffset.end(), before);
  int64_t end = 0;
  for (int32_t index : byOffset) {
    CLNSTRUCT& slot = (*slots)[static_cast<size_t>(index)];
    if (slot.headInfo.dataOffset < end) {
      slot.ownsData = legend_items::kRecordUnusable;
      marked = true;
      continue;
    }
    end = static_cast<int64_t>(slot.headInfo.dataOffset) + slot.headInfo.dataLength;
  }
  return marked;
}

}  // namespace

void MapLegend::readlegend(char* path) {
  platform::ResourceScope scope;
  platform::Env* env = platform::currentEnv();
  // The path is copied first: closing the open file rewrites fullPath,
  // which callers pass here. A path without room for its copy is not
  // loaded (nothing has changed yet).
  std::string given;
  try {
    if (path != nullptr) given = path;
  } catch (const std::bad_alloc&) {
    legend_state::of(this).lastOutcome = LEG_OUTCOME_NO_MEMORY;
    return;
  }
  const bool readOnly = legend_state::of(this).openMode == LEG_OPEN_READONLY;
  auto openGiven = [&]() {
    return readOnly ? env->openReadOnly(given.c_str()) : env->openReadWrite(given.c_str());
  };
  // Message 1 names the file. Without memory to format it, it is not
  // shown; the load fails all the same.
  auto cannotOpen = [&]() {
    legend_state::of(this).lastOutcome.set(LEG_OUTCOME_CANNOT_OPEN, platform::failureReason(env));
    try {
      const std::string text = platform::formatString(platform::loadString(1),
                                                      upperFileName(given.c_str()).c_str());
      showFormattedMessage(dispMsgFlag, 1u, text.c_str(), PLATFORM_MB_OK);
    } catch (const std::bad_alloc&) {
    }
  };
  auto refused = [&](const clnformat::Layout& layout) {
    if (layout.refusal == "no-memory") {
      legend_state::of(this).lastOutcome = LEG_OUTCOME_NO_MEMORY;
    } else if (layout.refusal == "read-error") {
      // The file opened but does not read (a directory, an I/O error):
      // the read's cause is the reason.
      legend_state::of(this).lastOutcome.set(LEG_OUTCOME_CANNOT_OPEN, platform::failureReason(env));
    } else {
      legend_state::of(this).lastOutcome = LEG_OUTCOME_NOT_A_LEGEND;
    }
    try {
      DispMessage(2u, PLATFORM_MB_OK);
    } catch (const std::bad_alloc&) {
    }
  };
  auto scanFile = [env](platform::FileHandle file, const clnformat::ScanOptions& options) {
    clnformat::Layout layout;
    try {
      layout = clnformat::scan(env, file, options, nullptr);
    } catch (const std::bad_alloc&) {
      layout.loadable = false;
      layout.refusal = "no-memory";
    }
    return layout;
  };

  // A missing file changes nothing: a new legend stays an empty legend that
  // bears the path as its name, and one that holds items keeps them.
  if (given.empty() || !env->fileExists(given.c_str())) {
    if (clnArray.empty()) itemCount = 0;
    legend_state::of(this).lastOutcome = LEG_OUTCOME_NO_FILE;
    return;
  }

  if (fileHandle != platform::kNoFile) {
    // The open legend is closed (its changes offered for saving) only for
    // a file that opens and is a legend; otherwise it stays as it is.
    const platform::FileHandle probe = openGiven();
    if (probe == platform::kNoFile) {
      cannotOpen();
      return;
    }
    const clnformat::Layout layout = scanFile(probe, clnformat::ScanOptions());
    env->close(probe);
    if (!layout.loadable) {
      refused(layout);
      return;
    }
    // The offered save was accepted but did not happen: keep the legend.
    // The outcome is that of the save.
    if (CloseLegend() == 0) return;
  }
  // Items without a file (appended, or kept by a refused load) give way to
  // the file's only once it is loaded: loaded slots are never mixed with
  // them.
  const bool holdsItems = !clnArray.empty() || itemCount != 0 || dataAreaCopy != nullptr;

  // The backup, replaced at every load; a path with "~" that would not fit
  // a full path is not made (like a failed copy, which is not tested). A
  // read-only legend writes nothing, so it makes none.
  if (!readOnly && given.size() + 1 < LEG_FULL_PATH_SIZE) {
    char backup[LEG_FULL_PATH_SIZE];
    std::memcpy(backup, given.c_str(), given.size());
    backup[given.size()] = '~';
    backup[given.size() + 1] = '\0';
    env->copyFile(given.c_str(), backup);
  }

  const platform::FileHandle file = openGiven();
  if (file == platform::kNoFile) {
    cannotOpen();
    return;
  }

  // The headers go into slots of their own first; the legend takes them
  // only once the file has passed every test.
  std::vector<CLNSTRUCT> slots;
  clnformat::ScanOptions options;
  // The slots are made for the N items at once and filled header by
  // header (the scan delivers them in order), each slot written once.
  options.onItemCount = [&slots](int32_t count) {
    try {
      slots.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      return false;
    }
    return true;
  };
  options.onItemHeader = [&slots](int32_t index, const unsigned char* header) {
    CLNSTRUCT item;
    std::memset(&item, 0, sizeof item);
    std::memcpy(&item.headInfo, header, sizeof item.headInfo);
    item.isValid = 1;
    item.dataBuffer = nullptr;
    item.ownsData = 0;
    if (static_cast<size_t>(index) > slots.size()) {
      CLNSTRUCT empty;
      std::memset(&empty, 0, sizeof empty);
      slots.resize(static_cast<size_t>(index), empty);
    }
    slots.push_back(item);
  };
  clnformat::Layout layout = scanFile(file, options);
  // Every slot of the count, should a header not have come.
  if (layout.loadable && slots.size() < static_cast<size_t>(layout.itemCount)) {
    try {
      CLNSTRUCT empty;
      std::memset(&empty, 0, sizeof empty);
      slots.resize(static_cast<size_t>(layout.itemCount), empty);
    } catch (const std::bad_alloc&) {
      layout.loadable = false;
      layout.refusal = "no-memory";
    }
  }

  // Which records can be used. Lengths that do not add up to a data area
  // in range bound the records by what the file holds.
  const int64_t inFile =
      layout.loadable ? layout.fileSize - layout.dataAreaOffset : 0;
  const int64_t areaBound =
      layout.dataAreaTrusted
          ? layout.dataAreaLength
          : std::min<int64_t>(inFile, INT32_MAX - layout.dataAreaOffset);
  bool damaged = !layout.dataAreaTrusted;
  std::vector<int32_t> order;
  if (layout.loadable) {
    try {
      damaged = markUnusableRecords(&slots, areaBound, inFile) || damaged;
      order.resize(slots.size());
    } catch (const std::bad_alloc&) {
      layout.loadable = false;
      layout.refusal = "no-memory";
    }
  }
  if (!layout.loadable) {
    if (holdsItems) {
      env->close(file);
    } else {
      // A legend that held nothing keeps the refused file as its file.
      fileHandle = file;
      headerTableOffset = 0;
      dataAreaOffset = 0;
      dataAreaLength = 0;
      loadedSlotCount = 0;
    }
    refused(layout);
    return;
  }

  // The file is a legend and will be loaded. The sort arrays of the types
  // hold only the slots of their type, without room beyond them: the -1
  // entries that follow up to N are implied (see GetSizeCount), not
  // stored.
  if (holdsItems) DeleteAndResetAll();
  const size_t n = slots.size();
  clnArray.swap(slots);
  orderArray.swap(order);
  bool registered = true;
  for (size_t i = 0; i < n; ++i) {
    CLNSTRUCT& item = clnArray[i];
    item.sortIndex = InitSortTypeArray(static_cast<char>(item.headInfo.clnType),
                                       static_cast<int>(i));
    if (item.sortIndex < 0) registered = false;
    orderArray[i] = static_cast<int32_t>(i);
  }
  if (!registered) {
    // A sort array that could not grow: a load without memory.
    DeleteAndResetAll();
    env->close(file);
    legend_state::of(this).lastOutcome = LEG_OUTCOME_NO_MEMORY;
    try {
      DispMessage(2u, PLATFORM_MB_OK);
    } catch (const std::bad_alloc&) {
    }
    return;
  }
  for (std::vector<int32_t>* sortArray :
       {&pntSortArray, &linSortArray, &regSortArray, &otherSortArray}) {
    try {
      sortArray->shrink_to_fit();
    } catch (const std::bad_alloc&) {
      // Kept with its room.
    }
  }
  fileHandle = file;
  itemCount = layout.itemCount;
  loadedSlotCount = layout.itemCount;
  headerTableOffset = static_cast<int32_t>(layout.itemTableOffset);
  dataAreaOffset = static_cast<int32_t>(layout.dataAreaOffset);
  dataAreaLength = static_cast<int32_t>(areaBound);

  // Parts that the load skipped or cannot reach make the outcome DAMAGED
  // (no memory for a part makes it NO_MEMORY).
  bool shortOfMemory = false;
  if (!layout.classSectionUsable) damaged = true;

  // The file's class table replaces the legend's.
  sClearClassArray();
  if (layout.classSectionUsable) {
    std::memcpy(&classHead, layout.classHead, sizeof classHead);
    try {
      classArray.reserve(layout.classes.size());
    } catch (const std::bad_alloc&) {
    }
    for (const clnformat::ClassRecord& record : layout.classes) {
      classInfo entry;
      std::memset(&entry, 0, sizeof entry);
      std::memcpy(&entry.fix, record.record, sizeof entry.fix);
      entry.attBlock = nullptr;
      entry.deleted = 0;
      if (entry.fix.attLength != 0 && !record.blockUsable) damaged = true;
      if (record.blockUsable) {
        const int32_t length = entry.fix.attLength;
        char* block = static_cast<char*>(env->allocate(static_cast<size_t>(length)));
        if (block != nullptr) {
          std::memset(block, 0, static_cast<size_t>(length));
          if (env->seek(file, record.blockOffset) && env->read(file, block, length) == length) {
            entry.attBlock = block;
          } else {
            env->release(block);
            damaged = true;
          }
        } else {
          shortOfMemory = true;
        }
      }
      // An entry without a block has no attribute length.
      if (entry.attBlock == nullptr) entry.fix.attLength = 0;
      try {
        classArray.push_back(entry);
      } catch (const std::bad_alloc&) {
        if (entry.attBlock != nullptr) env->release(entry.attBlock);
        shortOfMemory = true;
        break;
      }
    }
  }
  changeFlag = 0;
  legend_state::of(this).lastOutcome = shortOfMemory ? LEG_OUTCOME_NO_MEMORY
                : damaged     ? LEG_OUTCOME_DAMAGED
                              : LEG_OUTCOME_OK;
}
