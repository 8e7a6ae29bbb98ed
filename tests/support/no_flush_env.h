// An Env that makes flushing to the disk free, for tests that save many
// times and look at something other than durability. It is the current
// Env while it lives.
#ifndef LEGENDKIT_TESTS_SUPPORT_NO_FLUSH_ENV_H
#define LEGENDKIT_TESTS_SUPPORT_NO_FLUSH_ENV_H

#include "platform/env.h"

namespace testsupport {

class NoFlushEnv : public platform::EnvWrapper {
 public:
  NoFlushEnv() : EnvWrapper(platform::Env::Default()), previous_(platform::setCurrentEnv(this)) {}
  ~NoFlushEnv() override { platform::setCurrentEnv(previous_); }
  NoFlushEnv(const NoFlushEnv&) = delete;
  NoFlushEnv& operator=(const NoFlushEnv&) = delete;
  bool sync(platform::FileHandle) override { return true; }

 private:
  platform::Env* previous_;
};

}  // namespace testsupport

#endif  // LEGENDKIT_TESTS_SUPPORT_NO_FLUSH_ENV_H
