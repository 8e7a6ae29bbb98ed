// State a legend keeps beyond the members of its interface. Not part of
// the public interface.
//
// The members of MapLegend, their order and so the object's size are fixed:
// hosts compiled against the class allocate it themselves, on the stack or
// with new, and a larger object would be written past its end. What the
// library needs to know about a legend besides those members (how it was
// opened, why the last load or save went as it did, the read-ahead window
// of its data area) lives here instead, in one table keyed by the object's
// address. The constructors attach a legend's entry before anything else
// and the destructor detaches it after everything else, so every member in
// between finds its entry. The table is guarded: legends used on different
// threads may be made and destroyed at once.
#ifndef LEGENDKIT_LEGEND_LEGEND_STATE_H
#define LEGENDKIT_LEGEND_LEGEND_STATE_H

#include <cstdint>
#include <string>

#include "class_index.h"
#include "legendkit/legend.h"

struct LegendReadWindow;

// The outcome of the last load or save and its reason. Every place that
// sets an outcome assigns it (`state.lastOutcome = LEG_OUTCOME_...`), which
// clears the reason, so that no reason outlives the failure it explains;
// a failure whose cause is known sets both at once with set().
class LastOutcome {
 public:
  LastOutcome& operator=(int32_t outcome) {
    set(outcome, LEG_REASON_NONE);
    return *this;
  }
  void set(int32_t outcome, int32_t reason) {
    outcome_ = outcome;
    reason_ = reason;
  }
  operator int32_t() const { return outcome_; }
  int32_t reason() const { return reason_; }

 private:
  int32_t outcome_ = LEG_OUTCOME_NONE;  // a LegendOutcome
  int32_t reason_ = LEG_REASON_NONE;    // a LegendOutcomeReason
};

struct LegendState {
  int32_t openMode = LEG_OPEN_READWRITE;  // LEG_OPEN_READWRITE or LEG_OPEN_READONLY
  LastOutcome lastOutcome;
  // A window of the item data area read ahead for records that are asked
  // for one after another; null until then.
  LegendReadWindow* readWindow = nullptr;
  // The version of the file that the legend last read or wrote (its
  // identity, length and time of change), to tell at a save whether
  // another program has put another version in its place since.
  bool knowsFile = false;
  uint64_t fileDevice = 0;
  uint64_t fileInode = 0;
  int64_t fileSize = 0;
  int64_t fileModified = 0;
  // The class table's entries by number.
  ClassNumberIndex classIndex;
};

namespace legend_state {

// Makes the legend's entry, fresh. Throws std::bad_alloc when the table
// cannot grow, which fails the construction as the object's own
// allocation would have.
LegendState& attach(const MapLegend* legend);

// Releases the legend's entry and its read-ahead window; nothing when it
// has none.
void detach(const MapLegend* legend);

// The legend's entry. Every constructed legend has one; a legend that
// somehow has none gets a fresh one (std::bad_alloc when that fails).
LegendState& of(const MapLegend* legend);

// Entries held, for tests that check nothing is left behind.
std::size_t attachedCount();

}  // namespace legend_state

#endif  // LEGENDKIT_LEGEND_LEGEND_STATE_H
