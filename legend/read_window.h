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

}  // namespace legend_store

#endif  // LEGENDKIT_LEGEND_READ_WINDOW_H
