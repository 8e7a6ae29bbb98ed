// The exchange sort's permutation, each way of building the order within
// a rank against the plain exchange sort over the ranks; and the dense
// ranks of 32-bit keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "legend/exchange_order.h"

namespace {

using exchange_order::Placement;

// The exchange sort written out: the permutation it leaves.
std::vector<uint32_t> literal(const std::vector<uint32_t>& ranks) {
  std::vector<uint32_t> r = ranks;
  std::vector<uint32_t> from(ranks.size());
  std::iota(from.begin(), from.end(), 0u);
  for (size_t i = 0; i + 1 < r.size(); ++i)
    for (size_t j = i + 1; j < r.size(); ++j)
      if (r[i] > r[j]) {
        std::swap(r[i], r[j]);
        std::swap(from[i], from[j]);
      }
  return from;
}

// Rank patterns that drive each way into its costly corners: few ranks
// over many positions (long queues, many turns), many ranks with a few
// repeats, runs, and sequences that are sorted or reversed already.
std::vector<uint32_t> makeRanks(std::mt19937& rng, size_t n, uint32_t rankCount, int shape) {
  std::vector<uint32_t> ranks(n);
  for (size_t p = 0; p < n; ++p) {
    switch (shape) {
      case 0: ranks[p] = rng() % rankCount; break;
      case 1: ranks[p] = static_cast<uint32_t>(p * rankCount / n); break;           // sorted
      case 2: ranks[p] = static_cast<uint32_t>((n - 1 - p) * rankCount / n); break;  // reversed
      default: ranks[p] = (p / 7) % 2 ? rankCount - 1 : rng() % rankCount; break;    // runs
    }
  }
  return ranks;
}

TEST(ExchangeOrder, EveryPlacementGivesTheExchangeSortsResult) {
  const Placement placements[] = {Placement::kAutomatic, Placement::kInsertion, Placement::kWalk,
                                  Placement::kTree};
  struct Case {
    size_t n;
    uint32_t rankCount;
  };
  const Case cases[] = {{1, 1},   {2, 1},   {2, 2},    {3, 2},    {17, 3},   {64, 2},
                        {300, 5}, {700, 4}, {900, 40}, {600, 600}, {1500, 3}, {1500, 257}};
  std::mt19937 rng(2024);
  for (const Case& c : cases) {
    for (int shape = 0; shape < 4; ++shape) {
      const std::vector<uint32_t> ranks = makeRanks(rng, c.n, c.rankCount, shape);
      const std::vector<uint32_t> expected = literal(ranks);
      for (Placement placement : placements) {
        ASSERT_EQ(exchange_order::permutation(ranks, c.rankCount, placement), expected)
            << "n " << c.n << " ranks " << c.rankCount << " shape " << shape << " placement "
            << static_cast<int>(placement);
      }
    }
  }
}

TEST(ExchangeOrder, WorkedExampleAndEdges) {
  // [B1, B2, A] ascending ends as [A, B2, B1].
  EXPECT_EQ(exchange_order::permutation({1, 1, 0}, 2), (std::vector<uint32_t>{2, 1, 0}));
  EXPECT_TRUE(exchange_order::permutation({}, 0).empty());
  // Ranks need not be dense.
  EXPECT_EQ(exchange_order::permutation({9, 0, 9, 4}, 10), literal({9, 0, 9, 4}));
}

TEST(ExchangeOrder, DenseRanks) {
  struct Case {
    std::vector<uint32_t> keys;
    std::vector<uint32_t> ranks;
    uint32_t distinct;
  };
  const Case cases[] = {
      {{}, {}, 0},
      {{5}, {0}, 1},
      {{7, 7, 7}, {0, 0, 0}, 1},
      // Keys that differ only in their high bytes, or only in their low.
      {{0x01000000u, 0x00000001u, 0xFF000000u, 0x01000000u}, {1, 0, 2, 1}, 3},
      {{0xFFFFFFFFu, 0u, 0x80000000u, 0x7FFFFFFFu}, {3, 0, 2, 1}, 4},
      {{0x00010203u, 0x00010202u, 0x00020203u}, {1, 0, 2}, 3},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> ranks;
    EXPECT_EQ(exchange_order::denseRanks(c.keys, &ranks), c.distinct);
    EXPECT_EQ(ranks, c.ranks);
  }
  // Against a plain count of the smaller distinct keys.
  std::mt19937 rng(5);
  std::vector<uint32_t> keys(2000);
  for (uint32_t& k : keys) k = rng() % 3 == 0 ? rng() : (rng() % 50) << (8 * (rng() % 4));
  std::vector<uint32_t> ranks;
  const uint32_t distinct = exchange_order::denseRanks(keys, &ranks);
  std::vector<uint32_t> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  ASSERT_EQ(distinct, sorted.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(ranks[i], std::lower_bound(sorted.begin(), sorted.end(), keys[i]) - sorted.begin());
  }
}

}  // namespace
