// The library's main operations against the physical work they cannot
// avoid, measured in one binary and one run, so that the ratio of the two
// means something on a shared machine where absolute times do not:
//
//   Load/N        MapLegend(path), backup included
//   LoadRef/N     read the file, write one copy of it
//   Save/N        Save() after one edit (an item's graphic block)
//   SaveRef/N     write the same bytes to a new file, flush, rename it over
//   SaveInPlace/N Save() after one edit of a file with a second name, which
//                 a save writes in place
//   SaveInPlaceRef/N  write the same bytes over the file, cut it, flush
//   AttInfo/N     sGetCLNAttInfo on every item of a freshly loaded legend
//                 (AttInfoColdHeap/N: the same with a heap that has no
//                 free memory, so that every block the reads take is new
//                 to it)
//   AttInfoRef/N  one read of the whole file
//   Sort/K/D/N    sSortCLN(K, D) on a loaded legend
//   SortRef/K/D/N std::stable_sort of the keys (texts as std::string copies)
//
// Counters: heap_per_item (heap held by a loaded legend, per item),
// peak_extra_heap (the most heap a save holds beyond what the legend held
// before it) with largest_record, file_bytes. bench/ratios.py runs this binary with
// interleaved repetitions and prints the ratios of the medians.
//
// The heap is counted in untimed passes of their own, by the replaced
// global operator new and delete and by an Env that counts the blocks the
// library allocates through it; the timed passes count nothing.
//
// Everything is done through the public API, with three exceptions that
// no public operation can stand in for without measuring something else:
// the Env that counts the library's blocks (the library's own Env
// interface), the sort order put back between sort passes (sRelink takes
// at most 32767 items and drops the deleted positions, and a reload would
// time the load's backup copy into every pass) and the reference sort's
// keys, read where the legend keeps them (a copy of each header through
// sGetCLNHeadInfo would add its own work to the reference).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "legendkit/attrkit.h"
#include "legendkit/legend.h"
#include "platform/env.h"
#include "support/cln_fixtures.h"
#include "support/legend_access.h"
#include "support/temp_dir.h"

// ---- Heap accounting.
namespace heap {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};
// Blocks are counted only inside a Counting scope, so that the timed
// passes pay no accounting on their allocations.
std::atomic<bool> g_counting{false};

void add(int64_t n) {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  const int64_t now = g_live.fetch_add(n, std::memory_order_relaxed) + n;
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
void sub(int64_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_live.fetch_sub(n, std::memory_order_relaxed);
}
int64_t live() { return g_live.load(std::memory_order_relaxed); }
// Restarts the peak at the current level and returns that level.
int64_t resetPeak() {
  const int64_t now = live();
  g_peak.store(now, std::memory_order_relaxed);
  return now;
}
int64_t peak() { return g_peak.load(std::memory_order_relaxed); }

// Every block carries its size in front of it.
constexpr size_t kHeader = 16;

void* take(size_t n) {
  void* raw = std::malloc(n + kHeader);
  if (raw == nullptr) return nullptr;
  *static_cast<size_t*>(raw) = n;
  add(static_cast<int64_t>(n));
  return static_cast<char*>(raw) + kHeader;
}
// GCC cannot see that the replaced operator new below hands out blocks of
// take(), and takes the free for one of a block from new (and the header
// in front of it for memory outside the block).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Warray-bounds"
void give(void* p) {
  if (p == nullptr) return;
  void* raw = static_cast<char*>(p) - kHeader;
  sub(static_cast<int64_t>(*static_cast<size_t*>(raw)));
  std::free(raw);
}
#pragma GCC diagnostic pop

// Blocks the library takes through the Env, counted by size. The table
// itself uses malloc directly so that it does not count itself.
template <class T>
struct RawAllocator {
  using value_type = T;
  RawAllocator() = default;
  template <class U>
  RawAllocator(const RawAllocator<U>&) {}
  T* allocate(size_t n) {
    void* p = std::malloc(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { std::free(p); }
  bool operator==(const RawAllocator&) const { return true; }
  bool operator!=(const RawAllocator&) const { return false; }
};

class CountingEnv : public platform::EnvWrapper {
 public:
  CountingEnv() : platform::EnvWrapper(platform::Env::Default()) {}
  void* allocate(size_t size) override {
    void* block = target()->allocate(size);
    if (block != nullptr) {
      sizes_[block] = size;
      add(static_cast<int64_t>(size));
    }
    return block;
  }
  void release(void* block) override {
    auto it = sizes_.find(block);
    if (it != sizes_.end()) {
      sub(static_cast<int64_t>(it->second));
      sizes_.erase(it);
    }
    target()->release(block);
  }

 private:
  std::unordered_map<void*, size_t, std::hash<void*>, std::equal_to<void*>,
                     RawAllocator<std::pair<void* const, size_t>>>
      sizes_;
};

// Counts the heap (operator new and the library's Env blocks) for as long
// as it lives. Only the untimed passes that measure the heap use it, so
// that the timed ones run on the platform's own Env and take no atomic
// step per allocation.
class Counting {
 public:
  Counting() : previous_(platform::setCurrentEnv(&env_)) {
    g_counting.store(true, std::memory_order_relaxed);
  }
  ~Counting() {
    g_counting.store(false, std::memory_order_relaxed);
    platform::setCurrentEnv(previous_);
  }
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;

 private:
  CountingEnv env_;
  platform::Env* previous_;
};

}  // namespace heap

void* operator new(size_t n) {
  void* p = heap::take(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return heap::take(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return heap::take(n); }
void operator delete(void* p) noexcept { heap::give(p); }
void operator delete[](void* p) noexcept { heap::give(p); }
void operator delete(void* p, size_t) noexcept { heap::give(p); }
void operator delete[](void* p, size_t) noexcept { heap::give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { heap::give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { heap::give(p); }

namespace {

using A = MapLegendTestAccess;
using testsupport::ByteVec;

// Each item's attribute block is this long: a structure of a few fields
// and their values.
constexpr size_t kAttributeBlock = 300;

// Never offers a save when it goes.
class Legend : public MapLegend {
 public:
  explicit Legend(char* path) : MapLegend(path) {}
  ~Legend() override { SetChangeFlag(0); }
};

std::vector<char> cString(const std::string& s) {
  std::vector<char> out(s.begin(), s.end());
  out.push_back('\0');
  return out;
}

ByteVec attributeBlock() {
  CATT_STRU s;
  s.addField("NAME", ATT_TYPE_STRING, 40);
  s.addField("OWNER", ATT_TYPE_STRING, 32);
  s.addField("ID", ATT_TYPE_LONG, 4);
  s.addField("AREA", ATT_TYPE_DOUBLE, 8);
  s.addField("LENGTH", ATT_TYPE_DOUBLE, 8);
  s.addField("CLASS", ATT_TYPE_SHORT, 2);
  ByteVec structure(static_cast<size_t>(s.CalSize()));
  s.Save(reinterpret_cast<char*>(structure.data()), static_cast<int32_t>(structure.size()), 0);
  // The values fill the block up to its size.
  const size_t valueBytes = kAttributeBlock - 8 - structure.size();
  return testsupport::attributeBlock(structure, testsupport::pattern(valueBytes, 3));
}

// The files of the run, one per item count, made once.
class Files {
 public:
  static Files& get() {
    static Files files;
    return files;
  }
  // A legend file of n items of the three types, with random texts
  // (the secondary texts repeat a lot), codes and class codes, and a few
  // classes.
  const std::string& legend(int n) {
    auto it = paths_.find(n);
    if (it != paths_.end()) return it->second;
    std::mt19937 rng(12345u + static_cast<unsigned>(n));
    const ByteVec att = attributeBlock();
    std::vector<testsupport::FixtureItem> items(static_cast<size_t>(n));
    char text[64];
    for (testsupport::FixtureItem& item : items) {
      item.type = static_cast<signed char>(rng() % 3);
      std::snprintf(text, sizeof text, "Item %c%u", "aAbBcC"[rng() % 6],
                    static_cast<unsigned>(rng() % 50000));
      item.primary = text;
      std::snprintf(text, sizeof text, "layer-%u", static_cast<unsigned>(rng() % 50));
      item.secondary = text;
      item.code = static_cast<int32_t>(rng() % 200000) - 100000;
      item.classCode = static_cast<unsigned>(rng() % 256);
      const size_t g = item.type == CLN_PNT ? 94 : item.type == CLN_LIN ? 67 : 63;
      item.graphic = testsupport::pattern(g, static_cast<unsigned>(rng()));
      item.att = att;
    }
    std::vector<testsupport::FixtureClass> classes(3);
    for (size_t k = 0; k < classes.size(); ++k) {
      classes[k].classNo = static_cast<int32_t>(k + 1);
      classes[k].name = "class " + std::to_string(k + 1);
      classes[k].block = att;
    }
    const std::string path = dir_.file("legend_" + std::to_string(n) + ".cln");
    testsupport::writeFileBytes(path, testsupport::buildFile(items, classes));
    return paths_.emplace(n, path).first->second;
  }
  std::string scratch(const std::string& name) const { return dir_.file(name); }

 private:
  testsupport::TempDir dir_;
  std::map<int, std::string> paths_;
};

int64_t fileSizeOf(const std::string& path) {
  platform::Env* env = platform::Env::Default();
  const platform::FileHandle f = env->openReadWrite(path.c_str());
  const int64_t size = env->fileSize(f);
  env->close(f);
  return size;
}

// The whole file, in one read.
int64_t readWhole(const std::string& path, std::vector<char>* buffer) {
  platform::Env* env = platform::Env::Default();
  const platform::FileHandle f = env->openReadWrite(path.c_str());
  const int64_t size = env->fileSize(f);
  if (static_cast<int64_t>(buffer->size()) < size) buffer->resize(static_cast<size_t>(size));
  const int64_t got = env->read(f, buffer->data(), size);
  env->close(f);
  return got;
}

// ---- Load.

void BM_Load(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<char> path = cString(Files::get().legend(n));
  int64_t held = 0;
  {
    heap::Counting counting;
    const int64_t before = heap::live();
    auto legend = std::make_unique<Legend>(path.data());
    held = heap::live() - before;
    if (legend->GetLogCount(-1) != n) state.SkipWithError("the load did not give every item");
  }
  for (auto _ : state) {
    auto legend = std::make_unique<Legend>(path.data());
    benchmark::DoNotOptimize(legend.get());
    state.PauseTiming();
    legend.reset();
    state.ResumeTiming();
  }
  state.counters["heap_per_item"] = static_cast<double>(held) / n;
  state.counters["file_bytes"] = static_cast<double>(fileSizeOf(Files::get().legend(n)));
}

void BM_LoadRef(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = Files::get().legend(n);
  const std::string copy = Files::get().scratch("reference_copy");
  std::vector<char> buffer;
  platform::Env* env = platform::Env::Default();
  for (auto _ : state) {
    const int64_t got = readWhole(path, &buffer);
    const platform::FileHandle out = env->createFile(copy.c_str());
    if (env->write(out, buffer.data(), got) != got) state.SkipWithError("write failed");
    env->close(out);
  }
}

// ---- Save after one edit.

// One edit: a graphic block of an item in the middle.
void editOneItem(MapLegend& legend, int n, int round) {
  const int position = n / 2;
  const int16_t type = legend.sGetCLNType(position);
  char graphic[PNT_INFO_SIZE];
  std::memset(graphic, round & 0xFF, sizeof graphic);
  if (type == CLN_PNT) {
    PNT_INFOstruct info;
    std::memcpy(&info, graphic, sizeof info);
    legend.sSetCLNPntInfo(position, info);
  } else if (type == CLN_LIN) {
    LIN_INFOstruct info;
    std::memcpy(&info, graphic, sizeof info);
    legend.sSetCLNLinInfo(position, info);
  } else {
    REG_INFOstruct info;
    std::memcpy(&info, graphic, sizeof info);
    legend.sSetCLNRegInfo(position, info);
  }
}

void BM_Save(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string source = Files::get().legend(n);
  const std::string target = Files::get().scratch("saved.cln");
  std::vector<char> buffer;
  const int64_t size = readWhole(source, &buffer);
  testsupport::writeFileBytes(target, ByteVec(buffer.begin(), buffer.begin() + size));
  std::vector<char> path = cString(target);
  Legend legend(path.data());
  int round = 0;
  int64_t peakExtra = 0;
  {
    heap::Counting counting;
    editOneItem(legend, n, ++round);
    const int64_t before = heap::resetPeak();
    if (legend.Save() != 1) state.SkipWithError("the save failed");
    peakExtra = heap::peak() - before;
  }
  for (auto _ : state) {
    state.PauseTiming();
    editOneItem(legend, n, ++round);
    state.ResumeTiming();
    if (legend.Save() != 1) state.SkipWithError("the save failed");
  }
  int32_t largest = 0;
  for (int p = 0; p < n; ++p) {
    CLN_HEADINFO head;
    if (legend.sGetCLNHeadInfo(p, &head) == 1) largest = std::max(largest, head.dataLength);
  }
  state.counters["peak_extra_heap"] = static_cast<double>(peakExtra);
  state.counters["largest_record"] = static_cast<double>(largest);
  state.counters["file_bytes"] = static_cast<double>(fileSizeOf(target));
}

// The same with a second name (hard link) on the file: a replace would
// part the two names, so the save writes the file in place.
void BM_SaveInPlace(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string source = Files::get().legend(n);
  const std::string target = Files::get().scratch("in_place.cln");
  const std::string link = Files::get().scratch("in_place_link.cln");
  std::vector<char> buffer;
  const int64_t size = readWhole(source, &buffer);
  testsupport::writeFileBytes(target, ByteVec(buffer.begin(), buffer.begin() + size));
  std::error_code ec;
  std::filesystem::remove(link, ec);
  std::filesystem::create_hard_link(target, link, ec);
  if (ec) {
    state.SkipWithError("no hard link here");
    return;
  }
  std::vector<char> path = cString(target);
  Legend legend(path.data());
  int round = 0;
  int64_t peakExtra = 0;
  {
    heap::Counting counting;
    editOneItem(legend, n, ++round);
    const int64_t before = heap::resetPeak();
    if (legend.Save() != 1) state.SkipWithError("the save failed");
    peakExtra = heap::peak() - before;
  }
  for (auto _ : state) {
    state.PauseTiming();
    editOneItem(legend, n, ++round);
    state.ResumeTiming();
    if (legend.Save() != 1) state.SkipWithError("the save failed");
  }
  if (std::filesystem::hard_link_count(target, ec) != 2) state.SkipWithError("the link was parted");
  state.counters["peak_extra_heap"] = static_cast<double>(peakExtra);
}

// Writing the same bytes over the file, cut to length, flushed.
void BM_SaveInPlaceRef(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string target = Files::get().scratch("reference_in_place.cln");
  std::vector<char> buffer;
  const int64_t size = readWhole(Files::get().legend(n), &buffer);
  testsupport::writeFileBytes(target, ByteVec(buffer.begin(), buffer.begin() + size));
  platform::Env* env = platform::Env::Default();
  for (auto _ : state) {
    const platform::FileHandle out = env->openReadWrite(target.c_str());
    const bool ok = env->seek(out, 0) && env->write(out, buffer.data(), size) == size &&
                    env->truncateFile(out, size) && env->sync(out);
    env->close(out);
    if (!ok) state.SkipWithError("write failed");
  }
}

void BM_SaveRef(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string target = Files::get().scratch("reference_saved.cln");
  std::vector<char> buffer;
  const int64_t size = readWhole(Files::get().legend(n), &buffer);
  platform::Env* env = platform::Env::Default();
  for (auto _ : state) {
    std::string temp;
    const platform::FileHandle out = env->createTempBeside(target.c_str(), &temp);
    bool ok = env->write(out, buffer.data(), size) == size && env->sync(out);
    env->close(out);
    ok = ok && env->replaceFile(temp.c_str(), target.c_str());
    if (!ok) state.SkipWithError("write failed");
  }
}

// ---- Attribute reads.

// Two states of the process heap: "warm", where the heap already holds
// free memory from earlier work, as a host that has run for a while does
// (a block kept above the freed memory of a first pass stops the
// allocator from giving it back to the system); and "cold", where every
// block the reads take (a record read out of order, the read-ahead
// window) is memory fresh from the system, first touched here.
void attributeReads(benchmark::State& state, bool warmHeap) {
  const int n = static_cast<int>(state.range(0));
  std::vector<char> path = cString(Files::get().legend(n));
  void* pin = nullptr;
  auto readAll = [&](MapLegend& legend) {
    int failed = 0;
    for (int p = 0; p < n; ++p) {
      CATT_STRU* structure = nullptr;
      char* values = nullptr;
      int32_t length = 0;
      if (legend.sGetCLNAttInfo(p, &structure, &values, &length) != 1) ++failed;
      benchmark::DoNotOptimize(values);
      delete structure;
      attrkitFreeMemory(values);
    }
    return failed;
  };
  if (warmHeap) {
    auto legend = std::make_unique<Legend>(path.data());
    readAll(*legend);
    pin = std::malloc(64);
    benchmark::DoNotOptimize(pin);
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto legend = std::make_unique<Legend>(path.data());
    state.ResumeTiming();
    const int failed = readAll(*legend);
    state.PauseTiming();
    if (failed != 0) state.SkipWithError("an attribute read failed");
    legend.reset();
    state.ResumeTiming();
  }
  std::free(pin);
}

void BM_AttInfo(benchmark::State& state) { attributeReads(state, true); }
void BM_AttInfoColdHeap(benchmark::State& state) { attributeReads(state, false); }

void BM_AttInfoRef(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = Files::get().legend(n);
  std::vector<char> buffer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(readWhole(path, &buffer));
  }
}

// ---- Sorts.

struct SortFixture {
  std::unique_ptr<Legend> legend;
  std::vector<int32_t> order;
};

SortFixture& sortFixture(int n) {
  static std::map<int, SortFixture> fixtures;
  SortFixture& f = fixtures[n];
  if (!f.legend) {
    std::vector<char> path = cString(Files::get().legend(n));
    f.legend = std::make_unique<Legend>(path.data());
    // A few deleted positions, which every sort puts last.
    for (int p = 0; p < n; p += 97) f.legend->sDeleteCLN(p);
    f.order = A::orderArray(*f.legend);
  }
  return f;
}

void BM_Sort(benchmark::State& state) {
  const auto key = static_cast<int16_t>(state.range(0));
  const auto ascending = static_cast<int16_t>(state.range(1));
  const int n = static_cast<int>(state.range(2));
  SortFixture& f = sortFixture(n);
  for (auto _ : state) {
    state.PauseTiming();
    A::orderArray(*f.legend) = f.order;
    state.ResumeTiming();
    if (f.legend->sSortCLN(key, ascending) != 1) state.SkipWithError("the sort failed");
  }
  A::orderArray(*f.legend) = f.order;
}

// The keys of the live items in position order, then one stable sort of
// them in the direction asked for.
template <class Key, class Extract>
void stableSortKeys(MapLegend& legend, int n, bool ascending, Extract extract) {
  std::vector<Key> keys;
  keys.reserve(static_cast<size_t>(n));
  for (int p = 0; p < n; ++p) {
    const CLNSTRUCT* slot = A::findCLNItem(legend, p);
    if (slot != nullptr) keys.push_back(extract(slot->headInfo));
  }
  if (ascending)
    std::stable_sort(keys.begin(), keys.end(), std::less<Key>());
  else
    std::stable_sort(keys.begin(), keys.end(), std::greater<Key>());
  benchmark::DoNotOptimize(keys.data());
}

void BM_SortRef(benchmark::State& state) {
  const auto key = static_cast<int16_t>(state.range(0));
  const bool ascending = state.range(1) != 0;
  const int n = static_cast<int>(state.range(2));
  SortFixture& f = sortFixture(n);
  A::orderArray(*f.legend) = f.order;
  for (auto _ : state) {
    switch (key) {
      case 0:
        stableSortKeys<std::string>(*f.legend, n, ascending, [](const CLN_HEADINFO& h) {
          return std::string(h.primaryText, strnlen(h.primaryText, LEG_TEXT_SIZE - 1));
        });
        break;
      case 1:
        stableSortKeys<std::string>(*f.legend, n, ascending, [](const CLN_HEADINFO& h) {
          return std::string(h.secondaryText, strnlen(h.secondaryText, LEG_TEXT_SIZE - 1));
        });
        break;
      case 2:
        stableSortKeys<int>(*f.legend, n, ascending,
                            [](const CLN_HEADINFO& h) { return static_cast<int>(h.clnType); });
        break;
      case 3:
        stableSortKeys<int32_t>(*f.legend, n, ascending, [](const CLN_HEADINFO& h) {
          int32_t code;
          std::memcpy(&code, h.clnCode, sizeof code);
          return code;
        });
        break;
      default:
        stableSortKeys<int>(*f.legend, n, ascending,
                            [](const CLN_HEADINFO& h) { return static_cast<int>(h.classCode); });
        break;
    }
  }
}

constexpr int kItems = 32767;

// ---- Classes added one by one (sAddOneClass), each with a number of its
// own, to an empty table.

void BM_AddClasses(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto legend = std::make_unique<MapLegend>();
    legend->SetDispMsgFlag(0);
    state.ResumeTiming();
    for (int i = 1; i <= n; ++i) {
      classInfo entry;
      std::memset(&entry, 0, sizeof entry);
      entry.fix.classNo = i;
      if (legend->sAddOneClass(&entry) != i - 1) state.SkipWithError("a class was refused");
    }
    state.PauseTiming();
    legend->SetChangeFlag(0);
    legend.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void sortArguments(benchmark::internal::Benchmark* b) {
  for (int key = 0; key <= 4; ++key)
    for (int ascending = 0; ascending <= 1; ++ascending) b->Args({key, ascending, kItems});
  // Growth of the text sort.
  b->Args({0, 1, 8192})->Args({0, 1, 131072});
}

void sizeArguments(benchmark::internal::Benchmark* b) {
  b->Arg(8192)->Arg(kItems)->Arg(131072);
}

}  // namespace

BENCHMARK(BM_AddClasses)->Arg(20000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Apply(sizeArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRef)->Apply(sizeArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Arg(kItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveRef)->Arg(kItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveInPlace)->Arg(kItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveInPlaceRef)->Arg(kItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttInfo)->Arg(kItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttInfoColdHeap)->Arg(kItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttInfoRef)->Arg(kItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sort)->Apply(sortArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortRef)->Apply(sortArguments)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
