// The order array (position -> slot) and the per-type sort arrays:
// counts, the handed-out sort lists, moving, exchanging and relinking.
#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include "legendkit/legend.h"
#include "platform/env.h"

namespace {

constexpr unsigned int kMsgBadOrder = 9;

}  // namespace

// Registers slot `slot` in the sort array of `type` at index count of that
// type, growing the array when needed. Returns that index, or -1 (nothing
// changed) when the array cannot grow.
int MapLegend::InitSortTypeArray(char type, int slot) {
  platform::ResourceScope scope;
  std::vector<int32_t>* sortArray;
  int32_t* count;
  switch (static_cast<signed char>(type)) {
    case CLN_PNT: sortArray = &pntSortArray; count = &pntCount; break;
    case CLN_LIN: sortArray = &linSortArray; count = &linCount; break;
    case CLN_REG: sortArray = &regSortArray; count = &regCount; break;
    default: sortArray = &otherSortArray; count = &otherCount; break;
  }
  if (*count < 0) return -1;
  const size_t index = static_cast<size_t>(*count);
  try {
    if (index >= sortArray->size()) sortArray->resize(index + 1, -1);
  } catch (const std::bad_alloc&) {
    return -1;
  } catch (const std::length_error&) {
    return -1;
  }
  (*sortArray)[index] = slot;
  ++*count;
  return static_cast<int>(index);
}

// The sort array of a type as it is seen: its stored entries, followed by
// -1 entries up to the number of items loaded from the file (a load does
// not store those).
int MapLegend::GetSizeCount(int16_t type) {
  platform::ResourceScope scope;
  const size_t loaded = loadedSlotCount > 0 ? static_cast<size_t>(loadedSlotCount) : 0;
  switch (type) {
    case CLN_PNT: return static_cast<int>(std::max(pntSortArray.size(), loaded));
    case CLN_LIN: return static_cast<int>(std::max(linSortArray.size(), loaded));
    case CLN_REG: return static_cast<int>(std::max(regSortArray.size(), loaded));
    default: return static_cast<int>(clnArray.size());
  }
}

int MapLegend::GetLogCount(int16_t type) {
  platform::ResourceScope scope;
  switch (type) {
    case CLN_PNT: return pntCount;
    case CLN_LIN: return linCount;
    case CLN_REG: return regCount;
    default: return itemCount;
  }
}

// A counted list of the live slots of a point, line or region type, in
// the order they entered the legend: element 0 is the number n, elements
// 1 to n the slot numbers. The legend owns the list until the next call.
int32_t* MapLegend::GetSortArray(int16_t type) {
  platform::ResourceScope scope;
  if (sortArrayBuffer != nullptr) {
    platform::currentEnv()->release(sortArrayBuffer);
    sortArrayBuffer = nullptr;
  }
  const std::vector<int32_t>* sortArray;
  int32_t count;
  switch (type) {
    case CLN_PNT: sortArray = &pntSortArray; count = pntCount; break;
    case CLN_LIN: sortArray = &linSortArray; count = linCount; break;
    case CLN_REG: sortArray = &regSortArray; count = regCount; break;
    default: return nullptr;
  }
  if (count <= 0) return nullptr;
  auto* list = static_cast<int32_t*>(
      platform::currentEnv()->allocate((static_cast<size_t>(count) + 1) * sizeof(int32_t)));
  if (list == nullptr) return nullptr;
  sortArrayBuffer = list;
  int32_t n = 0;
  for (size_t k = 0; k < sortArray->size() && n < count; ++k) {
    const int32_t v = (*sortArray)[k];
    // Liveness is a property of the slot, whatever position it has now.
    if (v >= 0 && static_cast<size_t>(v) < clnArray.size() &&
        clnArray[static_cast<size_t>(v)].isValid) {
      list[1 + n] = v;
      ++n;
    }
  }
  list[0] = n;
  return list;
}

// Moves the entry at `source` to `target` (clamped into the table); the
// entries between shift by one place.
int16_t MapLegend::sMoveCLN(int source, int target) {
  platform::ResourceScope scope;
  const int last = static_cast<int>(orderArray.size()) - 1;
  if (source < 0 || source > last) return 0;
  target = std::clamp(target, 0, last);
  if (source == target) return 1;
  auto begin = orderArray.begin();
  if (source > target)
    std::rotate(begin + target, begin + source, begin + source + 1);
  else
    std::rotate(begin + source, begin + source + 1, begin + target + 1);
  changeFlag = 1;
  return 1;
}

int16_t MapLegend::sExchangeCLN(int first, int second) {
  platform::ResourceScope scope;
  const int last = static_cast<int>(orderArray.size()) - 1;
  if (first < 0 || first > last || second < 0 || second > last) return 0;
  if (first == second) return 1;
  std::swap(orderArray[static_cast<size_t>(first)], orderArray[static_cast<size_t>(second)]);
  changeFlag = 1;
  return 1;
}

// Takes a new order: element 0 is the count n, elements 1 to n the slot
// numbers of the live items in their new order. The list must name every
// live slot exactly once and nothing else; positions from n on become -1.
int16_t MapLegend::sRelink(int16_t* order) {
  platform::ResourceScope scope;
  if (order == nullptr || order[0] <= 0 || order[0] != itemCount) {
    DispMessage(kMsgBadOrder, PLATFORM_MB_OK);
    return 0;
  }
  if (itemCount <= 1) return 1;
  const int n = order[0];
  try {
    std::vector<char> seen(clnArray.size(), 0);
    for (int k = 1; k <= n; ++k) {
      const int v = order[k];
      if (v < 0 || static_cast<size_t>(v) >= clnArray.size() ||
          !clnArray[static_cast<size_t>(v)].isValid || seen[static_cast<size_t>(v)]) {
        DispMessage(kMsgBadOrder, PLATFORM_MB_OK);
        return 0;
      }
      seen[static_cast<size_t>(v)] = 1;
    }
  } catch (const std::bad_alloc&) {
    DispMessage(kMsgBadOrder, PLATFORM_MB_OK);
    return 0;
  }
  for (size_t p = 0; p < orderArray.size(); ++p)
    orderArray[p] = static_cast<int>(p) < n ? order[p + 1] : -1;
  changeFlag = 1;
  return 1;
}
