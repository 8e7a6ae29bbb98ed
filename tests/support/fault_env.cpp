/*
 * Stands between the library and the default platform environment so that tests can make chosen
 * calls fail. Constructing an object makes it the current environment, and destroying it puts the
 * earlier one back. Most operations first ask their trigger whether this call is to fail; if so
 * they return the failure value themselves, otherwise they forward to the wrapped target. The
 * triggers share one pause flag and one injected flag, and the latter decides whose failure reason
 * is reported. Reads and allocations are also tallied on the way through.
 */
#include "fault_env.h"

namespace testsupport {

// setCurrentEnv hands back the environment it displaces, which is kept for the destructor. Nested
// objects must therefore be destroyed in reverse order, or an inner one would reinstall a pointer
// to an outer one already gone.
FaultEnv::FaultEnv()
    : platform::EnvWrapper(platform::Env::Default()), previous_(platform::setCurrentEnv(this)) {
  // A trigger missing from this list would not be tied to the shared flags, so a new one has to be
  // added here too.
  for (Trigger* t : {&writes_, &reads_, &allocations_, &opens_, &syncs_, &replaces_, &copies_,
                     &truncates_, &resolves_, &infos_, &reserves_, &locks_,
                     &rangeCopies_, &renames_}) {
    t->paused = &paused_;
    t->injected = &injected_;
  }
}

// An injected failure never reached the target, whose own reason would then belong to some other
// call.
int32_t FaultEnv::lastFailureReason() {
  return injected_ ? injectedReason_ : target()->lastFailureReason();
}

FaultEnv::~FaultEnv() { platform::setCurrentEnv(previous_); }

void FaultEnv::failWriteAt(int n) { writes_.arm(n); }
void FaultEnv::failPartialWrites(bool partial) { partialWrites_ = partial; }
void FaultEnv::failReadAt(int n) { reads_.arm(n); }
void FaultEnv::failAllocationAt(int n) { allocations_.arm(n); }
// The five calls that open or create a file share this trigger, just as read shares one with
// readAt and fileInfo with pathInfo.
void FaultEnv::failOpenAt(int n) { opens_.arm(n); }
void FaultEnv::failSyncAt(int n) { syncs_.arm(n); }
void FaultEnv::failReplaceAt(int n) { replaces_.arm(n); }
void FaultEnv::failRenameAt(int n) { renames_.arm(n); }
void FaultEnv::failCopyAt(int n) { copies_.arm(n); }
void FaultEnv::failCopyRangeAt(int n) { rangeCopies_.arm(n); }
void FaultEnv::failTruncateAt(int n) { truncates_.arm(n); }
void FaultEnv::failResolveAt(int n) { resolves_.arm(n); }
void FaultEnv::failInfoAt(int n) { infos_.arm(n); }
void FaultEnv::failReserveAt(int n) { reserves_.arm(n); }
void FaultEnv::failLockAt(int n) { locks_.arm(n); }

bool FaultEnv::reserveSpace(platform::FileHandle f, int64_t length) {
  if (reserves_.next()) return false;
  return target()->reserveSpace(f, length);
}

bool FaultEnv::lockFile(platform::FileHandle f, platform::FileLock lock, int waitMilliseconds) {
  if (locks_.next()) return false;
  return target()->lockFile(f, lock, waitMilliseconds);
}

platform::FileHandle FaultEnv::openReadWrite(const char* path) {
  if (opens_.next()) return platform::kNoFile;
  return target()->openReadWrite(path);
}

platform::FileHandle FaultEnv::openReadOnly(const char* path) {
  if (opens_.next()) return platform::kNoFile;
  return target()->openReadOnly(path);
}

platform::FileHandle FaultEnv::createFile(const char* path) {
  if (opens_.next()) return platform::kNoFile;
  return target()->createFile(path);
}

platform::FileHandle FaultEnv::createTempBeside(const char* targetPath, std::string* tempPath) {
  if (opens_.next()) return platform::kNoFile;
  return target()->createTempBeside(targetPath, tempPath);
}

platform::FileHandle FaultEnv::createExclusive(const char* path) {
  if (opens_.next()) return platform::kNoFile;
  return target()->createExclusive(path);
}

bool FaultEnv::privateFolder(bool create, std::string* folder) {
  // No trigger guards this call, so the flag is cleared by hand; otherwise a real failure here
  // would be reported with the reason of an earlier injected one.
  injected_ = false;
  return target()->privateFolder(create, folder);
}

int64_t FaultEnv::read(platform::FileHandle f, void* b, int64_t n) {
  if (reads_.next()) return -1;
  int64_t got = target()->read(f, b, n);
  // Errors (-1) and end of file (0) add nothing to the total.
  if (got > 0) bytesRead_ += got;
  return got;
}

int64_t FaultEnv::readAt(platform::FileHandle f, int64_t offset, void* b, int64_t n) {
  if (reads_.next()) return -1;
  int64_t got = target()->readAt(f, offset, b, n);
  if (got > 0) bytesRead_ += got;
  return got;
}

int64_t FaultEnv::write(platform::FileHandle f, const void* b, int64_t n) {
  if (writes_.next()) {
    // With partial writes on, a failing write of 10 bytes passes on 5 and returns the target's
    // count; one of 1 byte returns 0 without touching the file.
    if (!partialWrites_ || n <= 0) return -1;
    int64_t half = n / 2;
    return half > 0 ? target()->write(f, b, half) : 0;
  }
  return target()->write(f, b, n);
}

int64_t FaultEnv::copyRange(platform::FileHandle from, int64_t offset, platform::FileHandle to,
                            int64_t n, char* scratch, int64_t room) {
  if (rangeCopies_.next()) {
    // Half of 9 bytes is 4. A single byte cannot be halved and fails with -1, where write would
    // return 0.
    if (!partialWrites_ || n <= 1) return -1;
    return target()->copyRange(from, offset, to, n / 2, scratch, room);
  }
  return target()->copyRange(from, offset, to, n, scratch, room);
}

bool FaultEnv::sync(platform::FileHandle f) {
  if (syncs_.next()) return false;
  return target()->sync(f);
}

bool FaultEnv::copyFile(const char* from, const char* to) {
  if (copies_.next()) return false;
  return target()->copyFile(from, to);
}

bool FaultEnv::renameFile(const char* from, const char* to) {
  if (renames_.next()) return false;
  return target()->renameFile(from, to);
}

bool FaultEnv::replaceFile(const char* source, const char* targetPath) {
  if (replaces_.next()) return false;
  return target()->replaceFile(source, targetPath);
}

bool FaultEnv::resolvePath(const char* path, std::string* resolved) {
  if (resolves_.next()) return false;
  return target()->resolvePath(path, resolved);
}

bool FaultEnv::replaceable(const char* path) {
  // A standing switch rather than a trigger: it holds for every call while set and leaves the
  // injected flag alone.
  if (forceInPlace_) return false;
  return target()->replaceable(path);
}

bool FaultEnv::truncateFile(platform::FileHandle f, int64_t length) {
  if (truncates_.next()) return false;
  return target()->truncateFile(f, length);
}

bool FaultEnv::fileInfo(platform::FileHandle f, platform::FileInfo* info) {
  if (infos_.next()) return false;
  return target()->fileInfo(f, info);
}

bool FaultEnv::pathInfo(const char* path, platform::FileInfo* info) {
  if (infos_.next()) return false;
  return target()->pathInfo(path, info);
}

void* FaultEnv::allocate(size_t size) {
  if (allocations_.next()) return nullptr;
  void* block = target()->allocate(size);
  if (block != nullptr) {
    // The size is remembered because release gets only the pointer. Allocating 100 and 50,
    // releasing the 100 and allocating 30 leaves 80 live bytes and a peak of 150.
    live_[block] = size;
    liveBytes_ += static_cast<int64_t>(size);
    if (liveBytes_ > peakBytes_) peakBytes_ = liveBytes_;
  }
  return block;
}

void FaultEnv::release(void* block) {
  if (block != nullptr) {
    auto found = live_.find(block);
    // A block that was not recorded here, such as one allocated before this object was installed,
    // leaves the tally unchanged but is still released by the target.
    if (found != live_.end()) {
      liveBytes_ -= static_cast<int64_t>(found->second);
      live_.erase(found);
    }
  }
  target()->release(block);
}

}  // namespace testsupport
