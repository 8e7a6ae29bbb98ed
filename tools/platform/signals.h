// Files that a program removes when a signal ends it.
//
// A program that writes a file through a temporary one beside it (to
// replace the target only once the new content is whole) registers the
// temporary file here while it exists; if an interrupt, a termination
// request, a hang-up or a broken pipe ends the process in the meantime,
// the file is removed before the process ends as the signal asks. A kill
// that cannot be caught leaves it, as it leaves every process's files.
#ifndef LEGENDKIT_PLATFORM_SIGNALS_H
#define LEGENDKIT_PLATFORM_SIGNALS_H

namespace platform {

// Registers `path` for removal. False when it cannot be registered (too
// many at once, or too long a path); the caller then goes on without.
bool removeOnTermination(const char* path);
// Unregisters `path`: it was renamed into place or removed.
void keepOnTermination(const char* path);

// Holds those signals back for its lifetime (they are delivered when it
// ends), so that a file created and registered inside it is never left
// between the two.
class DeferTermination {
 public:
  DeferTermination();
  ~DeferTermination();
  DeferTermination(const DeferTermination&) = delete;
  DeferTermination& operator=(const DeferTermination&) = delete;

 private:
  unsigned char saved_[256];  // the signal mask before, as the platform keeps it
  bool active_;
};

}  // namespace platform

#endif  // LEGENDKIT_PLATFORM_SIGNALS_H
