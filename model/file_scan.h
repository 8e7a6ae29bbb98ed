// A legend file as the format scanner finds it, for the front ends that
// say what is in a file and what is wrong with it (`clntool check`, `info`
// and `repair`): where its parts lie, the problems found, one line for
// each, and the check's verdict.
#ifndef LEGENDMODEL_FILE_SCAN_H
#define LEGENDMODEL_FILE_SCAN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "legendkit/legend_types.h"

namespace legendmodel {

// Where the parts of a legend file lie (the model's sources check each
// against the format layer's own table).
constexpr int64_t kFileHeaderSize = 12;
constexpr int64_t kItemTableOffset = 16;
constexpr int64_t kItemHeaderSize = CLN_HEADINFO_SIZE;
constexpr int64_t kClassRecordSize = CLASS_FIX_INFO_SIZE;
constexpr int kClassNoOffset = 0;          // in a class record
constexpr int kClassNameOffset = 4;        // in a class record, LEG_CLASS_NAME_SIZE bytes
constexpr int kClassAttLengthOffset = 37;  // in a class record

enum class Severity { kError, kNote };
struct Problem {
  int64_t offset = 0;  // file offset the problem is about
  Severity severity = Severity::kError;
  std::string code;    // short stable identifier, e.g. "header-magic"
  std::string message;
};

// One line for a problem: "OFFSET: error|note: CODE: MESSAGE".
std::string formatProblem(const Problem& problem);

struct ClassRecord {
  int64_t recordOffset = 0;                      // of the class record
  unsigned char record[kClassRecordSize] = {};   // the record as stored
  int64_t blockOffset = 0;                       // of its attribute block
  bool blockUsable = false;                      // attLength > 0 and inside the file
};

struct Layout {
  int64_t fileSize = -1;
  // The file can be loaded; when false, `refusal` names the reason (a
  // Problem code).
  bool loadable = false;
  std::string refusal;
  int32_t itemCount = 0;
  int32_t classCount = 0;  // as the class head gives it
  int64_t itemTableOffset = kItemTableOffset;
  int64_t dataAreaOffset = 0;
  int64_t dataAreaLength = 0;
  // The class head and every class record lie in the file.
  bool classSectionUsable = false;
  int64_t classHeadOffset = 0;
  std::vector<ClassRecord> classes;
  // First byte after the legend's content.
  int64_t legendEnd = 0;
};

// The check's verdict on a file.
enum class CheckStatus {
  kClean = 0,       // no errors (notes may be present)
  kProblems = 1,    // errors found, the file is still a legend file
  kNotLegend = 2,   // refused: not a legend file (see the problems)
  kUnreadable = 3,  // cannot be opened or read
};

// The structural check of the file at `path` (memory files included):
// every item record and class attribute block read and tested. Problems
// in the order found.
CheckStatus checkFile(const std::string& path, std::vector<Problem>* problems,
                      Layout* layout = nullptr);

// A terminated text of the file as stored: an item's primary (which 0) or
// secondary (1) text, a class name (item -1), or a text of an attribute
// block whose structure loads (item and class -1, `where` says which:
// "item 3: name of attribute field 0"; offset that of the block).
struct StoredText {
  int64_t offset = 0;
  int32_t item = -1;
  int which = 0;
  int32_t classIndex = -1;
  const unsigned char* bytes = nullptr;
  size_t length = 0;  // up to the terminator
  std::string where;  // for the texts of attribute blocks
};

// The check above, and for a file that is a legend every terminated text
// of it handed to `onText` (item texts in file order, then the texts of
// the items' and the classes' attribute blocks, then class names; a text
// field that cannot be read ends the texts). False, with nothing
// done, when the file cannot be opened.
bool checkFileTexts(const std::string& path, const std::function<void(const StoredText&)>& onText,
                    CheckStatus* status, Layout* layout, std::vector<Problem>* problems);

// The file header as stored, and which of its fields are a legend's.
struct FileHeader {
  unsigned char bytes[kFileHeaderSize] = {};
  bool magicOk = false, versionOk = false, formatOk = false, revisionCodeOk = false;
};
// False when the file cannot be opened or is shorter than a header.
bool readFileHeader(const std::string& path, FileHeader* header);

}  // namespace legendmodel

#endif  // LEGENDMODEL_FILE_SCAN_H
