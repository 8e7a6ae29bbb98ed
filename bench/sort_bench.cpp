// Sorting a legend of many items by each key. The sort must stay
// O(n log n): the reported complexity is fitted over 10k to 80k items.
//
// The sorts are timed through the public API: each pass sorts a legend
// built afresh (untimed) in the same order. Only the exchange sort given
// for scale reaches inside, as it runs the library's private comparator
// over the legend's own order array.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <random>
#include <vector>

#include "legendkit/legend.h"
#include "support/legend_access.h"

namespace {

using A = MapLegendTestAccess;

// Left unchanged when the benchmark ends, so that destruction offers no save.
class Legend : public MapLegend {
 public:
  ~Legend() override { SetChangeFlag(0); }
};

// A legend of n items with random texts, codes, class codes and types (many
// ties), a few of them deleted.
std::unique_ptr<Legend> makeLegend(int n) {
  auto legend = std::make_unique<Legend>();
  std::mt19937 rng(12345u + static_cast<unsigned>(n));
  for (int i = 0; i < n; ++i) {
    LEGENDITEM item;
    std::memset(&item, 0, sizeof item);
    std::snprintf(item.primaryText, sizeof item.primaryText, "Item %c%u",
                  "aAbBcC"[rng() % 6], static_cast<unsigned>(rng() % 5000));
    std::snprintf(item.secondaryText, sizeof item.secondaryText, "layer-%u",
                  static_cast<unsigned>(rng() % 50));
    item.clnCode = static_cast<int32_t>(rng() % 20000) - 10000;
    item.classCode = static_cast<unsigned char>(rng() % 256);
    switch (rng() % 3) {
      case 0: legend->sAppendCLNPNT(&item, nullptr, nullptr, nullptr, 0); break;
      case 1: legend->sAppendCLNLIN(&item, nullptr, nullptr, nullptr, 0); break;
      default: legend->sAppendCLNREG(&item, nullptr, nullptr, nullptr, 0); break;
    }
  }
  for (int i = 0; i < n; i += 97) legend->sDeleteCLN(i);
  return legend;
}

void BM_Sort(benchmark::State& state, int16_t key, int16_t ascending) {
  const int n = static_cast<int>(state.range(0));
  std::unique_ptr<Legend> legend;
  for (auto _ : state) {
    state.PauseTiming();
    legend.reset();
    legend = makeLegend(n);
    state.ResumeTiming();
    if (legend->sSortCLN(key, ascending) != 1) state.SkipWithError("the sort failed");
  }
  state.SetComplexityN(n);
}

#define LEGENDKIT_SORT_BENCH(name, key, asc)                                        \
  BENCHMARK_CAPTURE(BM_Sort, name, key, asc)                                        \
      ->Arg(10000)->Arg(20000)->Arg(50000)->Arg(80000)                              \
      ->Unit(benchmark::kMillisecond)                                               \
      ->Complexity(benchmark::oNLogN)

// For scale: the exchange sort written out over the comparators, the
// quadratic procedure whose result sSortCLN reproduces.
void BM_ExchangeSortByCode(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto legend = makeLegend(n);
  const std::vector<int32_t> original = A::orderArray(*legend);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<int32_t>& order = A::orderArray(*legend);
    order = original;
    state.ResumeTiming();
    for (int i = 0; i + 1 < n; ++i)
      for (int j = i + 1; j < n; ++j)
        if (A::sortItemByInt(*legend, i, j, 3, 1))
          std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(j)]);
    benchmark::DoNotOptimize(order.data());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_ExchangeSortByCode)
    ->Arg(1000)->Arg(2000)->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNSquared);

LEGENDKIT_SORT_BENCH(primary_text_asc, 0, 1);
LEGENDKIT_SORT_BENCH(secondary_text_desc, 1, 0);
LEGENDKIT_SORT_BENCH(type_asc, 2, 1);
LEGENDKIT_SORT_BENCH(type_desc, 2, 0);
LEGENDKIT_SORT_BENCH(code_asc, 3, 1);
LEGENDKIT_SORT_BENCH(class_code_desc, 4, 0);

}  // namespace

BENCHMARK_MAIN();
