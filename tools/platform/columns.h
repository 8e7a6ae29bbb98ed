// Columns a character takes on a terminal, for laying out UTF-8 text in a
// table or cutting it to a width.
#ifndef LEGENDKIT_PLATFORM_COLUMNS_H
#define LEGENDKIT_PLATFORM_COLUMNS_H

#include <cstdint>

namespace platform {

// 2 for East Asian wide and full-width characters, 0 for combining marks
// and format characters, 1 for the others.
int characterColumns(int32_t codePoint);

}  // namespace platform

#endif  // LEGENDKIT_PLATFORM_COLUMNS_H
