// Character properties of the POSIX backend, from ICU, for laying out
// UTF-8 text on a terminal.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <climits>

#include "posix_env.h"

namespace platform {

int32_t nextUtf8Character(const char* text, size_t length, size_t* offset) {
  if (text == nullptr || offset == nullptr || *offset >= length) return -1;
  // ICU steps with 32-bit offsets; a longer text is stepped in windows.
  const size_t start = *offset;
  const size_t window = length - start < static_cast<size_t>(INT32_MAX) ? length - start
                                                                         : static_cast<size_t>(INT32_MAX);
  const auto* s = reinterpret_cast<const uint8_t*>(text + start);
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(s, i, static_cast<int32_t>(window), c);
  *offset = start + static_cast<size_t>(i > 0 ? i : 1);
  return c < 0 ? -1 : c;
}

int characterColumns(int32_t c) {
  if (c < 0) return 1;
  int8_t type = u_charType(c);
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR) return 0;
  if (c >= 0x1160 && c <= 0x11FF) return 0;  // Hangul medial vowels and final consonants
  int eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
  return 1;
}

bool isControlCharacter(int32_t c) { return c >= 0 && u_charType(c) == U_CONTROL_CHAR; }

}  // namespace platform
