// Loading, saving and closing under pressure: a load that has to throw
// away unsaved items offers them first and leaves nothing to be offered
// for saving afterwards, and running
// out of memory inside an operation (std::bad_alloc from a string or a
// table) never leaves the operation nor leaves the legend half changed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "support/cln_fixtures.h"
#include "support/legend_access.h"
#include "support/scripted_ui.h"
#include "item_new_failure.h"

namespace {

using Access = MapLegendTestAccess;
using testsupport::ByteVec;
using testsupport::FixtureClass;
using testsupport::FixtureItem;

class FileOutOfMemoryTest : public testsupport::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    FixtureItem p, l;
    p.graphic = testsupport::pattern(94, 1);
    l.type = 0;
    l.graphic = testsupport::pattern(67, 2);
    FixtureClass c;
    c.block = testsupport::attributeBlock({}, ByteVec(12, 9));
    items_ = {p, l};
    classes_ = {c};
    original_ = testsupport::buildFile(items_, classes_);
    std::vector<FixtureItem> changed = items_;
    changed[1].code = 42;
    expected_ = testsupport::buildFile(changed, classes_);
    path_ = dir_.file("roads.cln");
  }

  std::vector<FixtureItem> items_;
  std::vector<FixtureClass> classes_;
  ByteVec original_, expected_;
  std::string path_;
};

// Items appended to a legend without a file are offered for saving
// (message 7) before a load of another file that is there (a legend or
// not), as those of a legend with a file are; answered No, they give way,
// and the emptied legend is not offered again in place of the items it
// had. A load of a missing file does not happen: nothing is offered, the
// items and their change flag stay.
TEST_F(FileOutOfMemoryTest, LoadOffersUnsavedItemsOfALegendWithoutAFileFirst) {
  const std::string text = put("notes.cln", ByteVec{'h', 'e', 'l', 'l', 'o'});
  struct Case {
    const char* name;
    std::string path;
    std::vector<unsigned> messages;
    int items;
  };
  const Case cases[] = {
      {"missing file", dir_.file("missing.cln"), {}, 2},
      {"not a legend", text, {7, 2}, 0},
      {"a legend", put("good.cln", original_), {7}, 2},
  };
  for (const Case& c : cases) {
    testsupport::ScriptedMessageBoxes boxes;
    testsupport::ScriptedSelectFile dialog;
    auto legend = std::make_unique<MapLegend>();
    LEGENDITEM item = {};
    ASSERT_EQ(legend->sAppendCLNPNT(&item, nullptr, nullptr, nullptr, 0), 1);
    ASSERT_EQ(legend->sAppendCLNREG(&item, nullptr, nullptr, nullptr, 0), 1);
    std::vector<char> name(c.path.begin(), c.path.end());
    name.push_back('\0');
    boxes.answerNext(PLATFORM_ID_NO);
    legend->readlegend(name.data());
    std::vector<unsigned> shown;
    for (const auto& box : boxes.boxes()) shown.push_back(box.id);
    EXPECT_EQ(shown, c.messages) << c.name;
    EXPECT_EQ(legend->GetLogCount(7), c.items) << c.name;
    EXPECT_EQ(legend->GetChangeFlag() != 0, c.items == 2 && c.messages.empty()) << c.name;
    legend->SetChangeFlag(0);
    boxes.clear();
    legend.reset();
    EXPECT_TRUE(boxes.boxes().empty()) << c.name;
    EXPECT_TRUE(dialog.calls().empty()) << c.name;
  }
  EXPECT_EQ(testsupport::readFileBytes(text), (ByteVec{'h', 'e', 'l', 'l', 'o'}));
}

// Every allocation of operator new inside `operation` fails in turn (the
// n-th from its start). Nothing may leave the operation, the resource
// context stays balanced, and `check` finds one of the operation's sound
// outcomes.
void forEveryFailingAllocation(const std::string& what, const std::function<void()>& prepare,
                               const std::function<void()>& operation,
                               const std::function<void()>& check) {
  for (int k = 1; k <= 1000; ++k) {
    SCOPED_TRACE(what + ", allocation " + std::to_string(k));
    prepare();
    newfailure::arm(k);
    bool escaped = false;
    try {
      operation();
    } catch (...) {
      escaped = true;
    }
    const int calls = newfailure::calls;
    newfailure::disarm();
    EXPECT_FALSE(escaped) << "an exception left the operation";
    EXPECT_EQ(platform::resourceContextDepth(), 0);
    check();
    if (k > calls) return;
  }
  ADD_FAILURE() << what << ": the operation never completed";
}

std::vector<char> cString(const std::string& s) {
  std::vector<char> c(s.begin(), s.end());
  c.push_back('\0');
  return c;
}

TEST_F(FileOutOfMemoryTest, SaveOutOfMemoryKeepsTheOldFileOrWritesTheNewOne) {
  for (const bool underAnotherName : {false, true}) {
    const std::string target = underAnotherName ? dir_.file("other.cln") : path_;
    std::unique_ptr<MapLegend> legend;
    std::unique_ptr<testsupport::ScriptedMessageBoxes> boxes;
    std::vector<char> name = cString(target);
    size_t files = 0;
    forEveryFailingAllocation(
        underAnotherName ? "save under another name" : "save",
        [&] {
          legend.reset();
          boxes.reset();
          std::filesystem::remove(dir_.file("other.cln"));
          testsupport::writeFileBytes(path_, original_);
          legend = open(path_);
          ASSERT_EQ(legend->sSetCLNCode(1, 42), 1);
          files = dir_.entryCount();
          boxes = std::make_unique<testsupport::ScriptedMessageBoxes>();
        },
        [&] { legend->savelegend(name.data()); },
        [&] {
          if (Access::changeFlag(*legend) == 0) {
            EXPECT_EQ(testsupport::readFileBytes(target), expected_);
            EXPECT_EQ(std::string(Access::fullPath(*legend)), target);
          } else {
            // Failed: the old file as it was, nothing new beside it, the
            // legend as before and still able to save.
            EXPECT_EQ(testsupport::readFileBytes(path_), original_);
            EXPECT_EQ(dir_.entryCount(), files);
            EXPECT_EQ(std::string(Access::fullPath(*legend)), path_);
            EXPECT_EQ(Access::dataAreaCopy(*legend), nullptr);
            for (const CLNSTRUCT& slot : Access::clnArray(*legend)) {
              EXPECT_EQ(slot.dataBuffer, nullptr);
            }
            legend->savelegend(name.data());
            EXPECT_EQ(Access::changeFlag(*legend), 0);
            EXPECT_EQ(testsupport::readFileBytes(target), expected_);
          }
        });
    legend.reset();
  }
}

TEST_F(FileOutOfMemoryTest, LoadOutOfMemoryLoadsAllOrNothing) {
  std::unique_ptr<MapLegend> legend;
  std::unique_ptr<testsupport::ScriptedMessageBoxes> boxes;
  const std::vector<char> name = cString(put("load.cln", original_));
  for (const bool reload : {false, true}) {
    forEveryFailingAllocation(
        reload ? "reload" : "load",
        [&] {
          legend.reset();
          boxes = std::make_unique<testsupport::ScriptedMessageBoxes>();
          legend = std::make_unique<MapLegend>();
          if (reload) legend->readlegend(const_cast<char*>(name.data()));
        },
        [&] { legend->readlegend(const_cast<char*>(name.data())); },
        [&] {
          const size_t slots = Access::clnArray(*legend).size();
          if (slots == 0) {
            EXPECT_EQ(Access::itemCount(*legend), 0);
            EXPECT_TRUE(Access::orderArray(*legend).empty());
          } else {
            // Every item, never a part of them (the class table may be
            // absent for want of memory, as for a damaged class section).
            EXPECT_EQ(slots, items_.size());
            EXPECT_EQ(Access::itemCount(*legend), 2);
            EXPECT_EQ(Access::orderArray(*legend), (std::vector<int32_t>{0, 1}));
          }
        });
  }
  legend.reset();
}

// Closing a changed legend: either it is closed (reset, unnamed) or it is
// kept whole with its changes, never reset with its changes still marked.
TEST_F(FileOutOfMemoryTest, CloseOutOfMemoryClosesOrKeepsTheLegend) {
  for (const int answer : {7, 6}) {
    std::unique_ptr<MapLegend> legend;
    std::unique_ptr<testsupport::ScriptedMessageBoxes> boxes;
    int result = -1;
    forEveryFailingAllocation(
        answer == 6 ? "close answered Yes" : "close answered No",
        [&] {
          legend.reset();
          boxes.reset();
          testsupport::writeFileBytes(path_, original_);
          legend = open(path_);
          ASSERT_EQ(legend->sSetCLNCode(1, 42), 1);
          boxes = std::make_unique<testsupport::ScriptedMessageBoxes>();
          boxes->answerNext(answer);
          result = -1;
        },
        [&] { result = legend->CloseLegend(); },
        [&] {
          if (result == 1) {
            EXPECT_TRUE(Access::clnArray(*legend).empty());
            EXPECT_EQ(Access::fileHandle(*legend), 0u);
            EXPECT_EQ(Access::changeFlag(*legend), 0);
          } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(Access::clnArray(*legend).size(), items_.size());
            EXPECT_NE(Access::changeFlag(*legend), 0);
            EXPECT_NE(Access::fileHandle(*legend), 0u);
          }
          Access::changeFlag(*legend) = 0;
        });
    legend.reset();
  }
}

TEST_F(FileOutOfMemoryTest, SaveOfTheUnnamedLegendOutOfMemoryWritesOrLeavesIt) {
  std::unique_ptr<MapLegend> legend;
  std::unique_ptr<testsupport::ScriptedSelectFile> dialog;
  std::unique_ptr<testsupport::ScriptedMessageBoxes> boxes;
  const std::string chosen = dir_.file("new");
  int16_t result = -1;
  forEveryFailingAllocation(
      "save of the unnamed legend",
      [&] {
        legend.reset();
        std::filesystem::remove(chosen + ".CLN");
        legend = std::make_unique<MapLegend>();
        LEGENDITEM item = {};
        ASSERT_EQ(legend->sAppendCLNPNT(&item, nullptr, nullptr, nullptr, 0), 1);
        boxes = std::make_unique<testsupport::ScriptedMessageBoxes>();
        dialog = std::make_unique<testsupport::ScriptedSelectFile>();
        dialog->answerNext(chosen);
        result = -1;
      },
      [&] { result = legend->Save(); },
      [&] {
        if (Access::changeFlag(*legend) == 0) {
          EXPECT_EQ(result, 1);
          EXPECT_EQ(std::string(Access::fullPath(*legend)), chosen + ".CLN");
          EXPECT_TRUE(std::filesystem::exists(chosen + ".CLN"));
        } else {
          EXPECT_FALSE(std::filesystem::exists(chosen + ".CLN"));
          EXPECT_EQ(std::string(Access::fileName(*legend)), "NONAME.CLN");
        }
        Access::changeFlag(*legend) = 0;
      });
  legend.reset();
}

}  // namespace
