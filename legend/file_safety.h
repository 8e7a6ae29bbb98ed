// What keeps a whole version of a legend file while a legend reads or
// rewrites it: the load's backup, the advisory locks between legends, and
// the rollback journal of a rewrite in place.
//
// The journal of a file holds the file's whole content as it was before a
// rewrite in place, behind a header that names the file (device and
// inode) and its old length and says whether the journal is complete. It
// is written and flushed before the first byte of the file changes, and
// removed once the rewritten file is flushed. Its name is made from the
// file's identity, so that any name of the file finds it: beside the file
// when its folder takes a new file, else in the user's private folder
// under the temporary folder. A complete journal that is still there when
// the file is next loaded or saved (a crash came part way) puts the old
// version back first; an incomplete one is removed (the file was not yet
// touched). The header also records the file's name in its folder and its
// birth time: a journal is put back only over a file born then that is
// met under that name or has several names, never over a new file that
// got the identity of a removed one.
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

// Puts a whole copy of the file open as `file` at `to`: written to a new
// file beside `to`, given the original's permission bits and renamed over
// `to` (the calling user's, whoever owned what stood there), so that `to`
// names either its previous content or the whole copy, never part of one.
// Not flushed: it is a copy, not the only version. False, with `to` as it
// was and the reason in *reason, when the copy cannot be made.
bool keepCopy(platform::Env* env, platform::FileHandle file, const std::string& to,
              int32_t* reason);

// The load's backup: keepCopy() of the file at `path` (open as `file`) to
// `path` with "~" appended. False, with the reason, when it cannot be
// made (the previous backup then stays as it was).
bool makeLoadBackup(platform::Env* env, const std::string& path, platform::FileHandle file,
                    int32_t* reason);

// The name beside `path` under which a save keeps the version that
// another program put in place of the one the legend read: `path` with
// ".other~" appended.
std::string otherVersionName(const std::string& path);

// Records in `state` the version of the file open as `file` (identity,
// length, time of change); forgets it when it cannot be asked.
void noteVersion(platform::Env* env, platform::FileHandle file, LegendState* state);

// True when the file at `path` (links followed) is no longer the version
// noted in `state`: another file stands there, or it has another length
// or time of change. False when no version is noted or nothing is there.
bool replacedSinceNoted(platform::Env* env, const std::string& path, const LegendState& state);

// The journal of one rewrite in place.
class Journal {
 public:
  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Writes and flushes the journal of the file at `path` (links already
  // resolved), open as `file` under the exclusive lock. False, with the
  // reason in *reason and nothing left behind, when it cannot be had.
  bool begin(platform::Env* env, const std::string& path, platform::FileHandle file,
             int32_t* reason);
  // Puts the old version back into `file` and removes the journal. False
  // when the file could not be put back: the journal then stays for the
  // next load or save.
  bool rollBack(platform::Env* env, platform::FileHandle file);
  // Removes the journal: the rewrite is whole and flushed.
  void finish(platform::Env* env);
  bool active() const { return !path_.empty(); }

 private:
  std::string path_;
};

// What a look for a journal left by an interrupted rewrite found.
enum class Recovery {
  kNone,       // no journal of the file
  kRestored,   // a complete one: the old version was put back, it is gone
  kDiscarded,  // an incomplete one (the file was not touched): removed
  kFailed,     // a complete one that could not be put back: it stays
};

// Looks for a journal of the file at `path` (links resolved), open for
// writing as `file` under the exclusive lock, and deals with it.
Recovery recoverLocked(platform::Env* env, const std::string& path, platform::FileHandle file);

// The same before a load: when a journal of the file at `path` is there,
// the file is opened for writing and locked exclusively (waiting as a
// load waits) to deal with it. kNone when there is none, or when the file
// cannot be opened or locked (the load then meets the file as it is).
Recovery recoverBeforeLoad(platform::Env* env, const std::string& path);

// Removes the journals left for a file that a replace has just taken away
// from `path` (identity `old`): nothing would ever find them again.
void removeJournalsOf(platform::Env* env, const std::string& path, const platform::FileInfo& old);

}  // namespace file_safety

#endif  // LEGENDKIT_LEGEND_FILE_SAFETY_H
