// Win32 backend of platform/signals.h: a console control handler (Ctrl+C,
// Ctrl+Break, the console window closed, logoff, shutdown) removes the
// registered files before the process ends as the event asks. The
// handler runs on a thread of its own, so holding termination back is a
// count it waits on.
#include <windows.h>

#include <atomic>
#include <cstring>

#include "platform/signals.h"

namespace platform {

namespace {

constexpr int kSlots = 8;
constexpr size_t kPathMax = MAX_PATH;

// A slot is filled while `used` is 0 and published by setting it; the
// handler reads only published slots.
struct Slot {
  std::atomic<int> used{0};
  char path[kPathMax];
};
Slot g_slots[kSlots];
std::atomic<int> g_installed{0};
std::atomic<int> g_deferring{0};

BOOL WINAPI onControl(DWORD) {
  // Files are created and registered inside a DeferTermination: wait for
  // it to end (the system allows a close event a few seconds).
  for (int waited = 0; g_deferring.load() > 0 && waited < 400; ++waited) ::Sleep(10);
  for (Slot& slot : g_slots) {
    if (slot.used.load() != 0) ::DeleteFileA(slot.path);
  }
  return FALSE;  // the default action ends the process
}

void install() {
  int expected = 0;
  if (g_installed.compare_exchange_strong(expected, 1)) ::SetConsoleCtrlHandler(onControl, TRUE);
}

}  // namespace

bool removeOnTermination(const char* path) {
  if (path == nullptr) return false;
  const size_t length = std::strlen(path);
  if (length >= kPathMax) return false;
  install();
  for (Slot& slot : g_slots) {
    if (slot.used.load() != 0) continue;
    std::memcpy(slot.path, path, length + 1);
    slot.used.store(1);
    return true;
  }
  return false;
}

void keepOnTermination(const char* path) {
  if (path == nullptr) return;
  for (Slot& slot : g_slots) {
    if (slot.used.load() != 0 && std::strcmp(slot.path, path) == 0) slot.used.store(0);
  }
}

DeferTermination::DeferTermination() : saved_(), active_(true) { g_deferring.fetch_add(1); }

DeferTermination::~DeferTermination() {
  if (active_) g_deferring.fetch_sub(1);
}

}  // namespace platform
