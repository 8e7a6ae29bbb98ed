// The module of the library: the DLL when the library is one, or the
// program it is linked into. String resources are loaded from it, so that
// they are the library's own whatever host calls it. The DLL's entry point
// gives back what the library keeps for its whole life when FreeLibrary
// unloads it, so that a host that loads and unloads it again and again
// does not lose memory each time.
#include <windows.h>

#include "../unload.h"
#include "win32_env.h"

#if defined(LEGENDKIT_STATIC_RUNTIME) && defined(__GLIBCXX__)
namespace __gnu_cxx {
// libstdc++'s release of its emergency pool for exceptions thrown when
// memory has run out (some 20 KB on 32-bit x86, 70 KB on x86-64), which it
// takes from the heap when the runtime starts and otherwise never gives
// back. With the runtime linked into the DLL, every load makes a pool of
// its own.
void __freeres() noexcept;
}  // namespace __gnu_cxx
#endif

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

// Called by the C runtime's entry point of the DLL, after its own start-up
// on DLL_PROCESS_ATTACH and before its exit handlers on
// DLL_PROCESS_DETACH; never called in a program that links the library.
// `reserved` is null on DLL_PROCESS_DETACH when FreeLibrary unloads the
// DLL and the process goes on; it is not null when the process is ending,
// and then nothing is released: the system takes the memory back, and the
// process's other threads were stopped wherever they were, maybe holding
// a lock of what would be released.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    platform::runModuleUnloadReleases();
#if defined(LEGENDKIT_STATIC_RUNTIME) && defined(__GLIBCXX__)
    __gnu_cxx::__freeres();
#endif
  }
  return TRUE;
}
