// The order array and the type sort arrays: moves, exchanges, relinks,
// counts and the handed-out sort lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "platform/env.h"
#include "support/legend_access.h"
#include "support/legend_test.h"
#include "support/scripted_ui.h"
#include "item_new_failure.h"

namespace {

// A legend that is left unchanged when a test ends, so that destruction
// offers no save.
using Legend = testsupport::ScratchLegend;

using A = MapLegendTestAccess;

// Checks what reordering, deleting and registering items do to the order array, the change flag
// and the lists built from the type sort arrays. In the order array the index is a position and
// the value a slot number, or -1 once the item is deleted. The tests append items, run one
// operation or a few, and compare the array with one written out by hand. Because add() clears the
// change flag at its end, a flag found set later comes from the operation under test.
class OrderTest : public ::testing::Test {
 protected:
  // Appends points and lines by pattern, e.g. "PLP".
  void add(const char* types) {
    // Any letter other than P and L appends a region, so "PLR" gives one item of each type in
    // slots 0, 1 and 2.
    for (const char* t = types; *t; ++t) {
      if (*t == 'P')
        ASSERT_EQ(legend.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0), 1);
      else if (*t == 'L')
        ASSERT_EQ(legend.sAppendCLNLIN(nullptr, nullptr, nullptr, nullptr, 0), 1);
      else
        ASSERT_EQ(legend.sAppendCLNREG(nullptr, nullptr, nullptr, nullptr, 0), 1);
    }
    A::changeFlag(legend) = 0;
  }
  std::vector<int32_t>& order() { return A::orderArray(legend); }
  Legend legend;
};

TEST_F(OrderTest, MoveTable) {
  // The result and the change flag are listed apart because a move onto its own position succeeds
  // without marking the legend changed.
  struct Case {
    int source, target;
    int16_t result;
    std::vector<int32_t> expected;  // a=0, b=1, c=2, d=3
    bool changed;
  };
  // A source outside 0 to 3 is refused, while a target is clamped. So 1 to 99 ends at position 3,
  // and 3 to 50 also becomes 3, which is its own place and changes nothing.
  const Case cases[] = {
      {2, 0, 1, {2, 0, 1, 3}, true},  {0, 2, 1, {1, 2, 0, 3}, true},
      {1, 99, 1, {0, 2, 3, 1}, true}, {1, -3, 1, {1, 0, 2, 3}, true},
      {3, 0, 1, {3, 0, 1, 2}, true},  {-1, 0, 0, {0, 1, 2, 3}, false},
      {4, 0, 0, {0, 1, 2, 3}, false}, {2, 2, 1, {0, 1, 2, 3}, false},
      {3, 50, 1, {0, 1, 2, 3}, false},
  };
  for (const Case& c : cases) {
    // A new legend for every row, since a move would otherwise alter the starting order of the
    // next one.
    Legend l;
    for (int k = 0; k < 4; ++k) l.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0);
    A::changeFlag(l) = 0;
    EXPECT_EQ(l.sMoveCLN(c.source, c.target), c.result) << c.source << "->" << c.target;
    EXPECT_EQ(A::orderArray(l), c.expected) << c.source << "->" << c.target;
    EXPECT_EQ(A::changeFlag(l) != 0, c.changed) << c.source << "->" << c.target;
  }
}

TEST_F(OrderTest, MoveCarriesDeletedPositions) {
  add("PPP");
  ASSERT_EQ(legend.sDeleteCLN(0), 1);
  // The deletion left {-1, 1, 2}. The empty position is moved like any other, and the two live
  // items shift one place forward.
  ASSERT_EQ(legend.sMoveCLN(0, 2), 1);
  EXPECT_EQ(order(), (std::vector<int32_t>{1, 2, -1}));
  EXPECT_EQ(legend.sIsDeletedCLN(2), 1);
  EXPECT_EQ(legend.sIsDeletedCLN(0), 0);
}

TEST_F(OrderTest, Exchange) {
  add("PPPP");
  // Position 4 is one past the last of four items.
  EXPECT_EQ(legend.sExchangeCLN(1, 4), 0);
  EXPECT_EQ(legend.sExchangeCLN(-1, 0), 0);
  EXPECT_EQ(legend.sExchangeCLN(2, 2), 1);
  // Covers the three calls above: two refusals and an exchange of a position with itself leave the
  // legend unchanged.
  EXPECT_EQ(A::changeFlag(legend), 0);
  EXPECT_EQ(order(), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(legend.sExchangeCLN(0, 3), 1);
  EXPECT_EQ(order(), (std::vector<int32_t>{3, 1, 2, 0}));
  EXPECT_NE(A::changeFlag(legend), 0);
}

TEST_F(OrderTest, RelinkLists) {
  const std::string badOrder = platform::loadString(9);
  // An empty text here would make the comparisons of the shown message below say little.
  ASSERT_FALSE(badOrder.empty());
  struct Case {
    std::vector<int16_t> list;  // element 0 is the count
    int16_t result;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {{3, 2, 0, 1}, 1, {2, 0, 1}},
      {{3, 0, 0, 1}, 0, {0, 1, 2}},  // repeated
      {{2, 0, 1}, 0, {0, 1, 2}},     // count differs
      {{3, 0, 1, 3}, 0, {0, 1, 2}},  // out of range
      {{3, -1, 0, 1}, 0, {0, 1, 2}},
      {{0}, 0, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    Legend l;
    for (int k = 0; k < 3; ++k) l.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0);
    A::changeFlag(l) = 0;
    // Made anew for each row, so it holds only the boxes of this relink.
    testsupport::ScriptedMessageBoxes boxes;
    std::vector<int16_t> list = c.list;
    EXPECT_EQ(l.sRelink(list.data()), c.result) << ::testing::PrintToString(c.list);
    EXPECT_EQ(A::orderArray(l), c.expected) << ::testing::PrintToString(c.list);
    EXPECT_EQ(A::changeFlag(l) != 0, c.result == 1);
    std::vector<std::string> shown;
    for (const auto& box : boxes.boxes()) shown.push_back(box.text);
    // A refused list shows exactly one message, and an accepted one shows none.
    EXPECT_EQ(shown, c.result == 0 ? std::vector<std::string>{badOrder}
                                   : std::vector<std::string>{});
  }
  testsupport::ScriptedMessageBoxes boxes;
  // A null list is refused with the same message as a malformed one.
  EXPECT_EQ(legend.sRelink(nullptr), 0);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, badOrder);
}

TEST_F(OrderTest, RelinkWithOneItemChangesNothing) {
  add("P");
  int16_t list[] = {1, 0};
  // The list is accepted, yet the change flag stays clear because the order is the same.
  EXPECT_EQ(legend.sRelink(list), 1);
  EXPECT_EQ(order(), (std::vector<int32_t>{0}));
  EXPECT_EQ(A::changeFlag(legend), 0);
}

// After a deletion the live slots are not 0..itemCount-1: a list must name
// the live slots, never a deleted one, so that no live item loses its place.
TEST_F(OrderTest, RelinkAfterDeletionNamesLiveSlots) {
  add("PLR");
  ASSERT_EQ(legend.sDeleteCLN(0), 1);
  testsupport::ScriptedMessageBoxes boxes;
  // The count matches the two live items, but slot 0 is deleted and the live slot 2 is left out. A
  // check of the count alone would lose that item.
  int16_t namesDeleted[] = {2, 0, 1};
  EXPECT_EQ(legend.sRelink(namesDeleted), 0);
  EXPECT_EQ(order(), (std::vector<int32_t>{-1, 1, 2}));
  EXPECT_EQ(boxes.boxes().size(), 1u);

  int16_t live[] = {2, 2, 1};
  EXPECT_EQ(legend.sRelink(live), 1);
  // The live slots fill the front in list order, and the deleted position moves from the start to
  // the end.
  EXPECT_EQ(order(), (std::vector<int32_t>{2, 1, -1}));
  EXPECT_EQ(legend.sGetCLNType(0), CLN_REG);
  EXPECT_EQ(legend.sGetCLNType(1), CLN_LIN);
  EXPECT_EQ(legend.sIsDeletedCLN(2), 1);
}

TEST_F(OrderTest, RelinkWithoutScratchMemory) {
  add("PPP");
  testsupport::ScriptedMessageBoxes boxes;
  int16_t list[] = {3, 2, 0, 1};
  // Armed only after the message boxes and the list exist, so their set-up cannot use up the
  // failure. It strikes once, and allocations after it succeed again.
  newfailure::arm(1);
  EXPECT_EQ(legend.sRelink(list), 0);
  // Disarmed before the checks, whose vectors and strings allocate memory too.
  newfailure::disarm();
  EXPECT_EQ(order(), (std::vector<int32_t>{0, 1, 2}));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, platform::loadString(9));
  EXPECT_EQ(A::changeFlag(legend), 0);
}

TEST_F(OrderTest, SortArrayLists) {
  // A type without items gives null, not a list with a count of 0.
  EXPECT_EQ(legend.GetSortArray(CLN_PNT), nullptr);
  add("PLP");
  const int32_t* points = legend.GetSortArray(CLN_PNT);
  ASSERT_NE(points, nullptr);
  // Element 0 is the count, so two points in slots 0 and 2 read as {2, 0, 2}.
  EXPECT_EQ(std::vector<int32_t>(points, points + 3), (std::vector<int32_t>{2, 0, 2}));
  const int32_t* lines = legend.GetSortArray(CLN_LIN);
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(std::vector<int32_t>(lines, lines + 2), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(legend.GetSortArray(CLN_REG), nullptr);
  EXPECT_EQ(legend.GetSortArray(7), nullptr);
  EXPECT_EQ(A::sortArrayBuffer(legend), nullptr);
  EXPECT_EQ(A::changeFlag(legend), 0);
}

// A slot's liveness belongs to the slot: after reordering, a position that
// happens to carry the slot's number may hold nothing.
TEST_F(OrderTest, SortArrayAfterReorderKeepsLiveSlots) {
  add("PPL");
  ASSERT_EQ(legend.sDeleteCLN(2), 1);
  // The order goes from {0, 1, -1} to {0, -1, 1}. Slot 1 is alive at position 2 while position 1
  // is empty, so looking up slot 1 as if it were a position would drop it.
  ASSERT_EQ(legend.sExchangeCLN(1, 2), 1);
  ASSERT_EQ(order(), (std::vector<int32_t>{0, -1, 1}));
  const int32_t* points = legend.GetSortArray(CLN_PNT);
  ASSERT_NE(points, nullptr);
  EXPECT_EQ(std::vector<int32_t>(points, points + 3), (std::vector<int32_t>{2, 0, 1}));
  ASSERT_EQ(legend.sDeleteCLN(0), 1);
  // Asked for again, because the earlier list describes the state before slot 0 was deleted.
  points = legend.GetSortArray(CLN_PNT);
  ASSERT_NE(points, nullptr);
  EXPECT_EQ(std::vector<int32_t>(points, points + 2), (std::vector<int32_t>{1, 1}));
}

TEST_F(OrderTest, SizeAndLogCounts) {
  add("PLPR");
  ASSERT_EQ(legend.sDeleteCLN(0), 1);
  struct Case {
    int16_t type;
    int size, log;
  };
  // The deleted point still counts in the size, 2, but not in the log count, 1. Kinds 7 and -1
  // cover all items: four slots, three of them live.
  const Case cases[] = {{CLN_PNT, 2, 1}, {CLN_LIN, 1, 1}, {CLN_REG, 1, 1}, {7, 4, 3}, {-1, 4, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(legend.GetSizeCount(c.type), c.size) << c.type;
    EXPECT_EQ(legend.GetLogCount(c.type), c.log) << c.type;
  }
}

// The loader sizes every array to the number of items and registers each
// slot in file order.
TEST_F(OrderTest, RegisteringLoadedSlots) {
  const signed char types[] = {CLN_LIN, CLN_PNT, 7, CLN_PNT, CLN_REG};
  const int n = 5;
  A::pntSortArray(legend).assign(n, -1);
  A::linSortArray(legend).assign(n, -1);
  A::regSortArray(legend).assign(n, -1);
  A::otherSortArray(legend).assign(n, -1);
  std::vector<int> indices;
  for (int slot = 0; slot < n; ++slot)
    indices.push_back(A::initSortTypeArray(legend, static_cast<char>(types[slot]), slot));
  // Each type numbers its own entries from 0, so only the second point, slot 3, gets index 1.
  EXPECT_EQ(indices, (std::vector<int>{0, 0, 0, 1, 0}));
  EXPECT_EQ(A::pntSortArray(legend), (std::vector<int32_t>{1, 3, -1, -1, -1}));
  EXPECT_EQ(A::otherSortArray(legend), (std::vector<int32_t>{2, -1, -1, -1, -1}));
  EXPECT_EQ(legend.GetSizeCount(CLN_PNT), 5);
  EXPECT_EQ(legend.GetLogCount(CLN_PNT), 2);
  EXPECT_EQ(A::otherCount(legend), 1);
  // Without room left the array grows.
  A::linSortArray(legend).clear();
  // The count is reset along with the array, so the next registration starts again at index 0.
  A::linCount(legend) = 0;
  EXPECT_EQ(A::initSortTypeArray(legend, CLN_LIN, 4), 0);
  EXPECT_EQ(A::linSortArray(legend), (std::vector<int32_t>{4}));
}

}  // namespace
