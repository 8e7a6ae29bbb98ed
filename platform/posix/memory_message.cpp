// Memory and message boxes of the POSIX backend, and the backend object.
//
// There is no desktop message box here: a box goes to the handler the host
// installed, or, without one, its text is written to standard error and
// the box answers its default button.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "posix_env.h"

namespace platform {
namespace posix {

namespace {

using MessageBoxHandler = int (*)(void* context, const char* text, unsigned int style);
using MessageHandler = int (*)(void* context, unsigned int id, const char* text,
                               unsigned int style);

// One handler at a time: installing either kind replaces the other.
std::mutex g_handlerMutex;
MessageBoxHandler g_handler = nullptr;
MessageHandler g_idHandler = nullptr;
void* g_handlerContext = nullptr;

int defaultMessageBox(const char* text, unsigned int style) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
  return defaultButtonOf(style);
}

}  // namespace

int defaultButtonOf(unsigned int style) {
  // Buttons of each button set (the low four bits of the style), in the
  // order the default-button bits (0x000, 0x100, 0x200) choose them.
  static const int kButtons[][3] = {
      {1, 1, 1},  // OK
      {1, 2, 2},  // OK, Cancel
      {3, 4, 5},  // Abort, Retry, Ignore
      {6, 7, 2},  // Yes, No, Cancel
      {6, 7, 7},  // Yes, No
      {4, 2, 2},  // Retry, Cancel
  };
  unsigned int set = style & 0xFu;
  unsigned int which = (style >> 8) & 0xFu;
  if (set >= sizeof kButtons / sizeof kButtons[0]) return PLATFORM_ID_OK;
  if (which > 2) which = 0;
  return kButtons[set][which];
}

void* PosixEnv::allocate(size_t size) {
  // A zero-sized request still yields a distinct block: callers take null
  // for a failed allocation.
  return std::malloc(size != 0 ? size : 1);
}

void PosixEnv::release(void* block) { std::free(block); }

int PosixEnv::showMessageBox(unsigned int id, const char* text, unsigned int style) {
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
  return handler != nullptr ? handler(context, text, style) : defaultMessageBox(text, style);
}

}  // namespace posix

Env* Env::Default() {
  // Never destroyed: blocks and files may outlive static destruction. It
  // lives in static storage, so that its first use needs no memory.
  alignas(posix::PosixEnv) static unsigned char storage[sizeof(posix::PosixEnv)];
  static Env* const backend = new (storage) posix::PosixEnv;
  return backend;
}

}  // namespace platform

extern "C" void platformSetMessageBoxHandler(int (*handler)(void* context, const char* text,
                                                            unsigned int style),
                                             void* context) {
  std::lock_guard<std::mutex> lock(platform::posix::g_handlerMutex);
  platform::posix::g_handler = handler;
  platform::posix::g_idHandler = nullptr;
  platform::posix::g_handlerContext = handler != nullptr ? context : nullptr;
}

extern "C" void platformSetMessageHandler(int (*handler)(void* context, unsigned int id,
                                                         const char* text, unsigned int style),
                                          void* context) {
  std::lock_guard<std::mutex> lock(platform::posix::g_handlerMutex);
  platform::posix::g_idHandler = handler;
  platform::posix::g_handler = nullptr;
  platform::posix::g_handlerContext = handler != nullptr ? context : nullptr;
}
