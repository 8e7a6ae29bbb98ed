// Loading and saving legends of many items. A load reads only the header
// table and the class table; besides that it copies the whole file to its
// backup, which is the part of its time that grows with the item data. A
// save reads the data area once and writes the file front to back.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "support/cln_fixtures.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ByteVec;
using testsupport::FixtureItem;

// A file of n point items, each with `valueBytes` bytes of attribute values.
std::string makeFile(testsupport::TempDir& dir, int n, int valueBytes) {
  FixtureItem p;
  p.primary = "item";
  p.graphic = testsupport::pattern(94, 1);
  p.att = testsupport::attributeBlock({}, ByteVec(static_cast<size_t>(valueBytes), 7));
  const std::string path = dir.file("bench_" + std::to_string(n) + "_" +
                                    std::to_string(valueBytes) + ".cln");
  testsupport::writeFileBytes(path, testsupport::buildFile(std::vector<FixtureItem>(n, p), {}));
  return path;
}

std::vector<char> nameOf(const std::string& path) {
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  return name;
}

void BM_Load(benchmark::State& state) {
  testsupport::TempDir dir;
  const int n = static_cast<int>(state.range(0));
  const std::string path = makeFile(dir, n, static_cast<int>(state.range(1)));
  std::vector<char> name = nameOf(path);
  for (auto _ : state) {
    MapLegend legend(name.data());
    benchmark::DoNotOptimize(legend.GetSizeCount(-1));
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}
// The same item count with 16 and 4096 value bytes per item: the
// difference is the backup copy of the larger file.
BENCHMARK(BM_Load)
    ->Args({10000, 16})
    ->Args({10000, 4096})
    ->Args({50000, 16})
    ->Args({100000, 16})
    ->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state) {
  testsupport::TempDir dir;
  const int n = static_cast<int>(state.range(0));
  const std::string path = makeFile(dir, n, 64);
  std::vector<char> name = nameOf(path);
  MapLegend legend(name.data());
  std::vector<char> out = nameOf(dir.file("out.cln"));
  for (auto _ : state) {
    legend.savelegend(out.data());
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Save)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
