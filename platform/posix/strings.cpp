// The library's string table, handed out in the current code page.
#include "posix_env.h"
#include "resources/string_table.h"

namespace platform {

std::string loadString(unsigned int id) {
  const char* utf8 = resources::stringTableEntry(id);
  if (utf8 == nullptr) return std::string();
  if (posix::codePageIsUtf8()) return std::string(utf8);
  std::string converted;
  // Every character of the table exists in the Chinese code pages; in any
  // other code page the unrepresentable ones come out substituted, which
  // is still the best text to show.
  encodeFromUtf8(utf8, &converted);
  return converted;
}

}  // namespace platform
