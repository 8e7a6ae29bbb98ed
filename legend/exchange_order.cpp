// The result of the exchange sort without its n^2 / 2 comparisons.
//
// For a comparator that says "exchange" exactly when rank(A) > rank(B), the
// exchange sort leaves the ranks ascending, and within one rank v the order
// is the following: walk the positions in their order before the sort with
// a queue; an item of rank v is pushed to the back; an item of lower rank
// rotates the queue by one (front to back) when it is not empty; items of
// higher rank do nothing. The queue at the end is the order of the rank-v
// items.
//
// So for the k-th item of rank v (k from 0) only the number of lower-rank
// items before it matters, L(k): between pushes k - 1 and k the queue of k
// items turns by L(k) - L(k - 1), and after the last push by the number of
// lower-rank items left. The lower counts come from one sweep over the
// positions with a Fenwick tree over the ranks.
//
// The queue of one rank is then built in one of three ways, whichever costs
// least for that rank:
//   - insertion: the queue as an array with a front index f; a push
//     inserts at index f and moves f on, a turn by r moves f by r. Cheap
//     while the array is short or the insertions land near its end.
//   - walk: a circular linked list with a cursor on the front; a push links
//     the item in before the cursor, a turn moves the cursor r steps
//     forward (or the rest of the way round backward). Cheap when the
//     queue turns little, as with few ranks.
//   - tree: the insertion indices of the array form, resolved offline, last
//     insertion first, against a Fenwick tree of free places: m log m
//     whatever the turns.
#include "exchange_order.h"

#include <algorithm>
#include <cstddef>

namespace exchange_order {

namespace {

// Counts per index, with prefix sums and the k-th one in log time.
class Fenwick {
 public:
  // All zero.
  void reset(size_t n) {
    tree_.assign(n + 1, 0);
    setStep(n);
  }
  // All one, in linear time: node i covers the lowbit(i) indices below it.
  void resetToOnes(size_t n) {
    tree_.resize(n + 1);
    tree_[0] = 0;
    for (size_t i = 1; i <= n; ++i) tree_[i] = static_cast<uint32_t>(i & (~i + 1));
    setStep(n);
  }
  void add(size_t index, int32_t delta) {
    for (size_t i = index + 1; i < tree_.size(); i += i & (~i + 1))
      tree_[i] = static_cast<uint32_t>(static_cast<int32_t>(tree_[i]) + delta);
  }
  // Sum of the entries below `index`.
  uint32_t prefix(size_t index) const {
    uint32_t sum = 0;
    for (size_t i = index; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }
  // With entries 0 or 1: the index of the one that has k ones before it.
  size_t findKth(uint32_t k) const {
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
  void setStep(size_t n) {
    step_ = 1;
    while (step_ * 2 <= n) step_ *= 2;
  }
  std::vector<uint32_t> tree_;
  size_t step_ = 1;
};

uint32_t ceilLog2(size_t m) {
  uint32_t bits = 0;
  while ((size_t{1} << bits) < m) ++bits;
  return bits;
}

// Scratch storage of the per-rank work, reused from rank to rank.
struct Scratch {
  std::vector<uint32_t> turn;      // turns before each push (index 0 unused)
  std::vector<uint32_t> insertAt;  // array index of each push
  std::vector<uint32_t> array;     // insertion: the queue as an array
  std::vector<uint32_t> next, prev;
  std::vector<uint32_t> placed;
  Fenwick free;
};

// The queue of one rank. `members` are the rank's positions in ascending
// order, `lower` the number of lower-rank positions before each, and
// `totalLower` the number of lower-rank positions in all. Appends the
// queue from its front to `out`.
void placeRank(const uint32_t* members, const uint32_t* lower, size_t m, uint32_t totalLower,
               Placement placement, Scratch& s, uint32_t* out) {
  if (m == 1) {
    out[0] = members[0];
    return;
  }
  // Replay the turns: for each push its turn count (reduced to the queue's
  // size) and its index in the array form, with the costs of each way.
  s.turn.resize(m);
  s.insertAt.resize(m);
  size_t front = 0;
  uint64_t walkSteps = 0;
  uint64_t moves = 0;
  s.turn[0] = 0;
  s.insertAt[0] = 0;
  front = 0;  // after the first push: one item, front index 0
  for (size_t k = 1; k < m; ++k) {
    const uint32_t r = static_cast<uint32_t>((lower[k] - lower[k - 1]) % k);
    s.turn[k] = r;
    walkSteps += std::min<uint32_t>(r, static_cast<uint32_t>(k) - r);
    front += r;
    if (front >= k) front -= k;
    s.insertAt[k] = static_cast<uint32_t>(front);
    moves += k - front;
    ++front;  // the front item moved up by one place
  }
  const uint32_t last = static_cast<uint32_t>((totalLower - lower[m - 1]) % m);
  walkSteps += std::min<uint32_t>(last, static_cast<uint32_t>(m) - last);
  front = (front + last) % m;

  if (placement == Placement::kAutomatic) {
    // Rough costs in memory steps: a step of the walk or the tree is a
    // dependent load; the insertion's moves go sixteen at a time.
    const uint64_t insertion = m + moves / 16;
    const uint64_t walk = 2 * m + walkSteps;
    const uint64_t tree = static_cast<uint64_t>(m) * (2 * ceilLog2(m) + 4);
    if (insertion <= walk && insertion <= tree)
      placement = Placement::kInsertion;
    else if (walk <= tree)
      placement = Placement::kWalk;
    else
      placement = Placement::kTree;
  }

  switch (placement) {
    case Placement::kInsertion: {
      s.array.clear();
      s.array.reserve(m);
      for (size_t k = 0; k < m; ++k)
        s.array.insert(s.array.begin() + static_cast<std::ptrdiff_t>(s.insertAt[k]), members[k]);
      for (size_t k = 0; k < m; ++k) {
        out[k] = s.array[front];
        if (++front == m) front = 0;
      }
      return;
    }
    case Placement::kWalk: {
      s.next.resize(m);
      s.prev.resize(m);
      s.next[0] = 0;
      s.prev[0] = 0;
      uint32_t cursor = 0;
      auto turn = [&s, &cursor](uint32_t r, size_t size) {
        if (r <= size - r) {
          for (uint32_t i = 0; i < r; ++i) cursor = s.next[cursor];
        } else {
          for (size_t i = r; i < size; ++i) cursor = s.prev[cursor];
        }
      };
      for (size_t k = 1; k < m; ++k) {
        turn(s.turn[k], k);
        const uint32_t item = static_cast<uint32_t>(k);
        const uint32_t before = s.prev[cursor];
        s.next[before] = item;
        s.prev[item] = before;
        s.next[item] = cursor;
        s.prev[cursor] = item;
      }
      turn(last, m);
      for (size_t k = 0; k < m; ++k) {
        out[k] = members[cursor];
        cursor = s.next[cursor];
      }
      return;
    }
    default: {
      // The last push keeps its index among all m places; each earlier one
      // takes its index among the places left.
      s.free.resetToOnes(m);
      s.placed.resize(m);
      for (size_t k = m; k-- > 0;) {
        const size_t at = s.free.findKth(s.insertAt[k]);
        s.placed[at] = members[k];
        s.free.add(at, -1);
      }
      for (size_t k = 0; k < m; ++k) {
        out[k] = s.placed[front];
        if (++front == m) front = 0;
      }
      return;
    }
  }
}

}  // namespace

std::vector<uint32_t> permutation(const std::vector<uint32_t>& ranks, uint32_t rankCount,
                                  Placement placement) {
  const size_t n = ranks.size();
  std::vector<uint32_t> result(n);
  if (n == 0) return result;

  // The positions grouped by rank (a counting sort, so each group is in
  // ascending position order), and each one's count of lower-rank
  // positions before it. A rank held by one position needs no count.
  std::vector<uint32_t> start(static_cast<size_t>(rankCount) + 1, 0);
  for (uint32_t r : ranks) ++start[static_cast<size_t>(r) + 1];
  for (size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
  std::vector<uint32_t> grouped(n);
  std::vector<uint32_t> lower(n);
  {
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    Fenwick seen;
    seen.reset(rankCount);
    for (size_t p = 0; p < n; ++p) {
      const uint32_t r = ranks[p];
      const uint32_t at = next[r]++;
      grouped[at] = static_cast<uint32_t>(p);
      if (start[static_cast<size_t>(r) + 1] - start[r] > 1) lower[at] = seen.prefix(r);
      seen.add(r, 1);
    }
  }

  Scratch scratch;
  for (size_t v = 0; v < rankCount; ++v) {
    const uint32_t first = start[v];
    const size_t m = start[v + 1] - first;
    if (m == 0) continue;
    placeRank(grouped.data() + first, lower.data() + first, m, first, placement, scratch,
              result.data() + first);
  }
  return result;
}

uint32_t denseRanks(const std::vector<uint32_t>& keys, std::vector<uint32_t>* ranks) {
  const size_t n = keys.size();
  ranks->assign(n, 0);
  if (n == 0) return 0;
  // Indices sorted by key, least significant byte first; each pass is
  // stable, and a pass whose byte is the same for every key is skipped.
  std::vector<uint32_t> order(n);
  std::vector<uint32_t> other(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  for (int shift = 0; shift < 32; shift += 8) {
    size_t count[257] = {};
    for (uint32_t key : keys) ++count[((key >> shift) & 0xFFu) + 1];
    if (count[((keys[0] >> shift) & 0xFFu) + 1] == n) continue;
    for (size_t b = 1; b < 257; ++b) count[b] += count[b - 1];
    for (uint32_t i : order) other[count[(keys[i] >> shift) & 0xFFu]++] = i;
    order.swap(other);
  }
  uint32_t rank = 0;
  for (size_t k = 0; k < n; ++k) {
    if (k > 0 && keys[order[k]] != keys[order[k - 1]]) ++rank;
    (*ranks)[order[k]] = rank;
  }
  return rank + 1;
}

}  // namespace exchange_order
