// The table of legend state kept outside the MapLegend object.
//
// An open-addressed hash table with linear probing, keyed by the legend's
// address. Its first storage is static, so the first legends of a process
// never need the heap: a legend can be made on the stack when memory has
// run out, as before its state moved out of the object. The table grows
// into the heap ahead of need (at half full), so an insert finds room even
// when that growth fails; only a full table that cannot grow refuses a new
// legend. Entries never move while their legend lives: growth moves the
// slots' contents, and references are handed out to LegendState objects
// held by pointer, not to slots.
#include "legend_state.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "read_window.h"

namespace {

struct Slot {
  const MapLegend* key = nullptr;  // null: free
  LegendState* state = nullptr;
};

// States for the legends that fit the static table, so that those need no
// heap at all; further states come from the heap.
constexpr std::size_t kStaticCapacity = 128;

struct StateTable {
  std::mutex lock;
  Slot staticSlots[kStaticCapacity * 2];
  LegendState staticStates[kStaticCapacity];
  bool staticStateUsed[kStaticCapacity] = {};
  Slot* slots = staticSlots;
  std::size_t capacity = kStaticCapacity * 2;  // a power of two
  std::size_t used = 0;

  static std::size_t hash(const MapLegend* key) {
    auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    return static_cast<std::size_t>(value);
  }

  Slot* find(const MapLegend* key) {
    for (std::size_t i = hash(key) & (capacity - 1);; i = (i + 1) & (capacity - 1)) {
      if (slots[i].key == key) return &slots[i];
      if (slots[i].key == nullptr) return nullptr;
    }
  }

  // Moves every entry into a table twice the size; false (nothing
  // changed) when the heap has no room.
  bool grow() {
    const std::size_t bigger = capacity * 2;
    Slot* fresh = new (std::nothrow) Slot[bigger];
    if (fresh == nullptr) return false;
    for (std::size_t i = 0; i < capacity; ++i) {
      if (slots[i].key == nullptr) continue;
      std::size_t j = hash(slots[i].key) & (bigger - 1);
      while (fresh[j].key != nullptr) j = (j + 1) & (bigger - 1);
      fresh[j] = slots[i];
    }
    if (slots != staticSlots) delete[] slots;
    slots = fresh;
    capacity = bigger;
    return true;
  }

  LegendState* newState() {
    for (std::size_t i = 0; i < kStaticCapacity; ++i) {
      if (!staticStateUsed[i]) {
        staticStateUsed[i] = true;
        staticStates[i] = LegendState{};
        return &staticStates[i];
      }
    }
    return new (std::nothrow) LegendState;
  }

  void freeState(LegendState* state) {
    if (state >= staticStates && state < staticStates + kStaticCapacity) {
      staticStateUsed[state - staticStates] = false;
    } else {
      delete state;
    }
  }

  LegendState& insert(const MapLegend* key) {
    if (Slot* present = find(key)) {
      legend_store::dropReadWindow(present->state->readWindow);
      *present->state = LegendState{};
      return *present->state;
    }
    // Grown ahead of need; a failed growth still leaves room below.
    if ((used + 1) * 2 > capacity) grow();
    if (used + 1 >= capacity) throw std::bad_alloc();
    LegendState* state = newState();
    if (state == nullptr) throw std::bad_alloc();
    std::size_t i = hash(key) & (capacity - 1);
    while (slots[i].key != nullptr) i = (i + 1) & (capacity - 1);
    slots[i].key = key;
    slots[i].state = state;
    ++used;
    return *state;
  }

  // Backward-shift deletion: the entries after the freed slot that probed
  // past it move back, so no lookup stops early at the hole.
  void erase(Slot* slot) {
    freeState(slot->state);
    std::size_t hole = static_cast<std::size_t>(slot - slots);
    std::size_t i = hole;
    for (;;) {
      i = (i + 1) & (capacity - 1);
      if (slots[i].key == nullptr) break;
      const std::size_t home = hash(slots[i].key) & (capacity - 1);
      // The entry at i may fill the hole when its home is not in (hole, i].
      const bool homeBetween =
          hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
      if (!homeBetween) {
        slots[hole] = slots[i];
        hole = i;
      }
    }
    slots[hole] = Slot{};
    --used;
  }
};

// Bumped, under the table's lock, whenever a state is freed or handed to
// another legend. A thread's last lookup stays good while the count has not
// moved: the state a legend found is freed only when some legend detaches.
std::atomic<std::uint64_t> generation{0};

// The last lookup of this thread: item reads ask for their legend's state
// once per record, and the common case is the same legend again.
struct LastLookup {
  const MapLegend* key = nullptr;
  LegendState* state = nullptr;
  std::uint64_t generation = 0;
};
thread_local LastLookup lastLookup;

StateTable& table() {
  // Never destroyed: a legend with static storage duration may be
  // destroyed after this translation unit's statics. Built in static
  // storage, so that making it needs no heap either.
  alignas(StateTable) static unsigned char storage[sizeof(StateTable)];
  static StateTable* const instance = new (storage) StateTable;
  return *instance;
}

}  // namespace

namespace legend_state {

LegendState& attach(const MapLegend* legend) {
  StateTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  generation.fetch_add(1, std::memory_order_acq_rel);
  return t.insert(legend);
}

void detach(const MapLegend* legend) {
  StateTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Slot* slot = t.find(legend);
  if (slot == nullptr) return;
  legend_store::dropReadWindow(slot->state->readWindow);
  slot->state->classIndex.reset();
  t.erase(slot);
  generation.fetch_add(1, std::memory_order_acq_rel);
}

LegendState& of(const MapLegend* legend) {
  LastLookup& last = lastLookup;
  if (last.key == legend && last.generation == generation.load(std::memory_order_acquire))
    return *last.state;
  StateTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Slot* slot = t.find(legend);
  LegendState* state = slot != nullptr ? slot->state : &t.insert(legend);
  last = LastLookup{legend, state, generation.load(std::memory_order_relaxed)};
  return *state;
}

std::size_t attachedCount() {
  StateTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.used;
}

}  // namespace legend_state
