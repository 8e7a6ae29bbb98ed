// Test access to the private members of MapLegend, so that tests can check
// the bookkeeping that the interface does not show: offsets, slots, sort
// arrays, the class table. MapLegendTestAccess::itemCount(legend) and the
// like; the accessors are those of the library's internal access class.
#ifndef LEGENDKIT_TESTS_SUPPORT_LEGEND_ACCESS_H
#define LEGENDKIT_TESTS_SUPPORT_LEGEND_ACCESS_H

#include "legend/legend_internals.h"

using MapLegendTestAccess = LegendInternals;

#endif  // LEGENDKIT_TESTS_SUPPORT_LEGEND_ACCESS_H
