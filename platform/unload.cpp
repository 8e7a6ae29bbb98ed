// The releases run when the library's module is unloaded (unload.h).
#include "unload.h"

#include <atomic>
#include <cstddef>

namespace platform {

namespace {

// One entry per object that lives until the end of the process; a fixed
// table, so that registering needs no memory and never fails for want of
// it.
constexpr std::size_t kMaxReleases = 16;
std::atomic<void (*)()> g_releases[kMaxReleases];
std::atomic<std::size_t> g_count{0};

}  // namespace

bool atModuleUnload(void (*release)()) {
  if (release == nullptr) return false;
  const std::size_t at = g_count.fetch_add(1, std::memory_order_acq_rel);
  if (at >= kMaxReleases) {
    g_count.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  g_releases[at].store(release, std::memory_order_release);
  return true;
}

void runModuleUnloadReleases() {
  std::size_t n = g_count.exchange(0, std::memory_order_acq_rel);
  if (n > kMaxReleases) n = kMaxReleases;
  while (n > 0) {
    --n;
    void (*release)() = g_releases[n].exchange(nullptr, std::memory_order_acq_rel);
    if (release != nullptr) release();
  }
}

}  // namespace platform
