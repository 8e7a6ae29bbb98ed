// The life of a legend document: the offer to save, closing, reading from
// its own path, saving under its name or a chosen one, resetting the
// items, destruction.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "../platform/env.h"
#include "legendkit/shellkit.h"
#include "CommFuns.h"
#include "legendkit/legend.h"
#include "legend_state.h"
#include "read_window.h"

namespace {

constexpr char kUnnamedFile[] = "NONAME.CLN";
constexpr size_t kUnnamedPrefix = 10;
constexpr char kExtension[] = ".CLN";
constexpr size_t kFilterSize = 1000;

}  // namespace

MapLegend::~MapLegend() {
  platform::ResourceScope scope;
  try {
    // Changes are offered once; a save that does not take place here
    // cannot keep the legend, which is going. Whatever the offer meets,
    // the file is closed and everything released.
    try {
      OfferToSave();
    } catch (...) {
    }
    if (fileHandle != platform::kNoFile) {
      platform::currentEnv()->close(fileHandle);
      fileHandle = platform::kNoFile;
    }
    DeleteAndResetAll();
    sClearClassArray();
  } catch (...) {
    // Nothing may leave a destructor.
  }
  legend_state::detach(this);
}

bool MapLegend::OfferToSave() {
  if (changeFlag == 0) return true;
  const std::string name(fileName, boundedLength(fileName, sizeof fileName - 1));
  const std::string text = platform::formatString(platform::loadString(7), name.c_str());
  const int answer = showFormattedMessage(dispMsgFlag, 7u, text.c_str(), PLATFORM_MB_YESNO_DEFNO);
  if (answer == PLATFORM_ID_YES || answer == PLATFORM_ID_OK) {
    Save();
    // A save clears the flag only when it wrote the file.
    return changeFlag == 0;
  }
  changeFlag = 0;
  return true;
}

int MapLegend::CloseLegend() {
  platform::ResourceScope scope;
  // An accepted save that did not take place (dialog cancelled, write
  // failed) keeps the legend as it is: nothing is reset, result 0. So does
  // an offer that cannot be made for want of memory.
  try {
    if (!OfferToSave()) return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  DeleteAndResetAll();
  if (fileHandle != platform::kNoFile) {
    platform::currentEnv()->close(fileHandle);
    fileHandle = platform::kNoFile;
  }
  MakeUnnamed();
  return 1;
}

void MapLegend::Read() {
  platform::ResourceScope scope;
  // Loading closes an open file first, which makes the legend unnamed; the
  // legend loads its own path as it was on entry and stands under it.
  char path[LEG_FULL_PATH_SIZE];
  std::memcpy(path, fullPath, sizeof path);
  path[sizeof path - 1] = '\0';
  readlegend(path);
  if (std::strcmp(fullPath, path) != 0) TakePath(path);
}

int16_t MapLegend::Save() {
  platform::ResourceScope scope;
  // The dialog's filter: description and pattern as zero-terminated
  // strings, zero bytes to the end of the buffer.
  char filter[kFilterSize];
  std::memset(filter, 0, sizeof filter);
  bool haveFilter = true;
  try {
    const std::string text = platform::loadString(13);
    std::memcpy(filter, text.c_str(), std::min(text.size(), sizeof filter - 1));
  } catch (const std::bad_alloc&) {
    haveFilter = false;
  }
  for (char* bar = platform::findCharacter(filter, '|'); bar != nullptr;
       bar = platform::findCharacter(bar + 1, '|')) {
    *bar = '\0';
  }

  char target[LEG_FULL_PATH_SIZE];
  std::memcpy(target, fullPath, sizeof target);
  target[sizeof target - 1] = '\0';
  if (std::strncmp(fileName, kUnnamedFile, kUnnamedPrefix) == 0) {
    // Without memory for its filter no dialog is shown: like a cancel.
    if (!haveFilter) {
      legend_state::of(this).lastOutcome = LEG_OUTCOME_NO_MEMORY;
      return 0;
    }
    if (selectFile(target, 0, 0, 0, SHELLKIT_SELECT_SAVE, filter, 0) == 0) {
      legend_state::of(this).lastOutcome = LEG_OUTCOME_CANCELLED;
      return 0;
    }
    // A path that filled the buffer without its terminator was cut by the
    // dialog: refused like a cancel rather than saved under a cut name.
    if (std::memchr(target, '\0', sizeof target) == nullptr) {
      legend_state::of(this).lastOutcome = LEG_OUTCOME_CANCELLED;
      return 0;
    }
    size_t length = std::strlen(target);
    // An extension of up to three characters is cut (a dot at L-1 to
    // L-4, never at position 0), then ".CLN" is appended.
    for (size_t back = 1; back <= 4 && back < length; ++back) {
      if (target[length - back] == '.') {
        length -= back;
        target[length] = '\0';
        break;
      }
    }
    // A chosen path with no room for ".CLN" is refused like a cancel.
    if (length + sizeof kExtension > sizeof target) {
      legend_state::of(this).lastOutcome = LEG_OUTCOME_CANCELLED;
      return 0;
    }
    std::memcpy(target + length, kExtension, sizeof kExtension);
  }
  // The result says whether the legend was written: 0 when the save
  // failed (its message has been shown and the change flag stays set).
  legend_state::of(this).lastOutcome = LEG_OUTCOME_NONE;
  savelegend(target);
  // A savelegend of a derived class that keeps no outcome is judged by
  // the change flag, which a save clears when it writes.
  if (legend_state::of(this).lastOutcome == LEG_OUTCOME_NONE) return changeFlag == 0 ? 1 : 0;
  return legend_state::of(this).lastOutcome == LEG_OUTCOME_OK ? 1 : 0;
}

void MapLegend::DeleteAndResetAll() {
  platform::ResourceScope scope;
  platform::Env* env = platform::currentEnv();
  for (CLNSTRUCT& item : clnArray) {
    // Borrowed data goes with dataAreaCopy below.
    if (item.ownsData != 0 && item.dataBuffer != nullptr) env->release(item.dataBuffer);
    item.dataBuffer = nullptr;
  }
  std::vector<CLNSTRUCT>().swap(clnArray);
  std::vector<int32_t>().swap(pntSortArray);
  std::vector<int32_t>().swap(linSortArray);
  std::vector<int32_t>().swap(regSortArray);
  std::vector<int32_t>().swap(otherSortArray);
  std::vector<int32_t>().swap(orderArray);
  if (sortArrayBuffer != nullptr) {
    env->release(sortArrayBuffer);
    sortArrayBuffer = nullptr;
  }
  if (dataAreaCopy != nullptr) {
    env->release(dataAreaCopy);
    dataAreaCopy = nullptr;
  }
  legend_store::dropReadWindow(legend_state::of(this).readWindow);
  itemCount = 0;
  pntCount = 0;
  linCount = 0;
  regCount = 0;
  otherCount = 0;
  headerTableOffset = 0;
  dataAreaOffset = 0;
  dataAreaLength = 0;
  loadedSlotCount = 0;
}
