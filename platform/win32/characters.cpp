// Characters of UTF-8 text in the Win32 backend: decoding by the rules of
// UTF-8, and the control characters.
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

bool isControlCharacter(int32_t c) {
  return (c >= 0 && c < 0x20) || (c >= 0x7F && c < 0xA0);
}

}  // namespace platform
