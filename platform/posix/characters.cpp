// Characters of UTF-8 text in the POSIX backend, from ICU: decoding, and
// the control characters.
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

bool isControlCharacter(int32_t c) { return c >= 0 && u_charType(c) == U_CONTROL_CHAR; }

}  // namespace platform
