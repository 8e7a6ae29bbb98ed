// The read-ahead window of the item data store. Not part of the public
// interface.
//
// Records asked for one after another (attributes read item by item) come
// from one large positioned read instead of one read each. The window
// holds bytes of the legend's open file as they were when read; it is
// dropped whenever the file may change or go: at a save, a reset and the
// legend's end.
#ifndef LEGENDKIT_LEGEND_READ_WINDOW_H
#define LEGENDKIT_LEGEND_READ_WINDOW_H

#include <cstdint>

#include "../platform/env.h"

class MapLegend;
struct CLNSTRUCT;

struct LegendReadWindow {
  platform::FileHandle file = platform::kNoFile;
  char* bytes = nullptr;  // kReadWindowSize bytes from the Env, or null
  int64_t start = 0;      // file offset of bytes[0]
  int64_t length = 0;     // bytes read there
  int64_t lastEnd = -1;   // end of the last record asked for
};

namespace legend_store {

constexpr int64_t kReadWindowSize = 256 * 1024;

// Releases the window and its bytes; the pointer becomes null.
inline void dropReadWindow(LegendReadWindow*& window) {
  if (window == nullptr) return;
  if (window->bytes != nullptr) platform::currentEnv()->release(window->bytes);
  delete window;
  window = nullptr;
}

// The record of `item` (one of the legend's live slots), while it is
// still only in the file, as the read-ahead window holds it: for reading
// at once, before anything else reads from the file or changes the
// legend; the slot stays in the file state. Null when the window does not hold it and it does not follow
// the last record asked for (or is too large for the window, or the window
// cannot be had, or the file does not hold it): the record is then to be
// brought in as usual.
const char* recordInWindow(MapLegend& legend, const CLNSTRUCT& item);

}  // namespace legend_store

#endif  // LEGENDKIT_LEGEND_READ_WINDOW_H
