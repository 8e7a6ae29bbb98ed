// The module of the library: the DLL when the library is one, or the
// program it is linked into. String resources are loaded from it, so that
// they are the library's own whatever host calls it.
#include <windows.h>

#include "win32_env.h"

namespace platform {
namespace win32 {

void* libraryModule() {
  // The module that holds this very function; found once, and never
  // unloaded while its code runs.
  static HMODULE const module = [] {
    HMODULE found = nullptr;
    if (!::GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&libraryModule), &found))
      found = ::GetModuleHandleA(nullptr);
    return found;
  }();
  return module;
}

}  // namespace win32
}  // namespace platform
