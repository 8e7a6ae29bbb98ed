// The host's message-box handlers (platformSetMessageBoxHandler and
// platformSetMessageHandler) and the default button of a box's style.
#include "message_handlers.h"

#include <mutex>

#include "legendkit/platform_host.h"

namespace platform {

namespace {

using MessageBoxHandler = int (*)(void* context, const char* text, unsigned int style);
using MessageHandler = int (*)(void* context, unsigned int id, const char* text,
                               unsigned int style);

// One handler at a time: installing either kind replaces the other.
std::mutex g_handlerMutex;
MessageBoxHandler g_handler = nullptr;
MessageHandler g_idHandler = nullptr;
void* g_handlerContext = nullptr;

}  // namespace

bool showThroughHostHandler(unsigned int id, const char* text, unsigned int style, int* answer) {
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
  if (idHandler != nullptr) {
    *answer = idHandler(context, id, text, style);
    return true;
  }
  if (handler != nullptr) {
    *answer = handler(context, text, style);
    return true;
  }
  return false;
}

int defaultButtonOf(unsigned int style) {
  // Buttons of each button set (the low four bits of the style), in the
  // order the default-button bits (0x000, 0x100, 0x200) choose them. The
  // numbers are the answers of the desktop's message box: 1 OK, 2 Cancel,
  // 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No.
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

}  // namespace platform

extern "C" void platformSetMessageBoxHandler(int (*handler)(void* context, const char* text,
                                                            unsigned int style),
                                             void* context) {
  std::lock_guard<std::mutex> lock(platform::g_handlerMutex);
  platform::g_handler = handler;
  platform::g_idHandler = nullptr;
  platform::g_handlerContext = handler != nullptr ? context : nullptr;
}

extern "C" void platformSetMessageHandler(int (*handler)(void* context, unsigned int id,
                                                         const char* text, unsigned int style),
                                          void* context) {
  std::lock_guard<std::mutex> lock(platform::g_handlerMutex);
  platform::g_idHandler = handler;
  platform::g_handler = nullptr;
  platform::g_handlerContext = handler != nullptr ? context : nullptr;
}
