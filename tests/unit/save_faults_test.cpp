// A save that fails at any step leaves the old file byte for byte as it
// was, shows message 3, keeps the change flag and the legend's state, and
// a later save succeeds. Written in place, a failed save may damage the
// file but keeps the whole legend in memory.
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "platform/env.h"
#include "support/cln_fixtures.h"
#include "support/fault_env.h"
#include "support/legend_access.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace {

using Access = MapLegendTestAccess;
using testsupport::ByteVec;
using testsupport::FaultEnv;
using testsupport::FixtureClass;
using testsupport::FixtureItem;

// What must be as it was after a failed save.
struct State {
  std::string fullPath;
  std::vector<int32_t> offsets;
  std::vector<char*> buffers;
  std::vector<int32_t> owns;
  int32_t dataAreaOffset, dataAreaLength, headerTableOffset;
  uint32_t file;
  bool operator==(const State& o) const {
    return fullPath == o.fullPath && offsets == o.offsets && buffers == o.buffers &&
           owns == o.owns && dataAreaOffset == o.dataAreaOffset &&
           dataAreaLength == o.dataAreaLength && headerTableOffset == o.headerTableOffset &&
           file == o.file;
  }
};

State stateOf(MapLegend& legend) {
  State s;
  s.fullPath = Access::fullPath(legend);
  for (const CLNSTRUCT& slot : Access::clnArray(legend)) {
    s.offsets.push_back(+slot.headInfo.dataOffset);
    s.buffers.push_back(slot.dataBuffer);
    s.owns.push_back(slot.ownsData);
  }
  s.dataAreaOffset = Access::dataAreaOffset(legend);
  s.dataAreaLength = Access::dataAreaLength(legend);
  s.headerTableOffset = Access::headerTableOffset(legend);
  s.file = Access::fileHandle(legend);
  return s;
}

class SaveFaultsTest : public testsupport::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    FixtureItem p, l, big;
    p.graphic = testsupport::pattern(94, 1);
    l.type = 0;
    l.graphic = testsupport::pattern(67, 2);
    // A record larger than the writer's buffer, so the file takes several
    // writes.
    big.type = 2;
    big.graphic = testsupport::pattern(63, 3);
    big.att = testsupport::attributeBlock({}, testsupport::pattern(1500000, 4));
    FixtureClass c;
    c.block = testsupport::attributeBlock({}, ByteVec(20, 9));
    items_ = {p, l, big};
    classes_ = {c};
    original_ = testsupport::buildFile(items_, classes_);
    std::vector<FixtureItem> changed = items_;
    changed[0].code = 42;
    changed.erase(changed.begin() + 1);
    expected_ = testsupport::buildFile(changed, classes_);
    path_ = dir_.file("roads.cln");
  }

  // A loaded legend with unsaved changes: item 1 deleted, item 0's code
  // set, item 2's record brought into memory.
  std::unique_ptr<MapLegend> changedLegend() {
    testsupport::writeFileBytes(path_, original_);
    auto legend = open(path_);
    EXPECT_EQ(legend->sDeleteCLN(1), 1);
    EXPECT_EQ(legend->sSetCLNCode(0, 42), 1);
    EXPECT_EQ(Access::getCLNBufferFromFile(*legend, 2), 1);
    return legend;
  }

  // Runs a save with one fault armed and checks that nothing was harmed;
  // then a save without faults must give the expected file.
  void expectHarmlessFailure(const std::string& what, const std::function<void(FaultEnv&)>& arm) {
    auto legend = changedLegend();
    const State before = stateOf(*legend);
    const size_t files = dir_.entryCount();
    testsupport::ScriptedMessageBoxes boxes;
    {
      FaultEnv env;
      arm(env);
      save(*legend, path_);
    }
    EXPECT_EQ(testsupport::readFileBytes(path_), original_) << what;
    ASSERT_EQ(boxes.boxes().size(), 1u) << what;
    EXPECT_EQ(boxes.boxes()[0].text, "保存图例,打不开图例文件(ROADS.CLN)!") << what;
    EXPECT_NE(Access::changeFlag(*legend), 0) << what;
    EXPECT_TRUE(stateOf(*legend) == before) << what;
    EXPECT_EQ(Access::dataAreaCopy(*legend), nullptr) << what;
    EXPECT_EQ(dir_.entryCount(), files) << what << ": the temporary file was left behind";
    // Still usable: the data in the file is reachable, and a save works.
    char graphic[94];
    EXPECT_EQ(Access::getCLNGraphicInfo(*legend, 0, graphic), 1) << what;
    save(*legend, path_);
    EXPECT_EQ(testsupport::readFileBytes(path_), expected_) << what;
    EXPECT_EQ(Access::changeFlag(*legend), 0) << what;
  }

  std::vector<FixtureItem> items_;
  std::vector<FixtureClass> classes_;
  ByteVec original_, expected_;
  std::string path_;
};

TEST_F(SaveFaultsTest, EveryWriteFailingInTurn) {
  int writes = 0;
  {
    auto legend = changedLegend();
    FaultEnv env;
    save(*legend, dir_.file("count.cln"));
    writes = env.writeCalls();
    std::filesystem::remove(dir_.file("count.cln"));
  }
  ASSERT_GE(writes, 3);
  for (int partial = 0; partial < 2; ++partial) {
    for (int k = 1; k <= writes; ++k) {
      expectHarmlessFailure("write " + std::to_string(k) + (partial ? " partial" : ""),
                            [&](FaultEnv& env) {
                              env.failPartialWrites(partial != 0);
                              env.failWriteAt(k);
                            });
    }
  }
}

// Records that stay in the old file go to the new one in file-to-file
// copies; one that fails, at once or part way, harms nothing.
TEST_F(SaveFaultsTest, EveryRangeCopyFailingInTurn) {
  int copies = 0;
  {
    auto legend = changedLegend();
    FaultEnv env;
    save(*legend, dir_.file("count.cln"));
    copies = env.copyRangeCalls();
    std::filesystem::remove(dir_.file("count.cln"));
  }
  ASSERT_GE(copies, 1);
  for (int partial = 0; partial < 2; ++partial) {
    for (int k = 1; k <= copies; ++k) {
      expectHarmlessFailure("range copy " + std::to_string(k) + (partial ? " partial" : ""),
                            [&](FaultEnv& env) {
                              env.failPartialWrites(partial != 0);
                              env.failCopyRangeAt(k);
                            });
    }
  }
}

TEST_F(SaveFaultsTest, EveryStepBeforeTheReplaceFailing) {
  expectHarmlessFailure("resolving the path", [](FaultEnv& env) { env.failResolveAt(1); });
  expectHarmlessFailure("asking about the file", [](FaultEnv& env) { env.failInfoAt(1); });
  expectHarmlessFailure("opening the existing file", [](FaultEnv& env) { env.failOpenAt(1); });
  expectHarmlessFailure("sync", [](FaultEnv& env) { env.failSyncAt(1); });
  expectHarmlessFailure("replace", [](FaultEnv& env) { env.failReplaceAt(1); });
}

// A folder that refuses the new file beside the target (its permissions
// let no file be created there) does not fail the save: the existing file
// is written in place, and stays the same file. A new file that cannot be
// made still fails the save.
TEST_F(SaveFaultsTest, FolderThatTakesNoNewFileIsWrittenInPlace) {
  auto legend = changedLegend();
  platform::FileInfo before, after;
  ASSERT_TRUE(platform::Env::Default()->pathInfo(path_.c_str(), &before));
  const size_t files = dir_.entryCount();
  testsupport::ScriptedMessageBoxes boxes;
  {
    FaultEnv env;
    env.failWithReason(LEG_REASON_NO_PERMISSION);
    env.failOpenAt(2);  // the existing file opens; the new one is refused
    save(*legend, path_);
    EXPECT_GE(env.openCalls(), 2);
  }
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_OK);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(testsupport::readFileBytes(path_), expected_);
  ASSERT_TRUE(platform::Env::Default()->pathInfo(path_.c_str(), &after));
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(dir_.entryCount(), files);
  EXPECT_EQ(Access::changeFlag(*legend), 0);
  char graphic[94];
  EXPECT_EQ(Access::getCLNGraphicInfo(*legend, 0, graphic), 1);

  const std::string fresh = dir_.file("fresh.cln");
  {
    FaultEnv env;
    env.failWithReason(LEG_REASON_NO_PERMISSION);
    env.failOpenAt(1);
    ASSERT_EQ(legend->sSetCLNCode(0, 43), 1);
    save(*legend, fresh);
  }
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
  EXPECT_EQ(legend->GetLastOutcomeReason(), LEG_REASON_NO_PERMISSION);
  EXPECT_FALSE(testsupport::pathExists(fresh));
  EXPECT_NE(Access::changeFlag(*legend), 0);
}

// A replace that fails while another program has rewritten the file in
// place (same file, same length, other bytes): the legend, which let go of
// the file for the replace, does not take it back as its own; it keeps
// its records, brought in from the new file it wrote, and saves them.
TEST_F(SaveFaultsTest, FileRewrittenByAnotherDuringAFailedReplaceIsNotTakenBack) {
  class RewriteThenFail : public platform::EnvWrapper {
   public:
    RewriteThenFail() : EnvWrapper(platform::currentEnv()) {
      previous_ = platform::setCurrentEnv(this);
    }
    ~RewriteThenFail() override { platform::setCurrentEnv(previous_); }
    bool replaceFile(const char*, const char* target) override {
      const platform::FileHandle f = EnvWrapper::openReadWrite(target);
      const int64_t size = EnvWrapper::fileSize(f);
      const ByteVec other(static_cast<size_t>(size), 0x5A);
      rewritten = EnvWrapper::seek(f, 0) && EnvWrapper::write(f, other.data(), size) == size;
      EnvWrapper::close(f);
      if (thenNoMemory != nullptr) {
        thenNoMemory->pause(false);
        thenNoMemory->failAllocationAt(1);
      }
      return false;
    }
    bool rewritten = false;
    FaultEnv* thenNoMemory = nullptr;

   private:
    platform::Env* previous_;
  };
  auto legend = changedLegend();
  const size_t files = dir_.entryCount();
  {
    RewriteThenFail env;
    save(*legend, path_);
    ASSERT_TRUE(env.rewritten);
  }
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
  EXPECT_NE(Access::changeFlag(*legend), 0);
  EXPECT_EQ(dir_.entryCount(), files);
  char graphic[94];
  ASSERT_EQ(Access::getCLNGraphicInfo(*legend, 0, graphic), 1);
  EXPECT_EQ(ByteVec(graphic, graphic + 94), items_[0].graphic);
  save(*legend, path_);
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_OK);
  EXPECT_EQ(testsupport::readFileBytes(path_), expected_);
  // The other program's version, which the save wrote over, is kept.
  // (Not on Windows: its backend tells no time of change, and a rewrite
  // in place of the same length keeps the file's identity and length, so
  // there the save cannot tell it from the version the legend read.)
#ifdef _WIN32
  const bool noticed = false;
#else
  const bool noticed = true;
#endif
  const std::string kept = path_ + ".other~";
  EXPECT_EQ(legend->GetLastOutcomeReason(),
            noticed ? LEG_REASON_OTHER_VERSION_KEPT : LEG_REASON_NONE);
  const ByteVec other = testsupport::readFileBytes(kept);
  EXPECT_EQ(other.empty(), !noticed);
  EXPECT_EQ(std::count(other.begin(), other.end(), 0x5A), static_cast<long>(other.size()));
  EXPECT_EQ(std::remove(kept.c_str()) == 0, noticed);

  // Without memory for those records, the legend reads them from the new
  // file, through the handle that wrote it (its name is removed; Windows
  // keeps it until the handle closes): the next save writes them, and
  // nothing is left beside the target.
  legend->SetChangeFlag(0);
  legend = changedLegend();
  const ByteVec before = testsupport::readFileBytes(path_);
  {
    FaultEnv memory;
    memory.pause(true);
    RewriteThenFail env;
    env.thenNoMemory = &memory;
    save(*legend, path_);
  }
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
  EXPECT_NE(testsupport::readFileBytes(path_), before);
  ASSERT_EQ(Access::getCLNGraphicInfo(*legend, 0, graphic), 1);
  EXPECT_EQ(ByteVec(graphic, graphic + 94), items_[0].graphic);
  save(*legend, path_);
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_OK);
  EXPECT_EQ(testsupport::readFileBytes(path_), expected_);
  EXPECT_EQ(legend->GetLastOutcomeReason(),
            noticed ? LEG_REASON_OTHER_VERSION_KEPT : LEG_REASON_NONE);
  EXPECT_EQ(std::remove(kept.c_str()) == 0, noticed);
  EXPECT_EQ(dir_.entryCount(), files);
}

// Written in place, a failure at any write (of the journal, or of the file
// itself) never reports success: message 3, result 0, the change flag
// kept; the file is the old version again (put back from the journal, or
// never touched) and no journal is left. Once the file was touched, every
// record stays in memory, so that the next save writes the whole legend
// whatever the file holds.
TEST_F(SaveFaultsTest, InPlaceWriteFailingAtEveryStep) {
  int writes = 0;
  {
    auto legend = changedLegend();
    FaultEnv env;
    env.forceInPlace(true);
    save(*legend, path_);
    writes = env.writeCalls();
    EXPECT_EQ(env.truncateCalls(), 1);
    EXPECT_EQ(env.replaceCalls(), 0);
    EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_OK);
    EXPECT_EQ(testsupport::readFileBytes(path_), expected_);  // cut to its new length
  }
  ASSERT_GE(writes, 3);
  // The journal takes two writes: its header, then the mark that it is
  // complete; the file's own writes follow.
  constexpr int kJournalWrites = 2;
  struct Fault {
    std::string first;
    std::function<void(FaultEnv&)> second;
    bool touched;  // the file itself was being written
  };
  std::vector<Fault> faults;
  for (int k = 1; k <= writes; ++k) {
    faults.push_back({"write " + std::to_string(k),
                      [k](FaultEnv& env) {
                        env.failPartialWrites(true);
                        env.failWriteAt(k);
                      },
                      k > kJournalWrites});
  }
  faults.push_back({"truncate", [](FaultEnv& env) { env.failTruncateAt(1); }, true});
  faults.push_back({"journal sync", [](FaultEnv& env) { env.failSyncAt(1); }, false});
  faults.push_back({"sync", [](FaultEnv& env) { env.failSyncAt(3); }, true});
  for (const auto& fault : faults) {
    auto legend = changedLegend();
    testsupport::ScriptedMessageBoxes boxes;
    {
      FaultEnv env;
      env.forceInPlace(true);
      fault.second(env);
      EXPECT_EQ(legend->Save(), 0) << fault.first;
      EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE) << fault.first;
    }
    ASSERT_EQ(boxes.boxes().size(), 1u) << fault.first;
    EXPECT_EQ(boxes.boxes()[0].id, 3u) << fault.first;
    EXPECT_NE(legend->GetChangeFlag(), 0) << fault.first;
    // The file and its backup, no temp file, no journal.
    EXPECT_EQ(dir_.entryCount(), 2u) << fault.first;
    EXPECT_EQ(testsupport::readFileBytes(path_), original_) << fault.first;
    // Whatever the file now holds, the legend does not depend on it.
    if (fault.touched) testsupport::writeFileBytes(path_, ByteVec(40, 0xEE));
    char graphic[94];
    ASSERT_EQ(Access::getCLNGraphicInfo(*legend, 0, graphic), 1) << fault.first;
    EXPECT_EQ(ByteVec(graphic, graphic + 94), items_[0].graphic) << fault.first;
    {
      // A later save that fails before it writes keeps them in memory too.
      FaultEnv env;
      env.failResolveAt(1);
      EXPECT_EQ(legend->Save(), 0) << fault.first;
    }
    ASSERT_EQ(Access::getCLNGraphicInfo(*legend, 0, graphic), 1) << fault.first;
    EXPECT_EQ(ByteVec(graphic, graphic + 94), items_[0].graphic) << fault.first;
    {
      FaultEnv env;
      env.forceInPlace(true);
      EXPECT_EQ(legend->Save(), 1) << fault.first;
    }
    EXPECT_EQ(testsupport::readFileBytes(path_), expected_) << fault.first;
    EXPECT_EQ(Access::dataAreaCopy(*legend), nullptr) << fault.first;
    // The bytes written into the file behind the legend's back were
    // another version: kept beside it.
    if (fault.touched) {
      EXPECT_EQ(testsupport::readFileBytes(path_ + ".other~"), ByteVec(40, 0xEE)) << fault.first;
      std::filesystem::remove(path_ + ".other~");
    }
  }
}

TEST_F(SaveFaultsTest, EveryAllocationFailingInTurn) {
  int allocations = 0;
  {
    auto legend = changedLegend();
    FaultEnv env;
    save(*legend, dir_.file("count.cln"));
    allocations = env.allocationCalls();
    std::filesystem::remove(dir_.file("count.cln"));
  }
  ASSERT_GE(allocations, 1);  // the buffer records are copied through
  for (int k = 1; k <= allocations; ++k) {
    expectHarmlessFailure("allocation " + std::to_string(k),
                          [&](FaultEnv& env) { env.failAllocationAt(k); });
  }
}

// The new file is in place but cannot be opened again: the save stands,
// and the records that were lent stay in memory.
TEST_F(SaveFaultsTest, NewFileThatCannotBeReopenedKeepsTheDataInMemory) {
  auto legend = changedLegend();
  testsupport::ScriptedMessageBoxes boxes;
  {
    FaultEnv env;
    env.failOpenAt(3);  // 1: the existing file, 2: the temporary file, 3: the new file
    save(*legend, path_);
  }
  EXPECT_EQ(testsupport::readFileBytes(path_), expected_);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(Access::changeFlag(*legend), 0);
  // No file, or (where the platform moves its handles on a replaced file
  // over to the new one) the new file, in the new layout.
  if (Access::fileHandle(*legend) != 0u) {
    EXPECT_EQ(Access::dataAreaOffset(*legend), 16 + 333 * 2);
  }
  char graphic[94];
  ASSERT_EQ(Access::getCLNGraphicInfo(*legend, 0, graphic), 1);
  EXPECT_EQ(ByteVec(graphic, graphic + 94), items_[0].graphic);
  const std::string again = dir_.file("again.cln");
  save(*legend, again);
  EXPECT_EQ(testsupport::readFileBytes(again), expected_);
  EXPECT_NE(Access::fileHandle(*legend), 0u);
}

// Nor can the records still in the old file be brought into memory: the
// save stands, and the legend keeps the old file open, from which every
// record is still read (or, where the platform moves its handles over to
// the replaced file, reads the new one).
TEST_F(SaveFaultsTest, NewFileNotReopenedAndNoMemoryKeepsTheOldFile) {
  auto legend = changedLegend();
  testsupport::ScriptedMessageBoxes boxes;
  {
    FaultEnv env;
    env.failOpenAt(3);  // 1: the existing file, 2: the temporary file, 3: the new file
    env.failAllocationAt(2);  // 1: the copy buffer, 2: the first record brought in
    save(*legend, path_);
  }
  EXPECT_EQ(testsupport::readFileBytes(path_), expected_);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(Access::changeFlag(*legend), 0);
  EXPECT_NE(Access::fileHandle(*legend), 0u);
  for (int p = 0; p < static_cast<int>(items_.size()); ++p) {
    char graphic[94];
    if (items_[static_cast<size_t>(p)].type != CLN_PNT) continue;
    ASSERT_EQ(Access::getCLNGraphicInfo(*legend, p, graphic), 1);
    EXPECT_EQ(ByteVec(graphic, graphic + 94), items_[static_cast<size_t>(p)].graphic);
  }
  const std::string again = dir_.file("again.cln");
  save(*legend, again);
  EXPECT_EQ(testsupport::readFileBytes(again), expected_);
}

}  // namespace
