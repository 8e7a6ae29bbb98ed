// The permutation that the legend's exchange sort leaves, computed in
// about linear time instead of n^2 / 2 comparisons.
//
// The exchange sort runs, for i from 0 to n - 2 and j from i + 1 to
// n - 1, "swap the entries at i and j when rank(i) > rank(j)". It is not
// stable, and the order it leaves among equal ranks is part of the result.
// Not part of the public interface.
#ifndef LEGENDKIT_LEGEND_EXCHANGE_ORDER_H
#define LEGENDKIT_LEGEND_EXCHANGE_ORDER_H

#include <cstdint>
#include <vector>

namespace exchange_order {

// How the order within one rank is put together. kAutomatic picks, rank by
// rank, whichever of the three is cheapest for that rank; the other values
// force one of them, so that each can be checked against the plain sort.
enum class Placement { kAutomatic, kInsertion, kWalk, kTree };

// result[k] is the position (before the sort) of the entry that the
// exchange sort leaves at position k. Every rank is below rankCount; ranks
// need not be dense, but the work grows with rankCount. Throws
// std::bad_alloc.
std::vector<uint32_t> permutation(const std::vector<uint32_t>& ranks, uint32_t rankCount,
                                  Placement placement = Placement::kAutomatic);

// Dense ranks of 32-bit keys, compared as unsigned numbers: equal keys share
// a rank, a smaller key has a smaller rank. Returns the number of distinct
// keys. Linear time (a stable radix sort). Throws std::bad_alloc.
uint32_t denseRanks(const std::vector<uint32_t>& keys, std::vector<uint32_t>* ranks);

}  // namespace exchange_order

#endif  // LEGENDKIT_LEGEND_EXCHANGE_ORDER_H
