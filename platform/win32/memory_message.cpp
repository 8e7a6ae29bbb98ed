// Memory and message boxes of the Win32 backend, and the backend object.
//
// A box goes to the handler the host installed; without one it is the
// system's MessageBoxA, owned by no window. Where no desktop can show it
// (a service, a headless test run) MessageBoxA fails at once, and the box
// answers its default button, as a user pressing Enter would.
#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <new>

#include "win32_env.h"

namespace platform {
namespace win32 {

namespace {

using MessageBoxHandler = int (*)(void* context, const char* text, unsigned int style);
using MessageHandler = int (*)(void* context, unsigned int id, const char* text,
                               unsigned int style);

// One handler at a time: installing either kind replaces the other.
std::mutex g_handlerMutex;
MessageBoxHandler g_handler = nullptr;
MessageHandler g_idHandler = nullptr;
void* g_handlerContext = nullptr;

int systemMessageBox(const char* text, unsigned int style) {
  // A null title gives the system's default title; no icon is added.
  int answer = ::MessageBoxA(nullptr, text, nullptr, style);
  return answer > 0 ? answer : defaultButtonOf(style);
}

}  // namespace

int defaultButtonOf(unsigned int style) {
  // Buttons of each button set (the low four bits of the style), in the
  // order the default-button bits (0x000, 0x100, 0x200) choose them.
  static const int kButtons[][3] = {
      {IDOK, IDOK, IDOK},
      {IDOK, IDCANCEL, IDCANCEL},
      {IDABORT, IDRETRY, IDIGNORE},
      {IDYES, IDNO, IDCANCEL},
      {IDYES, IDNO, IDNO},
      {IDRETRY, IDCANCEL, IDCANCEL},
  };
  unsigned int set = style & MB_TYPEMASK;
  unsigned int which = (style & MB_DEFMASK) >> 8;
  if (set >= sizeof kButtons / sizeof kButtons[0]) return IDOK;
  if (which > 2) which = 0;
  return kButtons[set][which];
}

void* Win32Env::allocate(size_t size) {
  // The C runtime's heap, which attrkitFreeMemory releases to; a zero-sized
  // request still yields a distinct block.
  return std::malloc(size != 0 ? size : 1);
}

void Win32Env::release(void* block) { std::free(block); }

int Win32Env::showMessageBox(unsigned int id, const char* text, unsigned int style) {
  if (text == nullptr) text = "";
  MessageBoxHandler handler;
  MessageHandler idHandler;
  void* context;
  {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    handler = g_handler;
    idHandler = g_idHandler;
    context = g_handlerContext;
  }
  // The box blocks only the calling thread; no lock is held meanwhile.
  if (idHandler != nullptr) return idHandler(context, id, text, style);
  return handler != nullptr ? handler(context, text, style) : systemMessageBox(text, style);
}

}  // namespace win32

Env* Env::Default() {
  // Never destroyed: blocks and files may outlive static destruction. It
  // lives in static storage, so that its first use needs no memory.
  alignas(win32::Win32Env) static unsigned char storage[sizeof(win32::Win32Env)];
  static Env* const backend = new (storage) win32::Win32Env;
  return backend;
}

}  // namespace platform

extern "C" void platformSetMessageBoxHandler(int (*handler)(void* context, const char* text,
                                                            unsigned int style),
                                             void* context) {
  std::lock_guard<std::mutex> lock(platform::win32::g_handlerMutex);
  platform::win32::g_handler = handler;
  platform::win32::g_idHandler = nullptr;
  platform::win32::g_handlerContext = handler != nullptr ? context : nullptr;
}

extern "C" void platformSetMessageHandler(int (*handler)(void* context, unsigned int id,
                                                         const char* text, unsigned int style),
                                          void* context) {
  std::lock_guard<std::mutex> lock(platform::win32::g_handlerMutex);
  platform::win32::g_idHandler = handler;
  platform::win32::g_handler = nullptr;
  platform::win32::g_handlerContext = handler != nullptr ? context : nullptr;
}
