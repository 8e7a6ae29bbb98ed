/*
 * Maps outcome and reason codes to fixed English phrases through plain switches. Every phrase is a
 * string literal, so callers may keep the pointer and must not free it. The lookups never return
 * null; an empty string means there is nothing to say. A caller can use isNoticeReason to decide
 * whether a reason's phrase belongs in a warning or in an error.
 */
#include "words.h"

#include "legendkit/legend.h"

namespace legendmodel {

const char* outcomeWords(int32_t outcome) {
  switch (outcome) {
    case LEG_OUTCOME_NO_FILE: return "no such file";
    case LEG_OUTCOME_NOT_A_LEGEND: return "not a legend file";
    case LEG_OUTCOME_DAMAGED: return "the legend is damaged";
    case LEG_OUTCOME_CANNOT_OPEN: return "the file cannot be opened";
    case LEG_OUTCOME_CANNOT_WRITE: return "the legend could not be written";
    case LEG_OUTCOME_NO_MEMORY: return "out of memory";
    case LEG_OUTCOME_CANCELLED: return "the choice of a name was cancelled";
    case LEG_OUTCOME_READ_ONLY: return "the legend was opened read-only";
    case LEG_OUTCOME_DATA_UNREACHABLE:
      return "an item's data record cannot be read from the legend's file";
    case LEG_OUTCOME_NO_BACKUP: return "no whole backup copy could be made";
    // LEG_OUTCOME_OK also lands here, so an empty result alone does not prove success.
    default: return "";
  }
}

const char* reasonWords(int32_t reason) {
  switch (reason) {
    // Unlike LEG_REASON_NONE, this code has words. platform::failureReason turns NONE into OTHER,
    // so a failure reported through it still gets a phrase.
    case LEG_REASON_OTHER: return "the system gave no cause";
    case LEG_REASON_DISK_FULL: return "no space left on the device";
    case LEG_REASON_NO_PERMISSION: return "permission denied";
    case LEG_REASON_NO_SUCH_FOLDER: return "no such folder";
    case LEG_REASON_READ_ONLY_MEDIA: return "read-only file system or medium";
    case LEG_REASON_NOT_A_REGULAR_FILE: return "not a regular file";
    case LEG_REASON_IS_A_DIRECTORY: return "is a directory";
    case LEG_REASON_LOCKED: return "another program or legend holds a lock on the file";
    case LEG_REASON_NO_BACKUP: return "no backup copy could be written";
    case LEG_REASON_JOURNAL_RESTORED:
      return "an interrupted save had left the file damaged: the version before that save was put "
             "back";
    case LEG_REASON_OTHER_VERSION_KEPT:
      return "another program had replaced the file since it was read: that version is kept "
             "with \".other~\" appended to its name";
    default: return "";
  }
}

bool isNoticeReason(int32_t reason) {
  // A new notice code needs an entry here as well as in reasonWords; with the phrase alone it
  // would count as a failure's cause.
  return reason == LEG_REASON_NO_BACKUP || reason == LEG_REASON_JOURNAL_RESTORED ||
         reason == LEG_REASON_OTHER_VERSION_KEPT;
}

// A const pointer at namespace scope is private to its source file by default; the extern
// declaration in words.h is what lets other files link to it.
const char* const kInPlaceWaits =
    "a file with several names, or in a folder where no new file can be made, is rewritten in "
    "place, which waits for other holders";

const char* const kDamageUnnamed = "part of the file could not be loaded";

}  // namespace legendmodel
