// A rewrite in place never loses the only whole version: it is locked
// against every other legend, copies the file into a journal before the
// first byte changes, reserves its room, puts the old version back when it
// fails part way and removes the journal when it is done. A load's backup
// "~" is always whole, and a load that could not make it says so through
// the reason of a good outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "legend/legend_state.h"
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

  // A loaded legend with one change; the load's backup fails when asked
  // (its temporary file cannot be made: the second open of the load).
  std::unique_ptr<MapLegend> loadChanged(bool backupFails) {
    std::unique_ptr<MapLegend> legend;
    {
      FaultEnv env;
      if (backupFails) {
        env.failOpenAt(2);
        env.failWithReason(LEG_REASON_DISK_FULL);
      }
      legend = open(path_);
    }
    legend->SetDispMsgFlag(0);
    EXPECT_EQ(legend->sSetCLNCode(0, 42), 1);
    return legend;
  }

  // The names in the file's folder other than the file and its backup.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "roads.cln" && name != "roads.cln~") names.push_back(name);
    }
    return names;
  }

  ByteVec original_, changed_;
  std::string path_;
};

// Records the files made with createExclusive, the journals.
class JournalWatch : public FaultEnv {
 public:
  platform::FileHandle createExclusive(const char* path) override {
    made.push_back(path);
    return FaultEnv::createExclusive(path);
  }
  std::vector<std::string> made;
};

// Reports the file whose identity is `from` as the file `to`, as a file
// system does that gave a removed file's inode to a new file, and, with
// `born` other than 0, that birth time for it.
class ReusedIdentityEnv : public FaultEnv {
 public:
  ReusedIdentityEnv(const platform::FileInfo& from, const platform::FileInfo& to, int64_t born)
      : from_(from), to_(to), born_(born) {}
  bool fileInfo(platform::FileHandle f, platform::FileInfo* info) override {
    return FaultEnv::fileInfo(f, info) && adjust(info);
  }
  bool pathInfo(const char* path, platform::FileInfo* info) override {
    return FaultEnv::pathInfo(path, info) && adjust(info);
  }

 private:
  bool adjust(platform::FileInfo* info) const {
    if (info->device != from_.device || info->inode != from_.inode) return true;
    info->device = to_.device;
    info->inode = to_.inode;
    if (born_ != 0) info->born = born_;
    return true;
  }
  platform::FileInfo from_, to_;
  int64_t born_;
};

platform::FileInfo identityOf(const std::string& path) {
  platform::FileInfo info;
  EXPECT_TRUE(platform::Env::Default()->pathInfo(path.c_str(), &info)) << path;
  return info;
}

// Fault: a journal left by a crash was matched by the file's device and
// inode alone, so a new file that got the inode of a removed one had the
// removed file's old version written over it. The journal is put back
// only over a file that continues the interrupted save: born when that
// file was, and met under the name it was saved under or having several
// names. Any other file is left as it is, and so is the journal.
TEST_F(InPlaceSafetyTest, JournalOfARemovedFileIsNeverPutBackOverAnother) {
  const ByteVec other = testsupport::buildFile(std::vector<FixtureItem>(1), {});
  struct Case {
    const char* name;
    const char* loaded;  // the file met after the crash
    bool replaced;       // a new file, which got the saved file's inode
    int64_t born;        // its birth time as reported (the saved file's: 1000)
    bool link;           // `loaded` is a second name of the saved file
    bool restored;
  };
  const Case cases[] = {
      {"another file, another name", "lakes.cln", true, 1000, false, false},
      {"another file, the same name, born later", "roads.cln", true, 2000, false, false},
      {"another file with several names", "lakes.cln", true, 2000, true, false},
      {"the file, under its name", "roads.cln", false, 1000, false, true},
      {"the file, under a second name", "roads-too.cln", false, 1000, true, true},
      {"the file, renamed in other letter case", "ROADS.CLN", false, 1000, false, true},
  };
  for (const Case& c : cases) {
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove(entry.path());
    testsupport::writeFileBytes(path_, original_);
    const platform::FileInfo saved = identityOf(path_);
    {
      // A save in place whose first write of the file fails and whose
      // putting back fails too: the journal stays, as after a crash.
      auto legend = loadChanged(false);
      ReusedIdentityEnv env(saved, saved, 1000);
      env.forceInPlace(true);
      env.failWriteAt(3);  // the file's first write, after the journal's two
      env.failTruncateAt(1);
      EXPECT_EQ(legend->Save(), 0) << c.name;
      legend->SetChangeFlag(0);
    }
    ASSERT_EQ(leftovers().size(), 1u) << c.name;
    const std::string journal = leftovers()[0];
    ASSERT_EQ(journal.rfind(".legend-", 0), 0u) << journal;
    const std::string loaded = dir_.file(c.loaded);
    if (c.replaced) {
      fs::remove(path_);
      testsupport::writeFileBytes(loaded, other);
      if (c.link) fs::create_hard_link(loaded, dir_.file("lakes-too.cln"));
    } else if (c.link) {
      fs::create_hard_link(path_, loaded);
    } else if (loaded != path_) {
      fs::rename(path_, loaded);
    }
    const ByteVec before = readFileBytes(loaded);
    {
      ReusedIdentityEnv env(identityOf(loaded), saved, c.born);
      auto legend = open(loaded);
      EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_OK) << c.name;
      EXPECT_EQ(legend->GetLastOutcomeReason() == LEG_REASON_JOURNAL_RESTORED, c.restored)
          << c.name;
    }
    if (c.restored) {
      EXPECT_EQ(readFileBytes(loaded), original_) << c.name;
      EXPECT_FALSE(fs::exists(dir_.file(journal))) << c.name;
    } else {
      EXPECT_EQ(readFileBytes(loaded), before) << c.name;
      EXPECT_TRUE(fs::exists(dir_.file(journal))) << c.name;
    }
  }
}

// Fault: a legend loaded read-only and then let write to its file (as the
// GDAL driver does) holds it through a handle open for reading only, which
// takes no write lock: every save in place failed with message 3. The
// handle opened for the rewrite takes the exclusive lock; another legend
// reading the file still refuses the rewrite, and the saving legend reads
// and saves on afterwards.
TEST_F(InPlaceSafetyTest, LegendReadThroughAReadOnlyHandleRewritesInPlace) {
  const std::string second = dir_.file("roads-too.cln");
  fs::create_hard_link(path_, second);
  for (const bool otherReader : {true, false}) {
    testsupport::writeFileBytes(path_, original_);
    std::unique_ptr<MapLegend> reader = otherReader ? open(second) : nullptr;
    std::vector<char> name(path_.begin(), path_.end());
    name.push_back('\0');
    MapLegend legend(name.data(), LEG_OPEN_READONLY);
    ASSERT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_OK);
    legend_state::of(&legend).openMode = LEG_OPEN_READWRITE;
    legend.SetDispMsgFlag(0);
    ASSERT_EQ(legend.sSetCLNCode(0, 42), 1);
    if (otherReader) {
      EXPECT_EQ(legend.Save(), 0);
      EXPECT_EQ(legend.GetLastOutcomeReason(), LEG_REASON_LOCKED);
      EXPECT_EQ(readFileBytes(path_), original_);
      reader.reset();
    }
    EXPECT_EQ(legend.Save(), 1) << otherReader;
    EXPECT_EQ(readFileBytes(second), changed_) << otherReader;
    // It holds the file as a reader again: a rewrite by another waits.
    auto other = open(second);
    other->SetDispMsgFlag(0);
    other->SetChangeFlag(1);
    EXPECT_EQ(other->Save(), 0);
    EXPECT_EQ(other->GetLastOutcomeReason(), LEG_REASON_LOCKED);
    other->SetChangeFlag(0);
    other.reset();
    ASSERT_EQ(legend.sSetCLNCode(1, 43), 1);
    EXPECT_EQ(legend.Save(), 1);
    EXPECT_EQ(legend.sGetCLNCode(0), 42);
    auto again = open(second);
    EXPECT_EQ(again->sGetCLNCode(1), 43);
  }
}

// A full disk fails the save before anything of the file changes, and
// leaves no journal.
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
  }
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
  EXPECT_EQ(legend->GetLastOutcomeReason(), LEG_REASON_DISK_FULL);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].id, 3u);
  EXPECT_EQ(readFileBytes(path_), original_);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_NE(legend->GetChangeFlag(), 0);
}

// Fault: a good load that could not make its backup reported an outcome
// of its own, and removed the backup there was. It reports OK, tells the
// missing backup through the reason, and the previous backup stays.
TEST_F(InPlaceSafetyTest, LoadWithoutItsBackupSaysSoThroughTheReason) {
  const ByteVec older = testsupport::buildFile({}, {});
  testsupport::writeFileBytes(path_ + "~", older);
  auto legend = loadChanged(true);
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_OK);
  EXPECT_EQ(legend->GetLastOutcomeReason(), LEG_REASON_NO_BACKUP);
  EXPECT_EQ(readFileBytes(path_ + "~"), older);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(legend->GetLogCount(7), 3);  // loaded whole all the same
  legend->SetChangeFlag(0);
  auto again = open(path_);
  EXPECT_EQ(again->GetLastOutcome(), LEG_OUTCOME_OK);
  EXPECT_EQ(again->GetLastOutcomeReason(), LEG_REASON_NONE);
  EXPECT_EQ(readFileBytes(path_ + "~"), original_);
}

// Loads of one file from several threads at once: every one is a good load
// with its backup, never a backup another load is still writing.
TEST_F(InPlaceSafetyTest, ConcurrentLoadsAreAllGoodLoads) {
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        std::vector<char> name(path_.begin(), path_.end());
        name.push_back('\0');
        MapLegend legend(name.data());
        if (legend.GetLastOutcome() != LEG_OUTCOME_OK || legend.GetLogCount(7) != 3) ++bad;
        const int32_t reason = legend.GetLastOutcomeReason();
#ifdef _WIN32
        // Windows' MoveFileEx over "~" fails (access denied) for some of
        // the loads while other threads rename their own copies onto that
        // name at the same moment: such a load keeps the previous backup,
        // whole, and says so. Any other reason is a fault there too.
        if (reason != LEG_REASON_NONE && reason != LEG_REASON_NO_BACKUP) ++bad;
#else
        if (reason != LEG_REASON_NONE) ++bad;
#endif
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(readFileBytes(path_ + "~"), original_);
  const std::vector<std::string> left = leftovers();
  EXPECT_TRUE(left.empty()) << left.front();
}

// Fault: the second save in place could lose the first, since the load's
// backup passed for an intact old version. Every save in place keeps its
// own journal of what it overwrites: a failure part way of the second
// save puts the first save's version back, and a save never writes "~".
TEST_F(InPlaceSafetyTest, FailedSecondSaveKeepsTheFirst) {
  auto legend = loadChanged(false);
  {
    FaultEnv env;
    env.forceInPlace(true);
    EXPECT_EQ(legend->Save(), 1);
  }
  const ByteVec first = readFileBytes(path_);
  EXPECT_EQ(first, changed_);
  // Every record moves.
  LEGENDITEM item = {};
  ASSERT_EQ(legend->sInsertCLNLIN(0, &item, nullptr, nullptr, nullptr, 0), 1);
  for (const bool partial : {true, false}) {
    FaultEnv env;
    env.forceInPlace(true);
    env.failPartialWrites(partial);
    env.failWriteAt(3);  // the file's first write, after the journal's two
    EXPECT_EQ(legend->Save(), 0);
    EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
    EXPECT_EQ(readFileBytes(path_), first);
    EXPECT_EQ(readFileBytes(path_ + "~"), original_);
    EXPECT_TRUE(leftovers().empty());
  }
  {
    FaultEnv env;
    env.forceInPlace(true);
    EXPECT_EQ(legend->Save(), 1);
  }
  auto again = open(path_);
  EXPECT_EQ(again->GetLogCount(7), 4);
  EXPECT_EQ(again->sGetCLNCode(1), 42);
}

// A folder that takes no new file: the journal goes to the user's private
// folder under the temporary folder, closed to others, and is removed
// there after the save. With no temporary folder either, nothing is
// written.
TEST_F(InPlaceSafetyTest, JournalGoesToThePrivateFolderOrNothingIsWritten) {
  const std::string temporary = dir_.file("tmp");
  fs::create_directory(temporary);
  testsupport::TemporaryFolderGuard guard(temporary);
  {
    auto legend = loadChanged(false);
    testsupport::ScriptedMessageBoxes boxes;
    legend->SetDispMsgFlag(1);
    {
      JournalWatch env;
      env.forceInPlace(true);
      env.failOpenAt(2);  // the journal beside the file
      EXPECT_EQ(legend->Save(), 1);
      ASSERT_EQ(env.made.size(), 2u);
      EXPECT_EQ(fs::path(env.made[1]).parent_path().parent_path(), fs::path(temporary));
      EXPECT_EQ(fs::path(env.made[0]).filename(), fs::path(env.made[1]).filename());
    }
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(readFileBytes(path_), changed_);
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(temporary)) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
#ifndef _WIN32
    EXPECT_EQ(fs::status(kept[0]).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
    EXPECT_TRUE(fs::is_empty(kept[0]));
  }
  // The temporary folder is missing as well: no journal anywhere.
  testsupport::writeFileBytes(path_, original_);
  testsupport::TemporaryFolderGuard missing(dir_.file("no-such-folder"));
  auto legend = loadChanged(false);
  testsupport::ScriptedMessageBoxes boxes;
  legend->SetDispMsgFlag(1);
  {
    FaultEnv env;
    env.forceInPlace(true);
    env.failOpenAt(2);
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

namespace {

// Fault: a save overwrote, without a word, a version that another program
// put in place after the load. Whether the save replaces the file or
// writes it in place, the version that another program put there (as an
// editor's save does: a new file renamed over it) is kept beside it as
// FILE.other~ and the save says so through its reason; it still writes.
// The next save, with nothing changed behind it, keeps nothing new.
TEST_F(InPlaceSafetyTest, AnotherProgramsVersionIsKeptBeforeItIsOverwritten) {
#ifdef _WIN32
  // The other program's replace cannot be made here: the loaded legend
  // holds the file open to read its records, and Windows (Wine too)
  // refuses to rename another file over an open one. The same case on
  // Windows, a rewrite in place by another program, is in save_faults_test.
  GTEST_SKIP() << "Windows renames nothing over a file a legend holds open";
#endif
  const ByteVec theirs = testsupport::buildFile(std::vector<FixtureItem>(1), {});
  struct Case {
    const char* name;
    bool inPlace;
  };
  const Case cases[] = {
      {"save replaces", false},
      {"save in place", true},
  };
  for (const Case& c : cases) {
    testsupport::writeFileBytes(path_, original_);
    fs::remove(path_ + ".other~");
    auto legend = loadChanged(false);
    const std::string other = dir_.file("other.cln");
    testsupport::writeFileBytes(other, theirs);
    fs::rename(other, path_);
    for (int round = 0; round < 2; ++round) {
      FaultEnv env;
      env.forceInPlace(c.inPlace);
      EXPECT_EQ(legend->Save(), 1) << c.name;
      EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_OK) << c.name;
      EXPECT_EQ(legend->GetLastOutcomeReason(),
                round == 0 ? LEG_REASON_OTHER_VERSION_KEPT : LEG_REASON_NONE)
          << c.name << " " << round;
      EXPECT_EQ(readFileBytes(path_), changed_) << c.name;
      EXPECT_EQ(readFileBytes(path_ + ".other~"), theirs) << c.name;
      EXPECT_EQ(readFileBytes(path_ + "~"), original_) << c.name;
    }
  }
}

}  // namespace
