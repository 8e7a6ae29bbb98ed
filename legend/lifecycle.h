// The offer to save changes and the close that follows it, shared by
// CloseLegend, the destructor and a load that must close the legend
// first. Not part of the public interface.
#ifndef LEGENDKIT_LEGEND_LIFECYCLE_H
#define LEGENDKIT_LEGEND_LIFECYCLE_H

#include "legendkit/legend.h"

namespace legend_lifecycle {

// How an offer to save ended.
enum class Offer {
  kNothingToSave,    // the legend is unchanged: nothing was asked
  kDeclined,         // answered No: the changes are given up, the flag cleared
  kSaved,            // accepted, and the legend was written
  // Accepted, but no name could be chosen (the save dialog was cancelled,
  // or a read-only legend has no other name): no save was attempted.
  kNoNameChosen,
  // Accepted (answered Yes, or taken as Yes with the message flag off)
  // and a save was attempted that did not write: message 3 said so.
  kNotSaved,
};

// Offers to save a changed legend with message 7 naming its file. Yes
// saves it as Save does, except that a read-only legend never tries its
// own file: it asks for another name with the save dialog, as an unnamed
// legend does. With `loading` (the path a load is about to read, for a
// legend that has no file open), the changes never go to that file: a
// legend named after it gives them up with the message flag off, or asks
// for another name with the save dialog; a name chosen for that same file
// is not saved to. Throws std::bad_alloc when the question cannot be made.
Offer offerToSave(MapLegend& legend, const char* loading = nullptr);

// True when the offer ended with the changes saved, given up or absent,
// so that the legend may be reset.
inline bool changesSettled(Offer offer) {
  return offer == Offer::kNothingToSave || offer == Offer::kDeclined || offer == Offer::kSaved;
}

// What closing does after the offer: every item reset, the file closed,
// the legend made the unnamed legend and its change flag cleared (the
// changes were saved, given up, or are lost with the reset). The class
// table, the message flag and the default graphic blocks stay.
void closeAfterOffer(MapLegend& legend);

}  // namespace legend_lifecycle

#endif  // LEGENDKIT_LEGEND_LIFECYCLE_H
