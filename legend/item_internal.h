// Helpers shared by the item sources (records, adding, order, sorting,
// accessors). Not part of the public interface.
#ifndef LEGENDKIT_LEGEND_ITEM_INTERNAL_H
#define LEGENDKIT_LEGEND_ITEM_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_order.h"
#include "legendkit/legend_types.h"

namespace legend_items {

// The `ownsData` of a slot whose record in the file cannot be used (it
// lies outside the data area or the file, or overlaps another item's
// record): its data is never brought in, and a save refuses it like a
// record it cannot supply. `dataBuffer` is null in this state.
constexpr int32_t kRecordUnusable = 2;

// Asks for the memory at `at` ahead of its use, where the compiler can:
// the slots lie far apart, and a walk over them would otherwise wait on
// memory at each one.
inline void prefetch(const void* at) {
#if defined(__GNUC__)
  __builtin_prefetch(at);
#else
  (void)at;
#endif
}

// Byte length of the graphic block of an item type; 0 for any type other
// than point, line and region.
inline int32_t graphicSize(int type) {
  switch (type) {
    case CLN_PNT: return PNT_INFO_SIZE;
    case CLN_LIN: return LIN_INFO_SIZE;
    case CLN_REG: return REG_INFO_SIZE;
    default: return 0;
  }
}

// Length of an item text: the bytes before its terminator, at most
// LEG_TEXT_SIZE - 1 even when the field holds no terminator.
inline size_t textLength(const char* text) {
  const void* end = std::memchr(text, 0, LEG_TEXT_SIZE - 1);
  return end ? static_cast<size_t>(static_cast<const char*>(end) - text) : LEG_TEXT_SIZE - 1;
}

// Copies an item text as a string into a 128-byte field: the text and its
// terminator, nothing behind it. A source that is not terminated within
// its field is cut at 127 bytes; the target is always terminated and never
// written beyond its 128 bytes.
inline void copyItemText(char* target, const char* source) {
  const size_t n = textLength(source);
  std::memmove(target, source, n);
  target[n] = '\0';
}

// The item code stored as four little-endian bytes.
inline int32_t readCode(const char* bytes) { return byteorder::getI32(bytes); }
inline void writeCode(char* bytes, int32_t code) { byteorder::putI32(bytes, code); }

// The description's texts, class code and code written into a header; the
// header's type, data offset, data length and reserved bytes stay.
inline void applyDescription(CLN_HEADINFO* head, const LEGENDITEM& item) {
  head->classCode = item.classCode;
  writeCode(head->clnCode, item.clnCode);
  copyItemText(head->secondaryText, item.secondaryText);
  copyItemText(head->primaryText, item.primaryText);
}

// 32-bit little-endian integers inside data records.
inline int32_t readInt32(const char* bytes) { return readCode(bytes); }
inline void writeInt32(char* bytes, int32_t value) { writeCode(bytes, value); }

}  // namespace legend_items

#endif  // LEGENDKIT_LEGEND_ITEM_INTERNAL_H
