// What the Win32 backend says about a failed file call: the system's last
// error of this thread, in the library's terms.
#include <windows.h>

#include <cstdint>

#include "win32_env.h"

namespace platform {
namespace win32 {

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
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return LEG_REASON_LOCKED;
    default:
      return LEG_REASON_OTHER;
  }
}

}  // namespace win32
}  // namespace platform
