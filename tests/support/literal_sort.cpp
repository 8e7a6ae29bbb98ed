/*
 * Reorders a legend's order array in place through the test access alias. Each swap takes effect
 * at once, so later comparisons in the same pass see the array as already changed; the result for
 * ties depends on this.
 */
#include "support/literal_sort.h"

#include <utility>
#include <vector>

#include "support/legend_access.h"

namespace testsupport {

void literalSort(MapLegend& legend, int16_t key, int16_t ascending) {
  using A = MapLegendTestAccess;
  int16_t typeList[] = {3, CLN_PNT, CLN_LIN, CLN_REG};
  std::vector<int32_t>& order = A::orderArray(legend);
  // An empty array gives -1 and a single entry 0, so neither loop body runs.
  const int last = static_cast<int>(order.size()) - 1;
  for (int i = 0; i < last; ++i) {
    for (int j = i + 1; j <= last; ++j) {
      int16_t swap;
      if (key == 0 || key == 1)
        swap = A::sortItemByStr(legend, i, j, key, ascending);
      else if (key == 2)
        swap = A::sortItemByRule(legend, i, j, typeList, key, ascending);
      else
        swap = A::sortItemByInt(legend, i, j, key, ascending);
      if (swap) std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(j)]);
    }
  }
}

}  // namespace testsupport
