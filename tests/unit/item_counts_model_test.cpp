// The counts and sort lists of the item types against a model of the item
// tables written out plainly: the order array, and one sort array per type
// that a load fills with N entries of -1 before it registers each slot in
// file order, that an append extends at its end and a deletion marks with
// -1. Random mixes of loads, appends, inserts, deletions, moves, exchanges,
// relinks, sorts and saves; after every step GetSizeCount, GetLogCount and
// GetSortArray of every kind must be what the model's arrays give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "platform/env.h"
#include "support/no_flush_env.h"
#include "support/cln_fixtures.h"
#include "support/legend_access.h"
#include "support/literal_sort.h"

namespace {

using A = MapLegendTestAccess;
using testsupport::FixtureItem;

// The kinds a host asks for: the three item types and two others.
const int16_t kKinds[] = {CLN_LIN, CLN_PNT, CLN_REG, 7, -1};

// Runs the same random steps on a MapLegend and on this model, then compares the order array, the
// counts and the sort lists. The model gives an item a slot number that stays the same until the
// next load, while order_ maps positions to slot numbers, with -1 for a deleted position. Moves,
// exchanges, relinks and sorts touch only order_; loads, appends and deletions also change the
// type arrays. The fixture's load() writes a file for the legend, and the test then gives the same
// types to Model::load. Sort results are worked out by literalSort on the legend's own order
// array.
class Model {
 public:
  void load(const std::vector<signed char>& types) {
    const size_t n = types.size();
    slots_.clear();
    order_.resize(n);
    // The arrays get n entries whatever the types are, so after a load of five items sizeCount
    // gives 5 even for a type that has none of them.
    for (auto& array : arrays_) array.assign(n, -1);
    for (int& count : counts_) count = 0;
    for (size_t i = 0; i < n; ++i) {
      const int k = arrayOf(types[i]);
      std::vector<int32_t>& array = arrays_[k];
      // The count of the type so far is its next index, which is why the counts must be zero
      // before this loop starts.
      const size_t index = static_cast<size_t>(counts_[k]);
      if (index >= array.size()) array.resize(index + 1, -1);
      array[index] = static_cast<int32_t>(i);
      ++counts_[k];
      slots_.push_back({types[i], true, static_cast<int>(index)});
      order_[i] = static_cast<int32_t>(i);
    }
    itemCount_ = static_cast<int>(n);
  }
  // Returns the new position.
  int append(signed char type) {
    // slots_ and order_ grow together and do not shrink between loads, so their common size is
    // both the new slot number and the new position.
    const int s = static_cast<int>(slots_.size());
    const int k = arrayOf(type);
    // The entry goes behind the -1 fill of a load, not into its first gap. Loading a point and a
    // line gives the point array {0, -1}; a point appended then makes it {0, -1, 2}, size 3 with a
    // count of 2.
    arrays_[k].push_back(s);
    ++counts_[k];
    slots_.push_back({type, true, static_cast<int>(arrays_[k].size()) - 1});
    order_.push_back(s);
    ++itemCount_;
    return s;
  }
  bool remove(int position) {
    if (position < 0 || position >= static_cast<int>(order_.size())) return false;
    const int s = order_[static_cast<size_t>(position)];
    // A position deleted earlier holds -1 and is refused, so a second deletion cannot lower the
    // counts again. The sign is tested before the slot is indexed.
    if (s < 0 || !slots_[static_cast<size_t>(s)].live) return false;
    Slot& slot = slots_[static_cast<size_t>(s)];
    const int k = arrayOf(slot.type);
    // Items of other types keep their array entry, because the answers for other kinds come from
    // slots_ and itemCount_ and not from that array.
    if (k != kOther) {
      arrays_[k][static_cast<size_t>(slot.sortIndex)] = -1;
      --counts_[k];
    }
    // The position stays in place as -1, so later items keep their positions and order_ keeps its
    // size.
    order_[static_cast<size_t>(position)] = -1;
    slot.live = false;
    --itemCount_;
    return true;
  }
  // A source out of range is refused but a target is clamped: in {0, 1, 2, 3}, moving 1 to 99 ends
  // at position 3 and gives {0, 2, 3, 1}. With an empty order, last is -1 and the source test
  // returns before std::clamp sees a reversed range.
  bool move(int source, int target) {
    const int last = static_cast<int>(order_.size()) - 1;
    if (source < 0 || source > last) return false;
    target = std::clamp(target, 0, last);
    const int32_t v = order_[static_cast<size_t>(source)];
    // At most one of the two loops runs. Both walk from the source towards the target, so an entry
    // is copied on before it is overwritten.
    for (int k = source; k > target; --k) order_[static_cast<size_t>(k)] = order_[static_cast<size_t>(k - 1)];
    for (int k = source; k < target; ++k) order_[static_cast<size_t>(k)] = order_[static_cast<size_t>(k + 1)];
    order_[static_cast<size_t>(target)] = v;
    return true;
  }
  // Both positions must exist, but either may hold -1, which is exchanged like a slot number.
  // Equal positions succeed and change nothing.
  bool exchange(int first, int second) {
    const int last = static_cast<int>(order_.size()) - 1;
    if (first < 0 || first > last || second < 0 || second > last) return false;
    std::swap(order_[static_cast<size_t>(first)], order_[static_cast<size_t>(second)]);
    return true;
  }
  // A list naming every live slot once, in a new order.
  std::vector<int16_t> relinkList(std::mt19937& random) const {
    std::vector<int16_t> live;
    for (size_t s = 0; s < slots_.size(); ++s)
      if (slots_[s].live) live.push_back(static_cast<int16_t>(s));
    std::shuffle(live.begin(), live.end(), random);
    // The count goes in after the shuffle so that it stays element 0. With slots 0 and 2 live, the
    // result is {2, 0, 2} or {2, 2, 0}.
    live.insert(live.begin(), static_cast<int16_t>(live.size()));
    return live;
  }
  void relink(const std::vector<int16_t>& list) {
    const size_t n = static_cast<size_t>(list[0]);
    if (n <= 1) return;  // one item: nothing changes
    // The listed slots move to the front and the remaining positions become -1, so deleted
    // positions gather at the end: {-1, 1, 2} with the list {2, 2, 1} becomes {2, 1, -1}.
    for (size_t p = 0; p < order_.size(); ++p) order_[p] = p < n ? list[p + 1] : -1;
  }
  // The types of the live items in position order: what a save writes.
  std::vector<signed char> savedTypes() const {
    std::vector<signed char> types;
    for (int32_t s : order_)
      if (s >= 0 && slots_[static_cast<size_t>(s)].live) types.push_back(slots_[static_cast<size_t>(s)].type);
    return types;
  }

  // A deletion does not lower this number, since it only marks an array entry; logCount is the one
  // that falls.
  int sizeCount(int16_t kind) const {
    const int k = arrayOfKind(kind);
    return k == kOther ? static_cast<int>(slots_.size()) : static_cast<int>(arrays_[k].size());
  }
  int logCount(int16_t kind) const {
    const int k = arrayOfKind(kind);
    return k == kOther ? itemCount_ : counts_[k];
  }
  // Element 0 the count, then the live slots in the order of the kind's
  // array; empty for null.
  std::vector<int32_t> sortList(int16_t kind) const {
    const int k = arrayOfKind(kind);
    // A type without live items gives an empty list, not a list holding a count of 0.
    if (k == kOther || counts_[k] <= 0) return {};
    std::vector<int32_t> list = {0};
    for (int32_t v : arrays_[k]) {
      // Stops as soon as the live entries are found, so the -1 fill at the end need not be walked.
      // The array {0, -1, 2} with a count of 2 gives {2, 0, 2}.
      if (list[0] == counts_[k]) break;
      if (v >= 0 && slots_[static_cast<size_t>(v)].live) {
        list.push_back(v);
        ++list[0];
      }
    }
    return list;
  }
  // Handed out for writing because the sort step replaces the whole order with the result of
  // literalSort.
  std::vector<int32_t>& order() { return order_; }

 private:
  // The sortIndex is where the slot number stands in the array of its type. A deletion writes -1
  // there, so it must be set from the array before the next entry is added.
  struct Slot {
    signed char type;
    bool live;
    int sortIndex;
  };
  static constexpr int kOther = 3;
  static int arrayOf(signed char type) {
    switch (type) {
      case CLN_PNT: return 0;
      case CLN_LIN: return 1;
      case CLN_REG: return 2;
      default: return kOther;
    }
  }
  // The kind is compared at its full width before it is narrowed. Otherwise a kind of 257 would
  // become 1 and pass for a point.
  static int arrayOfKind(int16_t kind) {
    return kind == CLN_PNT || kind == CLN_LIN || kind == CLN_REG ? arrayOf(static_cast<signed char>(kind))
                                                                 : kOther;
  }

  std::vector<Slot> slots_;
  std::vector<int32_t> order_;
  std::vector<int32_t> arrays_[4];  // point, line, region, other
  int counts_[4] = {};
  int itemCount_ = 0;
};

class CountsModelTest : public testsupport::FileTest {
 protected:
  testsupport::NoFlushEnv env_;  // flushing is not what is looked at here
  // Loads a file of items of these types into the legend.
  void load(MapLegend& legend, const std::vector<signed char>& types, const std::string& path) {
    std::vector<FixtureItem> items;
    for (signed char type : types) {
      FixtureItem item;
      item.type = type;
      item.graphic = testsupport::pattern(type == CLN_PNT ? 94 : type == CLN_LIN ? 67 : type == CLN_REG ? 63 : 0,
                                          static_cast<unsigned>(items.size()));
      // Texts repeat after five items and codes after three, so a file of up to eight items can
      // hold equal sort keys.
      item.primary = std::string(1, static_cast<char>('a' + items.size() % 5));
      item.code = static_cast<int32_t>(items.size() % 3);
      items.push_back(item);
    }
    testsupport::writeFileBytes(path, testsupport::buildFile(items, {}));
    // Earlier steps may have changed the legend, so the flag is cleared before another file is
    // read over it.
    legend.SetChangeFlag(0);
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    legend.readlegend(name.data());
    ASSERT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_OK);
  }
};

// Whether the legend's counts and lists are the model's; a message names
// the first difference.
::testing::AssertionResult sameCounts(MapLegend& legend, const Model& model) {
  for (int16_t kind : kKinds) {
    if (legend.GetSizeCount(kind) != model.sizeCount(kind))
      return ::testing::AssertionFailure() << "GetSizeCount(" << kind << ") "
                                           << legend.GetSizeCount(kind) << ", the arrays give "
                                           << model.sizeCount(kind);
    if (legend.GetLogCount(kind) != model.logCount(kind))
      return ::testing::AssertionFailure() << "GetLogCount(" << kind << ") "
                                           << legend.GetLogCount(kind) << ", the arrays give "
                                           << model.logCount(kind);
    const int32_t* list = legend.GetSortArray(kind);
    const std::vector<int32_t> expected = model.sortList(kind);
    // Element 0 tells how many slot numbers follow, hence the one extra element. A null pointer
    // becomes an empty vector, which is what the model returns when there is no list.
    const std::vector<int32_t> got =
        list == nullptr ? std::vector<int32_t>() : std::vector<int32_t>(list, list + 1 + list[0]);
    if (got != expected)
      return ::testing::AssertionFailure() << "GetSortArray(" << kind << ") differs";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(CountsModelTest, CountsAndSortListsFollowTheArraysThroughEveryOperation) {
  const signed char kTypes[] = {CLN_LIN, CLN_PNT, CLN_REG, 7};
  const std::string path = dir_.file("model.cln");
  // The seed fixes the whole sequence of steps, so the seed and step in a failure message are
  // enough to repeat it.
  for (unsigned seed = 0; seed < 60; ++seed) {
    std::mt19937 random(seed);
    MapLegend legend;
    legend.SetDispMsgFlag(0);
    Model model;
    for (int step = 0; step < 60; ++step) {
      const int positions = static_cast<int>(model.order().size());
      // Ranges from -1 to positions + 1, so both ends are overstepped at times: with four
      // positions, from -1 to 5.
      const int anywhere = static_cast<int>(random() % static_cast<unsigned>(positions + 3)) - 1;
      // Only the three item types can be appended or inserted; type 7 enters through a load, which
      // draws from all four.
      const signed char type = kTypes[random() % 3];
      std::string what;
      switch (random() % 12) {
        case 0: {  // a load, into whatever the legend holds
          // Between zero and eight items, so an empty file is loaded too.
          std::vector<signed char> types(random() % 9);
          for (signed char& t : types) t = kTypes[random() % 4];
          load(legend, types, path);
          model.load(types);
          what = "load";
          break;
        }
        case 1:
        case 2: {
          const int16_t added = type == CLN_PNT   ? legend.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0)
                                : type == CLN_LIN ? legend.sAppendCLNLIN(nullptr, nullptr, nullptr, nullptr, 0)
                                                  : legend.sAppendCLNREG(nullptr, nullptr, nullptr, nullptr, 0);
          ASSERT_EQ(added, 1);
          model.append(type);
          what = "append";
          break;
        }
        case 3: {
          const int16_t added =
              type == CLN_PNT   ? legend.sInsertCLNPNT(anywhere, nullptr, nullptr, nullptr, nullptr, 0)
              : type == CLN_LIN ? legend.sInsertCLNLIN(anywhere, nullptr, nullptr, nullptr, nullptr, 0)
                                : legend.sInsertCLNREG(anywhere, nullptr, nullptr, nullptr, nullptr, 0);
          ASSERT_EQ(added, 1);
          // An insert is an append followed by a move of the new last position. The clamp in move
          // takes care of a place before the start or past the end.
          model.move(model.append(type), anywhere);
          what = "insert";
          break;
        }
        case 4:
        case 5:
          ASSERT_EQ(legend.sDeleteCLN(anywhere), model.remove(anywhere) ? 1 : 0);
          what = "delete";
          break;
        case 6: {
          const int target = static_cast<int>(random() % 20) - 5;
          ASSERT_EQ(legend.sMoveCLN(anywhere, target), model.move(anywhere, target) ? 1 : 0);
          what = "move";
          break;
        }
        case 7: {
          // The highest value is one past the last position, so some exchanges must be refused.
          const int other = static_cast<int>(random() % static_cast<unsigned>(positions + 1));
          ASSERT_EQ(legend.sExchangeCLN(anywhere, other), model.exchange(anywhere, other) ? 1 : 0);
          what = "exchange";
          break;
        }
        case 8: {
          std::vector<int16_t> list = model.relinkList(random);
          // Without live items there is nothing to relink. Both sides stay as they are and are
          // still compared below.
          if (list[0] == 0) break;
          ASSERT_EQ(legend.sRelink(list.data()), 1);
          model.relink(list);
          what = "relink";
          break;
        }
        case 9:
        case 10: {
          const int16_t key = static_cast<int16_t>(random() % 5);
          const int16_t ascending = static_cast<int16_t>(random() % 2);
          std::vector<int32_t>& order = A::orderArray(legend);
          // literalSort rearranges the legend's own order array, so the starting order is kept for
          // the real sort.
          const std::vector<int32_t> before = order;
          testsupport::literalSort(legend, key, ascending);
          const std::vector<int32_t> sorted = order;
          // Puts the starting order back, so that sSortCLN sorts the same input and not one
          // already in order.
          order = before;
          ASSERT_EQ(legend.sSortCLN(key, ascending), 1);
          model.order() = sorted;
          what = "sort";
          break;
        }
        default: {  // saved and read back: the live items in position order
          const std::vector<signed char> types = model.savedTypes();
          std::vector<char> name(path.begin(), path.end());
          name.push_back('\0');
          legend.savelegend(name.data());
          ASSERT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_OK);
          legend.Read();
          ASSERT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_OK);
          // Deleted items are not in the saved types, so the reload numbers the remaining ones
          // from 0 and sizes the arrays to them.
          model.load(types);
          what = "save and load";
          break;
        }
      }
      ASSERT_EQ(A::orderArray(legend), model.order()) << "seed " << seed << " step " << step << " " << what;
      ASSERT_TRUE(sameCounts(legend, model)) << "seed " << seed << " step " << step << " " << what;
    }
    // The flag is cleared so that destroying the legend does not offer a save.
    legend.SetChangeFlag(0);
  }
}

// The case of the issue in numbers: five loaded items of types 1, 0, 1, 0,
// 2, then a point and a region appended.
TEST_F(CountsModelTest, AppendsToALoadedLegendComeAfterItsEntries) {
  MapLegend legend;
  load(legend, {CLN_PNT, CLN_LIN, CLN_PNT, CLN_LIN, CLN_REG}, dir_.file("five.cln"));
  ASSERT_EQ(legend.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0), 1);
  ASSERT_EQ(legend.sAppendCLNREG(nullptr, nullptr, nullptr, nullptr, 0), 1);
  // The load gives the three arrays five entries, and the appended point adds a sixth although
  // only three points exist. No line is appended, so that array stays at 5.
  EXPECT_EQ(legend.GetSizeCount(CLN_PNT), 6);
  EXPECT_EQ(legend.GetSizeCount(CLN_LIN), 5);
  EXPECT_EQ(legend.GetSizeCount(CLN_REG), 6);
  EXPECT_EQ(legend.GetSizeCount(7), 7);
  const int32_t* regions = legend.GetSortArray(CLN_REG);
  ASSERT_NE(regions, nullptr);
  // Two regions: slot 4 from the file and slot 6, since the appended point took slot 5.
  EXPECT_EQ(std::vector<int32_t>(regions, regions + 3), (std::vector<int32_t>{2, 4, 6}));
  legend.SetChangeFlag(0);
}

}  // namespace
