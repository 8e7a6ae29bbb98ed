// Memory and message boxes of the POSIX backend, and the backend object.
//
// There is no desktop message box here: a box goes to the handler the host
// installed, or, without one, its text is written to standard error and
// the box answers its default button.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "posix_env.h"
#include "platform/message_handlers.h"

namespace platform {
namespace posix {

namespace {

int defaultMessageBox(const char* text, unsigned int style) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
  return defaultButtonOf(style);
}

}  // namespace

void* PosixEnv::allocate(size_t size) {
  // A zero-sized request still yields a distinct block: callers take null
  // for a failed allocation.
  return std::malloc(size != 0 ? size : 1);
}

void PosixEnv::release(void* block) { std::free(block); }

int PosixEnv::showMessageBox(unsigned int id, const char* text, unsigned int style) {
  if (text == nullptr) text = "";
  int answer;
  if (showThroughHostHandler(id, text, style, &answer)) return answer;
  return defaultMessageBox(text, style);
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
