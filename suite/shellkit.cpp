// shellkit on a system without a desktop shell: the file dialog is
// answered by a host-installed handler and the system directory is a host
// setting.
#include "legendkit/shellkit.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "platform/env.h"

namespace {

using SelectFileHandler = int (*)(void* context, char* path, int mode, const char* filter);

constexpr size_t kPathBuffer = 260;
// The handler writes into a scratch buffer larger than the 260 bytes it is
// promised, so that one which ignores the limit is caught rather than
// writing past the caller's buffer.
constexpr size_t kScratch = 1024;

std::mutex g_mutex;
SelectFileHandler g_selectHandler = nullptr;
void* g_selectContext = nullptr;

SHELL_SYSTEM_INFO g_info;
bool g_directorySet = false;

// Stores a directory into the record, without trailing separators ("/"
// becomes "", so that "%s/NONAME.CLN" still names a file in the root).
// `length` is at most SHELLKIT_SYSTEM_DIRECTORY_MAX.
void storeDirectory(const char* dir, size_t length) {
  length = platform::withoutTrailingSeparators(dir, length);
  std::memset(g_info.systemDirectory, 0, sizeof g_info.systemDirectory);
  std::memcpy(g_info.systemDirectory, dir, length);
  g_directorySet = true;
}

// The default system directory, at first use: the platform's (the system
// directory on Windows, the working directory elsewhere), or "." (the
// working directory, named relatively) when that does not fit or cannot be
// had (no memory for it included).
void ensureDirectory() {
  if (g_directorySet) return;
  try {
    const std::string dir = platform::defaultSystemDirectory();
    if (!dir.empty() && dir.size() <= SHELLKIT_SYSTEM_DIRECTORY_MAX) {
      storeDirectory(dir.data(), dir.size());
      return;
    }
  } catch (const std::exception&) {
    // Falls back to "." below.
  }
  storeDirectory(".", 1);
}

}  // namespace

extern "C" int32_t LEGENDKIT_CALL selectFile(char* path, int32_t, int32_t, int32_t, int32_t mode,
                                             char* filter, int32_t) {
  if (path == nullptr) return 0;
  SelectFileHandler handler;
  void* context;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    handler = g_selectHandler;
    context = g_selectContext;
  }
  if (handler == nullptr) return 0;

  char scratch[kScratch];
  std::memset(scratch, 0, sizeof scratch);
  // The initial name, cut to what the 260-byte buffer can hold terminated.
  size_t initial = 0;
  while (initial < kPathBuffer - 1 && path[initial] != '\0') ++initial;
  std::memcpy(scratch, path, initial);

  static const char kNoFilter[2] = {'\0', '\0'};
  int chosen = handler(context, scratch, static_cast<int>(mode),
                       filter != nullptr ? filter : kNoFilter);
  if (chosen == 0) return 0;
  // A path that is not terminated within 260 bytes is refused: the dialog
  // is taken as cancelled and the caller's buffer stays as it was.
  size_t length = 0;
  while (length < kScratch && scratch[length] != '\0') ++length;
  if (length >= kPathBuffer) return 0;
  std::memcpy(path, scratch, length + 1);
  return 1;
}

extern "C" SHELL_SYSTEM_INFO* LEGENDKIT_CALL getSystemInfo(int32_t) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ensureDirectory();
  return &g_info;
}

extern "C" void shellkitSetSelectFileHandler(int (*handler)(void* context, char* path, int mode,
                                                            const char* filter),
                                             void* context) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_selectHandler = handler;
  g_selectContext = handler != nullptr ? context : nullptr;
}

extern "C" int shellkitSetSystemDirectory(const char* dir) {
  if (dir == nullptr) return 0;
  size_t length = std::strlen(dir);
  if (length > SHELLKIT_SYSTEM_DIRECTORY_MAX) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  storeDirectory(dir, length);
  return 1;
}
