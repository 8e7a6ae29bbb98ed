// The platform-independent part of the platform layer: the current Env,
// the library resource context and string formatting.
#include "env.h"

#include <atomic>
#include <new>

#include "unload.h"

namespace platform {

Env::~Env() = default;

int64_t Env::copyRange(FileHandle from, int64_t offset, FileHandle to, int64_t n, char* scratch,
                       int64_t room) {
  if (offset < 0 || n < 0 || (n > 0 && (scratch == nullptr || room <= 0))) return -1;
  int64_t done = 0;
  while (done < n) {
    const int64_t want = n - done < room ? n - done : room;
    const int64_t got = readAt(from, offset + done, scratch, want);
    if (got < 0) return -1;
    if (got == 0) break;  // the end of `from`
    if (write(to, scratch, got) != got) return -1;
    done += got;
  }
  return done;
}

namespace {

// Null stands for Env::Default(), so that the backend is created only when
// something asks for it.
std::atomic<Env*> g_currentEnv{nullptr};

// Entries of the resource context nest per thread: a host thread that
// enters the library sees only its own entries.
thread_local int t_resourceDepth = 0;

}  // namespace

int32_t failureReason(Env* env) {
  const int32_t reason = env->lastFailureReason();
  return reason == LEG_REASON_NONE ? LEG_REASON_OTHER : reason;
}

Env* currentEnv() {
  Env* env = g_currentEnv.load(std::memory_order_acquire);
  return env != nullptr ? env : Env::Default();
}

Env* setCurrentEnv(Env* env) {
  Env* previous = g_currentEnv.exchange(env, std::memory_order_acq_rel);
  return previous != nullptr ? previous : Env::Default();
}

void enterResourceContext() { ++t_resourceDepth; }

void leaveResourceContext() {
  // An unmatched leave must not make the depth negative: that would hide
  // a later unbalanced enter from resourceContextDepth().
  if (t_resourceDepth > 0) --t_resourceDepth;
}

int resourceContextDepth() { return t_resourceDepth; }

std::string formatString(const std::string& pattern, const char* argument) {
  // The pattern is never handed to printf: only "%%" and the first "%s"
  // are interpreted, every other byte (a second "%s", "%d", a lone "%")
  // is copied as it stands. No trail byte of the multibyte code pages in
  // use is '%', so scanning bytes is safe.
  std::string out;
  out.reserve(pattern.size() + (argument != nullptr ? 32 : 0));
  bool argumentUsed = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size()) {
      char next = pattern[i + 1];
      if (next == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
      if (next == 's' && !argumentUsed) {
        if (argument != nullptr) out.append(argument);
        argumentUsed = true;
        ++i;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

CodePage::~CodePage() = default;

namespace {

class CurrentCodePage final : public CodePage {
 public:
  std::string name() const override { return currentCodePage(); }
  bool decode(const char* text, size_t length, std::string* out) const override {
    return decodeToUtf8(text, length, out);
  }
  bool encode(const std::string& utf8, std::string* out) const override {
    return encodeFromUtf8(utf8, out);
  }
};

}  // namespace

const CodePage& CodePage::current() {
  // Not destroyed at the end of the process: texts may be converted during
  // static destruction. Released when the module is unloaded.
  alignas(CurrentCodePage) static unsigned char storage[sizeof(CurrentCodePage)];
  static const CodePage* const instance = [] {
    const CodePage* made = new (storage) CurrentCodePage;
    atModuleUnload([] { reinterpret_cast<CurrentCodePage*>(storage)->~CurrentCodePage(); });
    return made;
  }();
  return *instance;
}

}  // namespace platform
