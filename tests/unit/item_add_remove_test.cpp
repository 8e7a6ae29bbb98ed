// Appending, inserting, deleting and clearing items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "platform/env.h"
#include "support/fault_env.h"
#include "support/legend_access.h"
#include "support/legend_test.h"
#include "support/scripted_ui.h"
#include "item_new_failure.h"

namespace {

// A legend that is left unchanged when a test ends, so that destruction
// offers no save.
using Legend = testsupport::ScratchLegend;

using A = MapLegendTestAccess;

// Returns the texts in the order the boxes were shown, so one comparison checks number, order and
// wording together.
std::vector<std::string> texts(const testsupport::ScriptedMessageBoxes& boxes) {
  std::vector<std::string> out;
  for (const auto& box : boxes.boxes()) out.push_back(box.text);
  return out;
}

// A structure with two fields: a 10-byte text and a 32-bit number.
void twoFields(CATT_STRU* s) {
  ASSERT_GE(s->addField("name", ATT_TYPE_STRING, 10), 0);
  ASSERT_GE(s->addField("count", ATT_TYPE_LONG, 4), 0);
  ASSERT_EQ(s->recordLength, 14);
}

// Without attributes a record is the type's graphic block plus two 4-byte sizes: 94 + 8 = 102, 67
// + 8 = 75 and 63 + 8 = 71.
TEST(AppendItem, RecordOfEachType) {
  struct Case {
    int type;
    int32_t length;
  };
  for (const Case& c : {Case{CLN_PNT, 102}, Case{CLN_LIN, 75}, Case{CLN_REG, 71}}) {
    // A new legend for each type, so the slot, the sort index and the counts start from nothing in
    // every round.
    Legend legend;
    int16_t ok = 0;
    const unsigned char* def = nullptr;
    if (c.type == CLN_PNT) {
      ok = legend.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0);
      def = A::defPntInfo(legend).bytes;
    } else if (c.type == CLN_LIN) {
      ok = legend.sAppendCLNLIN(nullptr, nullptr, nullptr, nullptr, 0);
      def = A::defLinInfo(legend).bytes;
    } else {
      ok = legend.sAppendCLNREG(nullptr, nullptr, nullptr, nullptr, 0);
      def = A::defRegInfo(legend).bytes;
    }
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(A::clnArray(legend).size(), 1u);
    const CLNSTRUCT& slot = A::clnArray(legend)[0];
    EXPECT_EQ(A::orderArray(legend), std::vector<int32_t>{0});
    EXPECT_EQ(slot.headInfo.clnType, c.type);
    EXPECT_EQ(+slot.headInfo.dataLength, c.length);
    EXPECT_EQ(slot.isValid, 1);
    EXPECT_EQ(slot.ownsData, 1);
    EXPECT_EQ(slot.sortIndex, 0);
    ASSERT_NE(slot.dataBuffer, nullptr);
    // Takes the two size words off again to get the graphic length, for a point 102 - 8 = 94.
    const int g = c.length - 8;
    EXPECT_EQ(std::memcmp(slot.dataBuffer, def, static_cast<size_t>(g)), 0);
    const char zeros[8] = {};
    // Structure size 0 and values length 0: the attribute block is present but empty.
    EXPECT_EQ(std::memcmp(slot.dataBuffer + g, zeros, 8), 0);
    // An item without a description: empty texts, codes 0.
    EXPECT_STREQ(slot.headInfo.primaryText, "");
    EXPECT_STREQ(slot.headInfo.secondaryText, "");
    EXPECT_EQ(slot.headInfo.classCode, 0);
    EXPECT_EQ(legend.sGetCLNCode(0), 0);
    EXPECT_EQ(legend.GetLogCount(static_cast<int16_t>(c.type)), 1);
    EXPECT_EQ(legend.GetSizeCount(static_cast<int16_t>(c.type)), 1);
    EXPECT_EQ(A::itemCount(legend), 1);
    EXPECT_NE(legend.GetChangeFlag(), 0);
  }
}

TEST(AppendItem, TypeIsTheOperationsAndDescriptionAndBlockApply) {
  Legend legend;
  LEGENDITEM item;
  // Non-zero filler in the reserved bytes, which the new slot must not take over.
  std::memset(&item, 0x7E, sizeof item);
  std::strcpy(item.primaryText, "Well");
  std::strcpy(item.secondaryText, "Water");
  // Contradicts the function called below on purpose. The item must become a point and be counted
  // as one, with the region count staying 0.
  item.clnType = CLN_REG;
  item.classCode = 42;
  item.clnCode = -99;
  PNT_INFOstruct block;
  // Each byte holds its own index, so a block copied with a shift or cut short would not compare
  // equal.
  for (size_t k = 0; k < sizeof block.bytes; ++k) block.bytes[k] = static_cast<unsigned char>(k);
  ASSERT_EQ(legend.sAppendCLNPNT(&item, &block, nullptr, nullptr, 0), 1);
  const CLNSTRUCT& slot = A::clnArray(legend)[0];
  EXPECT_EQ(slot.headInfo.clnType, CLN_PNT);
  EXPECT_STREQ(slot.headInfo.primaryText, "Well");
  EXPECT_STREQ(slot.headInfo.secondaryText, "Water");
  EXPECT_EQ(slot.headInfo.classCode, 42);
  EXPECT_EQ(legend.sGetCLNCode(0), -99);
  for (unsigned char b : slot.headInfo.reserved) ASSERT_EQ(b, 0);
  EXPECT_EQ(std::memcmp(slot.dataBuffer, block.bytes, sizeof block.bytes), 0);
  EXPECT_EQ(A::pntCount(legend), 1);
  EXPECT_EQ(A::regCount(legend), 0);
}

TEST(AppendItem, Attributes) {
  CATT_STRU structure;
  twoFields(&structure);
  const int32_t s = structure.CalSize();
  ASSERT_GT(s, 28);
  char values[14] = "abcdefghijklm";
  // Message 8 is the one for values whose length does not match the structure.
  const std::string mismatch = platform::loadString(8);

  {  // Matching values: the record holds both.
    Legend legend;
    testsupport::ScriptedMessageBoxes boxes;
    ASSERT_EQ(legend.sAppendCLNLIN(nullptr, nullptr, &structure, values, 14), 1);
    EXPECT_EQ(+A::clnArray(legend)[0].headInfo.dataLength, 67 + 8 + s + 14);
    EXPECT_TRUE(boxes.boxes().empty());
  }
  {  // Wrong length: message 8, item added with an empty attribute block.
    Legend legend;
    testsupport::ScriptedMessageBoxes boxes;
    // One byte short of the record length 14. The result is still 1, because the item itself was
    // added; the message box is the only sign that its attributes were dropped.
    ASSERT_EQ(legend.sAppendCLNLIN(nullptr, nullptr, &structure, values, 13), 1);
    EXPECT_EQ(+A::clnArray(legend)[0].headInfo.dataLength, 75);
    EXPECT_EQ(texts(boxes), std::vector<std::string>{mismatch});
    EXPECT_EQ(A::itemCount(legend), 1);
  }
  {  // Values without a structure are dropped.
    Legend legend;
    ASSERT_EQ(legend.sAppendCLNREG(nullptr, nullptr, nullptr, values, 14), 1);
    EXPECT_EQ(+A::clnArray(legend)[0].headInfo.dataLength, 71);
  }
}

// A first run counts the allocations of one append with attributes, then the loop lets each of
// them fail in turn. An allocation added to the append makes the count check fail, so its failure
// case has to be thought through here.
TEST(AppendItem, EveryAllocationFailingInTurn) {
  CATT_STRU structure;
  twoFields(&structure);
  char values[14] = {};
  int allocations = 0;
  {
    testsupport::FaultEnv env;
    // Declared after the environment and therefore destroyed before it, so the legend's blocks go
    // back while the environment still counts them.
    Legend legend;
    ASSERT_EQ(legend.sAppendCLNPNT(nullptr, nullptr, &structure, values, 14), 1);
    allocations = env.allocationCalls();
  }
  ASSERT_EQ(allocations, 2);  // the new record, then the record with attributes
  const std::string noMemory = platform::loadString(6);
  for (int k = 1; k <= allocations; ++k) {
    testsupport::FaultEnv env;
    testsupport::ScriptedMessageBoxes boxes;
    {
      Legend legend;
      ASSERT_EQ(legend.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0), 1);
      A::changeFlag(legend) = 0;
      // Counting starts at this call, so the allocations of the append above do not matter and k =
      // 1 is the first one made by the insert.
      env.failAllocationAt(k);
      const int16_t got = legend.sInsertCLNPNT(0, nullptr, nullptr, &structure, values, 14);
      if (k == 1) {
        // No record for the new item: nothing is added anywhere.
        EXPECT_EQ(got, 0);
        EXPECT_EQ(texts(boxes), std::vector<std::string>{noMemory});
        // The slot, the order entry, the sort entry and both counts are checked separately, since
        // an undo that misses one of them would leave the tables disagreeing.
        EXPECT_EQ(A::clnArray(legend).size(), 1u);
        EXPECT_EQ(A::orderArray(legend), std::vector<int32_t>{0});
        EXPECT_EQ(A::pntSortArray(legend), std::vector<int32_t>{0});
        EXPECT_EQ(A::pntCount(legend), 1);
        EXPECT_EQ(A::itemCount(legend), 1);
        EXPECT_EQ(A::changeFlag(legend), 0);
        // The next append reuses the slot number that was not taken.
        ASSERT_EQ(legend.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0), 1);
        // Had the failed insert left a slot behind, the new item would sit in slot 2 and the order
        // would read 0, 2.
        EXPECT_EQ(A::orderArray(legend), (std::vector<int32_t>{0, 1}));
      } else {
        // No record with attributes: the item keeps its empty block.
        EXPECT_EQ(got, 1);
        // Losing the attributes for lack of memory is silent: result 1 and no message, unlike the
        // length mismatch, which shows message 8.
        EXPECT_TRUE(boxes.boxes().empty());
        // The new item took slot 1 and was inserted at position 0, ahead of slot 0.
        EXPECT_EQ(A::orderArray(legend), (std::vector<int32_t>{1, 0}));
        EXPECT_EQ(+A::clnArray(legend)[1].headInfo.dataLength, 102);
        EXPECT_NE(A::clnArray(legend)[1].dataBuffer, nullptr);
        EXPECT_EQ(A::itemCount(legend), 2);
      }
    }
    // Checked after the inner block has destroyed the legend, so a block still alive here was lost
    // by the failed insert.
    EXPECT_EQ(env.liveAllocations(), 0) << "allocation " << k;
  }
}

// Growing the slot, order or sort table may run out of memory: the append
// then reports message 5 and nothing is added anywhere.
TEST(AppendItem, TableGrowthFailing) {
  {
    Legend legend;
    // The first append also sets up the platform layer's own state.
    ASSERT_EQ(legend.sAppendCLNLIN(nullptr, nullptr, nullptr, nullptr, 0), 1);
  }
  {
    Legend legend;
    // With 0 the hook only counts and lets every allocation through; the count then gives the
    // upper limit of the loop below.
    newfailure::arm(0);
    ASSERT_EQ(legend.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0), 1);
    ASSERT_EQ(newfailure::calls, 3);  // slot, order entry, sort entry
  }
  // Loaded before the hook is armed, so that the string's own memory does not use up one of the
  // counted allocations.
  const std::string addFailed = platform::loadString(5);
  // With k = 2 the slot table has already grown, and with k = 3 the order table as well, so the
  // append has to take back its earlier steps before it reports the failure.
  for (int k = 1; k <= 3; ++k) {
    Legend legend;
    testsupport::ScriptedMessageBoxes boxes;
    newfailure::arm(k);
    const int16_t got = legend.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0);
    // Must come before the checks, because the vectors and strings they build also allocate with
    // new.
    newfailure::disarm();
    EXPECT_EQ(got, 0) << k;
    EXPECT_EQ(texts(boxes), std::vector<std::string>{addFailed}) << k;
    EXPECT_TRUE(A::clnArray(legend).empty()) << k;
    EXPECT_TRUE(A::orderArray(legend).empty()) << k;
    EXPECT_TRUE(A::pntSortArray(legend).empty()) << k;
    EXPECT_EQ(A::pntCount(legend), 0) << k;
    EXPECT_EQ(A::itemCount(legend), 0) << k;
    EXPECT_EQ(A::changeFlag(legend), 0) << k;
    ASSERT_EQ(legend.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0), 1);
    // The retry gets slot 0, which shows that the failed attempt used up no slot number.
    EXPECT_EQ(A::orderArray(legend), std::vector<int32_t>{0});
  }
}

TEST(InsertItem, TargetPositions) {
  struct Case {
    int target;
    std::vector<int32_t> expected;
  };
  // The three lines hold slots 0 to 2, so the new item is always slot 3 and its place in the order
  // shows where it went. A target below 0 is treated as 0 and one past the end as an append: -5
  // gives 3, 0, 1, 2 and 100 gives 0, 1, 2, 3.
  const Case cases[] = {{0, {3, 0, 1, 2}},
                        {-5, {3, 0, 1, 2}},
                        {1, {0, 3, 1, 2}},
                        {3, {0, 1, 2, 3}},
                        {100, {0, 1, 2, 3}}};
  for (const Case& c : cases) {
    Legend legend;
    for (int k = 0; k < 3; ++k) legend.sAppendCLNLIN(nullptr, nullptr, nullptr, nullptr, 0);
    LEGENDITEM item{};
    std::strcpy(item.primaryText, "new");
    EXPECT_EQ(legend.sInsertCLNREG(c.target, &item, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(A::orderArray(legend), c.expected) << c.target;
    // Finds the position of slot 3 in the expected order, for instance 1 for target 1, so the item
    // can be read back through the public functions.
    const int at = static_cast<int>(std::find(c.expected.begin(), c.expected.end(), 3) -
                                    c.expected.begin());
    LEGENDITEM back{};
    ASSERT_EQ(legend.sGetCLNLegItem(at, &back), 1);
    EXPECT_STREQ(back.primaryText, "new");
    EXPECT_EQ(legend.sGetCLNType(at), CLN_REG);
  }
}

TEST(DeleteItem, MarksOnlyThatPosition) {
  testsupport::FaultEnv env;
  {
    Legend legend;
    legend.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0);
    legend.sAppendCLNLIN(nullptr, nullptr, nullptr, nullptr, 0);
    legend.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0);
    // Makes positions and slots differ: the order becomes 0, 2, 1. A delete that took the position
    // for a slot number would hit the line in slot 1 instead of the second point.
    ASSERT_EQ(legend.sExchangeCLN(1, 2), 1);  // positions: P0, P2, L1
    A::changeFlag(legend) = 0;
    const int liveBefore = env.liveAllocations();

    EXPECT_EQ(legend.sDeleteCLN(1), 1);
    EXPECT_NE(A::changeFlag(legend), 0);
    // Exactly one block is given back, the record of the deleted item.
    EXPECT_EQ(env.liveAllocations(), liveBefore - 1);
    const CLNSTRUCT& slot = A::clnArray(legend)[2];
    EXPECT_EQ(slot.isValid, 0);
    EXPECT_EQ(slot.dataBuffer, nullptr);
    // The position is kept and marked -1; the order does not close up. That is why the line can
    // still be found at position 2 below.
    EXPECT_EQ(A::orderArray(legend), (std::vector<int32_t>{0, -1, 1}));
    // The points were slots 0 and 2, so the second sort entry turns into -1. The array keeps its
    // length while the count drops to 1, so the two must not be used for one another.
    EXPECT_EQ(A::pntSortArray(legend), (std::vector<int32_t>{0, -1}));
    EXPECT_EQ(A::pntCount(legend), 1);
    EXPECT_EQ(A::itemCount(legend), 2);
    EXPECT_EQ(A::clnArray(legend).size(), 3u);
    EXPECT_EQ(legend.sGetCLNType(0), CLN_PNT);
    EXPECT_EQ(legend.sGetCLNType(2), CLN_LIN);

    A::changeFlag(legend) = 0;
    // Position 1 is already deleted and the others are out of range. Each is refused, and the flag
    // stays clear.
    for (int p : {1, -1, 3, 100}) EXPECT_EQ(legend.sDeleteCLN(p), 0) << p;
    EXPECT_EQ(A::changeFlag(legend), 0);
    struct Probe {
      int position;
      int16_t deleted;
    };
    // Positions outside the table count as deleted too, so a 1 does not prove that an item was
    // ever there.
    for (Probe pr : {Probe{0, 0}, Probe{1, 1}, Probe{2, 0}, Probe{-1, 1}, Probe{3, 1}})
      EXPECT_EQ(legend.sIsDeletedCLN(pr.position), pr.deleted) << pr.position;
    EXPECT_EQ(A::changeFlag(legend), 0);
  }
  EXPECT_EQ(env.liveAllocations(), 0);
}

// Items of other types come only from files: they are registered in the
// other sort array, which deletion leaves alone.
TEST(DeleteItem, OtherTypeKeepsItsRegistration) {
  Legend legend;
  legend.sAppendCLNLIN(nullptr, nullptr, nullptr, nullptr, 0);
  legend.sAppendCLNLIN(nullptr, nullptr, nullptr, nullptr, 0);
  CLNSTRUCT& slot = A::clnArray(legend)[1];
  // Turns the second line into an item of type 7 by hand. Its line registration is removed and the
  // line count lowered before it is registered again, otherwise the item would be listed under two
  // types.
  slot.headInfo.clnType = 7;
  A::linSortArray(legend).pop_back();
  --A::linCount(legend);
  slot.sortIndex = A::initSortTypeArray(legend, 7, 1);
  ASSERT_EQ(slot.sortIndex, 0);

  EXPECT_EQ(legend.sDeleteCLN(1), 1);
  EXPECT_EQ(A::otherSortArray(legend), std::vector<int32_t>{1});
  EXPECT_EQ(A::otherCount(legend), 1);
  EXPECT_EQ(A::linSortArray(legend), std::vector<int32_t>{0});
  // Still 1: the delete must not touch the entry of the remaining line, although the deleted
  // item's sort index is 0 as well.
  EXPECT_EQ(A::linCount(legend), 1);
  // The total does go down, even though the count of the other types stays at 1.
  EXPECT_EQ(A::itemCount(legend), 1);
  EXPECT_EQ(legend.sIsDeletedCLN(1), 1);
}

TEST(ClearItems, EmptiesItemsKeepsClasses) {
  testsupport::FaultEnv env;
  {
    Legend legend;
    classFixInfo cls{};
    cls.classNo = 5;
    std::strcpy(cls.className, "roads");
    ASSERT_GE(legend.sAddNewClass(&cls, nullptr, nullptr, 0), 0);
    // Taken before the clear, so the test compares with the actual number of classes and does not
    // assume one.
    const size_t classes = A::classArray(legend).size();
    legend.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0);
    legend.sAppendCLNLIN(nullptr, nullptr, nullptr, nullptr, 0);
    legend.sAppendCLNREG(nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(legend.GetSortArray(CLN_PNT), nullptr);
    A::changeFlag(legend) = 0;

    EXPECT_EQ(legend.sClearAllCLNs(), 1);
    EXPECT_NE(A::changeFlag(legend), 0);
    EXPECT_TRUE(A::clnArray(legend).empty());
    EXPECT_TRUE(A::orderArray(legend).empty());
    // The three known types and 7, which stands for the items of other types; all four groups must
    // be empty.
    for (int16_t type : {int16_t{0}, int16_t{1}, int16_t{2}, int16_t{7}}) {
      EXPECT_EQ(legend.GetSizeCount(type), 0);
      EXPECT_EQ(legend.GetLogCount(type), 0);
    }
    // Covers the three former positions and one on either side: with the order emptied they all
    // lie outside it and so count as deleted.
    for (int p = -1; p < 4; ++p) EXPECT_EQ(legend.sIsDeletedCLN(p), 1);
    EXPECT_EQ(A::classArray(legend).size(), classes);
    EXPECT_EQ(legend.sSearchClassIndex(5), 0);
    // The table works again from scratch.
    ASSERT_EQ(legend.sAppendCLNLIN(nullptr, nullptr, nullptr, nullptr, 0), 1);
    // Slot numbers start again at 0, because the clear empties the slot table, whereas a single
    // delete leaves the slot in place.
    EXPECT_EQ(A::orderArray(legend), std::vector<int32_t>{0});
  }
  EXPECT_EQ(env.liveAllocations(), 0);
}

}  // namespace
