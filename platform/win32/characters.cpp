// Character properties of the Win32 backend, for laying out UTF-8 text on
// a terminal: decoding by the rules of UTF-8, classes from GetStringTypeW.
#include <windows.h>

#include "win32_env.h"

namespace platform {

int32_t nextUtf8Character(const char* text, size_t length, size_t* offset) {
  if (text == nullptr || offset == nullptr || *offset >= length) return -1;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = *offset;
  const unsigned char lead = s[i];
  *offset = i + 1;
  if (lead < 0x80) return lead;
  int count;
  int32_t c;
  int32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 1, c = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 2, c = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 3, c = lead & 0x07, minimum = 0x10000;
  } else {
    return -1;
  }
  // A broken sequence is stepped over up to its first byte that does not
  // continue it, as the decoders of the other platforms do.
  for (int k = 1; k <= count; ++k) {
    if (i + k >= length || (s[i + k] & 0xC0) != 0x80) {
      *offset = i + k;
      return -1;
    }
    c = (c << 6) | (s[i + k] & 0x3F);
    // Overlong forms, surrogates and values past U+10FFFF end the sequence
    // at the byte that shows them.
    if (k == 1 && ((lead == 0xE0 && c < 0x20) || (lead == 0xED && c >= 0x360) ||
                   (lead == 0xF0 && c < 0x10) || (lead == 0xF4 && c >= 0x110))) {
      *offset = i + 1;
      return -1;
    }
  }
  *offset = i + count + 1;
  return c >= minimum ? c : -1;
}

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

bool isControlCharacter(int32_t c) {
  return (c >= 0 && c < 0x20) || (c >= 0x7F && c < 0xA0);
}

}  // namespace platform
