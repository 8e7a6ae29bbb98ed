#include "fault_env.h"

namespace testsupport {

FaultEnv::FaultEnv()
    : platform::EnvWrapper(platform::Env::Default()), previous_(platform::setCurrentEnv(this)) {
  for (Trigger* t : {&writes_, &reads_, &allocations_, &opens_, &syncs_, &replaces_, &copies_})
    t->paused = &paused_;
}

FaultEnv::~FaultEnv() { platform::setCurrentEnv(previous_); }

void FaultEnv::failWriteAt(int n) { writes_.arm(n); }
void FaultEnv::failPartialWrites(bool partial) { partialWrites_ = partial; }
void FaultEnv::failReadAt(int n) { reads_.arm(n); }
void FaultEnv::failAllocationAt(int n) { allocations_.arm(n); }
void FaultEnv::failOpenAt(int n) { opens_.arm(n); }
void FaultEnv::failSyncAt(int n) { syncs_.arm(n); }
void FaultEnv::failReplaceAt(int n) { replaces_.arm(n); }
void FaultEnv::failCopyAt(int n) { copies_.arm(n); }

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

int64_t FaultEnv::read(platform::FileHandle f, void* b, int64_t n) {
  if (reads_.next()) return -1;
  int64_t got = target()->read(f, b, n);
  if (got > 0) bytesRead_ += got;
  return got;
}

int64_t FaultEnv::write(platform::FileHandle f, const void* b, int64_t n) {
  if (writes_.next()) {
    if (!partialWrites_ || n <= 0) return -1;
    int64_t half = n / 2;
    return half > 0 ? target()->write(f, b, half) : 0;
  }
  return target()->write(f, b, n);
}

bool FaultEnv::sync(platform::FileHandle f) {
  if (syncs_.next()) return false;
  return target()->sync(f);
}

bool FaultEnv::copyFile(const char* from, const char* to) {
  if (copies_.next()) return false;
  return target()->copyFile(from, to);
}

bool FaultEnv::replaceFile(const char* source, const char* targetPath) {
  if (replaces_.next()) return false;
  return target()->replaceFile(source, targetPath);
}

void* FaultEnv::allocate(size_t size) {
  if (allocations_.next()) return nullptr;
  void* block = target()->allocate(size);
  if (block != nullptr) live_.insert(block);
  return block;
}

void FaultEnv::release(void* block) {
  if (block != nullptr) live_.erase(block);
  target()->release(block);
}

}  // namespace testsupport
