// The item data store: item data records stay in the open .CLN file until
// an operation needs them.
//
// A slot's data is in one of three states: in the file (dataBuffer null),
// an own block (ownsData 1), or borrowed from the shared copy of the data
// area (ownsData 0, dataBuffer into dataAreaCopy; only while a save runs,
// after a save whose new file could not be reopened, or after a save in
// place that failed and may have damaged the file).
//
// A record is read from the file only when it lies wholly inside the item
// data area and inside the file as it is now, and the load did not find it
// unusable (ownsData kRecordUnusable: out of bounds, or overlapping the
// record of another item); an item whose record cannot be read can never
// be brought in, so every operation that needs its data fails. So the
// records in memory never add up to more than the data area holds.
#include <algorithm>
#include <cstring>

#include "../platform/env.h"
#include "cln_format.h"
#include "item_internal.h"
#include "legendkit/legend.h"

namespace {

// File offset of a slot's record, when the record can be read from the
// open file: inside the data area [areaOffset, areaOffset + areaLength)
// and inside the file.
bool locateRecord(platform::Env* env, uint32_t file, int32_t areaOffset, int32_t areaLength,
                  const CLN_HEADINFO& head, int64_t* at) {
  if (file == platform::kNoFile || areaOffset < clnformat::kItemTableOffset) return false;
  if (!clnformat::recordInArea(head.dataOffset, head.dataLength, areaLength)) return false;
  const int64_t size = env->fileSize(file);
  if (size < 0) return false;
  const int64_t start = static_cast<int64_t>(areaOffset) + head.dataOffset;
  if (start > size || head.dataLength > size - start) return false;
  *at = start;
  return true;
}

}  // namespace

CLNSTRUCT* MapLegend::FindCLNItem(int index) {
  if (index < 0 || static_cast<size_t>(index) >= orderArray.size()) return nullptr;
  const int32_t slot = orderArray[static_cast<size_t>(index)];
  if (slot < 0 || static_cast<size_t>(slot) >= clnArray.size()) return nullptr;
  CLNSTRUCT& item = clnArray[static_cast<size_t>(slot)];
  return item.isValid != 0 ? &item : nullptr;
}

int16_t MapLegend::GetCLNBufferFromFile(int index) {
  if (fileHandle == platform::kNoFile) return 0;
  if (index < 0 || static_cast<size_t>(index) >= orderArray.size()) return 0;
  const int32_t slot = orderArray[static_cast<size_t>(index)];
  if (slot < 0 || static_cast<size_t>(slot) >= clnArray.size()) return 0;
  CLNSTRUCT& item = clnArray[static_cast<size_t>(slot)];
  // Already in memory: an own block is what the caller wants; a borrowed
  // one must not be replaced behind the running save.
  if (item.dataBuffer != nullptr) return item.ownsData != 0 ? 1 : 0;
  if (item.ownsData == legend_items::kRecordUnusable) return 0;
  if (item.headInfo.dataOffset < 0 || item.headInfo.dataLength <= 0) return 0;
  platform::Env* env = platform::currentEnv();
  int64_t at = 0;
  if (!locateRecord(env, fileHandle, dataAreaOffset, dataAreaLength, item.headInfo, &at)) {
    return 0;
  }
  char* block = static_cast<char*>(env->allocate(static_cast<size_t>(item.headInfo.dataLength)));
  if (block == nullptr) return 0;
  if (!env->seek(fileHandle, at) ||
      env->read(fileHandle, block, item.headInfo.dataLength) != item.headInfo.dataLength) {
    env->release(block);
    return 0;
  }
  item.dataBuffer = block;
  item.ownsData = 1;
  return 1;
}

void MapLegend::ReadCLNFromFileToMem() {
  // Nothing of a file to bring in: never loaded, or all items reset.
  if (fileHandle == platform::kNoFile || dataAreaOffset == 0 || dataAreaLength <= 0) return;
  // A copy that is still here outlived a save that could not put its
  // records back into a file (one written in place may now be damaged):
  // the records lent from it are the legend's data and stay where they are.
  if (dataAreaCopy != nullptr) return;
  platform::Env* env = platform::currentEnv();
  // The copy holds what the file can supply: a damaged file may claim a
  // data area far larger than itself, and that claim must not size a
  // block. Records beyond the end stay in the file state.
  const int64_t fileSize = env->fileSize(fileHandle);
  const int64_t supplied = std::min<int64_t>(dataAreaLength, fileSize - dataAreaOffset);
  if (supplied <= 0) return;
  char* copy = static_cast<char*>(env->allocate(static_cast<size_t>(supplied)));
  if (copy == nullptr) return;
  std::memset(copy, 0, static_cast<size_t>(supplied));
  int64_t got = 0;
  if (env->seek(fileHandle, dataAreaOffset)) got = env->read(fileHandle, copy, supplied);
  if (got < 0) got = 0;
  dataAreaCopy = copy;
  // Only records that were actually read are lent out; the rest stay in
  // the file state, which a save recognises as data it cannot supply.
  const size_t loaded = std::min(clnArray.size(), static_cast<size_t>(std::max(0, loadedSlotCount)));
  for (size_t i = 0; i < loaded; ++i) {
    CLNSTRUCT& item = clnArray[i];
    if (item.isValid == 0 || item.ownsData == legend_items::kRecordUnusable) continue;
    if (item.dataBuffer == nullptr) {
      if (item.headInfo.dataLength > 0 &&
          clnformat::recordInArea(item.headInfo.dataOffset, item.headInfo.dataLength, got)) {
        item.dataBuffer = copy + item.headInfo.dataOffset;
        item.ownsData = 0;
      }
    } else {
      item.ownsData = 1;
    }
  }
}

int16_t MapLegend::GetCLNGraphicInfo(int index, char* buffer) {
  if (buffer == nullptr || dataAreaOffset < 0) return 0;
  CLNSTRUCT* item = FindCLNItem(index);
  if (item == nullptr) return 0;
  const int32_t size = clnformat::graphicSize(item->headInfo.clnType);
  if (size == 0) return 1;  // an item of another type has no graphic block
  if (item->headInfo.dataLength < size) return 0;
  if (item->dataBuffer != nullptr) {
    std::memcpy(buffer, item->dataBuffer, static_cast<size_t>(size));
    return 1;
  }
  if (item->ownsData == legend_items::kRecordUnusable) return 0;
  // Still in the file: read the G bytes alone, into the stack, so that a
  // short read leaves the caller's buffer untouched.
  platform::Env* env = platform::currentEnv();
  int64_t at = 0;
  if (!locateRecord(env, fileHandle, dataAreaOffset, dataAreaLength, item->headInfo, &at)) {
    return 0;
  }
  char graphic[PNT_INFO_SIZE];
  if (!env->seek(fileHandle, at) || env->read(fileHandle, graphic, size) != size) return 0;
  std::memcpy(buffer, graphic, static_cast<size_t>(size));
  return 1;
}

int16_t MapLegend::SetCLNGraphicInfo(int index, char* buffer) {
  if (buffer == nullptr || dataAreaOffset < 0) return 0;
  if (index < 0 || static_cast<size_t>(index) >= orderArray.size()) return 0;
  const int32_t slot = orderArray[static_cast<size_t>(index)];
  if (slot < 0 || static_cast<size_t>(slot) >= clnArray.size()) return 0;
  CLNSTRUCT& item = clnArray[static_cast<size_t>(slot)];
  if (item.isValid == 0) return 0;
  const int32_t size = clnformat::graphicSize(item.headInfo.clnType);
  // A record shorter than its graphic block cannot take one.
  if (item.headInfo.dataLength < size) return 0;
  if (item.dataBuffer == nullptr && GetCLNBufferFromFile(index) == 0) return 0;
  if (size > 0) std::memcpy(item.dataBuffer, buffer, static_cast<size_t>(size));
  changeFlag = 1;
  return 1;
}
