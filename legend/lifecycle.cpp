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
#include "legend_internals.h"
#include "legend_state.h"
#include "lifecycle.h"
#include "read_window.h"

namespace {

constexpr char kUnnamedFile[] = "NONAME.CLN";
constexpr size_t kUnnamedPrefix = 10;
constexpr char kExtension[] = ".CLN";
constexpr size_t kFilterSize = 1000;

using In = LegendInternals;

// Fills `filter` with the save dialog's filter: description and pattern
// as zero-terminated strings, zero bytes to the end of the buffer. False
// without memory for the string.
bool makeFilter(char (&filter)[kFilterSize]) {
  std::memset(filter, 0, sizeof filter);
  try {
    const std::string text = platform::loadString(13);
    std::memcpy(filter, text.c_str(), std::min(text.size(), sizeof filter - 1));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (char* bar = platform::findCharacter(filter, '|'); bar != nullptr;
       bar = platform::findCharacter(bar + 1, '|')) {
    *bar = '\0';
  }
  return true;
}

// Asks for a name with the save dialog, which starts from the legend's
// full path, and puts the chosen path into `target` (LEG_FULL_PATH_SIZE
// bytes) with an extension of up to three characters cut (a dot at L-1
// to L-4, never at position 0) and ".CLN" appended. False, with the
// outcome set, when no name was chosen: the dialog was cancelled, or the
// name does not fit a full path with ".CLN" (like a cancel, rather than
// saved under a cut name).
bool chooseSaveName(MapLegend& legend, char* target) {
  auto& outcome = legend_state::of(&legend).lastOutcome;
  char filter[kFilterSize];
  // Without memory for its filter no dialog is shown: like a cancel.
  if (!makeFilter(filter)) {
    outcome = LEG_OUTCOME_NO_MEMORY;
    return false;
  }
  std::memcpy(target, In::fullPath(legend), LEG_FULL_PATH_SIZE);
  target[LEG_FULL_PATH_SIZE - 1] = '\0';
  if (selectFile(target, 0, 0, 0, SHELLKIT_SELECT_SAVE, filter, 0) == 0 ||
      std::memchr(target, '\0', LEG_FULL_PATH_SIZE) == nullptr) {
    outcome = LEG_OUTCOME_CANCELLED;
    return false;
  }
  size_t length = std::strlen(target);
  for (size_t back = 1; back <= 4 && back < length; ++back) {
    if (target[length - back] == '.') {
      length -= back;
      target[length] = '\0';
      break;
    }
  }
  if (length + sizeof kExtension > LEG_FULL_PATH_SIZE) {
    outcome = LEG_OUTCOME_CANCELLED;
    return false;
  }
  std::memcpy(target + length, kExtension, sizeof kExtension);
  return true;
}

// Hands the legend to savelegend under `target`. 1 when it was written;
// 0 when the save failed (its message has been shown and the change flag
// stays set).
int16_t saveTo(MapLegend& legend, char* target) {
  auto& outcome = legend_state::of(&legend).lastOutcome;
  outcome = LEG_OUTCOME_NONE;
  legend.savelegend(target);
  // A savelegend of a derived class that keeps no outcome is judged by
  // the change flag, which a save clears when it writes.
  if (outcome == LEG_OUTCOME_NONE) return legend.GetChangeFlag() == 0 ? 1 : 0;
  return outcome == LEG_OUTCOME_OK ? 1 : 0;
}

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
  const legend_lifecycle::Offer offer = legend_lifecycle::offerToSave(*this);
  return legend_lifecycle::changesSettled(offer);
}

int MapLegend::CloseLegend() {
  platform::ResourceScope scope;
  // A save that was attempted and did not write keeps the legend (result
  // 0), with its changes and its change flag, whether a person answered
  // Yes or the message flag is off: closing would discard what was not
  // saved. The legend is closed (1) when the changes were saved, given up
  // (No), or no save could be attempted at all (no name chosen). A host
  // that wants to discard the changes clears the change flag first. An
  // offer that cannot be made for want of memory keeps the legend too.
  legend_lifecycle::Offer offer = legend_lifecycle::Offer::kNotSaved;
  try {
    offer = legend_lifecycle::offerToSave(*this);
  } catch (const std::bad_alloc&) {
  }
  if (offer == legend_lifecycle::Offer::kNotSaved) return 0;
  legend_lifecycle::closeAfterOffer(*this);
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
  char target[LEG_FULL_PATH_SIZE];
  if (std::strncmp(fileName, kUnnamedFile, kUnnamedPrefix) == 0) {
    if (!chooseSaveName(*this, target)) return 0;
  } else {
    std::memcpy(target, fullPath, sizeof target);
    target[sizeof target - 1] = '\0';
  }
  return saveTo(*this, target);
}

namespace legend_lifecycle {

Offer offerToSave(MapLegend& legend, const char* loading) {
  if (In::changeFlag(legend) == 0) return Offer::kNothingToSave;
  platform::Env* env = platform::currentEnv();
  // Whether `path` names the file a load is about to read.
  auto isLoaded = [env, loading](const char* path) {
    if (loading == nullptr) return false;
    if (std::strcmp(path, loading) == 0) return true;
    platform::FileInfo a;
    platform::FileInfo b;
    return env->pathInfo(path, &a) && env->pathInfo(loading, &b) && a.device == b.device &&
           a.inode == b.inode;
  };
  const bool unnamed = std::strncmp(In::fileName(legend), kUnnamedFile, kUnnamedPrefix) == 0;
  // A legend named after the file being loaded may not be saved under its
  // name: unasked, its changes go as a load drops them.
  const bool ownNameBarred = !unnamed && isLoaded(In::fullPath(legend));
  if (ownNameBarred && In::dispMsgFlag(legend) == 0) {
    In::changeFlag(legend) = 0;
    return Offer::kDeclined;
  }
  const char* fileName = In::fileName(legend);
  const std::string name(fileName, boundedLength(fileName, LEG_PART_SIZE - 1));
  const std::string text = platform::formatString(platform::loadString(7), name.c_str());
  const int16_t shown = In::dispMsgFlag(legend);
  const int answer = showFormattedMessage(shown, 7u, text.c_str(), PLATFORM_MB_YESNO_DEFNO);
  if (answer != PLATFORM_ID_YES && answer != PLATFORM_ID_OK) {
    In::changeFlag(legend) = 0;
    return Offer::kDeclined;
  }
  // A read-only legend is saved under a name chosen for it, never its own;
  // so is one named after the file being loaded. A save that runs out of
  // memory did not take place.
  int16_t saved = 0;
  bool named = true;
  try {
    if (legend.GetOpenMode() == LEG_OPEN_READONLY || ownNameBarred ||
        (unnamed && loading != nullptr)) {
      char target[LEG_FULL_PATH_SIZE];
      named = chooseSaveName(legend, target);
      if (named && isLoaded(target)) {
        // Never into the file about to be loaded: like a save that failed
        // (message 3 naming it).
        legend_state::of(&legend).lastOutcome.set(LEG_OUTCOME_CANNOT_WRITE, LEG_REASON_OTHER);
        const std::string refusal =
            platform::formatString(platform::loadString(3), upperFileName(target).c_str());
        showFormattedMessage(In::dispMsgFlag(legend), 3u, refusal.c_str(), PLATFORM_MB_OK);
      } else if (named) {
        saved = saveTo(legend, target);
      }
    } else {
      saved = legend.Save();
      named = saved == 1 || legend_state::of(&legend).lastOutcome != LEG_OUTCOME_CANCELLED;
    }
  } catch (const std::bad_alloc&) {
    legend_state::of(&legend).lastOutcome = LEG_OUTCOME_NO_MEMORY;
  }
  if (saved == 1) return Offer::kSaved;
  return named ? Offer::kNotSaved : Offer::kNoNameChosen;
}

void closeAfterOffer(MapLegend& legend) {
  In::deleteAndResetAll(legend);
  uint32_t& file = In::fileHandle(legend);
  if (file != platform::kNoFile) {
    platform::currentEnv()->close(file);
    file = platform::kNoFile;
  }
  In::makeUnnamed(legend);
  // What the offer did not save is gone with the items: the reset legend
  // is never offered for saving in place of its content.
  In::changeFlag(legend) = 0;
}

}  // namespace legend_lifecycle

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
