// Sorting the order array: the three comparators, the worked examples, and
// the fast sort's equality with the plain exchange sort over the positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "support/legend_access.h"
#include "support/legend_test.h"
#include "support/literal_sort.h"
#include "item_new_failure.h"

namespace {

// A legend that is left unchanged when a test ends, so that destruction
// offers no save.
using Legend = testsupport::ScratchLegend;

using A = MapLegendTestAccess;

struct ItemSpec {
  int type;  // 0 line, 1 point, 2 region; other values are forced in afterwards
  const char* primary;
  const char* secondary;
  int32_t code;
  unsigned char classCode;
};

// Appends the items in order; slot k and position k are item k.
void fill(MapLegend& legend, const std::vector<ItemSpec>& items) {
  for (const ItemSpec& s : items) {
    LEGENDITEM item;
    std::memset(&item, 0, sizeof item);
    std::strncpy(item.primaryText, s.primary, sizeof item.primaryText - 1);
    std::strncpy(item.secondaryText, s.secondary, sizeof item.secondaryText - 1);
    item.clnCode = s.code;
    item.classCode = s.classCode;
    int16_t ok = 0;
    switch (s.type) {
      case CLN_PNT: ok = legend.sAppendCLNPNT(&item, nullptr, nullptr, nullptr, 0); break;
      case CLN_REG: ok = legend.sAppendCLNREG(&item, nullptr, nullptr, nullptr, 0); break;
      default: ok = legend.sAppendCLNLIN(&item, nullptr, nullptr, nullptr, 0); break;
    }
    ASSERT_EQ(ok, 1);
    if (s.type != CLN_PNT && s.type != CLN_LIN && s.type != CLN_REG)
      A::clnArray(legend).back().headInfo.clnType = static_cast<signed char>(s.type);
  }
}

using testsupport::literalSort;

class SortTest : public ::testing::Test {
 protected:
  std::vector<int32_t>& order() { return A::orderArray(legend); }
  Legend legend;
};

TEST_F(SortTest, ComparatorsAnswerPairwise) {
  fill(legend, {{CLN_PNT, "abc", "x", 5, 200},
                {CLN_LIN, "ABC", "y", -1, 100},
                {CLN_REG, "b", "a", 7, 100},
                {7, "a", "a", 0, 0}});
  legend.sDeleteCLN(3);
  fill(legend, {{9, "a", "a", 0, 0}, {CLN_PNT, "a", "a", 0, 0}});
  int16_t rule[] = {3, CLN_PNT, CLN_LIN, CLN_REG};
  int16_t emptyRule[] = {0};
  struct Case {
    int i, j;
    int key;  // 0..4
    int asc;
    int expected;
  };
  const Case cases[] = {
      {0, 1, 0, 1, 0},   // "abc" and "ABC" are equal
      {1, 0, 0, 1, 0},
      {0, 2, 0, 0, 1},   // descending: "b" is greater than "abc"
      {2, 0, 0, 1, 1},
      {0, 1, 1, 1, 0},   // secondary "x" < "y"
      {0, 1, 1, 0, 1},
      {0, 1, 3, 1, 1},   // 5 > -1
      {0, 1, 3, 0, 0},
      {1, 0, 3, 0, 1},
      {0, 1, 4, 1, 1},   // class 200 > 100, unsigned
      {1, 2, 4, 1, 0},
      {1, 2, 4, 0, 0},
      {3, 0, 0, 1, 1},   // nothing live at i: exchange
      {0, 3, 0, 1, 0},   // nothing live at j: no
      {3, 0, 3, 0, 1},
      {0, 3, 4, 0, 0},
      {-1, 0, 3, 1, 1},
      {0, 99, 3, 1, 0},
      {0, 1, 2, 1, 0},   // point before line ascending
      {1, 0, 2, 1, 1},
      {0, 1, 2, 0, 1},   // line before point descending
      {2, 1, 2, 0, 0},
      {4, 0, 2, 1, 1},   // another type goes after listed types in both directions
      {4, 0, 2, 0, 1},
      {0, 4, 2, 0, 0},
      {4, 5, 2, 1, 1},   // type 9 at 4, point at 5
      {3, 4, 2, 1, 1},   // deleted at i
      {0, 3, 2, 1, 0},
  };
  for (const Case& c : cases) {
    int16_t got;
    if (c.key <= 1)
      got = A::sortItemByStr(legend, c.i, c.j, static_cast<int16_t>(c.key),
                             static_cast<int16_t>(c.asc));
    else if (c.key == 2)
      got = A::sortItemByRule(legend, c.i, c.j, rule, 2, static_cast<int16_t>(c.asc));
    else
      got = A::sortItemByInt(legend, c.i, c.j, static_cast<int16_t>(c.key),
                             static_cast<int16_t>(c.asc));
    EXPECT_EQ(got, c.expected) << "i=" << c.i << " j=" << c.j << " key=" << c.key
                               << " asc=" << c.asc;
  }
  // Two other types that are not in the list: no exchange; an empty or
  // missing list never exchanges, even against a deleted position.
  A::clnArray(legend)[5].headInfo.clnType = 11;
  EXPECT_EQ(A::sortItemByRule(legend, 4, 5, rule, 2, 1), 0);
  EXPECT_EQ(A::sortItemByRule(legend, 3, 0, emptyRule, 2, 1), 0);
  EXPECT_EQ(A::sortItemByRule(legend, 3, 0, nullptr, 2, 1), 0);
}

TEST_F(SortTest, WorkedExamples) {
  struct Case {
    std::vector<ItemSpec> items;
    int16_t key;
    int16_t asc;
    std::vector<int32_t> expected;  // slot numbers by position
  };
  const std::vector<Case> cases = {
      // Not stable: [B1, B2, A] ascending ends [A, B2, B1].
      {{{CLN_PNT, "B", "", 0, 0}, {CLN_PNT, "b", "", 0, 0}, {CLN_PNT, "A", "", 0, 0}}, 0, 1,
       {2, 1, 0}},
      {{{CLN_PNT, "", "", 5, 0}, {CLN_PNT, "", "", -1, 0}, {CLN_PNT, "", "", 7, 0}}, 3, 0,
       {2, 0, 1}},
      {{{CLN_PNT, "", "", 0, 200}, {CLN_PNT, "", "", 0, 100}}, 4, 1, {1, 0}},
      {{{CLN_REG, "", "", 0, 0}, {7, "", "", 0, 0}, {CLN_PNT, "", "", 0, 0},
        {CLN_LIN, "", "", 0, 0}},
       2, 1, {2, 3, 0, 1}},
      {{{CLN_PNT, "", "", 0, 0}, {7, "", "", 0, 0}, {CLN_REG, "", "", 0, 0},
        {CLN_LIN, "", "", 0, 0}},
       2, 0, {2, 3, 0, 1}},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    Legend l;
    fill(l, cases[k].items);
    A::changeFlag(l) = 0;
    EXPECT_EQ(l.sSortCLN(cases[k].key, cases[k].asc), 1);
    EXPECT_EQ(A::orderArray(l), cases[k].expected) << "case " << k;
    EXPECT_NE(A::changeFlag(l), 0);
  }
}

TEST_F(SortTest, EqualTextsIgnoringCaseAreNotExchanged) {
  fill(legend, {{CLN_PNT, "abc", "", 0, 0}, {CLN_PNT, "ABC", "", 0, 0}});
  ASSERT_EQ(legend.sSortCLN(0, 1), 1);
  EXPECT_EQ(order(), (std::vector<int32_t>{0, 1}));
}

TEST_F(SortTest, DeletedPositionsGoBehindLiveItems) {
  fill(legend, {{CLN_PNT, "", "", 1, 0}, {CLN_PNT, "", "", 3, 0}, {CLN_PNT, "", "", 2, 0}});
  ASSERT_EQ(legend.sDeleteCLN(0), 1);
  ASSERT_EQ(legend.sSortCLN(3, 1), 1);
  EXPECT_EQ(order(), (std::vector<int32_t>{2, 1, -1}));
  ASSERT_EQ(legend.sSortCLN(3, 0), 1);
  EXPECT_EQ(order(), (std::vector<int32_t>{1, 2, -1}));
}

TEST_F(SortTest, UnknownKeyChangesNothing) {
  fill(legend, {{CLN_PNT, "b", "", 2, 0}, {CLN_PNT, "a", "", 1, 0}});
  A::changeFlag(legend) = 0;
  for (int16_t key : {int16_t{-1}, int16_t{5}}) {
    EXPECT_EQ(legend.sSortCLN(key, 1), 0);
    EXPECT_EQ(order(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(A::changeFlag(legend), 0);
  }
}

TEST_F(SortTest, EmptyLegendSorts) {
  EXPECT_EQ(legend.sSortCLN(0, 1), 1);
  EXPECT_TRUE(order().empty());
}

// The fast sort against the literal exchange sort: random legends with
// many ties, deleted positions, items of other types and a scrambled order.
TEST_F(SortTest, FastSortEqualsExchangeSort) {
  const char* texts[] = {"", "a", "A", "ab", "AB", "Ab", "b", "B", "abc", "\xc3\xa9", "Z", "a b"};
  for (unsigned seed = 0; seed < 300; ++seed) {
    std::mt19937 rng(seed);
    const int n = static_cast<int>(seed % 61);
    const int tieRange = 1 + static_cast<int>(rng() % 6);
    Legend l;
    std::vector<ItemSpec> items;
    for (int k = 0; k < n; ++k) {
      int type = static_cast<int>(rng() % 5);
      if (type == 3) type = 7;
      if (type == 4) type = rng() % 2 ? 200 : CLN_PNT;
      items.push_back({type, texts[rng() % (sizeof texts / sizeof *texts)],
                       texts[rng() % static_cast<unsigned>(tieRange)],
                       static_cast<int32_t>(rng() % static_cast<unsigned>(tieRange)) - 2,
                       static_cast<unsigned char>(rng() % 2 ? 250 + rng() % 6 : rng() % 3)});
    }
    fill(l, items);
    std::vector<int32_t>& ord = A::orderArray(l);
    std::shuffle(ord.begin(), ord.end(), rng);
    for (int k = 0; k < n; ++k)
      if (rng() % 5 == 0) l.sDeleteCLN(k);
    const std::vector<int32_t> before = ord;
    for (int16_t key = 0; key <= 4; ++key) {
      for (int16_t asc : {int16_t{1}, int16_t{0}}) {
        ord = before;
        literalSort(l, key, asc);
        const std::vector<int32_t> expected = ord;
        ord = before;
        ASSERT_EQ(l.sSortCLN(key, asc), 1);
        ASSERT_EQ(ord, expected) << "seed " << seed << " key " << key << " asc " << asc;
      }
    }
  }
}

// Legends large enough that each rank's order is built the way that suits
// it (long queues of few ranks, many short ones, texts that repeat), on
// every key and direction.
TEST_F(SortTest, LargerLegendsEqualExchangeSort) {
  std::mt19937 rng(99);
  const char* texts[] = {"a", "A", "b", "B", "ab", "\xc3\xa9", "z", "a b", "Ab", ""};
  // The third round's texts share long beginnings, end at different
  // places inside them, and differ only in case or in hyphens, so that
  // their keys agree far beyond their first bytes.
  const char* stems[] = {"Region boundary of the northern district",
                         "region boundary of the northern district",
                         "Region boundary of the northern-district",
                         "Region boundary of the northern", "Region boundary of the"};
  for (int round = 0; round < 3; ++round) {
    Legend l;
    std::vector<ItemSpec> items;
    char names[500][96];
    for (int k = 0; k < 500; ++k) {
      // Many distinct primary texts in the first round, few in the second.
      if (round == 2) {
        const unsigned suffix = static_cast<unsigned>(rng() % 40);
        std::snprintf(names[k], sizeof names[k], suffix < 10 ? "%s" : "%s %u", stems[rng() % 5],
                      suffix);
      } else {
        std::snprintf(names[k], sizeof names[k], "t%u",
                      static_cast<unsigned>(rng() % (round ? 7 : 400)));
      }
      items.push_back({static_cast<int>(rng() % 3), names[k], texts[rng() % 10],
                       static_cast<int32_t>(rng() % (round == 1 ? 5 : 1000)) - 500,
                       static_cast<unsigned char>(rng() % (round == 1 ? 3 : 256))});
    }
    fill(l, items);
    std::vector<int32_t>& ord = A::orderArray(l);
    for (int k = 0; k < 500; k += 13) l.sDeleteCLN(k);
    std::shuffle(ord.begin(), ord.end(), rng);
    const std::vector<int32_t> before = ord;
    for (int16_t key = 0; key <= 4; ++key) {
      for (int16_t asc : {int16_t{1}, int16_t{0}}) {
        ord = before;
        literalSort(l, key, asc);
        const std::vector<int32_t> expected = ord;
        ord = before;
        ASSERT_EQ(l.sSortCLN(key, asc), 1);
        ASSERT_EQ(ord, expected) << "round " << round << " key " << key << " asc " << asc;
      }
    }
  }
}

// Without scratch memory the sort falls back to the exchange sort itself,
// whichever of its allocations fails.
TEST_F(SortTest, SortWithoutScratchMemory) {
  std::mt19937 rng(7);
  std::vector<ItemSpec> items;
  const char* texts[] = {"b", "B", "a", "c"};
  for (int k = 0; k < 40; ++k)
    items.push_back({static_cast<int>(rng() % 3), texts[rng() % 4], "", static_cast<int32_t>(rng() % 4),
                     0});
  fill(legend, items);
  legend.sDeleteCLN(3);
  legend.sDeleteCLN(17);
  const std::vector<int32_t> before = order();
  for (int16_t key : {int16_t{0}, int16_t{2}, int16_t{3}}) {
    literalSort(legend, key, 0);
    const std::vector<int32_t> expected = order();
    order() = before;
    newfailure::arm(0);
    ASSERT_EQ(legend.sSortCLN(key, 0), 1);
    const int allocations = newfailure::calls;
    ASSERT_GT(allocations, 0);
    for (int k = 1; k <= allocations; ++k) {
      order() = before;
      newfailure::arm(k);
      const int16_t got = legend.sSortCLN(key, 0);
      newfailure::disarm();
      EXPECT_EQ(got, 1);
      EXPECT_EQ(order(), expected) << "key " << key << " allocation " << k;
    }
    order() = before;
  }
}

}  // namespace
