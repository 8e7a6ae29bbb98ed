// Damaged and hostile files: each is refused with message 2 or loads with
// the damaged part absent; none may crash or read outside a table (run
// under ASan/UBSan as well).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "support/cln_fixtures.h"
#include "support/legend_access.h"
#include "support/scripted_ui.h"

namespace {

using Access = MapLegendTestAccess;
using testsupport::ByteVec;
using testsupport::FixtureClass;
using testsupport::FixtureItem;

const char kMessage2[] = "图例文件类型非法,无法打开!";

class DamagedTest : public testsupport::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    FixtureItem p, r;
    p.graphic = testsupport::pattern(94, 0);
    r.type = 2;
    r.graphic = testsupport::pattern(63, 5);
    items_ = {p, r};
    FixtureClass c;
    c.classNo = 3;
    c.block = testsupport::attributeBlock({}, ByteVec(4, 1));
    classes_ = {c};
    // Headers at 16 and 349, data area at 682 (102 + 71 bytes), class head
    // at 855, class record at 896, its 12-byte block at 969; 981 bytes.
    good_ = testsupport::buildFile(items_, classes_);
  }
  ByteVec with(size_t offset, int64_t value) const {
    ByteVec b = good_;
    testsupport::patchI32(&b, offset, value);
    return b;
  }
  std::vector<FixtureItem> items_;
  std::vector<FixtureClass> classes_;
  ByteVec good_;
};

TEST_F(DamagedTest, UntrustworthyStructureIsRefusedWithMessage2) {
  ByteVec cut = good_;
  cut.resize(14);
  const std::vector<std::pair<const char*, ByteVec>> cases = {
      {"header only", testsupport::fileHeaderBytes()},
      {"count cut", cut},
      {"negative count", with(12, -5)},
      {"table past end", with(12, 3)},
      {"count 40000", with(12, 40000)},
      {"largest count", with(12, INT32_MAX)},
      {"smallest count", with(12, INT32_MIN)},
  };
  for (const auto& c : cases) {
    testsupport::ScriptedMessageBoxes boxes;
    auto legend = open(put("d.cln", c.second));
    ASSERT_EQ(boxes.boxes().size(), 1u) << c.first;
    EXPECT_EQ(boxes.boxes()[0].text, kMessage2) << c.first;
    EXPECT_EQ(Access::itemCount(*legend), 0) << c.first;
    EXPECT_TRUE(Access::clnArray(*legend).empty()) << c.first;
    EXPECT_TRUE(Access::orderArray(*legend).empty()) << c.first;
    EXPECT_EQ(Access::dataAreaOffset(*legend), 0) << c.first;
  }
}

// An item whose record lies outside the data area or the file loads, but
// its data cannot be brought in; the sound item beside it works.
TEST_F(DamagedTest, ItemWithRecordOutOfBoundsLoadsWithoutItsData) {
  const std::vector<std::pair<const char*, ByteVec>> cases = {
      {"offset past area", with(349 + 257, 150)},
      {"negative offset", with(349 + 257, -1)},
      {"offset near int32 max", with(349 + 257, INT32_MAX - 10)},
  };
  for (const auto& c : cases) {
    testsupport::ScriptedMessageBoxes boxes;
    auto legend = open(put("d.cln", c.second));
    EXPECT_TRUE(boxes.boxes().empty()) << c.first;
    ASSERT_EQ(Access::itemCount(*legend), 2) << c.first;
    char graphic[94];
    EXPECT_EQ(legend->sGetCLNRegInfo(1, reinterpret_cast<REG_INFOstruct*>(graphic)), 0) << c.first;
    EXPECT_EQ(Access::getCLNBufferFromFile(*legend, 1), 0) << c.first;
    REG_INFOstruct reg = {};
    EXPECT_EQ(legend->sSetCLNRegInfo(1, reg), 0) << c.first;
    ASSERT_EQ(legend->sGetCLNPntInfo(0, reinterpret_cast<PNT_INFOstruct*>(graphic)), 1) << c.first;
    EXPECT_EQ(ByteVec(graphic, graphic + 94), items_[0].graphic) << c.first;
  }
}

// Damage confined to one item's length: negative, or taking the data area
// beyond the 32-bit offset range. That item is unusable and nothing else:
// the other records, judged each on its own, and the class table, found
// after the last record, load. A save refuses the unusable item like a gap
// until it is deleted. Item 1 of three with length -5 shortens the sum of
// the lengths while the item after it is sound.
TEST_F(DamagedTest, DamagedRecordLengthMakesOnlyThatItemUnusable) {
  FixtureItem line;
  line.type = CLN_LIN;
  line.graphic = testsupport::pattern(67, 9);
  line.att = testsupport::attributeBlock({}, ByteVec(6, 0));
  const std::vector<FixtureItem> three = {items_[0], line, items_[1]};
  ByteVec shortened = testsupport::buildFile(three, classes_);
  testsupport::patchI32(&shortened, 16 + 333 + 261, -5);
  struct Case {
    const char* name;
    std::vector<FixtureItem> items;
    ByteVec bytes;
    int damagedItem;
  };
  const std::vector<Case> cases = {
      {"length most negative", items_, with(16 + 261, INT32_MIN), 0},
      {"length negative", items_, with(16 + 261, -102), 0},
      {"length near 2^31", items_, with(16 + 261, INT32_MAX - 100), 0},
      {"length 2^31 - 1", items_, with(16 + 261, INT32_MAX), 0},
      {"item 1 of 3 with length -5", three, shortened, 1},
  };
  for (const Case& c : cases) {
    testsupport::ScriptedMessageBoxes boxes;
    const std::string path = put("d.cln", c.bytes);
    auto legend = open(path);
    EXPECT_TRUE(boxes.boxes().empty()) << c.name;
    EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_DAMAGED) << c.name;
    const int n = static_cast<int>(c.items.size());
    ASSERT_EQ(legend->GetLogCount(7), n) << c.name;
    ASSERT_EQ(Access::classArray(*legend).size(), 1u) << c.name;
    EXPECT_EQ(+Access::classArray(*legend)[0].fix.attLength, 12) << c.name;
    for (int p = 0; p < n; ++p) {
      char graphic[94] = {};
      EXPECT_EQ(Access::getCLNBufferFromFile(*legend, p), p == c.damagedItem ? 0 : 1)
          << c.name << " item " << p;
      if (p == c.damagedItem) continue;
      ASSERT_EQ(Access::getCLNGraphicInfo(*legend, p, graphic), 1) << c.name << " item " << p;
      EXPECT_EQ(ByteVec(graphic, graphic + c.items[p].graphic.size()), c.items[p].graphic)
          << c.name << " item " << p;
      CATT_STRU* structure = nullptr;
      char* values = nullptr;
      LEGLONG length = 0;
      EXPECT_EQ(legend->sGetCLNAttInfo(p, &structure, &values, &length), 1) << c.name;
      delete structure;
      attrkitFreeMemory(values);
    }

    legend->SetDispMsgFlag(0);
    legend->SetChangeFlag(1);
    EXPECT_EQ(legend->Save(), 0) << c.name;
    EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_DATA_UNREACHABLE) << c.name;
    EXPECT_EQ(testsupport::readFileBytes(path), c.bytes) << c.name;
    ASSERT_EQ(legend->sDeleteCLN(c.damagedItem), 1);
    EXPECT_EQ(legend->Save(), 1) << c.name;
    std::vector<FixtureItem> sound = c.items;
    sound.erase(sound.begin() + c.damagedItem);
    EXPECT_EQ(testsupport::readFileBytes(path), testsupport::buildFile(sound, classes_))
        << c.name;
  }
}

TEST_F(DamagedTest, ClassSectionThatDoesNotFitLoadsAsNoClasses) {
  ByteVec headCut = good_;
  headCut.resize(855 + 30);
  const std::vector<std::pair<const char*, ByteVec>> cases = {
      {"class count past end", with(855, 2)},
      {"class count huge", with(855, INT32_MAX)},
      {"class count negative", with(855, -1)},
      {"class head cut", headCut},
  };
  for (const auto& c : cases) {
    auto legend = open(put("d.cln", c.second));
    EXPECT_EQ(Access::itemCount(*legend), 2) << c.first;
    EXPECT_TRUE(Access::classArray(*legend).empty()) << c.first;
  }
}

// A damaged length of the last item puts the class section, looked for
// after the farthest record, inside that item's record. What is read there
// is taken for the classes only when it passes every test of a class
// section; otherwise the legend loads without classes, as damaged.
TEST_F(DamagedTest, ClassSectionFoundInsideARecordIsTakenOnlyWhenSound) {
  // Classes 10, 20 and 30 behind three items, the last one's length -1.
  {
    FixtureItem line;
    line.type = CLN_LIN;
    line.graphic = testsupport::pattern(67, 9);
    std::vector<FixtureClass> three(3);
    for (int k = 0; k < 3; ++k) {
      three[k].classNo = 10 * (k + 1);
      three[k].name = "class-" + std::to_string(10 * (k + 1));
    }
    three[1].block = testsupport::attributeBlock({}, ByteVec(4, 7));
    // The last point's block begins with a 3, read as a class count.
    FixtureItem last;
    last.graphic = ByteVec(94, 0);
    testsupport::patchI32(&last.graphic, 0, 3);
    ByteVec bytes = testsupport::buildFile({items_[0], line, last}, three);
    testsupport::patchI32(&bytes, 16 + 2 * 333 + 261, -1);
    auto legend = open(put("d.cln", bytes));
    EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_DAMAGED);
    EXPECT_EQ(legend->GetLogCount(7), 3);
    EXPECT_TRUE(Access::classArray(*legend).empty());
    EXPECT_EQ(legend->sSearchClassIndex(10), -1);
  }
  // The last item (no graphic block, a length of -1 and an offset that
  // points at the first record, so that its own record is not known to
  // follow) carries a class section with one flaw each; the real classes
  // follow it.
  const ByteVec block = testsupport::attributeBlock({}, ByteVec(4, 1));
  ByteVec unsoundBlock = block;
  testsupport::patchI32(&unsoundBlock, 0, 5);  // structure size past the block
  ByteVec unterminated = testsupport::classRecord(FixtureClass{}, 0);
  std::fill(unterminated.begin() + 4, unterminated.begin() + 37, 'n');
  auto section = [](std::vector<ByteVec> parts) {
    ByteVec b = testsupport::classHead(static_cast<int32_t>(parts.size() - 1));
    for (const ByteVec& part : parts) b.insert(b.end(), part.begin(), part.end());
    return b;
  };
  auto record = [](int32_t number, int32_t attLength) {
    FixtureClass c;
    c.classNo = number;
    c.name = "c" + std::to_string(number);
    return testsupport::classRecord(c, attLength);
  };
  struct Case {
    const char* name;
    ByteVec inside;  // the record's bytes, from its start
    std::vector<int32_t> numbers;  // the classes loaded
  };
  const std::vector<Case> cases = {
      {"sound", section({record(5, 12), record(6, 0), block}), {5, 6}},
      {"number 0", section({record(5, 0), record(0, 0), ByteVec()}), {}},
      {"number negative", section({record(-4, 0), ByteVec()}), {}},
      {"number repeated", section({record(5, 0), record(5, 0), ByteVec()}), {}},
      {"name unterminated", section({unterminated, ByteVec()}), {}},
      {"attribute length negative", section({record(5, -12), ByteVec()}), {}},
      {"block past the end", section({record(5, 1 << 20), ByteVec()}), {}},
      {"block unsound", section({record(5, 12), unsoundBlock}), {}},
  };
  for (const Case& c : cases) {
    FixtureItem carrier;
    carrier.type = 99;
    carrier.att = c.inside;
    carrier.dataOffset = 0;
    ByteVec bytes = testsupport::buildFile({items_[0], carrier}, classes_);
    testsupport::patchI32(&bytes, 16 + 333 + 261, -1);
    auto legend = open(put("d.cln", bytes));
    EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_DAMAGED) << c.name;
    EXPECT_EQ(legend->GetLogCount(7), 2) << c.name;
    std::vector<int32_t> numbers;
    for (const classInfo& entry : Access::classArray(*legend)) numbers.push_back(+entry.fix.classNo);
    EXPECT_EQ(numbers, c.numbers) << c.name;
  }
}

TEST_F(DamagedTest, ClassBlockThatDoesNotFitIsAbsent) {
  const std::vector<std::pair<const char*, ByteVec>> cases = {
      {"block past end", with(896 + 37, 13)},
      {"block huge", with(896 + 37, INT32_MAX)},
      {"negative length", with(896 + 37, -12)},
  };
  for (const auto& c : cases) {
    auto legend = open(put("d.cln", c.second));
    ASSERT_EQ(Access::classArray(*legend).size(), 1u) << c.first;
    EXPECT_EQ(+Access::classArray(*legend)[0].attBlock, nullptr) << c.first;
    EXPECT_EQ(+Access::classArray(*legend)[0].fix.attLength, 0) << c.first;
    CATT_STRU* structure = nullptr;
    char* values = nullptr;
    LEGLONG length = -1;
    EXPECT_EQ(legend->sGetClassAttByIndex(0, &structure, &values, &length), 1) << c.first;
    EXPECT_EQ(values, nullptr);
    delete structure;
  }
}

// A legend holding an item whose data cannot be supplied is not saved
// (message 3); once that item is deleted the save goes through.
TEST_F(DamagedTest, SaveRefusesAnItemWhoseDataIsOutOfReach) {
  const ByteVec damaged = with(349 + 257, 150);
  const std::string path = put("d.cln", damaged);
  auto legend = open(path);
  legend->SetChangeFlag(1);
  testsupport::ScriptedMessageBoxes boxes;
  save(*legend, path);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "保存图例,打不开图例文件(D.CLN)!");
  EXPECT_EQ(testsupport::readFileBytes(path), damaged);
  EXPECT_EQ(Access::changeFlag(*legend), 1);
  EXPECT_EQ(Access::dataAreaCopy(*legend), nullptr);
  EXPECT_EQ(Access::clnArray(*legend)[0].dataBuffer, nullptr);  // back in the file state
  ASSERT_EQ(legend->sDeleteCLN(1), 1);
  save(*legend, path);
  EXPECT_EQ(testsupport::readFileBytes(path), testsupport::buildFile({items_[0]}, classes_));
}

// Every truncation of a sound file loads or is refused without a crash.
TEST_F(DamagedTest, EveryTruncationIsHandled) {
  for (size_t n = 0; n < good_.size(); ++n) {
    ByteVec cut(good_.begin(), good_.begin() + static_cast<long>(n));
    testsupport::ScriptedMessageBoxes boxes;
    auto legend = open(put("t.cln", cut));
    const int32_t count = Access::itemCount(*legend);
    EXPECT_TRUE(count == 0 || count == 2) << n;
    EXPECT_EQ(count == 0, n < 682) << n;  // the header table must be whole
    for (int i = 0; i < count; ++i) {
      char buffer[94];
      Access::getCLNGraphicInfo(*legend, i, buffer);
    }
  }
}

}  // namespace
