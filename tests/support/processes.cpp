// Forked children, a kill and a small mounted disk for the tests. Test
// support only: the library reaches the system through platform/ alone.
#include "processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace testsupport {

int startChild(const std::function<void()>& body) {
  // Empties the buffers so that the child does not print the parent's pending text again.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  // Serves both the parent, which gets the child's id, and a failed fork, which gives -1. The
  // child goes on below and never returns to the caller.
  if (child != 0) return static_cast<int>(child);
  body();
  // _exit does not flush the stdio buffers, so the failure messages of the body must be written
  // out first.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(::testing::Test::HasFailure() ? 1 : 0);
}

ChildEnd waitChild(int pid) {
  ChildEnd end;
  int status = 0;
  while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0) {
    // A wait interrupted by a signal is repeated. Another error returns the default ChildEnd, with
    // neither exited nor killed set.
    if (errno != EINTR) return end;
  }
  if (WIFEXITED(status)) {
    end.exited = true;
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.killed = true;
    end.signal = WTERMSIG(status);
  }
  return end;
}

void killThisProcess() {
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

bool mountSmallDisk(const std::string& dir, int kilobytes, std::string* why) {
  if (::geteuid() != 0) {
    *why = "not running as root";
    return false;
  }
  const std::string options = "size=" + std::to_string(kilobytes) + "k";
  if (::mount("legendkit-test", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    *why = std::string("mount failed: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// MNT_DETACH takes the disk out of the tree even while files on it are still open.
void unmountSmallDisk(const std::string& dir) { ::umount2(dir.c_str(), MNT_DETACH); }

bool makeDiskReadOnly(const std::string& dir) {
  return ::mount("legendkit-test", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace testsupport
