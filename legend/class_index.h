// Finding class entries by number without walking the table.
//
// For every number that a live entry of the class table has, the index
// keeps the lowest index of such an entry (the one every lookup by number
// answers with) and how many live entries have the number. It lives in
// the legend's state, beside the object, whose members are fixed.
//
// The index follows the table lazily. Entries appended since the last
// lookup are taken in at the next one, whoever appended them (the add
// operations, a load), so a run of adds costs a constant time per add.
// Every change of an entry's number or deleted mark in place is reported
// with changed(); whatever removes entries (packing, clearing, taking an
// add back) calls reset() or truncated(), and the next lookup builds the
// index again from the table. A lookup also checks the entry it answers
// with, and starts afresh when that entry no longer fits.
#ifndef LEGENDKIT_LEGEND_CLASS_INDEX_H
#define LEGENDKIT_LEGEND_CLASS_INDEX_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "legendkit/legend.h"

class ClassNumberIndex {
 public:
  // The index of the first live entry of `table` whose number is
  // `number`, or -1; -1 for a number of 0 or less. When memory for the
  // index runs out, the table is walked instead.
  int32_t find(const std::vector<classInfo>& table, int32_t number);

  // Entry `index` of `table` now has the number and deleted mark it holds;
  // before, it had `oldNumber` and was live when `wasLive`.
  void changed(const std::vector<classInfo>& table, std::size_t index, int32_t oldNumber,
               bool wasLive);

  // The table was cut to `size` entries.
  void truncated(std::size_t size);

  // Forgets everything, and gives back the index's memory.
  void reset();

 private:
  struct Holders {
    int32_t first;  // lowest index of a live entry with the number
    int32_t count;  // live entries with the number
  };

  // Takes in entry `index`, when it is live with a number above 0.
  void take(const std::vector<classInfo>& table, std::size_t index);
  // Lets go of entry `index`, which was live with `number`; false when the
  // index did not hold it as it should.
  bool drop(const std::vector<classInfo>& table, std::size_t index, int32_t number);
  // Takes in the entries appended since the last call.
  void follow(const std::vector<classInfo>& table);
  int32_t lookup(int32_t number) const;

  std::unordered_map<int32_t, Holders> byNumber_;
  std::size_t covered_ = 0;  // entries [0, covered_) are in the index
};

#endif  // LEGENDKIT_LEGEND_CLASS_INDEX_H
