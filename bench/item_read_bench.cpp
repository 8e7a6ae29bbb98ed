// The C++ side of bench/python_bench.py: the loop a Python script writes
// to read every item, done through the library in C++. For each position
// of a loaded legend: sGetCLNLegItem (texts, type, code, class code) and
// sGetCLNAttInfo (structure and values), the values decoded by the
// structure's fields into C++ values (strings up to their terminator,
// numbers from their little-endian bytes), then the structure and values
// released.
//
//   LEGENDKIT_BENCH_LEGEND=file.CLN item_read_bench [benchmark flags]
//
// The legend is loaded once, read-only; the timed loop is ReadItems, and
// its items_per_second counter gives the time per item.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "legend/byte_order.h"
#include "legendkit/attrkit.h"
#include "legendkit/legend.h"

namespace {

size_t textLength(const char* field) {
  const void* nul = std::memchr(field, 0, LEG_TEXT_SIZE);
  return nul == nullptr ? LEG_TEXT_SIZE : static_cast<size_t>(static_cast<const char*>(nul) - field);
}

struct Decoded {
  std::string primary, secondary;
  int32_t code = 0;
  int classCode = 0;
  std::vector<std::string> texts;
  std::vector<int64_t> integers;
  std::vector<double> reals;
};

// Decodes one item's values by the fields of its structure.
void decodeValues(const CATT_STRU& structure, const char* values, int32_t length, Decoded* out) {
  std::string name;
  for (int32_t i = 0; i < structure.fieldCount(); ++i) {
    int32_t type = 0, size = 0, offset = 0;
    structure.field(i, &name, &type, &size, &offset);
    if (values == nullptr || offset + size > length) break;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(values) + offset;
    switch (type) {
      case ATT_TYPE_STRING: {
        const void* nul = std::memchr(p, 0, static_cast<size_t>(size));
        const size_t n = nul == nullptr ? static_cast<size_t>(size)
                                        : static_cast<size_t>(static_cast<const unsigned char*>(nul) - p);
        out->texts.emplace_back(reinterpret_cast<const char*>(p), n);
        break;
      }
      case ATT_TYPE_BYTE: out->integers.push_back(p[0]); break;
      case ATT_TYPE_SHORT: out->integers.push_back(byteorder::getI16(p)); break;
      case ATT_TYPE_LONG: out->integers.push_back(byteorder::getI32(p)); break;
      case ATT_TYPE_FLOAT: out->reals.push_back(byteorder::getF32(p)); break;
      case ATT_TYPE_DOUBLE: out->reals.push_back(byteorder::getF64(p)); break;
      default: out->texts.emplace_back(reinterpret_cast<const char*>(p), static_cast<size_t>(size));
    }
  }
}

MapLegend* loaded() {
  static std::unique_ptr<MapLegend> legend;
  if (!legend) {
    const char* path = std::getenv("LEGENDKIT_BENCH_LEGEND");
    if (path == nullptr) {
      std::fprintf(stderr, "item_read_bench: set LEGENDKIT_BENCH_LEGEND to a legend file\n");
      std::exit(2);
    }
    std::vector<char> name(path, path + std::strlen(path) + 1);
    legend = std::make_unique<MapLegend>(name.data(), LEG_OPEN_READONLY);
    legend->SetDispMsgFlag(0);
    if (legend->GetLastOutcome() != LEG_OUTCOME_OK) {
      std::fprintf(stderr, "item_read_bench: %s did not load\n", path);
      std::exit(2);
    }
  }
  return legend.get();
}

void BM_ReadItems(benchmark::State& state) {
  MapLegend& legend = *loaded();
  const int count = legend.GetLogCount(-1);
  int64_t seen = 0;
  for (auto _ : state) {
    for (int p = 0; p < count; ++p) {
      Decoded item;
      LEGENDITEM head{};
      if (legend.sGetCLNLegItem(p, &head) != 1) continue;
      item.primary.assign(head.primaryText, textLength(head.primaryText));
      item.secondary.assign(head.secondaryText, textLength(head.secondaryText));
      item.code = head.clnCode;
      item.classCode = head.classCode;
      CATT_STRU* structure = nullptr;
      char* values = nullptr;
      int32_t length = 0;
      if (legend.sGetCLNAttInfo(p, &structure, &values, &length) == 1 && structure != nullptr)
        decodeValues(*structure, values, length, &item);
      delete structure;
      if (values != nullptr) attrkitFreeMemory(values);
      benchmark::DoNotOptimize(item);
      seen += static_cast<int64_t>(item.texts.size() + item.integers.size() + item.reals.size());
    }
  }
  state.counters["items"] = count;
  state.counters["values"] = benchmark::Counter(static_cast<double>(seen) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ReadItems)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
