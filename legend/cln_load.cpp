// Loading a .CLN file. A load runs in steps: the legend gives way to the
// file (closed first, its changes offered for saving), the file is opened
// without blocking and tested to be a regular file, backed up, and its
// tables are read: the file header, the item headers into slots, the class
// table. The item data records stay in the file.
//
// What a damaged file gives (the scanner in cln_format decides what can
// be trusted, the loader which records can be used):
//   - refused (message 2, outcome NOT_A_LEGEND): not a legend header, no
//     item count, a negative item count, an item header table longer than
//     the file or beyond the 32-bit offset range, or no memory for the
//     item tables. The legend, closed before, keeps the file open as its
//     file;
//   - loaded, with the damaged part absent (outcome DAMAGED): an item
//     whose record is unusable, because it does not lie in the file, or
//     overlaps the record of another item (its data can never be brought
//     in: its getters fail and a save is refused until it is deleted);
//     each record is judged on its own, so a damaged length costs its item
//     alone; a class section that does not fit (no classes); a class
//     attribute block with a negative length, past the end of the file, or
//     without memory (the class has no block and attLength 0).
//
// Records that overlap are unusable so that the records a legend brings
// into memory, and those a save writes, never add up to more than the
// data area of the file holds: a hostile file that points many headers at
// one large record cannot make each of them a private copy of it.
//
// A load of the legend's own file (Read) that is missing, cannot be opened
// or is refused changes nothing: the legend keeps its items, its open file
// and its change flag; so does a load of another path that is missing or
// cannot be opened. A load that goes ahead closes the legend first; its
// changes are never saved into the file about to be loaded.
//
// A journal left by an interrupted rewrite in place of the file puts the
// version before that rewrite back before anything is read (reason
// LEG_REASON_JOURNAL_RESTORED). The backup "~" is written to a new file
// and renamed into place; one that cannot be written leaves the previous
// backup as it was, and the load tells it through the reason
// LEG_REASON_NO_BACKUP, its outcome staying what the load itself gave.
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
#include "file_safety.h"
#include "item_internal.h"
#include "legend_internals.h"
#include "legend_state.h"
#include "legendkit/legend.h"
#include "lifecycle.h"

namespace {

using In = LegendInternals;

// Where an item's record lies, as its header gives it.
struct RecordSpan {
  int32_t offset;
  int32_t length;
};

// The slots a scan made, with a compact copy of each slot's record span
// and type for the steps that follow it.
struct ScannedItems {
  std::vector<CLNSTRUCT> slots;
  std::vector<RecordSpan> spans;
  std::vector<signed char> types;
};

// The sort array an item of a type is registered in, as
// MapLegend::InitSortTypeArray chooses it: points, lines, regions, and
// every other type together.
constexpr int kSortGroups = 4;
int sortGroup(signed char type) {
  switch (type) {
    case CLN_PNT: return 0;
    case CLN_LIN: return 1;
    case CLN_REG: return 2;
    default: return 3;
  }
}

void setOutcome(MapLegend& legend, int32_t outcome) {
  legend_state::of(&legend).lastOutcome = outcome;
}

// Message 1, naming the file (its upper-cased file part), and the outcome
// CANNOT_OPEN with its reason (a LegendOutcomeReason). Without memory to
// format it, it is not shown; the load fails all the same.
void cannotOpen(MapLegend& legend, const std::string& path, int32_t reason) {
  legend_state::of(&legend).lastOutcome.set(LEG_OUTCOME_CANNOT_OPEN, reason);
  try {
    const std::string text =
        platform::formatString(platform::loadString(1), upperFileName(path.c_str()).c_str());
    showFormattedMessage(In::dispMsgFlag(legend), 1u, text.c_str(), PLATFORM_MB_OK);
  } catch (const std::bad_alloc&) {
  }
}

// Message 2 for a file that is refused, and the outcome of its reason.
void refused(MapLegend& legend, const clnformat::Layout& layout) {
  if (layout.refusal == "no-memory") {
    setOutcome(legend, LEG_OUTCOME_NO_MEMORY);
  } else if (layout.refusal == "read-error") {
    // The file opened but does not read (an I/O error): the read's cause
    // is the reason.
    legend_state::of(&legend).lastOutcome.set(LEG_OUTCOME_CANNOT_OPEN,
                                              platform::failureReason(platform::currentEnv()));
  } else {
    setOutcome(legend, LEG_OUTCOME_NOT_A_LEGEND);
  }
  try {
    In::dispMessage(legend, 2u, PLATFORM_MB_OK);
  } catch (const std::bad_alloc&) {
  }
}

// Scans an open file; running out of memory refuses it as "no-memory".
clnformat::Layout scanFile(platform::FileHandle file, const clnformat::ScanOptions& options) {
  clnformat::Layout layout;
  try {
    layout = clnformat::scan(platform::currentEnv(), file, options, nullptr);
  } catch (const std::bad_alloc&) {
    layout.loadable = false;
    layout.refusal = "no-memory";
  }
  return layout;
}

// Marks the slots whose records cannot be used, each judged on its own:
// outside the first `bound` bytes of the data area (which the file holds),
// or overlapping a usable record that starts before them (at the same
// offset: of an earlier item). Judged on the scan's compact copy of the
// offsets and lengths, so that only a slot that is marked is touched. True
// when any was marked. Throws std::bad_alloc.
bool markUnusableRecords(std::vector<CLNSTRUCT>* slots, const std::vector<RecordSpan>& spans,
                         int64_t bound) {
  bool marked = false;
  auto mark = [&](size_t i) {
    (*slots)[i].ownsData = legend_items::kRecordUnusable;
    marked = true;
  };
  std::vector<int32_t> byOffset;
  byOffset.reserve(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    if (!clnformat::recordInArea(spans[i].offset, spans[i].length, bound)) {
      mark(i);
    } else if (spans[i].length > 0) {
      byOffset.push_back(static_cast<int32_t>(i));
    }
  }
  auto before = [&spans](int32_t a, int32_t b) {
    const int32_t x = spans[static_cast<size_t>(a)].offset;
    const int32_t y = spans[static_cast<size_t>(b)].offset;
    return x != y ? x < y : a < b;
  };
  // A file as the library writes it has its records in item order already.
  if (!std::is_sorted(byOffset.begin(), byOffset.end(), before))
    std::sort(byOffset.begin(), byOffset.end(), before);
  int64_t end = 0;
  for (int32_t index : byOffset) {
    const RecordSpan& span = spans[static_cast<size_t>(index)];
    if (span.offset < end) {
      mark(static_cast<size_t>(index));
      continue;
    }
    end = static_cast<int64_t>(span.offset) + span.length;
  }
  return marked;
}

// The path given to the load, copied: closing the legend rewrites
// fullPath, which callers pass here. False (outcome NO_MEMORY, nothing
// changed) without room for the copy.
bool copyGivenPath(MapLegend& legend, const char* path, std::string* given) {
  try {
    if (path != nullptr) *given = path;
  } catch (const std::bad_alloc&) {
    setOutcome(legend, LEG_OUTCOME_NO_MEMORY);
    return false;
  }
  return true;
}

// True when the legend holds what a load would replace, so that it must
// be closed first: an open file, items (also of a legend without a file),
// or changed classes. A legend that was only named (SetName) holds
// nothing and keeps its name.
bool holdsContent(MapLegend& legend) {
  return In::fileHandle(legend) != platform::kNoFile || !In::clnArray(legend).empty() ||
         In::itemCount(legend) != 0 || In::dataAreaCopy(legend) != nullptr ||
         (In::changeFlag(legend) != 0 && !In::classArray(legend).empty());
}

// Closes the legend before a load as CloseLegend does: message 7 offers to
// save changes (those of a legend without a file too), then the items are
// reset, the file is closed and the legend becomes the unnamed legend.
// False when the offered save was accepted and did not take place, or the
// offer could not be made for want of memory: nothing is loaded and the
// legend stays as it was (the outcome is the save's, or NO_MEMORY).
bool closeBeforeLoading(MapLegend& legend, const std::string& path) {
  legend_lifecycle::Offer offer;
  try {
    // A legend without a file never saves into the file it is to load.
    const bool hasFile = In::fileHandle(legend) != platform::kNoFile;
    offer = legend_lifecycle::offerToSave(legend, hasFile ? nullptr : path.c_str());
  } catch (const std::bad_alloc&) {
    setOutcome(legend, LEG_OUTCOME_NO_MEMORY);
    return false;
  }
  if (!legend_lifecycle::changesSettled(offer)) return false;
  legend_lifecycle::closeAfterOffer(legend);
  return true;
}

// The backup of a file that reads but does not open for writing (a 0444
// file, another user's): it is made before the load is refused, as for
// every file the load reaches. Only a regular file is copied, under a
// reader's lock.
void backUpUnwritable(const std::string& path) {
  platform::Env* env = platform::currentEnv();
  const platform::FileHandle file = env->openReadOnly(path.c_str());
  if (file == platform::kNoFile) return;
  platform::FileInfo info;
  int32_t reason = LEG_REASON_NONE;
  if (env->fileInfo(file, &info) && info.regular && file_safety::holdForReading(env, file))
    file_safety::makeLoadBackup(env, path, file, &reason);
  env->close(file);
}

// Opens the file at `path` in the legend's mode (read-only, or for reading
// and writing), without waiting: a FIFO or a device at the path is opened
// at once, and refused by the test that follows. A missing file (or no
// path) gives outcome NO_FILE with no message; a file that cannot be
// opened gives message 1. kNoFile in both cases.
platform::FileHandle openWithoutBlocking(MapLegend& legend, const std::string& path) {
  platform::Env* env = platform::currentEnv();
  if (path.empty() || !env->fileExists(path.c_str())) {
    if (In::clnArray(legend).empty()) In::itemCount(legend) = 0;
    setOutcome(legend, LEG_OUTCOME_NO_FILE);
    return platform::kNoFile;
  }
  const bool readOnly = legend_state::of(&legend).openMode == LEG_OPEN_READONLY;
  const platform::FileHandle file =
      readOnly ? env->openReadOnly(path.c_str()) : env->openReadWrite(path.c_str());
  if (file == platform::kNoFile) {
    const int32_t reason = platform::failureReason(env);
    if (!readOnly) backUpUnwritable(path);
    cannotOpen(legend, path, reason);
  }
  return file;
}

// Only a regular file is read: a FIFO, a device or a directory could block
// a read, never end, or answer with something else each time. Anything
// else (or a file whose kind cannot be learned) is closed again, before a
// byte is read, and refused as a file that cannot be opened (message 1).
bool isRegularFile(MapLegend& legend, platform::FileHandle file, const std::string& path) {
  platform::Env* env = platform::currentEnv();
  platform::FileInfo info;
  const bool known = env->fileInfo(file, &info);
  if (known && info.regular) return true;
  env->close(file);
  cannotOpen(legend, path,
             known && info.directory ? LEG_REASON_IS_A_DIRECTORY : LEG_REASON_NOT_A_REGULAR_FILE);
  return false;
}

// The legend holds the file with a reader's lock for as long as it may
// read records from it. A rewrite in place by another legend is waited
// for briefly; a file that stays locked is closed again, before a byte is
// read, and refused as a file that cannot be opened (message 1, reason
// LEG_REASON_LOCKED).
bool lockedForReading(MapLegend& legend, platform::FileHandle file, const std::string& path) {
  platform::Env* env = platform::currentEnv();
  if (file_safety::holdForReading(env, file)) return true;
  cannotOpen(legend, path, platform::failureReason(env));
  env->close(file);
  return false;
}

// The file is looked at before the legend gives way to it: a load of a
// file that has gone, will not open or is not a regular file keeps
// everything the legend holds, its name, its open file and its change
// flag included (outcome and message as for any load); with `scan` (the
// legend's own file), so does one that is not a legend. True when the
// file opens (and, with `scan`, is a legend).
bool fileLoads(MapLegend& legend, const std::string& path, bool scan) {
  const platform::FileHandle probe = openWithoutBlocking(legend, path);
  if (probe == platform::kNoFile) return false;
  if (!isRegularFile(legend, probe, path)) return false;
  if (!lockedForReading(legend, probe, path)) return false;
  if (!scan) {
    platform::currentEnv()->close(probe);
    return true;
  }
  const clnformat::Layout layout = scanFile(probe, clnformat::ScanOptions());
  platform::currentEnv()->close(probe);
  if (layout.loadable) return true;
  refused(legend, layout);
  return false;
}

// Replaces the backup, the path with "~" appended, by a whole copy of the
// file about to be read (the lock keeps writers away while it is made),
// renamed into place. A read-only legend writes nothing, so it makes none.
// True when the backup is whole or none is due; false when it could not
// be made (a path with "~" that would not fit a full path, a full disk, a
// folder that takes no file): the previous backup then stays.
bool makeBackup(MapLegend& legend, const std::string& path, platform::FileHandle file) {
  LegendState& state = legend_state::of(&legend);
  if (state.openMode == LEG_OPEN_READONLY) return true;
  int32_t reason = LEG_REASON_NONE;
  return file_safety::makeLoadBackup(platform::currentEnv(), path, file, &reason);
}

// What a load that went ahead did besides, told through the reason beside
// its outcome (OK or DAMAGED), which stays: a journal put back, or no
// backup made.
void noteLoad(MapLegend& legend, file_safety::Recovery recovery, bool backedUp) {
  LastOutcome& outcome = legend_state::of(&legend).lastOutcome;
  if (outcome != LEG_OUTCOME_OK && outcome != LEG_OUTCOME_DAMAGED) return;
  if (recovery == file_safety::Recovery::kRestored) {
    outcome.set(outcome, LEG_REASON_JOURNAL_RESTORED);
  } else if (!backedUp) {
    outcome.set(outcome, LEG_REASON_NO_BACKUP);
  }
}

// The item headers of a file, each in a slot of its own, with the scan's
// verdict. The slots are made for the N items at once and filled header by
// header (the scan delivers them in order), each slot written once, in
// place; a header that did not come leaves a zero slot. Each slot's index
// in the sort array of its type is set as it is written, and the offsets,
// lengths and types go into the compact tables beside it, so that nothing
// after the scan walks the slots again.
clnformat::Layout scanItemHeaders(platform::FileHandle file, ScannedItems* scanned) {
  std::vector<CLNSTRUCT>* slots = &scanned->slots;
  int32_t nextSortIndex[kSortGroups] = {0, 0, 0, 0};
  auto append = [scanned, slots, &nextSortIndex](const unsigned char* header) {
    slots->emplace_back();
    CLNSTRUCT& item = slots->back();
    signed char type = 0;
    if (header != nullptr) {
      std::memcpy(&item.headInfo, header, sizeof item.headInfo);
      item.isValid = 1;
      type = static_cast<signed char>(item.headInfo.clnType);
    }
    item.sortIndex = nextSortIndex[sortGroup(type)]++;
    scanned->spans.push_back(RecordSpan{item.headInfo.dataOffset, item.headInfo.dataLength});
    scanned->types.push_back(type);
  };
  clnformat::ScanOptions options;
  options.onItemCount = [scanned, slots](int32_t count) {
    try {
      slots->reserve(static_cast<size_t>(count));
      scanned->spans.reserve(static_cast<size_t>(count));
      scanned->types.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      return false;
    }
    return true;
  };
  options.onItemHeader = [slots, &append](int32_t index, const unsigned char* header) {
    while (slots->size() < static_cast<size_t>(index)) append(nullptr);
    append(header);
  };
  clnformat::Layout layout = scanFile(file, options);
  if (layout.loadable && slots->size() < static_cast<size_t>(layout.itemCount)) {
    try {
      while (slots->size() < static_cast<size_t>(layout.itemCount)) append(nullptr);
    } catch (const std::bad_alloc&) {
      layout.loadable = false;
      layout.refusal = "no-memory";
    }
  }
  return layout;
}

// Makes the loaded slots the legend's items: slot i at position i, each
// registered in file order in the sort array of its type. Every sort array
// first holds N entries of -1, so that after the load it lists the slots
// of its type followed by -1 up to N, and an item appended later comes
// after them. False (the legend's items reset, outcome NO_MEMORY) when the
// arrays cannot be had.
bool installItems(MapLegend& legend, ScannedItems* scanned) {
  const size_t n = scanned->slots.size();
  // A load follows the close, which reset every item: nothing is mixed.
  In::deleteAndResetAll(legend);
  try {
    std::vector<int32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<int32_t>(i);
    std::vector<int32_t> tail(n, -1);
    In::pntSortArray(legend) = tail;
    In::linSortArray(legend) = tail;
    In::regSortArray(legend) = tail;
    In::otherSortArray(legend).swap(tail);
    In::orderArray(legend).swap(order);
  } catch (const std::bad_alloc&) {
    In::deleteAndResetAll(legend);
    setOutcome(legend, LEG_OUTCOME_NO_MEMORY);
    return false;
  }
  In::clnArray(legend).swap(scanned->slots);
  // The arrays hold N entries each, so no registration can fail, and each
  // gives the slot the index the scan already set.
  for (size_t i = 0; i < n; ++i)
    In::initSortTypeArray(legend, static_cast<char>(scanned->types[i]), static_cast<int>(i));
  return true;
}

// Reads the class section into the class table, which it replaces: the
// class records, then each class's attribute block. A class whose block
// cannot be read, or for which no memory can be had, has none (attLength
// 0). Sets `damaged` for a part left out, `shortOfMemory` for one that
// memory did not allow.
void readClasses(MapLegend& legend, platform::FileHandle file, const clnformat::Layout& layout,
                 bool* damaged, bool* shortOfMemory) {
  platform::Env* env = platform::currentEnv();
  legend.sClearClassArray();
  if (!layout.classSectionUsable) {
    *damaged = true;
    return;
  }
  std::memcpy(&In::classHead(legend), layout.classHead, sizeof(classHeadInfo));
  std::vector<classInfo>& classes = In::classArray(legend);
  try {
    classes.reserve(layout.classes.size());
  } catch (const std::bad_alloc&) {
  }
  for (const clnformat::ClassRecord& record : layout.classes) {
    classInfo entry;
    std::memset(&entry, 0, sizeof entry);
    std::memcpy(&entry.fix, record.record, sizeof entry.fix);
    entry.attBlock = nullptr;
    entry.deleted = 0;
    if (entry.fix.attLength != 0 && !record.blockUsable) *damaged = true;
    if (record.blockUsable) {
      const int32_t length = entry.fix.attLength;
      char* block = static_cast<char*>(env->allocate(static_cast<size_t>(length)));
      if (block != nullptr) {
        std::memset(block, 0, static_cast<size_t>(length));
        if (env->seek(file, record.blockOffset) && env->read(file, block, length) == length) {
          entry.attBlock = block;
        } else {
          env->release(block);
          *damaged = true;
        }
      } else {
        *shortOfMemory = true;
      }
    }
    // An entry without a block has no attribute length.
    if (entry.attBlock == nullptr) entry.fix.attLength = 0;
    try {
      classes.push_back(entry);
    } catch (const std::bad_alloc&) {
      if (entry.attBlock != nullptr) env->release(entry.attBlock);
      *shortOfMemory = true;
      break;
    }
  }
}

// Reads the tables of the opened file into the legend: the header test and
// the item headers (refused with message 2: the file then stays open as
// the legend's file, which holds nothing since the close), which records
// can be used, the items, and the class table. The outcome says what was
// left out. The item data records stay in the file.
void readTables(MapLegend& legend, platform::FileHandle file) {
  // The headers go into slots of their own first; the legend takes them
  // only once the file has passed every test.
  ScannedItems scanned;
  clnformat::Layout layout = scanItemHeaders(file, &scanned);
  // Each record is bounded by the data area and by what the file holds,
  // in the 32-bit range. A data area that the lengths do not give (one of
  // them is damaged) reaches as far as every record in the file.
  bool damaged = !layout.dataAreaTrusted;
  if (layout.loadable) {
    const int64_t bound = std::min<int64_t>(
        layout.dataAreaLength,
        std::min<int64_t>(layout.fileSize, INT32_MAX) - layout.dataAreaOffset);
    try {
      damaged = markUnusableRecords(&scanned.slots, scanned.spans, bound) || damaged;
    } catch (const std::bad_alloc&) {
      layout.loadable = false;
      layout.refusal = "no-memory";
    }
  }
  if (!layout.loadable) {
    In::fileHandle(legend) = file;
    In::headerTableOffset(legend) = 0;
    In::dataAreaOffset(legend) = 0;
    In::dataAreaLength(legend) = 0;
    In::loadedSlotCount(legend) = 0;
    refused(legend, layout);
    return;
  }
  if (!installItems(legend, &scanned)) {
    platform::currentEnv()->close(file);
    try {
      In::dispMessage(legend, 2u, PLATFORM_MB_OK);
    } catch (const std::bad_alloc&) {
    }
    return;
  }
  In::fileHandle(legend) = file;
  In::itemCount(legend) = layout.itemCount;
  In::loadedSlotCount(legend) = layout.itemCount;
  In::headerTableOffset(legend) = static_cast<int32_t>(layout.itemTableOffset);
  In::dataAreaOffset(legend) = static_cast<int32_t>(layout.dataAreaOffset);
  In::dataAreaLength(legend) = static_cast<int32_t>(layout.dataAreaLength);

  bool shortOfMemory = false;
  readClasses(legend, file, layout, &damaged, &shortOfMemory);
  In::changeFlag(legend) = 0;
  setOutcome(legend, shortOfMemory ? LEG_OUTCOME_NO_MEMORY
                     : damaged     ? LEG_OUTCOME_DAMAGED
                                   : LEG_OUTCOME_OK);
}

}  // namespace

// A load: the legend gives way to the file (closed first, its changes
// offered for saving), then the file is opened, tested, locked for
// reading, backed up and its tables read.
void MapLegend::readlegend(char* path) {
  platform::ResourceScope scope;
  std::string given;
  if (!copyGivenPath(*this, path, &given)) return;
  platform::Env* env = platform::currentEnv();
  // An interrupted rewrite in place is undone before the file is judged.
  const file_safety::Recovery recovery =
      given.empty() ? file_safety::Recovery::kNone : file_safety::recoverBeforeLoad(env, given);
  const bool closing = holdsContent(*this);
  if (closing && !fileLoads(*this, given, given == fullPath)) return;
  if (closing && !closeBeforeLoading(*this, given)) return;
  const platform::FileHandle file = openWithoutBlocking(*this, given);
  if (file == platform::kNoFile) return;
  if (!isRegularFile(*this, file, given)) return;
  if (!lockedForReading(*this, file, given)) return;
  const bool backedUp = makeBackup(*this, given, file);
  readTables(*this, file);
  file_safety::noteVersion(env, fileHandle, &legend_state::of(this));
  noteLoad(*this, recovery, backedUp);
}
