// What a damaged legend cannot supply, said item by item: for repair, and
// for the commands that rewrite a damaged legend when --force is given.
#ifndef CLNTOOL_SALVAGE_H
#define CLNTOOL_SALVAGE_H

#include <cstddef>
#include <string>

#include "legend_files.h"

namespace clntool {

// Why the data record of the item at `position` of a legend just loaded
// cannot be read, from the scan of its file: "CODE: what is wrong".
std::string unreadableReason(const LoadedLegend& loaded, int position);

// "item 5 (line, code 2003, "铁路", "Railway")": position, type, code and
// the texts as far as they decode.
std::string describeItem(const CLN_HEADINFO& head, int position);

// Deletes from the loaded legend every item whose data record cannot be
// read, with one warning line for each, so that the rest can be saved.
// Returns how many were left out. `say` false: the lines were said for an
// earlier load of the same file.
size_t leaveOutUnreadableItems(LoadedLegend* loaded, bool say = true);

// Says, one warning line each, what of the file's class table the legend
// does not hold and a save would not write: a class section that could not
// be found, class attribute blocks that could not be read, classes whose
// number (0 or less) the writer does not store. Returns how many lines.
size_t reportClassesLeftOut(const LoadedLegend& loaded);

}  // namespace clntool

#endif  // CLNTOOL_SALVAGE_H
