// A rewrite in place never loses the only intact version: it is locked
// against every other legend, keeps a whole copy of the old version when
// no intact backup exists, reserves its room before the first byte
// changes, and puts the old version back when it fails part way. A load
// says when its backup could not be made whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "platform/env.h"
#include "support/cln_fixtures.h"
#include "support/fault_env.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ByteVec;
using testsupport::FaultEnv;
using testsupport::FixtureItem;
using testsupport::readFileBytes;

class InPlaceSafetyTest : public testsupport::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    std::vector<FixtureItem> items(3);
    for (size_t i = 0; i < items.size(); ++i) {
      items[i].type = static_cast<signed char>(i);
      items[i].code = static_cast<int32_t>(10 + i);
      items[i].graphic = testsupport::pattern(i == 0 ? 67 : i == 1 ? 94 : 63, static_cast<unsigned>(i));
      // Records larger than the writer's buffer: the file takes many writes.
      items[i].att = testsupport::attributeBlock({}, testsupport::pattern(300000, 7 + i));
    }
    original_ = testsupport::buildFile(items, {});
    items[0].code = 42;
    changed_ = testsupport::buildFile(items, {});
    path_ = put("roads.cln", original_);
  }

  // A loaded legend with one change; the load's backup fails when asked.
  std::unique_ptr<MapLegend> loadChanged(bool backupFails) {
    std::unique_ptr<MapLegend> legend;
    {
      FaultEnv env;
      if (backupFails) {
        env.failCopyAt(1);
        env.failWithReason(LEG_REASON_DISK_FULL);
      }
      legend = open(path_);
    }
    legend->SetDispMsgFlag(0);
    EXPECT_EQ(legend->sSetCLNCode(0, 42), 1);
    return legend;
  }

  ByteVec original_, changed_;
  std::string path_;
};

// A full disk fails the save before anything of the file changes.
TEST_F(InPlaceSafetyTest, FullDiskFailsBeforeTheFirstByteChanges) {
  auto legend = loadChanged(false);
  testsupport::ScriptedMessageBoxes boxes;
  legend->SetDispMsgFlag(1);
  {
    FaultEnv env;
    env.forceInPlace(true);
    env.failReserveAt(1);
    env.failWithReason(LEG_REASON_DISK_FULL);
    EXPECT_EQ(legend->Save(), 0);
    EXPECT_EQ(env.reserveCalls(), 1);
    EXPECT_EQ(env.writeCalls(), 0);
  }
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
  EXPECT_EQ(legend->GetLastOutcomeReason(), LEG_REASON_DISK_FULL);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].id, 3u);
  EXPECT_EQ(readFileBytes(path_), original_);
  EXPECT_NE(legend->GetChangeFlag(), 0);
}

// A load whose backup could not be made says so, and leaves no backup.
TEST_F(InPlaceSafetyTest, LoadWithoutItsBackupSaysSo) {
  auto legend = loadChanged(true);
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_NO_BACKUP);
  EXPECT_EQ(legend->GetLastOutcomeReason(), LEG_REASON_DISK_FULL);
  EXPECT_FALSE(testsupport::pathExists(path_ + "~"));
  EXPECT_EQ(legend->GetLogCount(7), 3);  // loaded whole all the same
  legend->SetChangeFlag(0);
}

// Without an intact backup the save keeps a whole copy of the old version
// beside the file before it writes, and a failure part way puts the old
// version back from it.
TEST_F(InPlaceSafetyTest, SaveWithoutBackupKeepsTheOldVersionFirst) {
  auto legend = loadChanged(true);
  {
    FaultEnv env;
    env.forceInPlace(true);
    env.failPartialWrites(true);
    env.failWriteAt(1);
    EXPECT_EQ(legend->Save(), 0);
  }
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
  EXPECT_EQ(readFileBytes(path_), original_);
  EXPECT_EQ(readFileBytes(path_ + "~"), original_);
  {
    FaultEnv env;
    env.forceInPlace(true);
    EXPECT_EQ(legend->Save(), 1);
    // The copy kept is an intact backup now: the next save makes none.
    EXPECT_EQ(legend->sSetCLNCode(0, 43), 1);
    EXPECT_EQ(legend->Save(), 1);
    EXPECT_EQ(env.copyCalls(), 0);
  }
  EXPECT_EQ(readFileBytes(path_ + "~"), original_);
  auto again = open(path_);
  EXPECT_EQ(again->sGetCLNCode(0), 43);
}

// A folder that takes no copy: the copy goes to the temporary folder,
// under a name that says which file it is. Nowhere at all: nothing is
// written.
TEST_F(InPlaceSafetyTest, CopyGoesToTheTemporaryFolderOrNothingIsWritten) {
  const std::string temporary = dir_.file("tmp");
  fs::create_directory(temporary);
  testsupport::TemporaryFolderGuard guard(temporary);
  {
    auto legend = loadChanged(true);
    testsupport::ScriptedMessageBoxes boxes;
    legend->SetDispMsgFlag(1);
    {
      FaultEnv env;
      env.forceInPlace(true);
      env.failCopyAt(1);
      env.failWithReason(LEG_REASON_NO_PERMISSION);
      EXPECT_EQ(legend->Save(), 1);
    }
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(readFileBytes(path_), changed_);
    EXPECT_FALSE(testsupport::pathExists(path_ + "~"));
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(temporary))
      kept.push_back(entry.path().filename().string());
    ASSERT_EQ(kept.size(), 1u);
    const std::string folderName = fs::path(dir_.path()).filename().string();
    EXPECT_NE(kept[0].find(folderName), std::string::npos) << kept[0];
    EXPECT_EQ(kept[0].substr(kept[0].size() - 10), "roads.cln~") << kept[0];
    EXPECT_EQ(readFileBytes(temporary + "/" + kept[0]), original_);
  }
  // The temporary folder is missing as well: no copy anywhere.
  testsupport::writeFileBytes(path_, original_);
  testsupport::TemporaryFolderGuard missing(dir_.file("no-such-folder"));
  auto legend = loadChanged(true);
  testsupport::ScriptedMessageBoxes boxes;
  legend->SetDispMsgFlag(1);
  {
    FaultEnv env;
    env.forceInPlace(true);
    env.failCopyAt(1);
    EXPECT_EQ(legend->Save(), 0);
    EXPECT_EQ(env.writeCalls(), 0);
  }
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
  EXPECT_EQ(legend->GetLastOutcomeReason(), LEG_REASON_NO_SUCH_FOLDER);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].id, 3u);
  EXPECT_EQ(readFileBytes(path_), original_);
  legend->SetChangeFlag(0);
}

// Another legend reading the file, of this process too, refuses the
// rewrite in place: message 3, reason LOCKED, nothing written. Once it is
// gone, the save goes through. A replace needs no lock.
TEST_F(InPlaceSafetyTest, AnotherLegendHoldingTheFileRefusesTheRewrite) {
  auto reader = open(path_);
  auto legend = loadChanged(false);
  testsupport::ScriptedMessageBoxes boxes;
  legend->SetDispMsgFlag(1);
  {
    FaultEnv env;
    env.forceInPlace(true);
    EXPECT_EQ(legend->Save(), 0);
    EXPECT_EQ(env.writeCalls(), 0);
  }
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
  EXPECT_EQ(legend->GetLastOutcomeReason(), LEG_REASON_LOCKED);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].id, 3u);
  EXPECT_EQ(readFileBytes(path_), original_);
  // The reader still reads the version it loaded.
  EXPECT_EQ(reader->sGetCLNCode(0), 10);
  EXPECT_EQ(legend->Save(), 1);  // replaced: the reader keeps its file
  EXPECT_EQ(readFileBytes(path_), changed_);
  reader.reset();
  {
    FaultEnv env;
    env.forceInPlace(true);
    EXPECT_EQ(legend->sSetCLNCode(0, 44), 1);
    EXPECT_EQ(legend->Save(), 1);
  }
  auto again = open(path_);
  EXPECT_EQ(again->sGetCLNCode(0), 44);
}

// A load waits briefly for a legend that rewrites the file in place, then
// fails as a file that cannot be opened.
TEST_F(InPlaceSafetyTest, LoadOfAFileBeingRewrittenFailsAsLocked) {
  platform::Env* env = platform::Env::Default();
  const platform::FileHandle writer = env->openReadWrite(path_.c_str());
  ASSERT_NE(writer, platform::kNoFile);
  ASSERT_TRUE(env->lockFile(writer, platform::FileLock::kExclusive, 0));
  testsupport::ScriptedMessageBoxes boxes;
  {
    auto legend = open(path_);
    EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANNOT_OPEN);
    EXPECT_EQ(legend->GetLastOutcomeReason(), LEG_REASON_LOCKED);
    EXPECT_EQ(legend->GetLogCount(7), 0);
  }
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].id, 1u);
  env->close(writer);
  auto legend = open(path_);
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_OK);
  EXPECT_EQ(legend->GetLogCount(7), 3);
}

}  // namespace

namespace {

// Records that keep their place are left as they are, not read and not
// rewritten; once a record moves (an item deleted in front of it), every
// record comes into memory and the whole file is rewritten.
TEST_F(InPlaceSafetyTest, RecordsThatKeepTheirPlaceAreLeftAsTheyAre) {
  auto legend = loadChanged(false);
  {
    FaultEnv env;
    env.forceInPlace(true);
    EXPECT_EQ(legend->Save(), 1);
    EXPECT_LT(env.bytesRead(), 300000);
  }
  EXPECT_EQ(readFileBytes(path_), changed_);
  CATT_STRU* structure = nullptr;
  char* values = nullptr;
  LEGLONG length = 0;
  ASSERT_EQ(legend->sGetCLNAttInfo(2, &structure, &values, &length), 1);
  EXPECT_EQ(ByteVec(values, values + length), testsupport::pattern(300000, 9));
  delete structure;
  attrkitFreeMemory(values);

  ASSERT_EQ(legend->sDeleteCLN(0), 1);
  {
    FaultEnv env;
    env.forceInPlace(true);
    EXPECT_EQ(legend->Save(), 1);
  }
  std::vector<FixtureItem> rest(2);
  for (size_t i = 0; i < rest.size(); ++i) {
    rest[i].type = static_cast<signed char>(i + 1);
    rest[i].code = static_cast<int32_t>(11 + i);
    rest[i].graphic = testsupport::pattern(i == 0 ? 94 : 63, static_cast<unsigned>(i + 1));
    rest[i].att = testsupport::attributeBlock({}, testsupport::pattern(300000, 8 + i));
  }
  EXPECT_EQ(readFileBytes(path_), testsupport::buildFile(rest, {}));
}

}  // namespace
