#include "text_width.h"

#include "platform/columns.h"
#include "text_util.h"

namespace clntool {

size_t displayWidth(const std::string& utf8) {
  size_t i = 0;
  size_t width = 0;
  while (i < utf8.size()) {
    int32_t c = legendmodel::nextUtf8Character(utf8, &i);
    width += static_cast<size_t>(platform::characterColumns(c));
  }
  return width;
}

std::string truncateToWidth(const std::string& utf8, size_t width) {
  if (displayWidth(utf8) <= width) return utf8;
  if (width == 0) return std::string();
  // Room for the ellipsis (one column); combining marks that follow the
  // last kept character stay with it.
  const size_t budget = width - 1;
  size_t i = 0;
  size_t used = 0;
  std::string out;
  while (i < utf8.size()) {
    size_t start = i;
    int32_t c = legendmodel::nextUtf8Character(utf8, &i);
    size_t w = static_cast<size_t>(platform::characterColumns(c));
    if (used + w > budget) break;
    used += w;
    out.append(utf8, start, i - start);
  }
  out += "\xE2\x80\xA6";  // U+2026
  return out;
}

std::string fitToWidth(const std::string& utf8, size_t width, bool right) {
  std::string text = truncateToWidth(utf8, width);
  size_t w = displayWidth(text);
  std::string pad(w < width ? width - w : 0, ' ');
  return right ? pad + text : text + pad;
}

}  // namespace clntool
