// File services of the platform backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::Env;
using platform::FileHandle;
using platform::kNoFile;
using testsupport::readFileBytes;
using testsupport::TempDir;
using testsupport::writeFileBytes;

std::vector<unsigned char> bytesOf(const std::string& s) {
  return std::vector<unsigned char>(s.begin(), s.end());
}

TEST(PlatformFiles, CreateWriteSeekReadSize) {
  TempDir dir;
  Env* env = Env::Default();
  std::string path = dir.file("data.bin");
  EXPECT_FALSE(env->fileExists(path.c_str()));
  EXPECT_EQ(env->openReadWrite(path.c_str()), kNoFile);

  FileHandle f = env->createFile(path.c_str());
  ASSERT_NE(f, kNoFile);
  EXPECT_TRUE(env->fileExists(path.c_str()));
  EXPECT_EQ(env->write(f, "0123456789", 10), 10);
  EXPECT_EQ(env->fileSize(f), 10);

  char buf[16] = {};
  ASSERT_TRUE(env->seek(f, 2));
  EXPECT_EQ(env->read(f, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "23456");
  // A read across the end returns what is there; at the end, nothing.
  EXPECT_EQ(env->read(f, buf, 16), 3);
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(env->read(f, buf, 16), 0);
  // Writing after a seek overwrites in place.
  ASSERT_TRUE(env->seek(f, 4));
  EXPECT_EQ(env->write(f, "ab", 2), 2);
  EXPECT_FALSE(env->seek(f, -1));
  // A positioned read does not need the current position.
  ASSERT_TRUE(env->seek(f, 1));
  EXPECT_EQ(env->readAt(f, 3, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "3ab6");
  ASSERT_TRUE(env->seek(f, 1));
  EXPECT_EQ(env->read(f, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "12");
  EXPECT_EQ(env->readAt(f, 8, buf, 16), 2);  // across the end
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_EQ(env->readAt(f, 10, buf, 4), 0);
  EXPECT_EQ(env->readAt(f, 99, buf, 4), 0);
  EXPECT_EQ(env->readAt(f, -1, buf, 4), -1);
  EXPECT_TRUE(env->sync(f));
  env->close(f);
  EXPECT_EQ(readFileBytes(path), bytesOf("0123ab6789"));

  // Reopening keeps the content; createFile truncates.
  f = env->openReadWrite(path.c_str());
  ASSERT_NE(f, kNoFile);
  EXPECT_EQ(env->fileSize(f), 10);
  env->close(f);
  f = env->createFile(path.c_str());
  ASSERT_NE(f, kNoFile);
  EXPECT_EQ(env->fileSize(f), 0);
  env->close(f);
}

TEST(PlatformFiles, LargeTransfersRoundTrip) {
  TempDir dir;
  Env* env = Env::Default();
  std::vector<unsigned char> data(3 * 1024 * 1024 + 17);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31 + i / 251);
  std::string path = dir.file("big.bin");
  FileHandle f = env->createFile(path.c_str());
  ASSERT_NE(f, kNoFile);
  ASSERT_EQ(env->write(f, data.data(), static_cast<int64_t>(data.size())),
            static_cast<int64_t>(data.size()));
  ASSERT_TRUE(env->seek(f, 0));
  std::vector<unsigned char> back(data.size());
  EXPECT_EQ(env->read(f, back.data(), static_cast<int64_t>(back.size())),
            static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, data);
  std::fill(back.begin(), back.end(), 0);
  EXPECT_EQ(env->readAt(f, 0, back.data(), static_cast<int64_t>(back.size())),
            static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, data);
  env->close(f);
}

// A range of one file goes to the current position of another, which
// moves past it; the source still reads from where it is sought to; a range
// that runs past the end of the source gives a short count. The same through a wrapper Env,
// which copies through its own reads and writes (the buffer loop). The
// range is larger than what the system copies in one piece.
TEST(PlatformFiles, CopyRangeGoesToTheCurrentPosition) {
  platform::EnvWrapper buffered(Env::Default());
  for (Env* env : {Env::Default(), static_cast<Env*>(&buffered)}) {
    TempDir dir;
    std::vector<unsigned char> data(2300 * 1024 + 5);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 509);
    writeFileBytes(dir.file("from.bin"), data);
    FileHandle from = env->openReadOnly(dir.file("from.bin").c_str());
    FileHandle to = env->createFile(dir.file("to.bin").c_str());
    ASSERT_NE(from, kNoFile);
    ASSERT_NE(to, kNoFile);
    ASSERT_TRUE(env->seek(from, 11));
    char scratch[4096];
    EXPECT_EQ(env->write(to, "head", 4), 4);
    const int64_t n = static_cast<int64_t>(data.size()) - 1000 - 3;
    EXPECT_EQ(env->copyRange(from, 1000, to, n, scratch, sizeof scratch), n);
    EXPECT_EQ(env->write(to, "|", 1), 1);
    EXPECT_EQ(env->copyRange(from, 3, to, 2, scratch, sizeof scratch), 2);
    EXPECT_EQ(env->copyRange(from, static_cast<int64_t>(data.size()) - 6, to, 10, scratch,
                             sizeof scratch),
              6);
    EXPECT_EQ(env->copyRange(from, static_cast<int64_t>(data.size()), to, 4, scratch,
                             sizeof scratch),
              0);
    EXPECT_EQ(env->copyRange(from, -1, to, 4, scratch, sizeof scratch), -1);
    EXPECT_EQ(env->copyRange(kNoFile, 0, to, 4, scratch, sizeof scratch), -1);
    char next[2];
    ASSERT_TRUE(env->seek(from, 11));
    EXPECT_EQ(env->read(from, next, 2), 2);
    EXPECT_EQ(std::vector<unsigned char>(next, next + 2),
              std::vector<unsigned char>(data.begin() + 11, data.begin() + 13));
    env->close(from);
    env->close(to);
    std::vector<unsigned char> expected = bytesOf("head");
    expected.insert(expected.end(), data.begin() + 1000, data.begin() + 1000 + n);
    expected.push_back('|');
    expected.insert(expected.end(), data.begin() + 3, data.begin() + 5);
    expected.insert(expected.end(), data.end() - 6, data.end());
    EXPECT_EQ(readFileBytes(dir.file("to.bin")), expected);
  }
}

TEST(PlatformFiles, InvalidHandlesAndArgumentsFail) {
  Env* env = Env::Default();
  char buf[4];
  EXPECT_EQ(env->read(kNoFile, buf, 4), -1);
  EXPECT_EQ(env->readAt(kNoFile, 0, buf, 4), -1);
  EXPECT_EQ(env->write(kNoFile, buf, 4), -1);
  EXPECT_EQ(env->fileSize(kNoFile), -1);
  EXPECT_FALSE(env->seek(kNoFile, 0));
  EXPECT_FALSE(env->sync(kNoFile));
  env->close(kNoFile);  // ignored
  EXPECT_EQ(env->openReadWrite(nullptr), kNoFile);
  EXPECT_EQ(env->createFile(""), kNoFile);
  EXPECT_FALSE(env->fileExists(nullptr));

  TempDir dir;
  FileHandle f = env->createFile(dir.file("x").c_str());
  ASSERT_NE(f, kNoFile);
  EXPECT_EQ(env->read(f, buf, -1), -1);
  EXPECT_EQ(env->readAt(f, 0, buf, -1), -1);
  EXPECT_EQ(env->readAt(f, 0, nullptr, 4), -1);
  EXPECT_EQ(env->write(f, buf, -1), -1);
  env->close(f);
  // A directory is not a file to open for writing.
  EXPECT_EQ(env->openReadWrite(dir.path().c_str()), kNoFile);
}

TEST(PlatformFiles, CopyReplacesTargetAndRefusesBadSources) {
  TempDir dir;
  Env* env = Env::Default();
  std::string from = dir.file("a.cln"), to = dir.file("a.cln~");
  writeFileBytes(from, bytesOf("new content"));
  writeFileBytes(to, bytesOf("an older and longer content"));
  ASSERT_TRUE(env->copyFile(from.c_str(), to.c_str()));
  EXPECT_EQ(readFileBytes(to), bytesOf("new content"));
  EXPECT_EQ(readFileBytes(from), bytesOf("new content"));

  // A missing source leaves the target alone; so does copying onto itself.
  EXPECT_FALSE(env->copyFile(dir.file("missing").c_str(), to.c_str()));
  EXPECT_EQ(readFileBytes(to), bytesOf("new content"));
  EXPECT_FALSE(env->copyFile(from.c_str(), from.c_str()));
  EXPECT_EQ(readFileBytes(from), bytesOf("new content"));

  // An empty source gives an empty copy.
  std::string empty = dir.file("empty");
  writeFileBytes(empty, {});
  ASSERT_TRUE(env->copyFile(empty.c_str(), to.c_str()));
  EXPECT_TRUE(readFileBytes(to).empty());

  // A file of several times the copy's pieces, byte for byte.
  std::string large = dir.file("large.cln");
  std::vector<unsigned char> bytes(5 * 1024 * 1024 + 123);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 13 + i / 4093);
  writeFileBytes(large, bytes);
  ASSERT_TRUE(env->copyFile(large.c_str(), to.c_str()));
  EXPECT_EQ(readFileBytes(to), bytes);
}

TEST(PlatformFiles, TempBesideIsNewAndUniqueInTheTargetsDirectory) {
  TempDir dir;
  Env* env = Env::Default();
  std::string target = dir.file("roads.cln");
  std::string t1, t2;
  FileHandle f1 = env->createTempBeside(target.c_str(), &t1);
  FileHandle f2 = env->createTempBeside(target.c_str(), &t2);
  ASSERT_NE(f1, kNoFile);
  ASSERT_NE(f2, kNoFile);
  EXPECT_NE(t1, t2);
  EXPECT_EQ(fs::path(t1).parent_path(), fs::path(dir.path()));
  EXPECT_EQ(env->fileSize(f1), 0);
  EXPECT_FALSE(env->fileExists(target.c_str()));
  env->close(f1);
  env->close(f2);
  EXPECT_TRUE(env->removeFile(t1.c_str()));
  EXPECT_FALSE(env->fileExists(t1.c_str()));
  EXPECT_FALSE(env->removeFile(t1.c_str()));

  // A target in a directory that does not exist gives no temp file.
  std::string t3;
  EXPECT_EQ(env->createTempBeside(dir.file("no/such/x.cln").c_str(), &t3), kNoFile);
}

TEST(PlatformFiles, MemoryBlocksAreUsableAndZeroSizeIsNotNull) {
  Env* env = Env::Default();
  void* zero = env->allocate(0);
  EXPECT_NE(zero, nullptr);
  env->release(zero);
  auto* block = static_cast<unsigned char*>(env->allocate(1000));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 1000; ++i) block[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(block[999], static_cast<unsigned char>(999));
  env->release(block);
  env->release(nullptr);
}

}  // namespace
