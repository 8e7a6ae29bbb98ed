// The words every front end uses for what the library reports: the
// outcome of a load or save, the reason the system gave, and what a load
// of a damaged file left out. The tool prints them, the Python module puts
// them into its exceptions and the GDAL driver into its errors, so that a
// failure reads the same through each.
#ifndef LEGENDMODEL_WORDS_H
#define LEGENDMODEL_WORDS_H

#include <cstdint>

namespace legendmodel {

// An outcome (LEG_OUTCOME_*) in words: "no such file", "the legend could
// not be written". Empty for LEG_OUTCOME_OK and for a code it does not
// know.
const char* outcomeWords(int32_t outcome);

// A reason (LEG_REASON_*) in words: "no such folder", "permission
// denied". Empty for LEG_REASON_NONE and for a code it does not know.
const char* reasonWords(int32_t reason);

// True for a reason that tells what a load or save that went well did
// besides: a backup it could not make (LEG_REASON_NO_BACKUP), a journal it
// put back (LEG_REASON_JOURNAL_RESTORED), another program's version it
// kept (LEG_REASON_OTHER_VERSION_KEPT). Front ends say it as a warning.
bool isNoticeReason(int32_t reason);

// Why a save can meet a lock at all, added to the LOCKED reason of a
// failed save: only a file rewritten in place waits for its other holders.
extern const char* const kInPlaceWaits;

// What a damaged load is said to have left out when the scan of the file
// names no problem of its own.
extern const char* const kDamageUnnamed;

}  // namespace legendmodel

#endif  // LEGENDMODEL_WORDS_H
