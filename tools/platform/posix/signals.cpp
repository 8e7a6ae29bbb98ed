// POSIX backend of platform/signals.h.
#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {

constexpr int kSlots = 8;
constexpr size_t kPathMax = 4096;

// A slot is filled while `used` is 0 and published by setting it; the
// handler reads only published slots.
struct Slot {
  // A volatile sig_atomic_t can be read whole by a handler that interrupts the code writing it.
  volatile sig_atomic_t used;
  char path[kPathMax];
};
Slot g_slots[kSlots];
volatile sig_atomic_t g_installed = 0;

// This one list decides which signals get the handler, which are blocked while it runs and which
// DeferTermination holds back, so a signal added here is covered in all three places.
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};

// The handler blocks its own signal while it runs, so the raise at its end stays pending and takes
// effect, with the default action restored, once the handler returns.
void onSignal(int sig) {
  for (Slot& slot : g_slots) {
    if (slot.used != 0) ::unlink(slot.path);
  }
  // End as the signal asks, with its default action.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  ::raise(sig);
}

// Runs its body once; later registrations find the flag set and leave the signal actions alone.
void install() {
  if (g_installed != 0) return;
  g_installed = 1;
  for (int sig : kSignals) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    // A signal the program was started to ignore stays ignored.
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // With the whole list masked, a second termination signal cannot interrupt the removal of
    // files halfway.
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(sig, &action, nullptr);
  }
}

}  // namespace

// The path is copied with its terminator, so it may have at most 4095 bytes and the caller's
// string need not outlive the call. A relative path is resolved when the handler runs, so the
// current directory must stay the same until then.
bool removeOnTermination(const char* path) {
  if (path == nullptr) return false;
  const size_t length = std::strlen(path);
  if (length >= kPathMax) return false;
  install();
  for (Slot& slot : g_slots) {
    if (slot.used != 0) continue;
    std::memcpy(slot.path, path, length + 1);
    slot.used = 1;
    return true;
  }
  return false;
}

// The loop does not stop at the first match, so a path registered twice is released from both
// slots. A path that is not registered changes nothing.
void keepOnTermination(const char* path) {
  if (path == nullptr) return;
  for (Slot& slot : g_slots) {
    if (slot.used != 0 && std::strcmp(slot.path, path) == 0) slot.used = 0;
  }
}

static_assert(sizeof(sigset_t) <= 256, "the saved signal mask must fit DeferTermination");

// Objects may be nested: the inner one saves a mask that already blocks these signals and puts
// that back, so they stay held until the outermost one ends.
DeferTermination::DeferTermination() : saved_(), active_(false) {
  sigset_t block;
  sigemptyset(&block);
  for (int sig : kSignals) sigaddset(&block, sig);
  sigset_t old;
  if (::sigprocmask(SIG_BLOCK, &block, &old) == 0) {
    std::memcpy(saved_, &old, sizeof old);
    active_ = true;
  }
}

DeferTermination::~DeferTermination() {
  // If the mask could not be changed there is nothing to restore. Otherwise the whole old mask
  // returns, so a signal that was blocked before stays blocked.
  if (!active_) return;
  sigset_t old;
  std::memcpy(&old, saved_, sizeof old);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace platform
