// Processes and file systems of the tests that kill a save part way, run
// savers side by side or fill a disk (POSIX only).
#ifndef LEGENDKIT_TESTS_SUPPORT_PROCESSES_H
#define LEGENDKIT_TESTS_SUPPORT_PROCESSES_H

#include <functional>
#include <string>

namespace testsupport {

// Runs `body` in a forked child, which ends with status 0 when no check
// inside it failed and 1 otherwise. Returns the child's process id, or -1.
int startChild(const std::function<void()>& body);

struct ChildEnd {
  bool exited = false;  // ended by itself, with `code`
  int code = -1;
  bool killed = false;  // ended by the signal `signal`
  int signal = 0;
};
// Waits for a child of startChild.
ChildEnd waitChild(int pid);

// Ends the calling process at once with SIGKILL, as a crash or a kill
// from outside would: nothing is flushed, nothing unwinds.
[[noreturn]] void killThisProcess();

// Mounts a tmpfs of `kilobytes` at the existing folder `dir` (root only).
// False, with the reason, when it cannot be had.
bool mountSmallDisk(const std::string& dir, int kilobytes, std::string* why);
void unmountSmallDisk(const std::string& dir);
// Makes the disk mounted at `dir` read-only; false when it cannot be.
bool makeDiskReadOnly(const std::string& dir);

}  // namespace testsupport

#endif  // LEGENDKIT_TESTS_SUPPORT_PROCESSES_H
