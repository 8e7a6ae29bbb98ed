// Running part of a test as an unprivileged user, for the permission,
// owner and link cases that root would pass whatever the library does.
//
// The tests usually run as root (here and in CI). runUnprivileged forks,
// drops the child to the "nobody" user and group (no supplementary
// groups) and runs the body there; a test that runs as an ordinary user
// already runs the body in its own process. GoogleTest checks inside the
// body work as usual: the child reports its failures on standard output
// and its exit status carries them back to the parent.
#ifndef LEGENDKIT_TESTS_SUPPORT_OTHER_USER_H
#define LEGENDKIT_TESTS_SUPPORT_OTHER_USER_H

#include <cstdint>
#include <functional>
#include <string>

namespace testsupport {

struct UserIds {
  uint32_t uid = 0;
  uint32_t gid = 0;
};

// True when the process runs as root (it can then create files owned by
// others and drop to another user).
bool runningAsRoot();

// The user the body runs as: "nobody" when running as root, else the
// current user. False (and a reason) when there is none to be had.
bool unprivilegedUser(UserIds* ids, std::string* reason);

// Runs `body` as the unprivileged user. Returns true when the body ran
// without a failed check; false with `detail` set otherwise (the child's
// failures are printed by the child itself).
bool runUnprivileged(const std::function<void()>& body, std::string* detail);

// Changes the owner and group of a path (root only); false on failure.
bool changeOwner(const std::string& path, const UserIds& ids);
// Sets the permission bits of a path; false on failure.
bool changeMode(const std::string& path, unsigned mode);
// Owner, group and permission bits of a path (links not followed when
// `followLinks` is false); false when it cannot be asked.
bool ownerOf(const std::string& path, UserIds* ids, unsigned* mode, bool followLinks = true);

}  // namespace testsupport

// Runs `body` (a callable) as the unprivileged user and fails the test
// when a check inside it failed; skips the test, with the reason, when no
// such user can be had.
#define LEGENDKIT_RUN_UNPRIVILEGED(body)                                          \
  do {                                                                            \
    testsupport::UserIds unprivileged_ids_;                                       \
    std::string unprivileged_reason_;                                             \
    if (!testsupport::unprivilegedUser(&unprivileged_ids_, &unprivileged_reason_)) \
      GTEST_SKIP() << "no unprivileged user: " << unprivileged_reason_;           \
    std::string unprivileged_detail_;                                             \
    if (!testsupport::runUnprivileged(body, &unprivileged_detail_))               \
      ADD_FAILURE() << "as an unprivileged user: " << unprivileged_detail_;       \
  } while (0)

#endif  // LEGENDKIT_TESTS_SUPPORT_OTHER_USER_H
