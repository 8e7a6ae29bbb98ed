/*
 * Answers class-number lookups from a hash map that trails the table. A lookup first takes in the
 * entries past covered_, then reads the map and checks a hit against the table. An edit below
 * covered_ drops the old number and takes the current one. If the map disagrees with the table or
 * memory runs out, it is emptied and built again from entry 0 by a lookup.
 */
#include "class_index.h"

#include <new>

namespace {

bool liveWith(const classInfo& entry, int32_t number) {
  return entry.deleted == 0 && entry.fix.classNo == number;
}

int32_t walk(const std::vector<classInfo>& table, int32_t number) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (liveWith(table[i], number)) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace

void ClassNumberIndex::take(const std::vector<classInfo>& table, std::size_t index) {
  const classInfo& entry = table[index];
  const int32_t number = entry.fix.classNo;
  if (entry.deleted != 0 || number <= 0) return;
  const auto placed = byNumber_.try_emplace(number, Holders{static_cast<int32_t>(index), 1});
  if (placed.second) return;
  Holders& holders = placed.first->second;
  ++holders.count;
  // Appended entries come in rising order, so this matters when an earlier entry is renumbered:
  // with 7 held at index 5, giving 7 to entry 2 makes first 2 and count 2.
  if (static_cast<int32_t>(index) < holders.first) holders.first = static_cast<int32_t>(index);
}

bool ClassNumberIndex::drop(const std::vector<classInfo>& table, std::size_t index,
                            int32_t number) {
  const auto it = byNumber_.find(number);
  if (it == byNumber_.end()) return false;
  Holders& holders = it->second;
  if (holders.count <= 1) {
    if (holders.first != static_cast<int32_t>(index)) return false;
    byNumber_.erase(it);
    return true;
  }
  --holders.count;
  if (holders.first != static_cast<int32_t>(index)) return true;
  // The first holder goes: the next one is further on. Only numbers that
  // more than one live entry has come here.
  for (std::size_t j = index + 1; j < covered_; ++j) {
    if (liveWith(table[j], number)) {
      holders.first = static_cast<int32_t>(j);
      return true;
    }
  }
  // The count promised another holder but none was found, so false makes changed() start over.
  return false;
}

void ClassNumberIndex::follow(const std::vector<classInfo>& table) {
  if (covered_ > table.size()) reset();
  if (covered_ == 0 && table.size() > byNumber_.bucket_count()) byNumber_.reserve(table.size());
  for (; covered_ < table.size(); ++covered_) take(table, covered_);
}

int32_t ClassNumberIndex::lookup(int32_t number) const {
  const auto it = byNumber_.find(number);
  return it == byNumber_.end() ? -1 : it->second.first;
}

int32_t ClassNumberIndex::find(const std::vector<classInfo>& table, int32_t number) {
  if (number <= 0) return -1;
  try {
    follow(table);
    int32_t index = lookup(number);
    // Only a hit is checked; a miss is believed, so in-place edits must be reported through
    // changed().
    if (index >= 0 && !liveWith(table[static_cast<std::size_t>(index)], number)) {
      reset();
      follow(table);
      index = lookup(number);
    }
    return index;
  } catch (const std::bad_alloc&) {
    reset();
    return walk(table, number);
  }
}

void ClassNumberIndex::changed(const std::vector<classInfo>& table, std::size_t index,
                               int32_t oldNumber, bool wasLive) {
  if (index >= covered_) return;  // taken in when the index gets there
  try {
    if (wasLive && oldNumber > 0 && !drop(table, index, oldNumber)) {
      reset();
      return;
    }
    take(table, index);
  } catch (const std::bad_alloc&) {
    reset();
  }
}

void ClassNumberIndex::truncated(std::size_t size) {
  // Call this before the table grows again, or follow() would miss the cut and skip new entries in
  // the reused slots.
  if (covered_ > size) reset();
}

void ClassNumberIndex::reset() {
  std::unordered_map<int32_t, Holders>().swap(byNumber_);
  covered_ = 0;
}
