// Closing with the offer to save, saving under a chosen name, reading the
// legend's own path, destruction.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "platform/env.h"
#include "legendkit/platform_host.h"
#include "legendkit/shellkit.h"
#include "support/cln_fixtures.h"
#include "support/fault_env.h"
#include "support/legend_access.h"
#include "support/scripted_ui.h"

namespace {

using Access = MapLegendTestAccess;
using testsupport::ByteVec;

class LifecycleTest : public testsupport::FileTest {
 protected:
  std::unique_ptr<MapLegend> changedLegend(const std::string& name) {
    const std::string path = put(name, testsupport::onePointFile(testsupport::pattern(94, 4)));
    auto legend = open(path);
    EXPECT_EQ(legend->sSetCLNCode(0, 42), 1);
    EXPECT_NE(Access::changeFlag(*legend), 0);
    return legend;
  }
};

TEST_F(LifecycleTest, CloseOfAnUnchangedLegendAsksNothingAndKeepsClasses) {
  testsupport::FixtureClass c;
  const std::string path =
      put("c.cln", testsupport::buildFile({testsupport::FixtureItem{}}, {c}));
  auto legend = open(path);
  testsupport::ScriptedMessageBoxes boxes;
  EXPECT_EQ(legend->CloseLegend(), 1);
  EXPECT_TRUE(boxes.boxes().empty());
  char name[256];
  legend->GetName1(name);
  EXPECT_STREQ(name, "NONAME.CLN");
  EXPECT_EQ(Access::itemCount(*legend), 0);
  EXPECT_TRUE(Access::clnArray(*legend).empty());
  EXPECT_EQ(Access::fileHandle(*legend), 0u);
  EXPECT_EQ(Access::classArray(*legend).size(), 1u);
}

TEST_F(LifecycleTest, CloseAnsweredNoWritesNothing) {
  auto legend = changedLegend("roads.cln");
  const ByteVec before = testsupport::readFileBytes(dir_.file("roads.cln"));
  testsupport::ScriptedMessageBoxes boxes;
  boxes.answerNext(PLATFORM_ID_NO);
  EXPECT_EQ(legend->CloseLegend(), 1);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "图例文件 ROADS.CLN 已修改，是否保存?");
  EXPECT_EQ(boxes.boxes()[0].style, 260u);
  EXPECT_EQ(Access::changeFlag(*legend), 0);
  EXPECT_EQ(testsupport::readFileBytes(dir_.file("roads.cln")), before);
}

TEST_F(LifecycleTest, CloseWithMessagesOffSavesWithoutAQuestion) {
  auto legend = changedLegend("roads.cln");
  legend->SetDispMsgFlag(0);
  testsupport::ScriptedMessageBoxes boxes;
  EXPECT_EQ(legend->CloseLegend(), 1);
  EXPECT_TRUE(boxes.boxes().empty());
  auto again = open(dir_.file("roads.cln"));
  EXPECT_EQ(again->sGetCLNCode(0), 42);
}

TEST_F(LifecycleTest, AcceptedSaveThatFailsKeepsTheLegend) {
  {
    // Unnamed legend, dialog cancelled: no name, so no save could be
    // attempted, and the legend closes.
    MapLegend legend;
    LEGENDITEM item = {};
    item.clnType = CLN_PNT;
    ASSERT_EQ(legend.sAppendCLNPNT(&item, nullptr, nullptr, nullptr, 0), 1);
    testsupport::ScriptedMessageBoxes boxes;
    testsupport::ScriptedSelectFile dialog;
    boxes.answerNext(PLATFORM_ID_YES);
    dialog.cancelNext();
    EXPECT_EQ(legend.CloseLegend(), 1);
    EXPECT_EQ(Access::itemCount(legend), 0);
    EXPECT_EQ(Access::changeFlag(legend), 0);
  }
  {
    // Named legend whose write fails: the load that had to close first is
    // abandoned too.
    auto legend = changedLegend("roads.cln");
    const std::string other = put("other.cln", testsupport::emptyLegendFile());
    testsupport::ScriptedMessageBoxes boxes;
    testsupport::FaultEnv env;
    env.failWriteAt(1);
    boxes.answerNext(PLATFORM_ID_YES);
    std::vector<char> name(other.begin(), other.end());
    name.push_back('\0');
    legend->readlegend(name.data());
    EXPECT_EQ(Access::itemCount(*legend), 1);
    EXPECT_EQ(legend->sGetCLNCode(0), 42);
    EXPECT_STREQ(Access::fileName(*legend), "ROADS.CLN");
    legend->SetChangeFlag(0);
  }
}

// CloseLegend keeps the legend (result 0) whenever a save was attempted and
// did not write, whether a person answered Yes or the messages are off; it
// closes when no save could be attempted (no name chosen). A read-only
// legend's Yes never writes its own file: it asks for another name. A
// legend that closes is not offered again when it goes.
TEST_F(LifecycleTest, CloseKeepsTheLegendWheneverAnAttemptedSaveDidNotWrite) {
  struct Case {
    const char* name;
    bool messages;      // message flag on, Yes answered by a person
    bool readOnly;
    bool failWrite;     // the write of the save fails
    const char* chosen; // the dialog's answer, null: cancelled
    int result;
  };
  const Case cases[] = {
      {"messages off, write fails", false, false, true, nullptr, 0},
      {"Yes, write fails", true, false, true, nullptr, 0},
      {"read-only, messages off, dialog cancelled", false, true, false, nullptr, 1},
      {"read-only, Yes, dialog cancelled", true, true, false, nullptr, 1},
      {"read-only, Yes, another name", true, true, false, "copy", 1},
  };
  for (const Case& c : cases) {
    const ByteVec file = testsupport::onePointFile(testsupport::pattern(94, 4));
    const std::string path = put("roads.cln", file);
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    auto legend = std::make_unique<MapLegend>(name.data(),
                                              c.readOnly ? LEG_OPEN_READONLY : LEG_OPEN_READWRITE);
    ASSERT_EQ(legend->sSetCLNCode(0, 42), 1) << c.name;
    legend->SetDispMsgFlag(c.messages ? 1 : 0);
    testsupport::ScriptedMessageBoxes boxes;
    testsupport::ScriptedSelectFile dialog;
    if (c.messages) boxes.answerNext(PLATFORM_ID_YES);
    if (c.chosen != nullptr) dialog.answerNext(dir_.file(c.chosen));
    std::unique_ptr<testsupport::FaultEnv> env;
    if (c.failWrite) {
      env = std::make_unique<testsupport::FaultEnv>();
      env->failWriteAt(1);
    }
    EXPECT_EQ(legend->CloseLegend(), c.result) << c.name;
    env.reset();
    EXPECT_EQ(dialog.calls().size(), c.readOnly ? 1u : 0u) << c.name;
    EXPECT_EQ(testsupport::readFileBytes(path), file) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(legend->sGetCLNCode(0), 42) << c.name;
      EXPECT_NE(legend->GetChangeFlag(), 0) << c.name;
      legend->SetChangeFlag(0);
    } else {
      EXPECT_EQ(legend->GetLogCount(7), 0) << c.name;
      EXPECT_EQ(legend->GetChangeFlag(), 0) << c.name;
    }
    if (c.chosen != nullptr) {
      auto copy = open(dir_.file(std::string(c.chosen) + ".CLN"));
      EXPECT_EQ(copy->sGetCLNCode(0), 42) << c.name;
    }
    boxes.clear();
    legend.reset();
    EXPECT_TRUE(boxes.boxes().empty()) << c.name;
  }
}

TEST_F(LifecycleTest, SaveOfTheUnnamedLegendAppliesTheExtensionRule) {
  struct Case {
    const char* chosen;
    const char* saved;
  };
  const Case cases[] = {
      {"/maps/roads", "/maps/roads.CLN"},
      {"/maps/roads.cln", "/maps/roads.CLN"},
      {"/maps/roads.txt", "/maps/roads.CLN"},
      {"/maps/roads.backup", "/maps/roads.backup.CLN"},
      {"/maps/a.b/c", "/maps/a.CLN"},
      {"/maps/.cln", "/maps/.CLN"},
  };
  for (const Case& c : cases) {
    const std::string root = dir_.path();
    std::filesystem::create_directories(root + "/maps/a.b");
    testsupport::ScriptedSelectFile dialog;
    dialog.answerNext(root + c.chosen);
    MapLegend legend;
    EXPECT_EQ(legend.Save(), 1);
    ASSERT_EQ(dialog.calls().size(), 1u);
    EXPECT_EQ(dialog.calls()[0].mode, SHELLKIT_SELECT_SAVE);
    EXPECT_EQ(dialog.calls()[0].initialPath, root + platform::pathSeparator() + "NONAME.CLN");
    EXPECT_EQ(dialog.calls()[0].filterParts,
              std::vector<std::string>({"图例文件(*.CLN)", "*.CLN"}));
    char path[260];
    legend.GetName(path);
    EXPECT_EQ(std::string(path), root + c.saved) << c.chosen;
    EXPECT_EQ(testsupport::readFileBytes(root + c.saved), testsupport::emptyLegendFile());
    EXPECT_NE(Access::fileHandle(legend), 0u);
  }
}

TEST_F(LifecycleTest, SaveCancelledOrWithoutRoomForTheExtensionChangesNothing) {
  MapLegend legend;
  legend.SetChangeFlag(1);
  const std::string before = Access::fullPath(legend);
  {
    testsupport::ScriptedSelectFile dialog;
    dialog.cancelNext();
    EXPECT_EQ(legend.Save(), 0);
  }
  {
    testsupport::ScriptedSelectFile dialog;
    dialog.answerNext("/" + std::string(257, 'x'));  // 258 bytes, no room for ".CLN"
    EXPECT_EQ(legend.Save(), 0);
  }
  {
    // A dialog that overran the buffer: the name it left is cut.
    testsupport::ScriptedSelectFile dialog;
    dialog.answerNext("/" + std::string(254, 'x') + ".b" + std::string(40, 'y'));
    EXPECT_EQ(legend.Save(), 0);
  }
  EXPECT_EQ(std::string(Access::fullPath(legend)), before);
  EXPECT_EQ(Access::changeFlag(legend), 1);
  legend.SetChangeFlag(0);
}

TEST_F(LifecycleTest, NamedLegendIsSavedUnderItsPathExactly) {
  const std::string path = dir_.file("notes.txt");
  auto legend = open(path);
  EXPECT_EQ(legend->Save(), 1);
  EXPECT_EQ(testsupport::readFileBytes(path), testsupport::emptyLegendFile());
  EXPECT_FALSE(testsupport::pathExists(dir_.file("notes.CLN")));
}

TEST_F(LifecycleTest, ReadOfAnOpenLegendReloadsItsOwnFile) {
  // A NONAME.CLN in the system directory must not be what gets loaded.
  put("NONAME.CLN", testsupport::buildFile({{}, {}, {}}, {}));
  const std::string path = put("own.cln", testsupport::onePointFile(testsupport::pattern(94, 0)));
  auto legend = open(path);
  legend->Read();
  EXPECT_EQ(Access::itemCount(*legend), 1);
  EXPECT_EQ(std::string(Access::fullPath(*legend)), path);
  EXPECT_NE(Access::fileHandle(*legend), 0u);
}

// Read() of a legend whose file is missing, will not open or is not a
// legend keeps what the legend holds, change flag included; an open
// legend keeps its file as well.
TEST_F(LifecycleTest, ReadOfAMissingOrRefusedFileKeepsTheLegend) {
  const std::string path = dir_.file("roads.cln");
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  MapLegend legend(name.data());
  LEGENDITEM item = {};
  item.clnType = CLN_PNT;
  item.clnCode = 5;
  ASSERT_EQ(legend.sAppendCLNPNT(&item, nullptr, nullptr, nullptr, 0), 1);
  ASSERT_EQ(legend.sAppendCLNLIN(&item, nullptr, nullptr, nullptr, 0), 1);
  testsupport::ScriptedMessageBoxes boxes;
  struct Case {
    const char* name;
    std::function<void()> prepare;
    int32_t outcome;
    unsigned message;
  };
  std::unique_ptr<testsupport::FaultEnv> refusing;
  const Case cases[] = {
      {"missing", [] {}, LEG_OUTCOME_NO_FILE, 0},
      {"not a legend", [&] { testsupport::writeFileBytes(path, ByteVec{'n', 'o'}); },
       LEG_OUTCOME_NOT_A_LEGEND, 2},
      {"will not open", [&] {
         refusing = std::make_unique<testsupport::FaultEnv>();
         refusing->failOpenAt(1);
       },
       LEG_OUTCOME_CANNOT_OPEN, 1},
  };
  for (const Case& c : cases) {
    c.prepare();
    boxes.clear();
    legend.Read();
    refusing.reset();
    EXPECT_EQ(legend.GetLastOutcome(), c.outcome) << c.name;
    EXPECT_EQ(legend.GetLogCount(7), 2) << c.name;
    EXPECT_EQ(legend.sGetCLNType(1), CLN_LIN) << c.name;
    EXPECT_EQ(legend.sGetCLNCode(0), 5) << c.name;
    EXPECT_NE(legend.GetChangeFlag(), 0) << c.name;
    ASSERT_EQ(boxes.boxes().size(), c.message == 0 ? 0u : 1u) << c.name;
    if (c.message != 0) {
      EXPECT_EQ(boxes.boxes()[0].id, c.message) << c.name;
    }
  }
  // A legend file there: now it is loaded in place of the items.
  testsupport::writeFileBytes(path, testsupport::onePointFile(testsupport::pattern(94, 2)));
  legend.Read();
  EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_OK);
  EXPECT_EQ(legend.GetLogCount(7), 1);
  EXPECT_EQ(legend.GetChangeFlag(), 0);

#if defined(_WIN32)
  // Windows (as Wine emulates it) keeps a file deleted while it is open
  // until its last handle closes: it cannot be gone under an open legend.
  legend.SetChangeFlag(0);
  return;
#endif
  // The open legend, changed, keeps its file and its change when the file
  // is gone.
  ASSERT_EQ(legend.sSetCLNCode(0, 77), 1);
  std::filesystem::remove(path);
  boxes.clear();
  legend.Read();
  EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_NO_FILE);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(legend.sGetCLNCode(0), 77);
  PNT_INFOstruct info;
  ASSERT_EQ(legend.sGetCLNPntInfo(0, &info), 1);
  EXPECT_EQ(ByteVec(info.bytes, info.bytes + 94), testsupport::pattern(94, 2));
  legend.SetChangeFlag(0);
}

TEST_F(LifecycleTest, DestroyingAChangedLegendAsksOnceAndYesOnUnnamedShowsTheDialog) {
  testsupport::ScriptedMessageBoxes boxes;
  testsupport::ScriptedSelectFile dialog;
  {
    MapLegend legend;
    legend.SetChangeFlag(1);
    boxes.answerNext(PLATFORM_ID_YES);
    dialog.answerNext(dir_.file("kept"));
  }
  EXPECT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(dialog.calls().size(), 1u);
  EXPECT_EQ(testsupport::readFileBytes(dir_.file("kept.CLN")), testsupport::emptyLegendFile());
}

TEST_F(LifecycleTest, ResetReleasesEveryOwnBlockAndTheBookkeeping) {
  testsupport::FaultEnv env;
  {
    auto legend = open(put("r.cln", testsupport::buildFile({{}, {}}, {})));
    ASSERT_EQ(Access::getCLNBufferFromFile(*legend, 0), 1);
    Access::readCLNFromFileToMem(*legend);
    ASSERT_NE(Access::dataAreaCopy(*legend), nullptr);
    Access::deleteAndResetAll(*legend);
    EXPECT_EQ(env.liveAllocations(), 0);
    EXPECT_EQ(Access::dataAreaCopy(*legend), nullptr);
    EXPECT_EQ(Access::itemCount(*legend), 0);
    EXPECT_EQ(Access::pntCount(*legend), 0);
    EXPECT_EQ(Access::dataAreaOffset(*legend), 0);
    EXPECT_EQ(Access::loadedSlotCount(*legend), 0);
    EXPECT_TRUE(Access::orderArray(*legend).empty());
    EXPECT_NE(Access::fileHandle(*legend), 0u);  // the file stays open
  }
  EXPECT_EQ(env.liveAllocations(), 0);
}

}  // namespace

namespace {

// Fault: Read() of an existing file into a legend that holds items but no
// file saved those items into the file first, and loaded them. A load
// never writes the file it loads: unasked, the items are dropped and the
// file is loaded whole; asked, Yes goes to the save dialog, and a name
// chosen there for that same file is not written to (the load does not
// happen); another name gets the items and the file is loaded after.
class ReadOfANamedLegendTest : public testsupport::FileTest {};

TEST_F(ReadOfANamedLegendTest, NeverWritesTheFileItLoads) {
  struct Case {
    const char* name;
    bool messages;
    const char* chosen;  // dialog answer, relative to the folder; null: none asked
    bool loaded;
  };
  const Case cases[] = {
      {"messages off", false, nullptr, true},
      {"Yes, the same file chosen", true, "survey", false},
      {"Yes, another name", true, "elsewhere", true},
  };
  for (const Case& c : cases) {
    std::vector<testsupport::FixtureItem> items(3);
    for (int i = 0; i < 3; ++i) items[i].code = 100 + i;
    const ByteVec survey = testsupport::buildFile(items, {});
    const std::string path = put("survey.CLN", survey);
    std::remove((path + "~").c_str());
    MapLegend legend;
    legend.SetDispMsgFlag(c.messages ? 1 : 0);
    LEGENDITEM item = {};
    item.clnCode = 7;
    ASSERT_EQ(legend.sAppendCLNLIN(&item, nullptr, nullptr, nullptr, 0), 1) << c.name;
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    ASSERT_EQ(legend.SetName(name.data()), 1) << c.name;
    testsupport::ScriptedMessageBoxes boxes;
    testsupport::ScriptedSelectFile dialog;
    if (c.messages) boxes.answerNext(PLATFORM_ID_YES);
    if (c.chosen != nullptr) dialog.answerNext(dir_.file(c.chosen));
    legend.Read();
    EXPECT_EQ(testsupport::readFileBytes(path), survey) << c.name;
    EXPECT_EQ(dialog.calls().size(), c.chosen != nullptr ? 1u : 0u) << c.name;
    if (c.loaded) {
      EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_OK) << c.name;
      EXPECT_EQ(legend.GetLogCount(7), 3) << c.name;
      EXPECT_EQ(legend.sGetCLNCode(0), 100) << c.name;
      EXPECT_EQ(testsupport::readFileBytes(path + "~"), survey) << c.name;
    } else {
      EXPECT_EQ(legend.GetLogCount(7), 1) << c.name;
      EXPECT_EQ(legend.sGetCLNCode(0), 7) << c.name;
      EXPECT_NE(legend.GetChangeFlag(), 0) << c.name;
      legend.SetChangeFlag(0);
    }
    if (c.chosen != nullptr && c.loaded) {
      auto copy = open(dir_.file(std::string(c.chosen) + ".CLN"));
      EXPECT_EQ(copy->GetLogCount(7), 1) << c.name;
      EXPECT_EQ(copy->sGetCLNCode(0), 7) << c.name;
    }
  }
}

}  // namespace
