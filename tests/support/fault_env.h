// An Env that fails chosen calls, for testing how the library copes with
// failing files, disks and memory. It forwards everything else to the
// platform backend and counts what it sees.
#ifndef LEGENDKIT_TESTS_SUPPORT_FAULT_ENV_H
#define LEGENDKIT_TESTS_SUPPORT_FAULT_ENV_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/env.h"

namespace testsupport {

// Installs itself as the current Env on construction and puts the previous
// one back on destruction; keep it on the stack of one test.
class FaultEnv : public platform::EnvWrapper {
 public:
  FaultEnv();
  ~FaultEnv() override;
  FaultEnv(const FaultEnv&) = delete;
  FaultEnv& operator=(const FaultEnv&) = delete;

  // Makes the n-th call of that kind from now (1-based) fail, once; 0 means
  // never. Setting a trigger restarts its count.
  void failWriteAt(int n);  // write() returns -1, or a short count (below)
  // With true, a failing write writes the first half of its bytes and
  // returns that short count instead of -1.
  void failPartialWrites(bool partial);
  // read() and readAt() count together and return -1.
  void failReadAt(int n);
  void failAllocationAt(int n);  // allocate() returns nullptr
  // openReadWrite(), openReadOnly(), createFile(), createTempBeside() and
  // createExclusive() count together and return kNoFile.
  void failOpenAt(int n);
  void failSyncAt(int n);     // sync() returns false
  void failReplaceAt(int n);  // replaceFile() returns false, target untouched
  void failRenameAt(int n);   // renameFile() returns false, target untouched
  void failCopyAt(int n);     // copyFile() returns false, target untouched
  // copyRange() (passed on to the backend, which copies file to file where
  // it can) returns -1; with failPartialWrites(true) it copies the first
  // half of its bytes and returns that short count instead.
  void failCopyRangeAt(int n);
  // While paused no call fails and the armed triggers wait: a test can look
  // at what the code under test did between two steps without spending
  // the fault on its own calls.
  void pause(bool paused) { paused_ = paused; }
  void failTruncateAt(int n);  // truncateFile() returns false, length unchanged
  void failReserveAt(int n);   // reserveSpace() returns false, file unchanged
  void failLockAt(int n);      // lockFile() returns false, lock unchanged
  void failResolveAt(int n);   // resolvePath() returns false
  // fileInfo() and pathInfo() count together and return false.
  void failInfoAt(int n);
  // With true, replaceable() answers false for every path, so a save
  // writes an existing file in place.
  void forceInPlace(bool inPlace) { forceInPlace_ = inPlace; }
  // The LegendOutcomeReason that lastFailureReason() gives right after a
  // failure this Env made (LEG_REASON_OTHER unless set); after a call it
  // forwarded, the backend's answer.
  void failWithReason(int32_t reason) { injectedReason_ = reason; }

  // Calls seen since construction (the failed ones included).
  int writeCalls() const { return writes_.calls; }
  int copyRangeCalls() const { return rangeCopies_.calls; }
  int readCalls() const { return reads_.calls; }
  int allocationCalls() const { return allocations_.calls; }
  int openCalls() const { return opens_.calls; }
  int truncateCalls() const { return truncates_.calls; }
  int replaceCalls() const { return replaces_.calls; }
  int reserveCalls() const { return reserves_.calls; }
  int lockCalls() const { return locks_.calls; }
  int copyCalls() const { return copies_.calls; }
  // Bytes allocated through this Env and not yet released through it, and
  // the most that were at any moment (the high-water mark).
  int64_t liveBytes() const { return liveBytes_; }
  int64_t peakBytes() const { return peakBytes_; }
  // Total of the counts that read() and readAt() returned.
  int64_t bytesRead() const { return bytesRead_; }
  // Blocks allocated through this Env and not yet released through it.
  int liveAllocations() const { return static_cast<int>(live_.size()); }

  platform::FileHandle openReadWrite(const char* path) override;
  platform::FileHandle openReadOnly(const char* path) override;
  platform::FileHandle createFile(const char* path) override;
  int64_t read(platform::FileHandle f, void* b, int64_t n) override;
  int64_t readAt(platform::FileHandle f, int64_t offset, void* b, int64_t n) override;
  int64_t write(platform::FileHandle f, const void* b, int64_t n) override;
  int64_t copyRange(platform::FileHandle from, int64_t offset, platform::FileHandle to, int64_t n,
                    char* scratch, int64_t room) override;
  bool sync(platform::FileHandle f) override;
  bool copyFile(const char* from, const char* to) override;
  platform::FileHandle createTempBeside(const char* targetPath, std::string* tempPath) override;
  platform::FileHandle createExclusive(const char* path) override;
  // Never fails here; the backend's answer is the reason after it.
  bool privateFolder(bool create, std::string* folder) override;
  bool replaceFile(const char* source, const char* target) override;
  bool renameFile(const char* from, const char* to) override;
  bool resolvePath(const char* path, std::string* resolved) override;
  bool replaceable(const char* path) override;
  bool truncateFile(platform::FileHandle f, int64_t length) override;
  bool reserveSpace(platform::FileHandle f, int64_t length) override;
  bool lockFile(platform::FileHandle f, platform::FileLock lock, int waitMilliseconds) override;
  bool fileInfo(platform::FileHandle f, platform::FileInfo* info) override;
  bool pathInfo(const char* path, platform::FileInfo* info) override;
  void* allocate(size_t size) override;
  void release(void* block) override;
  int32_t lastFailureReason() override;

 private:
  struct Trigger {
    int calls = 0;      // since construction
    int countdown = 0;  // calls left until the failing one; 0 = none armed
    const bool* paused = nullptr;
    bool* injected = nullptr;  // set to whether the last call counted failed here
    void arm(int n) { countdown = n > 0 ? n : 0; }
    // Counts one call; true when this one is to fail.
    bool next() {
      ++calls;
      const bool fails = countdown != 0 && !(paused != nullptr && *paused) && --countdown == 0;
      if (injected != nullptr) *injected = fails;
      return fails;
    }
  };

  platform::Env* previous_;
  Trigger writes_, reads_, allocations_, opens_, syncs_, replaces_, copies_, rangeCopies_, renames_;
  Trigger truncates_, resolves_, infos_, reserves_, locks_;
  bool partialWrites_ = false;
  bool paused_ = false;
  bool forceInPlace_ = false;
  bool injected_ = false;
  int32_t injectedReason_ = LEG_REASON_OTHER;
  int64_t bytesRead_ = 0;
  int64_t liveBytes_ = 0;
  int64_t peakBytes_ = 0;
  std::unordered_map<void*, size_t> live_;
};

}  // namespace testsupport

#endif  // LEGENDKIT_TESTS_SUPPORT_FAULT_ENV_H
