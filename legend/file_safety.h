// What keeps an old version of a legend file intact while a legend reads
// or rewrites it: the backup copies, the advisory locks between legends
// and the restore of a rewrite in place that failed part way.
#ifndef LEGENDKIT_LEGEND_FILE_SAFETY_H
#define LEGENDKIT_LEGEND_FILE_SAFETY_H

#include <cstdint>
#include <string>

#include "../platform/env.h"
#include "legend_state.h"

namespace file_safety {

// How long a load waits for a legend that rewrites the file in place, and
// how long an in-place save waits for the legends that read it to let go.
constexpr int kLoadLockWait = 2000;  // milliseconds
constexpr int kSaveLockWait = 500;   // milliseconds

// Takes the shared lock of a legend that reads `file`, waiting up to
// kLoadLockWait for a rewrite in place to end. False when the file stays
// held (reason LEG_REASON_LOCKED).
bool holdForReading(platform::Env* env, platform::FileHandle file);

// The load's backup: copies the file at `path`, open as `file`, to `path`
// with "~" appended, and records the copy in `state` as the legend's
// backup. A copy that cannot be made whole is removed (the platform's
// copy does so) and no backup is recorded: false, with the reason in
// *reason.
bool makeLoadBackup(platform::Env* env, const std::string& path, platform::FileHandle file,
                    LegendState* state, int32_t* reason);

// True when `state` knows a whole backup of the file open as `file` that
// is still there at its length.
bool hasIntactBackup(platform::Env* env, platform::FileHandle file, const LegendState& state);

// Keeps a whole, flushed copy of the file at `path` (open as `file`)
// before it is rewritten in place: beside it as `path` + "~" where its
// folder takes one, otherwise in the user's temporary folder under
// temporaryCopyName(path). Records it in `state` and gives its path in
// *copy. False when no copy could be made anywhere (reason in *reason).
bool keepWholeCopy(platform::Env* env, const std::string& path, platform::FileHandle file,
                   LegendState* state, std::string* copy, int32_t* reason);

// The name of the copy of `path` in the temporary folder: the whole path,
// its separators (and a drive's colon) turned into "_", then "~"
// ("/maps/roads.cln" gives "_maps_roads.cln~"), so that the name says
// which file it is. A path too long for one name keeps its file name,
// after a number made from the whole path.
std::string temporaryCopyName(const std::string& path);

// Writes the whole copy at `copy` back over `file` from its start and cuts
// the file to the copy's length: a rewrite in place that failed part way
// undone. False when that could not be done (the file may then be
// damaged, and the copy is the way back).
bool restoreFrom(platform::Env* env, const std::string& copy, platform::FileHandle file);

}  // namespace file_safety

#endif  // LEGENDKIT_LEGEND_FILE_SAFETY_H
