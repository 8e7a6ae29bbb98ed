// Memory and message boxes of the Win32 backend, and the backend object.
//
// A box goes to the handler the host installed; without one it is the
// system's MessageBoxA, owned by no window. Where no desktop can show it
// (a service, a headless test run) MessageBoxA fails at once, and the box
// answers its default button, as a user pressing Enter would.
#include <windows.h>

#include <cstdlib>
#include <new>

#include "win32_env.h"
#include "platform/message_handlers.h"

namespace platform {
namespace win32 {

namespace {

int systemMessageBox(const char* text, unsigned int style) {
  // A null title gives the system's default title; no icon is added.
  int answer = ::MessageBoxA(nullptr, text, nullptr, style);
  return answer > 0 ? answer : defaultButtonOf(style);
}

}  // namespace

void* Win32Env::allocate(size_t size) {
  // The C runtime's heap, which attrkitFreeMemory releases to; a zero-sized
  // request still yields a distinct block.
  return std::malloc(size != 0 ? size : 1);
}

void Win32Env::release(void* block) { std::free(block); }

int Win32Env::showMessageBox(unsigned int id, const char* text, unsigned int style) {
  if (text == nullptr) text = "";
  int answer;
  if (showThroughHostHandler(id, text, style, &answer)) return answer;
  return systemMessageBox(text, style);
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
