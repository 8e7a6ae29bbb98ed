// Loading a .CLN file: backup copy, open, header test, item headers into
// slots, class table. The item data records stay in the file.
//
// What a damaged file gives (the scanner in cln_format decides):
//   - refused (message 2, the file stays open as the legend's file, no
//     items, the class table as it was): not a legend header, no item
//     count, a negative item count, an item header table longer than the
//     file, a data area beyond the 32-bit offset range, or no memory for
//     the item tables;
//   - loaded, with the damaged part absent: an item whose record lies
//     outside the data area or the file (its data can never be brought
//     in: its getters fail and a save is refused until it is deleted); a
//     class section that does not fit (no classes); a class attribute
//     block with a negative length, past the end of the file, or without
//     memory (the class has no block and attLength 0).
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "../platform/env.h"
#include "CommFuns.h"
#include "cln_format.h"
#include "legendkit/legend.h"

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
    lastOutcome = LEG_OUTCOME_NO_MEMORY;
    return;
  }
  const bool readOnly = openMode == LEG_OPEN_READONLY;

  if (fileHandle != platform::kNoFile) {
    // The offered save was accepted but did not happen: keep the legend.
    // The outcome is that of the save.
    if (CloseLegend() == 0) return;
  } else if (!clnArray.empty() || itemCount != 0 || dataAreaCopy != nullptr) {
    // Items without a file (appended, or reset by a failed load): loaded
    // slots are never mixed with them. Their changes are gone with them,
    // so the emptied legend is not offered for saving in their place.
    DeleteAndResetAll();
    changeFlag = 0;
  }

  if (given.empty() || !env->fileExists(given.c_str())) {
    itemCount = 0;
    lastOutcome = LEG_OUTCOME_NO_FILE;
    return;
  }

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

  const platform::FileHandle file =
      readOnly ? env->openReadOnly(given.c_str()) : env->openReadWrite(given.c_str());
  if (file == platform::kNoFile) {
    lastOutcome = LEG_OUTCOME_CANNOT_OPEN;
    // Message 1 names the file. Without memory to format it, it is not
    // shown; the load fails all the same.
    try {
      const std::string text = platform::formatString(platform::loadString(1),
                                                      upperFileName(given.c_str()).c_str());
      showFormattedMessage(dispMsgFlag, 1u, text.c_str(), PLATFORM_MB_OK);
    } catch (const std::bad_alloc&) {
    }
    return;
  }
  fileHandle = file;
  headerTableOffset = 0;
  dataAreaOffset = 0;
  dataAreaLength = 0;
  loadedSlotCount = 0;

  clnformat::ScanOptions options;
  options.onItemCount = [this](int32_t count) {
    const size_t n = static_cast<size_t>(count);
    try {
      pntSortArray.assign(n, -1);
      linSortArray.assign(n, -1);
      regSortArray.assign(n, -1);
      otherSortArray.assign(n, -1);
      orderArray.assign(n, -1);
      CLNSTRUCT empty;
      std::memset(&empty, 0, sizeof empty);
      clnArray.assign(n, empty);
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      return false;
    }
    return true;
  };
  options.onItemHeader = [this](int32_t index, const unsigned char* header) {
    CLNSTRUCT& item = clnArray[static_cast<size_t>(index)];
    std::memcpy(&item.headInfo, header, sizeof item.headInfo);
    item.isValid = 1;
    item.sortIndex = InitSortTypeArray(static_cast<char>(item.headInfo.clnType), index);
    item.dataBuffer = nullptr;
    item.ownsData = 0;
    orderArray[static_cast<size_t>(index)] = index;
  };
  // A scan that runs out of memory part way is a refused file: the slots
  // it filled are reset, never left half loaded.
  clnformat::Layout layout;
  try {
    layout = clnformat::scan(env, file, options, nullptr);
  } catch (const std::bad_alloc&) {
    layout.loadable = false;
    layout.refusal = "no-memory";
  }
  if (!layout.loadable) {
    if (layout.refusal == "no-memory") {
      lastOutcome = LEG_OUTCOME_NO_MEMORY;
    } else if (layout.refusal == "read-error") {
      lastOutcome = LEG_OUTCOME_CANNOT_OPEN;
    } else {
      lastOutcome = LEG_OUTCOME_NOT_A_LEGEND;
    }
    DeleteAndResetAll();
    try {
      DispMessage(2u, PLATFORM_MB_OK);
    } catch (const std::bad_alloc&) {
    }
    return;
  }

  itemCount = layout.itemCount;
  loadedSlotCount = layout.itemCount;
  headerTableOffset = static_cast<int32_t>(layout.itemTableOffset);
  dataAreaOffset = static_cast<int32_t>(layout.dataAreaOffset);
  dataAreaLength = static_cast<int32_t>(layout.dataAreaLength);

  // Parts that the load skipped or cannot reach make the outcome DAMAGED
  // (no memory for a part makes it NO_MEMORY): an item record outside the
  // data area or the file, a class section that does not fit, a class
  // block with a bad length or past the end of the file.
  bool damaged = false;
  bool shortOfMemory = false;
  const int64_t inFile = layout.fileSize - layout.dataAreaOffset;
  for (const CLNSTRUCT& item : clnArray) {
    const CLN_HEADINFO& head = item.headInfo;
    if (!clnformat::recordInArea(head.dataOffset, head.dataLength, layout.dataAreaLength) ||
        !clnformat::recordInArea(head.dataOffset, head.dataLength, inFile)) {
      damaged = true;
      break;
    }
  }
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
  lastOutcome = shortOfMemory ? LEG_OUTCOME_NO_MEMORY
                : damaged     ? LEG_OUTCOME_DAMAGED
                              : LEG_OUTCOME_OK;
}
