// Windows has no user for a test to drop to from here: the tests that
// need one skip, saying so. Permission bits map to the read-only
// attribute, which is what std::filesystem sets there.
#include <filesystem>
#include <system_error>

#include "other_user.h"

namespace testsupport {

bool runningAsRoot() { return false; }

bool unprivilegedUser(UserIds*, std::string* reason) {
  *reason = "Windows: no other user to run the test as";
  return false;
}

bool runUnprivileged(const std::function<void()>&, std::string* detail) {
  *detail = "Windows: no other user to run the test as";
  return false;
}

bool changeOwner(const std::string&, const UserIds&) { return false; }

bool changeMode(const std::string& path, unsigned mode) {
  std::error_code ec;
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode & 0777), ec);
  return !ec;
}

bool ownerOf(const std::string&, UserIds*, unsigned*, bool) { return false; }

}  // namespace testsupport
