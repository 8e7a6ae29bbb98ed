// The order array's exchange sort written out literally: every pair of
// positions (i, j) with i < j, in that order, swapped when the legend's own
// comparator for the key says so. Slow (quadratic) and obviously faithful;
// the fast sort of the legend must give exactly its order, ties included.
#ifndef LEGENDKIT_TESTS_SUPPORT_LITERAL_SORT_H
#define LEGENDKIT_TESTS_SUPPORT_LITERAL_SORT_H

#include <cstdint>

#include "legendkit/legend.h"

namespace testsupport {

// Sorts the legend's order array in place by `key` (0 primary text, 1
// secondary text, 2 type in the order point, line, region, 3 item code,
// 4 class code), ascending when `ascending` is nonzero.
void literalSort(MapLegend& legend, int16_t key, int16_t ascending);

}  // namespace testsupport

#endif  // LEGENDKIT_TESTS_SUPPORT_LITERAL_SORT_H
