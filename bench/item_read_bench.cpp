// The C++ side of bench/python_bench.py: the loop a Python script writes
// to read every item, done through the library in C++, as tightly as C++
// allows. For each position of a loaded legend: sGetCLNLegItem (texts,
// type, code, class code) and sGetCLNAttInfo (structure and values), every
// value decoded by the structure's fields into a std::string (up to its
// terminator), an int64_t or a double (from its little-endian bytes), then
// the structure and values released. The decoded values go into buffers
// kept from item to item, so that the loop copies each value once and
// allocates only what the library hands out.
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

// One decoded value: a text, an integer or a real, by its field's type.
struct Value {
  std::string text;
  int64_t integer = 0;
  double real = 0;
};

// One item, decoded. Its buffers are reused by the next item: strings keep
// their room, and the values beyond `used` are left from earlier items.
struct Decoded {
  std::string primary, secondary;
  int32_t code = 0;
  int classCode = 0;
  std::vector<Value> values;
  size_t used = 0;
};

// Decodes one item's values by the fields of its structure.
void decodeValues(const CATT_STRU& structure, const char* values, int32_t length, Decoded* out) {
  const int32_t fields = structure.fieldCount();
  if (out->values.size() < static_cast<size_t>(fields)) out->values.resize(static_cast<size_t>(fields));
  out->used = 0;
  for (int32_t i = 0; i < fields; ++i) {
    int32_t type = 0, size = 0, offset = 0;
    structure.field(i, nullptr, &type, &size, &offset);
    if (values == nullptr || offset + size > length) break;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(values) + offset;
    Value& value = out->values[out->used++];
    switch (type) {
      case ATT_TYPE_STRING: {
        const void* nul = std::memchr(p, 0, static_cast<size_t>(size));
        const size_t n = nul == nullptr ? static_cast<size_t>(size)
                                        : static_cast<size_t>(static_cast<const unsigned char*>(nul) - p);
        value.text.assign(reinterpret_cast<const char*>(p), n);
        break;
      }
      case ATT_TYPE_BYTE: value.integer = p[0]; break;
      case ATT_TYPE_SHORT: value.integer = byteorder::getI16(p); break;
      case ATT_TYPE_LONG: value.integer = byteorder::getI32(p); break;
      case ATT_TYPE_FLOAT: value.real = byteorder::getF32(p); break;
      case ATT_TYPE_DOUBLE: value.real = byteorder::getF64(p); break;
      default: value.text.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(size));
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
  Decoded item;
  for (auto _ : state) {
    for (int p = 0; p < count; ++p) {
      LEGENDITEM head{};
      if (legend.sGetCLNLegItem(p, &head) != 1) continue;
      item.primary.assign(head.primaryText, textLength(head.primaryText));
      item.secondary.assign(head.secondaryText, textLength(head.secondaryText));
      item.code = head.clnCode;
      item.classCode = head.classCode;
      item.used = 0;
      CATT_STRU* structure = nullptr;
      char* values = nullptr;
      int32_t length = 0;
      if (legend.sGetCLNAttInfo(p, &structure, &values, &length) == 1 && structure != nullptr)
        decodeValues(*structure, values, length, &item);
      delete structure;
      if (values != nullptr) attrkitFreeMemory(values);
      benchmark::DoNotOptimize(item);
      seen += static_cast<int64_t>(item.used);
    }
  }
  state.counters["items"] = count;
  state.counters["values"] = benchmark::Counter(static_cast<double>(seen) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ReadItems)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
