// The Win32 backend's guards around a rewrite in place: room reserved
// before the first byte changes, advisory locks between legends, and what
// a failed file call says (the system's last error of this thread, in the
// library's terms).
#include <windows.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "../unload.h"
#include "win32_env.h"

namespace platform {
namespace win32 {

namespace {

// Windows locks are mandatory: a locked range refuses the reads and writes
// of every other handle. The legends' locks are advisory, so they lock one
// byte far beyond any legend file's end (the 32-bit offsets of the format
// end at 2 GiB), which no read or write ever reaches.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0;

// The lock each handle holds, to convert it: a range locked by a handle
// must be unlocked before that handle locks it otherwise. An entry that
// outlives its handle (closed while locked, the system released the lock)
// only makes the next conversion try an unlock that finds nothing.
struct LockTable {
  std::mutex mutex;
  std::map<FileHandle, FileLock> held;
};

LockTable& locks() {
  // Not destroyed at the end of the process, as the files it speaks of;
  // released when the module is unloaded.
  alignas(LockTable) static unsigned char storage[sizeof(LockTable)];
  static LockTable* const t = [] {
    LockTable* made = new (storage) LockTable;
    atModuleUnload([] { reinterpret_cast<LockTable*>(storage)->~LockTable(); });
    return made;
  }();
  return *t;
}

bool lockRange(HANDLE h, FileLock lock) {
  OVERLAPPED at = {};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  const DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (lock == FileLock::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return ::LockFileEx(h, flags, 0, 1, 0, &at) != 0;
}

void unlockRange(HANDLE h) {
  OVERLAPPED at = {};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  ::UnlockFileEx(h, 0, 1, 0, &at);
}

}  // namespace

bool Win32Env::reserveSpace(FileHandle file, int64_t length) {
  HANDLE h = static_cast<HANDLE>(systemHandleOf(file));
  if (h == INVALID_HANDLE_VALUE || length < 0) return false;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(h, &size)) return false;
  if (length <= size.QuadPart) return true;
  // The clusters first, then the end of the file moved out to them: a
  // full disk refuses either before anything of the content changes.
  FILE_ALLOCATION_INFO allocation;
  allocation.AllocationSize.QuadPart = length;
  if (!::SetFileInformationByHandle(h, FileAllocationInfo, &allocation, sizeof allocation)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return false;
  }
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = length;
  if (::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) return true;
  const DWORD error = ::GetLastError();
  end.EndOfFile.QuadPart = size.QuadPart;
  ::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end);
  ::SetLastError(error);
  return false;
}

bool Win32Env::lockFile(FileHandle file, FileLock lock, int waitMilliseconds) {
  HANDLE h = static_cast<HANDLE>(systemHandleOf(file));
  if (h == INVALID_HANDLE_VALUE) return false;
  LockTable& table = locks();
  std::lock_guard<std::mutex> guard(table.mutex);
  FileLock held = FileLock::kNone;
  auto found = table.held.find(file);
  if (found != table.held.end()) held = found->second;
  // Converting is releasing, then locking anew; should the new lock not be
  // had, the old one is taken back. (An entry left by a closed handle
  // whose number came back makes the release find nothing.)
  if (held != FileLock::kNone) unlockRange(h);
  DWORD error = ERROR_SUCCESS;
  bool ok = lock == FileLock::kNone;
  const ULONGLONG start = ::GetTickCount64();
  while (!ok) {
    if (lockRange(h, lock)) {
      ok = true;
      break;
    }
    error = ::GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_SHARING_VIOLATION &&
        error != ERROR_IO_PENDING) {
      // A file system without locks grants every lock.
      if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) ok = true;
      break;
    }
    error = ERROR_LOCK_VIOLATION;
    if (::GetTickCount64() - start >= static_cast<ULONGLONG>(waitMilliseconds)) break;
    ::Sleep(5);
  }
  if (!ok) {
    if (held != FileLock::kNone) lockRange(h, held);
    ::SetLastError(error);
    return false;
  }
  try {
    if (lock == FileLock::kNone) {
      table.held.erase(file);
    } else {
      table.held[file] = lock;
    }
  } catch (const std::bad_alloc&) {
    // Without its entry the lock is still held; a later conversion of this
    // handle then locks without unlocking first and is refused, which is
    // the safe side.
  }
  return true;
}

std::string temporaryFolder() {
  char buffer[MAX_PATH + 1];
  const DWORD n = ::GetTempPathA(sizeof buffer, buffer);
  if (n == 0 || n > MAX_PATH) return std::string();
  std::string path(buffer, n);
  path.resize(withoutTrailingSeparators(path.c_str(), path.size()));
  return path;
}

int32_t Win32Env::lastFailureReason() {
  switch (::GetLastError()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return LEG_REASON_DISK_FULL;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return LEG_REASON_NO_PERMISSION;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return LEG_REASON_NO_SUCH_FOLDER;
    case ERROR_WRITE_PROTECT:
      return LEG_REASON_READ_ONLY_MEDIA;
    case ERROR_DIRECTORY:
      return LEG_REASON_IS_A_DIRECTORY;
    case ERROR_BAD_FILE_TYPE:
      return LEG_REASON_NOT_A_REGULAR_FILE;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return LEG_REASON_LOCKED;
    default:
      return LEG_REASON_OTHER;
  }
}

}  // namespace win32

std::string temporaryFolder() { return win32::temporaryFolder(); }

}  // namespace platform
