// A save in place against the world outside one process: killed part way,
// on a disk that fills up, and beside other processes that save or load
// the same file. Always an intact old version somewhere known; never a
// mix of two versions; never a reader that sees half a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "platform/env.h"
#include "support/cln_fixtures.h"
#include "support/fault_env.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ByteVec;
using testsupport::readFileBytes;

constexpr int kItems = 4;
constexpr int kValuesLength = 60000;

std::vector<char> cPath(const std::string& path) {
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  return name;
}

// The graphic block and attribute values of an item of version `code`.
PNT_INFOstruct graphicOf(int32_t code) {
  PNT_INFOstruct info;
  for (int i = 0; i < PNT_INFO_SIZE; ++i) info.bytes[i] = static_cast<unsigned char>(code * 7 + i);
  return info;
}

// A legend of kItems points, every one of item code `code`, each with
// kValuesLength bytes of attribute values: a file of some 240 kB that takes
// several writes.
void fillVersion(MapLegend& legend, int32_t code) {
  legend.SetDispMsgFlag(0);
  CATT_STRU structure;
  structure.addField("blob", ATT_TYPE_BINARY, kValuesLength);
  std::vector<char> values(kValuesLength, static_cast<char>(code));
  for (int i = 0; i < kItems; ++i) {
    LEGENDITEM item;
    std::memset(&item, 0, sizeof item);
    item.clnCode = code;
    PNT_INFOstruct info = graphicOf(code);
    ASSERT_EQ(legend.sAppendCLNPNT(&item, &info, &structure, values.data(), kValuesLength), 1);
  }
}

// The version a legend holds: its common item code, or -1 when the items
// are not one whole version (a mix, a count or a record that is wrong).
int32_t versionOf(MapLegend& legend) {
  if (legend.GetLogCount(7) != kItems) return -1;
  const int32_t code = legend.sGetCLNCode(0);
  for (int i = 0; i < kItems; ++i) {
    PNT_INFOstruct info;
    const PNT_INFOstruct expected = graphicOf(code);
    if (legend.sGetCLNCode(i) != code || legend.sGetCLNPntInfo(i, &info) != 1 ||
        std::memcmp(&info, &expected, sizeof info) != 0)
      return -1;
  }
  return code;
}

// The version of the file at `path`, loaded by a legend of its own.
int32_t versionInFile(const std::string& path) {
  std::vector<char> name = cPath(path);
  MapLegend legend(name.data(), LEG_OPEN_READONLY);
  return versionOf(legend);
}

// Writes version `code` to `path` with a legend of its own; the outcome,
// and its reason in *reason.
int32_t saveVersion(const std::string& path, int32_t code, int32_t* reason = nullptr) {
  MapLegend legend;
  fillVersion(legend, code);
  std::vector<char> name = cPath(path);
  legend.savelegend(name.data());
  legend.SetChangeFlag(0);
  if (reason != nullptr) *reason = legend.GetLastOutcomeReason();
  return legend.GetLastOutcome();
}

class SaveProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("roads.cln");
    ASSERT_EQ(saveVersion(path_, 1), LEG_OUTCOME_OK);
    // A second name: every save of the file is a save in place.
    fs::create_hard_link(path_, dir_.file("roads-link.cln"));
    original_ = readFileBytes(path_);
  }

  testsupport::TempDir dir_;
  std::string path_;
  ByteVec original_;
};

// Ends the process with SIGKILL at one chosen call of a save, after
// letting half of a chosen write through.
class KillingEnv : public platform::EnvWrapper {
 public:
  enum class At { kWrite, kTruncate, kSync };
  KillingEnv(At at, int n) : EnvWrapper(platform::Env::Default()), at_(at), n_(n) {
    previous_ = platform::setCurrentEnv(this);
  }
  ~KillingEnv() override { platform::setCurrentEnv(previous_); }
  int64_t write(platform::FileHandle f, const void* b, int64_t n) override {
    if (at_ == At::kWrite && --n_ == 0) {
      target()->write(f, b, n / 2);
      testsupport::killThisProcess();
    }
    return target()->write(f, b, n);
  }
  bool truncateFile(platform::FileHandle f, int64_t length) override {
    if (at_ == At::kTruncate && --n_ == 0) testsupport::killThisProcess();
    return target()->truncateFile(f, length);
  }
  bool sync(platform::FileHandle f) override {
    // The copy of the old version is flushed first: the second sync is the
    // file's own.
    if (at_ == At::kSync && --n_ == 0) testsupport::killThisProcess();
    return target()->sync(f);
  }

 private:
  At at_;
  int n_;
  platform::Env* previous_ = nullptr;
};

// Counts the writes of the saves that follow its construction.
class CountingEnv : public platform::EnvWrapper {
 public:
  CountingEnv() : EnvWrapper(platform::Env::Default()) { previous_ = platform::setCurrentEnv(this); }
  ~CountingEnv() override { platform::setCurrentEnv(previous_); }
  int64_t write(platform::FileHandle f, const void* b, int64_t n) override {
    ++writes;
    return target()->write(f, b, n);
  }
  int writes = 0;

 private:
  platform::Env* previous_ = nullptr;
};

// Gives a loaded legend of version `from` the items of version `code`:
// one item inserted at position 0 (so that every record moves) and the
// last one deleted, the others set to the new code and graphic block.
void makeVersion(MapLegend& legend, int32_t code) {
  CATT_STRU structure;
  structure.addField("blob", ATT_TYPE_BINARY, kValuesLength);
  std::vector<char> values(kValuesLength, static_cast<char>(code));
  LEGENDITEM item;
  std::memset(&item, 0, sizeof item);
  item.clnCode = code;
  PNT_INFOstruct info = graphicOf(code);
  ASSERT_EQ(legend.sInsertCLNPNT(0, &item, &info, &structure, values.data(), kValuesLength), 1);
  ASSERT_EQ(legend.sDeleteCLN(kItems), 1);
  for (int i = 1; i < kItems; ++i) {
    ASSERT_EQ(legend.sSetCLNCode(i, code), 1);
    ASSERT_EQ(legend.sSetCLNPntInfo(i, info), 1);
  }
}

// Two saves in place in a row by one legend (version 1 loaded, 2 saved,
// then 3 with every record moved); *firstWrites is the number of writes
// of the first. Returns the outcomes in *first and *second.
void twoSavesInPlace(const std::string& path, platform::Env* during, int* firstWrites,
                     int32_t* first, int32_t* second) {
  std::vector<char> name = cPath(path);
  MapLegend legend(name.data());
  legend.SetDispMsgFlag(0);
  makeVersion(legend, 2);
  CountingEnv counting;
  platform::Env* previous = platform::setCurrentEnv(during != nullptr ? during : &counting);
  legend.savelegend(name.data());
  *first = legend.GetLastOutcome();
  if (firstWrites != nullptr) *firstWrites = counting.writes;
  makeVersion(legend, 3);
  legend.savelegend(name.data());
  *second = legend.GetLastOutcome();
  platform::setCurrentEnv(previous);
  legend.SetChangeFlag(0);
}

// What a load of the file gives after a save in place was cut short: one
// whole version, the first of `allowed` or the second, never a damaged
// file; a whole backup "~" of it; no journal left. The load's reason.
int32_t expectWholeAfterLoad(const std::string& path, const std::string& dir,
                             std::initializer_list<int32_t> allowed, const std::string& what) {
  std::vector<char> name = cPath(path);
  int32_t version = -1;
  int32_t reason = -1;
  {
    MapLegend legend(name.data());
    legend.SetDispMsgFlag(0);
    EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_OK) << what;
    reason = legend.GetLastOutcomeReason();
    version = versionOf(legend);
  }
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), version), allowed.end())
      << what << ": version " << version;
  EXPECT_EQ(readFileBytes(path + "~"), readFileBytes(path)) << what;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string file = entry.path().filename().string();
    EXPECT_EQ(file.find(".journal"), std::string::npos) << what << ": " << file;
  }
  return reason;
}

// Fault: a save in place killed part way left the file damaged with only
// the load's backup, which a second save had made older than the file, and
// which the next load overwrote with the damaged file. Killed at every
// write of two saves in place in a row, the next load always gives the
// last version saved or the one being saved, and its backup is whole.
TEST_F(SaveProcessesTest, KilledAtEveryWriteOfTwoSavesTheNextLoadIsWhole) {
  int firstWrites = 0;
  int32_t first = -1;
  int32_t second = -1;
  twoSavesInPlace(path_, nullptr, &firstWrites, &first, &second);
  ASSERT_EQ(first, LEG_OUTCOME_OK);
  ASSERT_EQ(second, LEG_OUTCOME_OK);
  ASSERT_EQ(versionInFile(path_), 3);
  int total = 0;
  {
    // The writes of both saves, counted from a fresh version 1.
    testsupport::writeFileBytes(path_, original_);
    std::vector<char> name = cPath(path_);
    MapLegend legend(name.data());
    legend.SetDispMsgFlag(0);
    makeVersion(legend, 2);
    CountingEnv counting;
    legend.savelegend(name.data());
    makeVersion(legend, 3);
    legend.savelegend(name.data());
    total = counting.writes;
    legend.SetChangeFlag(0);
  }
  ASSERT_GT(firstWrites, 2);
  ASSERT_GT(total, firstWrites);
  int restored = 0;
  for (int k = 1; k <= total; ++k) {
    testsupport::writeFileBytes(path_, original_);
    fs::remove(path_ + "~");
    const int child = testsupport::startChild([&] {
      std::vector<char> name = cPath(path_);
      MapLegend legend(name.data());
      legend.SetDispMsgFlag(0);
      makeVersion(legend, 2);
      KillingEnv env(KillingEnv::At::kWrite, k);
      legend.savelegend(name.data());
      makeVersion(legend, 3);
      legend.savelegend(name.data());
    });
    ASSERT_GT(child, 0);
    const testsupport::ChildEnd end = testsupport::waitChild(child);
    const std::string what = "killed at write " + std::to_string(k);
    EXPECT_TRUE(end.killed) << what;
    const int32_t reason = k <= firstWrites
                               ? expectWholeAfterLoad(path_, dir_.path(), {1, 2}, what)
                               : expectWholeAfterLoad(path_, dir_.path(), {2, 3}, what);
    if (reason == LEG_REASON_JOURNAL_RESTORED) ++restored;
  }
  // Most kills come while the file itself is written: the load put it back.
  EXPECT_GT(restored, 0);
  EXPECT_LT(restored, total);
}

// The same with an I/O error at every write: each save that fails puts
// the file back, and the next load gives the last version saved.
TEST_F(SaveProcessesTest, IoErrorAtEveryWriteOfTwoSavesTheNextLoadIsWhole) {
  int firstWrites = 0;
  int32_t first = -1;
  int32_t second = -1;
  twoSavesInPlace(path_, nullptr, &firstWrites, &first, &second);
  ASSERT_EQ(versionInFile(path_), 3);
  for (const bool partial : {true, false}) {
    for (int k = 1;; ++k) {
      testsupport::writeFileBytes(path_, original_);
      fs::remove(path_ + "~");
      testsupport::FaultEnv fault;
      fault.failPartialWrites(partial);
      fault.failWriteAt(k);
      platform::setCurrentEnv(fault.target());  // the loads in the helper go unhindered
      {
        std::vector<char> name = cPath(path_);
        MapLegend legend(name.data());
        legend.SetDispMsgFlag(0);
        makeVersion(legend, 2);
        platform::setCurrentEnv(&fault);
        legend.savelegend(name.data());
        first = legend.GetLastOutcome();
        makeVersion(legend, 3);
        legend.savelegend(name.data());
        second = legend.GetLastOutcome();
        legend.SetChangeFlag(0);
      }
      const int writes = fault.writeCalls();
      platform::setCurrentEnv(fault.target());
      const std::string what =
          std::string(partial ? "short" : "failed") + " write " + std::to_string(k);
      const int32_t last = second == LEG_OUTCOME_OK ? 3 : first == LEG_OUTCOME_OK ? 2 : 1;
      EXPECT_TRUE(first != LEG_OUTCOME_OK || second != LEG_OUTCOME_OK || k > writes) << what;
      expectWholeAfterLoad(path_, dir_.path(), {last}, what);
      platform::setCurrentEnv(&fault);
      if (k > writes) break;
    }
  }
}

// A disk that fills up: the load's backup is cut short and removed, the
// load says so, and the save in place keeps its copy in the temporary
// folder and fails before the first byte changes.
TEST_F(SaveProcessesTest, FullDiskLeavesTheFileWhole) {
  const std::string disk = dir_.file("disk");
  fs::create_directory(disk);
  std::string why;
  if (!testsupport::mountSmallDisk(disk, 512, &why)) GTEST_SKIP() << "no small disk: " << why;
  struct Unmount {
    std::string dir;
    ~Unmount() { testsupport::unmountSmallDisk(dir); }
  } unmount{disk};
  const std::string temporary = dir_.file("tmp");
  fs::create_directory(temporary);
  testsupport::TemporaryFolderGuard guard(temporary);

  const std::string path = disk + "/roads.cln";
  testsupport::writeFileBytes(path, original_);
  fs::create_hard_link(path, disk + "/roads-link.cln");
  // Fill the disk, then give back less than the file needs for its copy.
  platform::Env* env = platform::Env::Default();
  const std::string fillerPath = disk + "/filler";
  const platform::FileHandle filler = env->createFile(fillerPath.c_str());
  ASSERT_NE(filler, platform::kNoFile);
  std::vector<char> block(4096, 'x');
  int64_t filled = 0;
  while (env->write(filler, block.data(), 4096) == 4096) filled += 4096;
  ASSERT_GT(filled, 40960);
  ASSERT_TRUE(env->truncateFile(filler, filled - 40960));
  env->close(filler);

  std::vector<char> name = cPath(path);
  MapLegend legend(name.data());
  EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_OK);
  EXPECT_EQ(legend.GetLastOutcomeReason(), LEG_REASON_NO_BACKUP);
  EXPECT_FALSE(testsupport::pathExists(path + "~"));
  EXPECT_EQ(versionOf(legend), 1);

  fillVersion(legend, 1);  // twice the items: more than the disk holds
  legend.savelegend(name.data());
  EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
  EXPECT_EQ(legend.GetLastOutcomeReason(), LEG_REASON_DISK_FULL);
  EXPECT_EQ(readFileBytes(path), original_);
  // The journal that did not fit is gone; nothing went elsewhere.
  EXPECT_TRUE(fs::is_empty(temporary));
  EXPECT_EQ(std::distance(fs::directory_iterator(disk), fs::directory_iterator()), 3);
  legend.SetChangeFlag(0);
}

// Read-only media: a save says so, in place or beside, and a load of a
// file there in the read-write mode fails for that reason.
TEST_F(SaveProcessesTest, ReadOnlyMediaIsTheReason) {
  const std::string disk = dir_.file("disk");
  fs::create_directory(disk);
  std::string why;
  if (!testsupport::mountSmallDisk(disk, 512, &why)) GTEST_SKIP() << "no small disk: " << why;
  struct Unmount {
    std::string dir;
    ~Unmount() { testsupport::unmountSmallDisk(dir); }
  } unmount{disk};
  const std::string path = disk + "/roads.cln";
  testsupport::writeFileBytes(path, original_);
  ASSERT_TRUE(testsupport::makeDiskReadOnly(disk));
  std::vector<char> name = cPath(path);
  {
    MapLegend legend(name.data());
    legend.SetDispMsgFlag(0);
    EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_CANNOT_OPEN);
    EXPECT_EQ(legend.GetLastOutcomeReason(), LEG_REASON_READ_ONLY_MEDIA);
  }
  MapLegend legend;
  fillVersion(legend, 3);
  for (const std::string& target : {path, disk + "/new.cln"}) {
    std::vector<char> targetName = cPath(target);
    legend.savelegend(targetName.data());
    EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE) << target;
    EXPECT_EQ(legend.GetLastOutcomeReason(), LEG_REASON_READ_ONLY_MEDIA) << target;
  }
  EXPECT_EQ(readFileBytes(path), original_);
  legend.SetChangeFlag(0);
}

// Two processes save the hard-linked file in place over and over while a
// third loads it: every save either writes its whole version or is
// refused as locked, every load sees one whole version or is refused as
// locked, and the file ends as one whole version.
TEST_F(SaveProcessesTest, ConcurrentSaversAndAReaderNeverMix) {
  constexpr int kRounds = 15;
  auto saver = [&](int32_t first) {
    return [&, first] {
      int saved = 0;
      for (int round = 0; round < kRounds; ++round) {
        int32_t reason = LEG_REASON_NONE;
        const int32_t outcome = saveVersion(path_, first + round, &reason);
        if (outcome == LEG_OUTCOME_OK) {
          ++saved;
          continue;
        }
        // Refused only because another process held the file.
        EXPECT_EQ(outcome, LEG_OUTCOME_CANNOT_WRITE);
        EXPECT_EQ(reason, LEG_REASON_LOCKED);
      }
      EXPECT_GT(saved, 0);
    };
  };
  const int a = testsupport::startChild(saver(100));
  const int b = testsupport::startChild(saver(200));
  const int reader = testsupport::startChild([&] {
    for (int round = 0; round < 2 * kRounds; ++round) {
      std::vector<char> name = cPath(path_);
      MapLegend legend(name.data(), LEG_OPEN_READONLY);
      if (legend.GetLastOutcome() == LEG_OUTCOME_CANNOT_OPEN) {
        EXPECT_EQ(legend.GetLastOutcomeReason(), LEG_REASON_LOCKED);
        continue;
      }
      ASSERT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_OK) << "round " << round;
      EXPECT_NE(versionOf(legend), -1) << "round " << round;
    }
  });
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(reader, 0);
  for (int child : {a, b, reader}) {
    const testsupport::ChildEnd end = testsupport::waitChild(child);
    EXPECT_TRUE(end.exited && end.code == 0) << "a child failed (see its output)";
  }
  const int32_t last = versionInFile(path_);
  EXPECT_TRUE((last >= 100 && last < 100 + kRounds) || (last >= 200 && last < 200 + kRounds))
      << last;
  EXPECT_EQ(readFileBytes(dir_.file("roads-link.cln")), readFileBytes(path_));
}

}  // namespace
