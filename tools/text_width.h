// Columns UTF-8 text takes on a terminal, for the tool's tables.
#ifndef CLNTOOL_TEXT_WIDTH_H
#define CLNTOOL_TEXT_WIDTH_H

#include <cstddef>
#include <string>

namespace clntool {

// Columns a UTF-8 text takes on a terminal: East Asian wide and full-width
// characters count 2, combining marks and format characters 0, others 1.
size_t displayWidth(const std::string& utf8);
// Cuts a UTF-8 text to at most `width` columns, ending it with an
// ellipsis when it was cut.
std::string truncateToWidth(const std::string& utf8, size_t width);
// Pads (or cuts) to exactly `width` columns; `right` aligns to the right.
std::string fitToWidth(const std::string& utf8, size_t width, bool right = false);

}  // namespace clntool

#endif  // CLNTOOL_TEXT_WIDTH_H
