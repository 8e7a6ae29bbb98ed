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
  // A person answered Yes to message 7 and the save did not take place:
  // the dialog was cancelled, or message 3 said the file was not written.
  kNotSavedAfterYes,
  // Taken as Yes without a person's answer (the message flag is off, or
  // the host's handler answered OK) and the save did not take place.
  kNotSavedUnasked,
};

// Offers to save a changed legend with message 7 naming its file. Yes
// saves it as Save does, except that a read-only legend never tries its
// own file: it asks for another name with the save dialog, as an unnamed
// legend does. Throws std::bad_alloc when the question cannot be made.
Offer offerToSave(MapLegend& legend);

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
