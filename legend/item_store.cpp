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
#include <new>

#include "../platform/env.h"
#include "cln_format.h"
#include "item_internal.h"
#include "legendkit/legend.h"
#include "legend_internals.h"
#include "legend_state.h"
#include "read_window.h"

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

// Records up to this size are read without asking the file's size first:
// a record that the file does not wholly hold comes back short, and the
// block is given back. A larger claim is checked against the file before
// it sizes a block, so that a damaged header cannot make the legend take
// memory that no file content backs.
constexpr int32_t kUncheckedRecord = 1 << 20;

// Where the `length` bytes at `at` of the file are in the read-ahead
// window: already there, or brought there when the record follows the
// last one asked for (at or a little beyond its end), by filling the
// window from the record on, up to the end of the data area, in one
// positioned read. Null when the record is neither (it is then read
// alone), when the window cannot be had, or when the file does not hold
// the record (*shortFile true).
const char* inWindow(platform::Env* env, LegendReadWindow*& window, platform::FileHandle file,
                     int64_t areaEnd, int64_t at, int32_t length, bool* shortFile) {
  using legend_store::kReadWindowSize;
  *shortFile = false;
  if (window != nullptr && window->file != file) legend_store::dropReadWindow(window);
  if (window == nullptr) {
    window = new (std::nothrow) LegendReadWindow;
    if (window == nullptr) return nullptr;
    window->file = file;
  }
  LegendReadWindow& w = *window;
  const bool following = w.lastEnd >= 0 && at >= w.lastEnd && at - w.lastEnd < kReadWindowSize;
  w.lastEnd = at + length;
  if (w.bytes != nullptr && at >= w.start && at + length <= w.start + w.length) {
    return w.bytes + (at - w.start);
  }
  if (!following || length > kReadWindowSize / 4 || areaEnd - at <= length) return nullptr;
  if (w.bytes == nullptr) {
    w.bytes = static_cast<char*>(env->allocate(static_cast<size_t>(kReadWindowSize)));
    if (w.bytes == nullptr) return nullptr;
  }
  const int64_t want = std::min<int64_t>(kReadWindowSize, areaEnd - at);
  const int64_t got = env->readAt(file, at, w.bytes, want);
  w.start = at;
  w.length = got > 0 ? got : 0;
  if (w.length < length) {
    *shortFile = true;
    return nullptr;
  }
  return w.bytes;
}

// Reads the `length` bytes at `at` of the file into `out`: from the
// read-ahead window (see inWindow), or else alone, in one positioned read.
// False when the file does not hold the record.
bool readRecord(platform::Env* env, LegendReadWindow*& window, platform::FileHandle file,
                int64_t areaEnd, int64_t at, int32_t length, char* out) {
  bool shortFile = false;
  const char* bytes = inWindow(env, window, file, areaEnd, at, length, &shortFile);
  if (bytes != nullptr) {
    std::memcpy(out, bytes, static_cast<size_t>(length));
    return true;
  }
  return !shortFile && env->readAt(file, at, out, length) == length;
}

}  // namespace

const char* legend_store::recordInWindow(MapLegend& legend, const CLNSTRUCT& item) {
  using In = LegendInternals;
  const platform::FileHandle file = In::fileHandle(legend);
  const int32_t areaOffset = In::dataAreaOffset(legend);
  const int32_t areaLength = In::dataAreaLength(legend);
  if (file == platform::kNoFile || areaOffset < clnformat::kItemTableOffset) return nullptr;
  if (item.dataBuffer != nullptr || item.ownsData != 0) return nullptr;
  const CLN_HEADINFO& head = item.headInfo;
  if (head.dataOffset < 0 || head.dataLength <= 0 ||
      !clnformat::recordInArea(head.dataOffset, head.dataLength, areaLength))
    return nullptr;
  const int64_t at = static_cast<int64_t>(areaOffset) + head.dataOffset;
  const int64_t areaEnd = static_cast<int64_t>(areaOffset) + areaLength;
  bool shortFile = false;
  return inWindow(platform::currentEnv(), legend_state::of(&legend).readWindow, file, areaEnd, at,
                  head.dataLength, &shortFile);
}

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
  const int32_t length = item.headInfo.dataLength;
  int64_t at = 0;
  if (length > kUncheckedRecord) {
    if (!locateRecord(env, fileHandle, dataAreaOffset, dataAreaLength, item.headInfo, &at))
      return 0;
  } else {
    if (dataAreaOffset < clnformat::kItemTableOffset ||
        !clnformat::recordInArea(item.headInfo.dataOffset, length, dataAreaLength))
      return 0;
    at = static_cast<int64_t>(dataAreaOffset) + item.headInfo.dataOffset;
  }
  char* block = static_cast<char*>(env->allocate(static_cast<size_t>(length)));
  if (block == nullptr) return 0;
  const int64_t areaEnd = static_cast<int64_t>(dataAreaOffset) + dataAreaLength;
  if (!readRecord(env, legend_state::of(this).readWindow, fileHandle, areaEnd, at, length, block)) {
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
