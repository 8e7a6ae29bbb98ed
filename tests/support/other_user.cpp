// The test support's own use of the POSIX process and user services: a
// forked child that drops to another user. It is test support only; the
// library reaches the system through platform/ alone.
#include "other_user.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace testsupport {

bool runningAsRoot() { return ::geteuid() == 0; }

// ids is filled in only on success and reason only on failure. An ordinary user gets the process's
// own effective ids back, so no lookup is needed.
bool unprivilegedUser(UserIds* ids, std::string* reason) {
  if (!runningAsRoot()) {
    ids->uid = static_cast<uint32_t>(::geteuid());
    ids->gid = static_cast<uint32_t>(::getegid());
    return true;
  }
  const struct passwd* entry = ::getpwnam("nobody");
  // A "nobody" entry with uid 0 would keep root's rights and prove nothing, so it counts as
  // missing.
  if (entry == nullptr || entry->pw_uid == 0) {
    *reason = "running as root and there is no user \"nobody\" to drop to";
    return false;
  }
  ids->uid = static_cast<uint32_t>(entry->pw_uid);
  ids->gid = static_cast<uint32_t>(entry->pw_gid);
  return true;
}

bool runUnprivileged(const std::function<void()>& body, std::string* detail) {
  // HasFailure covers the whole current test, so a check that failed before the body also gives
  // false here. detail stays untouched on this path.
  if (!runningAsRoot()) {
    body();
    return !::testing::Test::HasFailure();
  }
  UserIds ids;
  if (!unprivilegedUser(&ids, detail)) return false;
  // Text still buffered at the fork would be copied into the child and printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) {
    *detail = "fork failed";
    return false;
  }
  if (child == 0) {
    // The order matters: clearing the groups and changing the gid need root's rights, which setuid
    // gives up. The last test confirms that the drop took effect.
    if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(ids.gid)) != 0 ||
        ::setuid(static_cast<uid_t>(ids.uid)) != 0 || ::geteuid() == 0) {
      std::fprintf(stderr, "cannot drop to uid %u\n", ids.uid);
      std::fflush(stderr);
      ::_exit(3);
    }
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  // The child ends with 0 for a body without failures, 1 for a failed check and 3 for a failed
  // drop; an end by a signal reaches the last branch.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
    *detail = "the child could not drop to the unprivileged user";
  } else if (WIFEXITED(status)) {
    *detail = "a check failed as uid " + std::to_string(ids.uid) + " (see the child's output)";
  } else {
    *detail = "the child ended abnormally";
  }
  return false;
}

bool changeOwner(const std::string& path, const UserIds& ids) {
  // lchown changes a symbolic link itself, not the file it points to.
  return ::lchown(path.c_str(), static_cast<uid_t>(ids.uid), static_cast<gid_t>(ids.gid)) == 0;
}

bool changeMode(const std::string& path, unsigned mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool ownerOf(const std::string& path, UserIds* ids, unsigned* mode, bool followLinks) {
  struct stat st;
  if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
  if (ids != nullptr) {
    ids->uid = static_cast<uint32_t>(st.st_uid);
    ids->gid = static_cast<uint32_t>(st.st_gid);
  }
  // The mask removes the file type and keeps the permission, setuid, setgid and sticky bits:
  // 0100644 becomes 0644.
  if (mode != nullptr) *mode = static_cast<unsigned>(st.st_mode & 07777);
  return true;
}

}  // namespace testsupport
