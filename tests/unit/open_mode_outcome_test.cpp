// The read-only opening of a legend, the outcome of its last load or save,
// and the message identifiers that reach the host's handler.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "legendkit/Map_Leg.h"
#include "legendkit/legend.h"
#include "legendkit/platform_host.h"
#include "legendkit/shellkit.h"
#include "support/cln_fixtures.h"
#include "support/fault_env.h"
#include "support/legend_access.h"
#include "support/other_user.h"
#include "support/scripted_ui.h"

namespace {

namespace fs = std::filesystem;
using Access = MapLegendTestAccess;
using testsupport::ByteVec;
using testsupport::FixtureClass;
using testsupport::FixtureItem;
using testsupport::ScriptedMessageBoxes;

// The legend's functions take a mutable char*, so the path is copied into a writable buffer with
// its terminating zero. The vector must outlive the call that is given its data().
std::vector<char> cPath(const std::string& path) {
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  return name;
}

// The name buffer goes when this returns, so tests that later save or reread depend on the legend
// having its own copy of the path.
std::unique_ptr<MapLegend> openReadOnly(const std::string& path) {
  std::vector<char> name = cPath(path);
  return std::make_unique<MapLegend>(name.data(), LEG_OPEN_READONLY);
}

// Each test starts from the same image: a point with code 101, a line with code 201 and class 4,
// "roads". Nothing is put on disk here; a test writes file_ under the name it needs and later
// compares the disk with it to show that its legend left the file alone.
class OpenModeTest : public testsupport::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    FixtureItem point;
    point.primary = "Well";
    point.code = 101;
    point.graphic = testsupport::pattern(94, 3);
    FixtureItem line;
    line.type = CLN_LIN;
    line.primary = "Road";
    line.code = 201;
    line.graphic = testsupport::pattern(67, 9);
    FixtureClass cls;
    cls.classNo = 4;
    cls.name = "roads";
    cls.block = testsupport::attributeBlock({}, ByteVec(4, 7));
    file_ = testsupport::buildFile({point, line}, {cls});
  }
  ByteVec file_;
};

// Follows one read-only legend through load, edits and a refused save. The edits must work in
// memory, while the folder keeps exactly the one file with its first bytes.
TEST_F(OpenModeTest, ReadOnlyLegendLoadsWithoutBackupAndEditsOnlyInMemory) {
  const std::string path = put("roads.cln", file_);
  ScriptedMessageBoxes boxes;
  auto legend = openReadOnly(path);
  EXPECT_EQ(legend->GetOpenMode(), LEG_OPEN_READONLY);
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_OK);
  // The backup is the path with "~" added. A read-write opening makes one, so its absence shows
  // which way the file was opened.
  EXPECT_FALSE(testsupport::pathExists(path + "~"));
  ASSERT_EQ(legend->GetLogCount(7), 2);
  PNT_INFOstruct info;
  ASSERT_EQ(legend->sGetCLNPntInfo(0, &info), 1);
  EXPECT_EQ(ByteVec(info.bytes, info.bytes + 94), testsupport::pattern(94, 3));
  char name[33] = {};
  EXPECT_EQ(legend->sGetClassName(4, name), 1);
  EXPECT_STREQ(name, "roads");

  // Edits, attribute reads (which bring records into memory) and a sort.
  CATT_STRU* structure = nullptr;
  char* values = nullptr;
  LEGLONG length = 0;
  // The structure and the values are handed over to the caller, each with its own release: delete
  // for the first, attrkitFreeMemory for the second.
  EXPECT_EQ(legend->sGetCLNAttInfo(1, &structure, &values, &length), 1);
  delete structure;
  attrkitFreeMemory(values);
  EXPECT_EQ(legend->sSetCLNCode(0, 555), 1);
  PNT_INFOstruct changed = info;
  // Flipping all bits of the byte makes sure the graphic differs from the one loaded.
  changed.bytes[0] ^= 0xFF;
  EXPECT_EQ(legend->sSetCLNPntInfo(0, changed), 1);
  EXPECT_EQ(legend->sSortCLN(0, 1), 1);  // Road before Well
  // The point started at index 0 and the sort moved it behind the line, so its new code 555 is now
  // found at index 1.
  EXPECT_EQ(legend->sGetCLNCode(1), 555);
  EXPECT_TRUE(boxes.boxes().empty());

  // Its own name: refused with message 3, result 0, nothing written.
  EXPECT_EQ(legend->Save(), 0);
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_READ_ONLY);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].id, 3u);
  EXPECT_EQ(boxes.boxes()[0].text, "保存图例,打不开图例文件(ROADS.CLN)!");
  // A refused save keeps the change pending, so the edits can still be saved under another name.
  EXPECT_NE(legend->GetChangeFlag(), 0);
  EXPECT_EQ(testsupport::readFileBytes(path), file_);
  // One entry means that neither a backup nor a temporary file was left by the refused save.
  EXPECT_EQ(dir_.entryCount(), 1u);
  // With the flag still set, destruction would offer to save again.
  legend->SetChangeFlag(0);
}

// The refusal goes by the file reached and not by the spelling of its path: the same name, a hard
// link, a path through "." and, where it could be made, a symbolic link must all be recognised.
TEST_F(OpenModeTest, ReadOnlyLegendRefusesEveryNameOfItsOwnFile) {
  const std::string path = put("roads.cln", file_);
  // Windows may refuse symbolic links to a user without the privilege.
  std::error_code linkError;
  // With the error code passed, a refused link is noted instead of thrown. The hard link below has
  // no such argument, so its failure ends the test.
  fs::create_symlink(path, dir_.file("alias.cln"), linkError);
  fs::create_hard_link(path, dir_.file("twin.cln"));
  auto legend = openReadOnly(path);
  // No boxes are scripted here, and each refused save would otherwise show message 3.
  legend->SetDispMsgFlag(0);
  ASSERT_EQ(legend->sSetCLNCode(0, 1), 1);
  std::vector<const char*> others = {"roads.cln", "twin.cln", "./roads.cln"};
  if (!linkError) others.push_back("alias.cln");
  for (const char* other : others) {
    // The entry that starts with a dot only marks the case: its path is built by hand so that
    // "/./" stays in it. The others are plain names in the test folder.
    const std::string target = other[0] == '.' ? dir_.path() + "/./roads.cln" : dir_.file(other);
    save(*legend, target);
    EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_READ_ONLY) << other;
  }
  EXPECT_EQ(testsupport::readFileBytes(path), file_);
  // Only a save that succeeds under another name lifts the read-only mode; refused ones leave it.
  EXPECT_EQ(legend->GetOpenMode(), LEG_OPEN_READONLY);
  legend->SetChangeFlag(0);
}

// A successful save under another name moves the legend over to the new file: name, open mode and
// later saves all follow the copy, while the first file stays as it was.
TEST_F(OpenModeTest, SaveUnderAnotherNameWritesItAndTheLegendStandsForIt) {
  const std::string path = put("roads.cln", file_);
  auto legend = openReadOnly(path);
  ASSERT_EQ(legend->sSetCLNCode(0, 777), 1);
  const std::string copy = dir_.file("copy.cln");
  save(*legend, copy);
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_OK);
  EXPECT_EQ(legend->GetChangeFlag(), 0);
  EXPECT_EQ(testsupport::readFileBytes(path), file_);
  char name[LEG_FULL_PATH_SIZE];
  legend->GetName(name);
  EXPECT_EQ(std::string(name), copy);
  // It now holds a file it wrote itself, which it may change.
  EXPECT_EQ(legend->GetOpenMode(), LEG_OPEN_READWRITE);
  // The second edit goes to the other item, so the reopened copy shows both saves: 777 from the
  // first, 778 from the second.
  ASSERT_EQ(legend->sSetCLNCode(1, 778), 1);
  EXPECT_EQ(legend->Save(), 1);
  auto again = open(copy);
  EXPECT_EQ(again->sGetCLNCode(0), 777);
  EXPECT_EQ(again->sGetCLNCode(1), 778);
  EXPECT_EQ(testsupport::readFileBytes(path), file_);
}

TEST_F(OpenModeTest, ReadOfAReadOnlyLegendStaysReadOnly) {
  const std::string path = put("roads.cln", file_);
  auto legend = openReadOnly(path);
  ASSERT_EQ(legend->sSetCLNCode(0, 9), 1);
  ScriptedMessageBoxes boxes;
  boxes.answerNext(PLATFORM_ID_NO);  // do not save the change
  // Read closes the legend first, which brings up the offer to save. The answer No drops code 9,
  // and the reload brings back 101 from the file.
  legend->Read();
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].id, 7u);
  EXPECT_EQ(legend->GetOpenMode(), LEG_OPEN_READONLY);
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_OK);
  EXPECT_EQ(legend->sGetCLNCode(0), 101);
  EXPECT_FALSE(testsupport::pathExists(path + "~"));
  // The offered save of a read-only legend never tries its own file: Yes
  // asks for another name. Taken as Yes with the messages off and
  // cancelled, it leaves nothing to keep the legend for: it is closed.
  ASSERT_EQ(legend->sSetCLNCode(0, 10), 1);
  legend->SetDispMsgFlag(0);
  testsupport::ScriptedSelectFile dialog;
  dialog.cancelNext();
  EXPECT_EQ(legend->CloseLegend(), 1);
  ASSERT_EQ(dialog.calls().size(), 1u);
  EXPECT_EQ(dialog.calls()[0].mode, SHELLKIT_SELECT_SAVE);
  // The outcome of the cancelled save outlives the closing, so a host can still ask why nothing
  // was written.
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANCELLED);
  EXPECT_EQ(legend->GetLogCount(7), 0);
  EXPECT_EQ(legend->GetChangeFlag(), 0);
  EXPECT_EQ(testsupport::readFileBytes(path), file_);
}

TEST_F(OpenModeTest, ModesOtherThanReadOnlyAreReadWrite) {
  const std::string path = put("roads.cln", file_);
  for (int32_t mode : {LEG_OPEN_READWRITE, 2, -1}) {
    // A fresh name buffer is made for each mode, since the constructor takes a mutable pointer.
    std::vector<char> name = cPath(path);
    MapLegend legend(name.data(), mode);
    EXPECT_EQ(legend.GetOpenMode(), LEG_OPEN_READWRITE) << mode;
    // The backup proves that the file really was opened read-write, beyond what GetOpenMode
    // reports.
    EXPECT_TRUE(testsupport::pathExists(path + "~")) << mode;
    // Taken away so that the next mode has to make its own backup.
    fs::remove(path + "~");
  }
  MapLegend fresh;
  EXPECT_EQ(fresh.GetOpenMode(), LEG_OPEN_READWRITE);
  EXPECT_EQ(fresh.GetLastOutcome(), LEG_OUTCOME_NONE);
}

// The permission cases mean something only for a user whom the file
// system may refuse: they run as an unprivileged user.
TEST_F(OpenModeTest, ReadOnlyOpeningWorksOnAReadOnlyFileAndInAReadOnlyFolder) {
  testsupport::UserIds user;
  std::string reason;
  // Without such a user the permissions below would prove nothing, so the test is skipped with the
  // reason.
  if (!testsupport::unprivilegedUser(&user, &reason)) GTEST_SKIP() << reason;
  const fs::path folder = fs::path(dir_.path()) / "shelf";
  fs::create_directory(folder);
  const std::string locked = (folder / "locked.cln").string();
  testsupport::writeFileBytes(locked, file_);
  // The user owns this folder and can write in it, so "elsewhere.cln" can be saved there. The
  // locked file is refused for writing by its own mode, 0444, although the user owns it.
  ASSERT_TRUE(testsupport::changeOwner(folder.string(), user));
  ASSERT_TRUE(testsupport::changeOwner(locked, user));
  ASSERT_TRUE(testsupport::changeMode(locked, 0444));
  // A folder of root's that the user may read but not write.
  const fs::path closed = fs::path(dir_.path()) / "closed";
  fs::create_directory(closed);
  const std::string inside = (closed / "inside.cln").string();
  testsupport::writeFileBytes(inside, file_);
  ASSERT_TRUE(testsupport::changeMode(closed.string(), 0755));
  ASSERT_TRUE(testsupport::changeMode(inside, 0644));
  // The user has to pass through the test folder to reach both subfolders.
  ASSERT_TRUE(testsupport::changeMode(dir_.path(), 0755));
  const std::string elsewhere = (folder / "elsewhere.cln").string();

  LEGENDKIT_RUN_UNPRIVILEGED([&] {
    ScriptedMessageBoxes boxes;
    {
      // Read-write, the 0444 file cannot be opened: message 1.
      std::vector<char> name = cPath(locked);
      MapLegend legend(name.data());
      EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_CANNOT_OPEN);
      ASSERT_EQ(boxes.boxes().size(), 1u);
      EXPECT_EQ(boxes.boxes()[0].id, 1u);
      EXPECT_EQ(boxes.boxes()[0].text, "读取图例,打不开图例文件(LOCKED.CLN)!");
    }
    // Clears any backup left by the read-write attempt, so that the check in the loop speaks for
    // the read-only opening alone. Removing a file that is not there is no error.
    fs::remove(locked + "~");
    boxes.clear();
    // The two paths differ in what is refused: the first file cannot be written, the second lies
    // in a folder where no backup or temporary file could be made.
    for (const std::string& path : {locked, inside}) {
      auto legend = openReadOnly(path);
      EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_OK) << path;
      EXPECT_EQ(legend->GetLogCount(7), 2) << path;
      EXPECT_EQ(legend->sSortCLN(0, 0), 1) << path;
      EXPECT_FALSE(testsupport::pathExists(path + "~")) << path;
      EXPECT_EQ(legend->Save(), 0) << path;
      EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_READ_ONLY) << path;
      EXPECT_EQ(testsupport::readFileBytes(path), file_) << path;
      // A source that cannot be written does not stop a save to a place that can.
      save(*legend, elsewhere);
      EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_OK) << path;
      fs::remove(elsewhere);
    }
    EXPECT_EQ(boxes.boxes().size(), 2u);  // message 3, once per refused save
  });
  EXPECT_EQ(testsupport::readFileBytes(inside), file_);
  EXPECT_FALSE(testsupport::pathExists(inside + "~"));
  testsupport::changeMode(locked, 0644);
}

// ---- Outcomes of loads.

TEST_F(OpenModeTest, LoadOutcomes) {
  ByteVec outOfBounds = file_;
  // The offset field lies 257 bytes into an item's 333-byte record, and the records start at byte
  // 16. For the second item that is 16 + 333 + 257 = 606.
  testsupport::patchI32(&outOfBounds, 16 + 333 + 257, 100000);  // second item's data offset
  ByteVec classesCut = file_;
  classesCut.resize(classesCut.size() - 5);  // class block past the end
  ByteVec noClassHead = file_;
  // This keeps 16 + 666 + 102 + 75 + 20 = 879 bytes, so the file ends 20 bytes into the class
  // head.
  noClassHead.resize(16 + 2 * 333 + 102 + 75 + 20);  // records whole, class head cut
  const ByteVec text = {'h', 'e', 'l', 'l', 'o', '\n'};
  struct Case {
    const char* name;
    const ByteVec* bytes;  // null: no file
    int32_t outcome;
    unsigned message;  // 0: none
  };
  // Damage and a missing file are told by the outcome alone; only a file that is no legend at all
  // also shows a message.
  const Case cases[] = {
      {"sound", &file_, LEG_OUTCOME_OK, 0},
      {"missing", nullptr, LEG_OUTCOME_NO_FILE, 0},
      {"text", &text, LEG_OUTCOME_NOT_A_LEGEND, 2},
      {"record out of bounds", &outOfBounds, LEG_OUTCOME_DAMAGED, 0},
      {"class block cut", &classesCut, LEG_OUTCOME_DAMAGED, 0},
      {"class head cut", &noClassHead, LEG_OUTCOME_DAMAGED, 0},
  };
  for (const Case& c : cases) {
    for (int32_t mode : {LEG_OPEN_READWRITE, LEG_OPEN_READONLY}) {
      const std::string path = dir_.file("case.cln");
      // Each turn uses the same path, so the file of the turn before must go, or the "missing"
      // case would find one.
      fs::remove(path);
      if (c.bytes != nullptr) testsupport::writeFileBytes(path, *c.bytes);
      ScriptedMessageBoxes boxes;
      std::vector<char> name = cPath(path);
      MapLegend legend(name.data(), mode);
      EXPECT_EQ(legend.GetLastOutcome(), c.outcome) << c.name << " mode " << mode;
      if (c.message == 0) {
        EXPECT_TRUE(boxes.boxes().empty()) << c.name;
      } else {
        // An assertion that stops the test, because the next line reads the first box.
        ASSERT_EQ(boxes.boxes().size(), 1u) << c.name;
        EXPECT_EQ(boxes.boxes()[0].id, c.message) << c.name;
      }
    }
  }
}

TEST_F(OpenModeTest, LoadOutOfMemoryIsSaidSo) {
  const std::string path = put("roads.cln", file_);
  {
    // The class's attribute block cannot be had: loaded, without it.
    testsupport::FaultEnv env;
    // The first allocation asked of the environment is the class's block. Its failure does not
    // abandon the load: both items are there, and only the outcome tells that something is
    // lacking.
    env.failAllocationAt(1);
    auto legend = openReadOnly(path);
    EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_NO_MEMORY);
    EXPECT_EQ(legend->GetLogCount(7), 2);
  }
}

// ---- Outcomes of saves.

TEST_F(OpenModeTest, SaveOutcomesAndResults) {
  testsupport::ScriptedSelectFile dialog;
  ScriptedMessageBoxes boxes;
  {
    MapLegend unnamed;
    LEGENDITEM item = {};
    item.clnType = CLN_PNT;
    ASSERT_EQ(unnamed.sAppendCLNPNT(&item, nullptr, nullptr, nullptr, 0), 1);
    dialog.cancelNext();
    EXPECT_EQ(unnamed.Save(), 0);
    EXPECT_EQ(unnamed.GetLastOutcome(), LEG_OUTCOME_CANCELLED);
    // Cancelling the dialog is the user's own choice and shows no message.
    EXPECT_TRUE(boxes.boxes().empty());
    dialog.answerNext(dir_.file("chosen"));
    EXPECT_EQ(unnamed.Save(), 1);
    EXPECT_EQ(unnamed.GetLastOutcome(), LEG_OUTCOME_OK);
    EXPECT_TRUE(testsupport::pathExists(dir_.file("chosen.CLN")));
  }
  {
    // A folder that does not exist: message 3, result 0, flag kept.
    const std::string path = dir_.file("nowhere/roads.cln");
    std::vector<char> name = cPath(path);
    MapLegend legend(name.data());
    // A missing folder counts as a missing file on loading, which is no failure worth a message;
    // it is the save that fails.
    EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_NO_FILE);
    LEGENDITEM item = {};
    item.clnType = CLN_PNT;
    ASSERT_EQ(legend.sAppendCLNPNT(&item, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(legend.Save(), 0);
    EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].id, 3u);
    EXPECT_NE(legend.GetChangeFlag(), 0);
    legend.SetChangeFlag(0);
  }
  boxes.clear();
  {
    // An item whose record is out of bounds cannot be written as a gap.
    ByteVec damaged = file_;
    // The same field as in the load test, now of the first item: 16 + 257 = 273.
    testsupport::patchI32(&damaged, 16 + 257, 100000);
    const std::string path = put("damaged.cln", damaged);
    auto legend = open(path);
    EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_DAMAGED);
    legend->SetChangeFlag(1);
    EXPECT_EQ(legend->Save(), 0);
    EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_DATA_UNREACHABLE);
    // The failed save must leave the damaged file byte for byte as it was.
    EXPECT_EQ(testsupport::readFileBytes(path), damaged);
    // Item 0 is the only one whose data cannot be reached. Once it is deleted, the remaining item
    // can be written and the save succeeds.
    EXPECT_EQ(legend->sDeleteCLN(0), 1);
    EXPECT_EQ(legend->Save(), 1);
    EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_OK);
  }
  {
    // No memory for the buffer the records are copied through.
    const std::string path = put("roads.cln", file_);
    auto legend = open(path);
    legend->SetDispMsgFlag(0);
    // Put in place after the load, so that the first allocation counted belongs to the save.
    testsupport::FaultEnv env;
    env.failAllocationAt(1);
    legend->SetChangeFlag(1);
    EXPECT_EQ(legend->Save(), 0);
    EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_NO_MEMORY);
    EXPECT_EQ(testsupport::readFileBytes(path), file_);
    legend->SetChangeFlag(0);
  }
}

// ---- The flat interface's two additions.

TEST_F(OpenModeTest, FlatReadOnlyLoadAndOutcome) {
  const std::string path = put("roads.cln", file_);
  // A null legend is accepted here and answers as one that has neither loaded nor saved.
  EXPECT_EQ(_LEGGetLastOutcome(nullptr), LEG_OUTCOME_NONE);
  std::vector<char> name = cPath(path);
  // The caller owns the returned legend and gives it back through _LEGDeleteLegend.
  MapLegend* legend = _LEGLoadALegendReadOnly(name.data());
  ASSERT_NE(legend, nullptr);
  EXPECT_EQ(_LEGGetLastOutcome(legend), LEG_OUTCOME_OK);
  EXPECT_FALSE(testsupport::pathExists(path + "~"));
  EXPECT_EQ(_LEGGetLogCount(legend, 7), 2);
  EXPECT_EQ(_LEGDeleteCLN(legend, 0), 1);
  _LEGSetDispMsgFlag(legend, 0);
  // Item 0 is gone from memory only; the refused save leaves both items in the file.
  EXPECT_EQ(_LEGSaveLegend(legend), 0);
  EXPECT_EQ(_LEGGetLastOutcome(legend), LEG_OUTCOME_READ_ONLY);
  EXPECT_EQ(testsupport::readFileBytes(path), file_);
  _LEGSetChangeFlag(legend, 0);
  EXPECT_EQ(_LEGDeleteLegend(legend), 1);

  std::vector<char> missing = cPath(dir_.file("missing.cln"));
  legend = _LEGLoadALegendReadOnly(missing.data());
  // A missing file still yields a legend, so callers must look at the outcome and not only at the
  // pointer.
  ASSERT_NE(legend, nullptr);
  EXPECT_EQ(_LEGGetLastOutcome(legend), LEG_OUTCOME_NO_FILE);
  EXPECT_EQ(_LEGDeleteLegend(legend), 1);

  std::string tooLong(300, 'a');
  // A path of 300 characters is refused outright: here there is no legend to ask for an outcome.
  EXPECT_EQ(_LEGLoadALegendReadOnly(&tooLong[0]), nullptr);
  // The early return for the refused path must also leave no resource context entered.
  EXPECT_EQ(platform::resourceContextDepth(), 0);
}

}  // namespace
