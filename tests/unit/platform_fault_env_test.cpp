// The fault-injecting Env of the test support, which other tests rely on
// to fail exactly the call they name.
#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

namespace {

using platform::kNoFile;

TEST(FaultEnv, InstallsItselfAndRestoresThePreviousEnv) {
  platform::Env* before = platform::currentEnv();
  {
    testsupport::FaultEnv outer;
    EXPECT_EQ(platform::currentEnv(), &outer);
    {
      testsupport::FaultEnv inner;
      EXPECT_EQ(platform::currentEnv(), &inner);
    }
    EXPECT_EQ(platform::currentEnv(), &outer);
  }
  EXPECT_EQ(platform::currentEnv(), before);
}

// A paused Env fails nothing and its armed fault waits: the call that
// fails is the one it was armed for, not counting the paused ones.
TEST(FaultEnv, PausedCallsNeitherFailNorCount) {
  testsupport::FaultEnv env;
  env.failAllocationAt(2);
  void* first = env.allocate(8);
  ASSERT_NE(first, nullptr);
  env.pause(true);
  void* paused[3];
  for (void*& p : paused) {
    p = env.allocate(8);
    EXPECT_NE(p, nullptr);
  }
  env.pause(false);
  EXPECT_EQ(env.allocate(8), nullptr);  // the second call outside the pause
  void* after = env.allocate(8);
  EXPECT_NE(after, nullptr);
  EXPECT_EQ(env.allocationCalls(), 6);
  for (void* p : paused) env.release(p);
  env.release(first);
  env.release(after);
  EXPECT_EQ(env.liveAllocations(), 0);
}

TEST(FaultEnv, FailsOnlyTheNamedCallAndCounts) {
  testsupport::TempDir dir;
  testsupport::FaultEnv env;
  std::string path = dir.file("f.bin");
  env.failOpenAt(2);
  platform::FileHandle f = env.createFile(path.c_str());
  ASSERT_NE(f, kNoFile);
  EXPECT_EQ(env.openReadWrite(path.c_str()), kNoFile);  // the second open
  platform::FileHandle g = env.openReadWrite(path.c_str());
  EXPECT_NE(g, kNoFile);  // once only
  env.close(g);
  EXPECT_EQ(env.openCalls(), 3);

  env.failWriteAt(2);
  EXPECT_EQ(env.write(f, "abcd", 4), 4);
  EXPECT_EQ(env.write(f, "efgh", 4), -1);
  EXPECT_EQ(env.write(f, "ijkl", 4), 4);
  env.failPartialWrites(true);
  env.failWriteAt(1);
  EXPECT_EQ(env.write(f, "mnop", 4), 2);  // half written, short count
  EXPECT_EQ(env.writeCalls(), 4);
  EXPECT_EQ(env.fileSize(f), 10);

  ASSERT_TRUE(env.seek(f, 0));
  env.failReadAt(1);
  char buf[16];
  EXPECT_EQ(env.read(f, buf, 4), -1);
  EXPECT_EQ(env.read(f, buf, 16), 10);
  EXPECT_EQ(env.bytesRead(), 10);
  EXPECT_EQ(env.readCalls(), 2);
  // Positioned reads count with the others.
  env.failReadAt(2);
  EXPECT_EQ(env.readAt(f, 6, buf, 4), 4);
  EXPECT_EQ(env.readAt(f, 0, buf, 4), -1);
  EXPECT_EQ(env.read(f, buf, 4), 0);
  EXPECT_EQ(env.bytesRead(), 14);
  EXPECT_EQ(env.readCalls(), 5);

  env.failSyncAt(1);
  EXPECT_FALSE(env.sync(f));
  EXPECT_TRUE(env.sync(f));
  env.close(f);

  env.failCopyAt(1);
  EXPECT_FALSE(env.copyFile(path.c_str(), dir.file("copy").c_str()));
  EXPECT_FALSE(env.fileExists(dir.file("copy").c_str()));
  EXPECT_TRUE(env.copyFile(path.c_str(), dir.file("copy").c_str()));
  env.failReplaceAt(1);
  EXPECT_FALSE(env.replaceFile(dir.file("copy").c_str(), path.c_str()));
  EXPECT_TRUE(env.fileExists(dir.file("copy").c_str()));

  // 0 disarms a trigger.
  env.failWriteAt(3);
  env.failWriteAt(0);
  f = env.openReadWrite(path.c_str());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(env.write(f, "x", 1), 1);
  env.close(f);
}

TEST(FaultEnv, TracksLiveBlocksAndFailsAllocations) {
  testsupport::FaultEnv env;
  void* foreign = platform::Env::Default()->allocate(8);
  env.failAllocationAt(2);
  void* a = env.allocate(16);
  void* failed = env.allocate(16);
  void* b = env.allocate(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(failed, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(env.allocationCalls(), 3);
  EXPECT_EQ(env.liveAllocations(), 2);
  // Through the current Env, as attrkitFreeMemory releases.
  platform::currentEnv()->release(a);
  env.release(nullptr);
  env.release(foreign);  // not one of its blocks: no effect on the count
  EXPECT_EQ(env.liveAllocations(), 1);
  env.release(b);
  EXPECT_EQ(env.liveAllocations(), 0);
}

}  // namespace
