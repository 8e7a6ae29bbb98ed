// Sorting the order array by one of five keys, and the three pairwise
// comparators that define the result.
//
// The result is that of an exchange sort over the positions: for i from 0
// to last - 1 and j from i + 1 to last, the entries at i and j are swapped
// when the comparator of the key says so. That sort is not stable, and the
// order it leaves among equal keys is part of the result. sSortCLN gives
// exactly that permutation in O(n log n) instead of n^2 / 2 comparator
// calls, as follows.
//
// Every comparator says "exchange" exactly when rank(A) > rank(B), for a
// rank of each position: the key's order in the chosen direction, items of
// types outside the type list after the listed ones, and positions without
// a live item last of all. For such a comparator the exchange sort leaves
// the ranks ascending, and within one rank v the order is the following:
// walk the positions in their order before the sort with a queue; an item
// of rank v is pushed to the back; an item of lower rank rotates the queue
// by one (front to back) when it is not empty; items of higher rank do
// nothing. The queue at the end is the order of the rank-v items.
//
// The queue is kept as an array with a front index f: its order is
// A[f], A[f+1], ..., A[f-1]. Pushing to the back inserts at index f and
// moves f on by one; r rotations move f on by r (mod the size). The number
// of lower-rank items between two rank-v items comes from a Fenwick tree
// over the positions, filled rank by rank; the insertion indices are
// resolved offline, last insertion first, against a Fenwick tree of free
// places.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "item_internal.h"
#include "legendkit/legend.h"
#include "platform/env.h"

namespace {

// The type list of key 2: three types, point, line, region.
int16_t kTypeRule[] = {3, CLN_PNT, CLN_LIN, CLN_REG};

class Fenwick {
 public:
  explicit Fenwick(size_t n) : tree_(n + 1, 0) {
    step_ = 1;
    while (step_ * 2 <= n) step_ *= 2;
  }
  void add(size_t index, int delta) {
    for (size_t i = index + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
  }
  // Sum of the entries below `index`.
  int prefix(size_t index) const {
    int sum = 0;
    for (size_t i = index; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }
  // The smallest index whose prefix including it exceeds k (entries 0/1:
  // the index of the k-th one, counted from 0).
  size_t findKth(int k) const {
    size_t pos = 0;
    for (size_t step = step_; step > 0; step /= 2) {
      if (pos + step < tree_.size() && tree_[pos + step] <= k) {
        pos += step;
        k -= tree_[pos];
      }
    }
    return pos;
  }

 private:
  std::vector<int> tree_;
  size_t step_;
};

// Dense ranks 0..R-1 of the values, equal values sharing a rank.
std::vector<int> denseRanks(const std::vector<int64_t>& values) {
  std::vector<int64_t> distinct(values);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<int> ranks(values.size());
  for (size_t p = 0; p < values.size(); ++p)
    ranks[p] = static_cast<int>(std::lower_bound(distinct.begin(), distinct.end(), values[p]) -
                                distinct.begin());
  return ranks;
}

// The permutation the exchange sort gives for these ranks: result[k] is
// the position before the sort of the entry that ends at position k.
std::vector<size_t> exchangeSortPermutation(const std::vector<int>& ranks) {
  const size_t n = ranks.size();
  std::vector<size_t> result;
  result.reserve(n);
  if (n == 0) return result;
  const int rankCount = *std::max_element(ranks.begin(), ranks.end()) + 1;

  // Positions of each rank in ascending order (counting sort).
  std::vector<size_t> start(static_cast<size_t>(rankCount) + 1, 0);
  for (int r : ranks) ++start[static_cast<size_t>(r) + 1];
  for (size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
  std::vector<size_t> byRank(n);
  {
    std::vector<size_t> next(start.begin(), start.end() - 1);
    for (size_t p = 0; p < n; ++p) byRank[next[static_cast<size_t>(ranks[p])]++] = p;
  }

  Fenwick lower(n);  // positions of the ranks handled so far
  std::vector<int> insertAt;
  std::vector<size_t> placed;
  for (size_t v = 0; v < static_cast<size_t>(rankCount); ++v) {
    const size_t first = start[v];
    const size_t m = start[v + 1] - first;
    if (m == 0) continue;
    const int totalLower = static_cast<int>(first);

    // Replay the queue: insertion index of each push, and the final front.
    insertAt.assign(m, 0);
    size_t front = 0;
    int lowerSeen = 0;
    for (size_t k = 0; k < m; ++k) {
      const int lowerHere = lower.prefix(byRank[first + k]);
      if (k > 0) front = (front + static_cast<size_t>(lowerHere - lowerSeen)) % k;
      lowerSeen = lowerHere;
      insertAt[k] = static_cast<int>(front);
      front = (front + 1) % (k + 1);
    }
    front = (front + static_cast<size_t>(totalLower - lowerSeen)) % m;

    // Resolve the insertions: the last one keeps its index among all m
    // places; each earlier one takes its index among the places left.
    Fenwick free(m);
    for (size_t k = 0; k < m; ++k) free.add(k, 1);
    placed.assign(m, 0);
    for (size_t k = m; k-- > 0;) {
      const size_t at = free.findKth(insertAt[k]);
      placed[at] = byRank[first + k];
      free.add(at, -1);
    }
    for (size_t k = 0; k < m; ++k) result.push_back(placed[(front + k) % m]);

    for (size_t k = 0; k < m; ++k) lower.add(byRank[first + k], 1);
  }
  return result;
}

}  // namespace

// Whether the entries at positions `first` (A) and `second` (B) must be
// exchanged, comparing the primary (key 0) or secondary (key 1) text
// case-insensitively in the locale's collation.
int16_t MapLegend::SortItemByStr(int first, int second, int16_t key, int16_t ascending) {
  CLNSTRUCT* b = FindCLNItem(second);
  if (b == nullptr) return 0;
  CLNSTRUCT* a = FindCLNItem(first);
  if (a == nullptr) return 1;
  const char* fieldA = key == 1 ? a->headInfo.secondaryText : a->headInfo.primaryText;
  const char* fieldB = key == 1 ? b->headInfo.secondaryText : b->headInfo.primaryText;
  // Loaded headers may hold texts without a terminator: compare bounded
  // copies.
  char textA[LEG_TEXT_SIZE];
  char textB[LEG_TEXT_SIZE];
  legend_items::copyItemText(textA, fieldA);
  legend_items::copyItemText(textB, fieldB);
  if (ascending) return platform::compareTextNoCase(textA, textB) > 0 ? 1 : 0;
  return platform::compareTextNoCase(textB, textA) > 0 ? 1 : 0;
}

// The same for the item code (key 3, signed 32-bit) and the class code
// (key 4, unsigned 8-bit).
int16_t MapLegend::SortItemByInt(int first, int second, int16_t key, int16_t ascending) {
  CLNSTRUCT* b = FindCLNItem(second);
  if (b == nullptr) return 0;
  CLNSTRUCT* a = FindCLNItem(first);
  if (a == nullptr) return 1;
  int64_t valueA;
  int64_t valueB;
  if (key == 4) {
    valueA = a->headInfo.classCode;
    valueB = b->headInfo.classCode;
  } else {
    valueA = legend_items::readCode(a->headInfo.clnCode);
    valueB = legend_items::readCode(b->headInfo.clnCode);
  }
  if (ascending) return valueA > valueB ? 1 : 0;
  return valueB > valueA ? 1 : 0;
}

// The same for the item type by a list of types in order of precedence
// (element 0: their number). Types outside the list go after the listed
// ones in both directions.
int16_t MapLegend::SortItemByRule(int first, int second, int16_t* typeList, int16_t key,
                                  int16_t ascending) {
  (void)key;
  if (typeList == nullptr || typeList[0] <= 0) return 0;
  CLNSTRUCT* b = FindCLNItem(second);
  if (b == nullptr) return 0;
  CLNSTRUCT* a = FindCLNItem(first);
  if (a == nullptr) return 1;
  const int typeA = a->headInfo.clnType;
  const int typeB = b->headInfo.clnType;
  if (typeA == typeB) return 0;
  const int count = typeList[0];
  for (int k = 0; k < count; ++k) {
    const int t = typeList[ascending ? 1 + k : count - k];
    if (t == typeA) return 0;
    if (t == typeB) return 1;
  }
  return 0;
}

// Sorts the order array by key 0 (primary text), 1 (secondary text),
// 2 (type: point, line, region), 3 (item code) or 4 (class code);
// `ascending` nonzero for ascending. Positions without a live item end
// behind all live items. Returns 0 for an unknown key.
int16_t MapLegend::sSortCLN(int16_t key, int16_t ascending) {
  if (key < 0 || key > 4) return 0;
  const size_t n = orderArray.size();
  try {
    // Rank of each position in the chosen direction: a smaller value goes
    // first. Positions without a live item get the largest value.
    constexpr int64_t kNoItem = std::numeric_limits<int64_t>::max();
    std::vector<int64_t> value(n, kNoItem);
    const int64_t sign = ascending ? 1 : -1;
    if (key == 0 || key == 1) {
      std::vector<size_t> live;
      std::vector<std::string> texts(n);
      for (size_t p = 0; p < n; ++p) {
        CLNSTRUCT* slot = FindCLNItem(static_cast<int>(p));
        if (slot == nullptr) continue;
        const char* field = key == 1 ? slot->headInfo.secondaryText : slot->headInfo.primaryText;
        texts[p].assign(field, legend_items::textLength(field));
        live.push_back(p);
      }
      // Each text's collation key is made once; keys compare bytewise as
      // the texts compare. Should a key not be had, the texts are compared
      // pairwise instead, with the same result.
      std::vector<std::string> keys(n);
      bool keyed = true;
      for (size_t p : live) {
        if (!platform::collationKey(texts[p].c_str(), &keys[p])) {
          keyed = false;
          break;
        }
      }
      auto order = [&](size_t x, size_t y) {
        if (keyed) return keys[x].compare(keys[y]);
        return platform::compareTextNoCase(texts[x].c_str(), texts[y].c_str());
      };
      // A merge sort stays within bounds even if the collation were not a
      // strict weak order.
      std::stable_sort(live.begin(), live.end(),
                       [&order](size_t x, size_t y) { return order(x, y) < 0; });
      int64_t rank = 0;
      for (size_t k = 0; k < live.size(); ++k) {
        if (k > 0 && order(live[k - 1], live[k]) != 0) ++rank;
        value[live[k]] = sign * rank;
      }
    } else {
      for (size_t p = 0; p < n; ++p) {
        CLNSTRUCT* slot = FindCLNItem(static_cast<int>(p));
        if (slot == nullptr) continue;
        const CLN_HEADINFO& head = slot->headInfo;
        if (key == 2) {
          // Position in the type list in the walking direction; types
          // outside the list after every listed one.
          const int count = kTypeRule[0];
          int64_t place = count;
          for (int k = 0; k < count; ++k) {
            if (kTypeRule[ascending ? 1 + k : count - k] == head.clnType) {
              place = k;
              break;
            }
          }
          value[p] = place;
        } else if (key == 3) {
          value[p] = sign * legend_items::readCode(head.clnCode);
        } else {
          value[p] = sign * head.classCode;
        }
      }
    }

    const std::vector<size_t> from = exchangeSortPermutation(denseRanks(value));
    std::vector<int32_t> sorted(n);
    for (size_t k = 0; k < n; ++k) sorted[k] = orderArray[from[k]];
    orderArray.swap(sorted);
  } catch (const std::bad_alloc&) {
    // Without scratch memory: the exchange sort itself, in place. Should
    // even a text comparison run out of memory, the order is left part
    // sorted (still every entry once) and the sort reports failure.
    const int last = static_cast<int>(n) - 1;
    try {
      for (int i = 0; i < last; ++i) {
        for (int j = i + 1; j <= last; ++j) {
          int16_t swap;
          if (key == 0 || key == 1)
            swap = SortItemByStr(i, j, key, ascending);
          else if (key == 2)
            swap = SortItemByRule(i, j, kTypeRule, key, ascending);
          else
            swap = SortItemByInt(i, j, key, ascending);
          if (swap) {
            std::swap(orderArray[static_cast<size_t>(i)], orderArray[static_cast<size_t>(j)]);
            changeFlag = 1;
          }
        }
      }
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  changeFlag = 1;
  return 1;
}
