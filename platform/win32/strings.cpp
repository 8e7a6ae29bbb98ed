// The library's string table, loaded from the resources of the library's
// own module and handed out in the current code page.
#include <windows.h>

#include <new>
#include <string>

#include "resources/string_table.h"
#include "win32_env.h"

namespace platform {

std::string loadString(unsigned int id) {
  if (id < resources::kFirstStringId || id > resources::kLastStringId) return std::string();
  HINSTANCE module = static_cast<HINSTANCE>(win32::libraryModule());
  try {
    // The resource holds UTF-16; with a buffer size of 0, LoadStringW
    // hands out a pointer to the text itself, which is not terminated.
    const wchar_t* text = nullptr;
    int n = ::LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (n <= 0 || text == nullptr) return std::string();
    std::string out;
    // Every character of the table exists in the Chinese code pages; in
    // any other code page the unrepresentable ones come out substituted,
    // which is still the best text to show.
    win32::fromWide(text, static_cast<size_t>(n), &out);
    return out;
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

}  // namespace platform
