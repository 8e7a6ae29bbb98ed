// Columns a character takes on a Windows console, from the character
// classes of GetStringTypeW.
#include <windows.h>

#include "platform/columns.h"

namespace platform {

namespace {

// Character type words of one code point (a surrogate pair for those
// beyond the basic plane, whose first unit carries the class).
bool typesOf(int32_t c, DWORD kind, WORD* types) {
  WCHAR units[2];
  int n = 1;
  if (c >= 0x10000) {
    units[0] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
    units[1] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
    n = 2;
  } else {
    units[0] = static_cast<WCHAR>(c);
  }
  WORD both[2] = {0, 0};
  if (!::GetStringTypeW(kind, units, n, both)) return false;
  *types = both[0];
  return true;
}

}  // namespace

int characterColumns(int32_t c) {
  if (c < 0 || c > 0x10FFFF) return 1;
  if (c >= 0x1160 && c <= 0x11FF) return 0;  // Hangul medial vowels and final consonants
  if (c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF) return 0;
  // Hangul syllables and the ideographs of the supplementary planes are
  // wide; the system's classes cover the rest.
  if ((c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x115F) ||
      (c >= 0x20000 && c <= 0x3FFFD))
    return 2;
  WORD type3 = 0;
  if (!typesOf(c, CT_CTYPE3, &type3)) return 1;
  if ((type3 & C3_NONSPACING) != 0 && (type3 & C3_ALPHA) == 0) return 0;
  if ((type3 & C3_HALFWIDTH) != 0) return 1;
  if ((type3 & (C3_FULLWIDTH | C3_IDEOGRAPH | C3_HIRAGANA | C3_KATAKANA)) != 0) return 2;
  return 1;
}

}  // namespace platform
