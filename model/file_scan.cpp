/*
 * Runs the clnformat scanner on a legend file and hands its findings on in the types of
 * legendmodel. checkFile gives the scanner a path, while checkFileTexts and scanAsLoaded open the
 * file themselves and close it whether the scan returns or throws. checkFileTexts also walks the
 * texts through the same handle, at offsets taken from the scanned layout, so the walk has to come
 * after the scan and before the close. Results reach the caller's objects through the fromScanner
 * overloads.
 */
#include "file_scan.h"

#include <cstring>

#include "code_page_detection.h"
#include "legend_file.h"
#include "legend_model.h"

#include "legend/cln_format.h"
#include "platform/env.h"

namespace legendmodel {

// These values exist both here and in clnformat; changing one side alone stops the build instead
// of letting records be read at shifted offsets.
static_assert(kFileHeaderSize == clnformat::kFileHeaderSize, "file header size");
static_assert(kItemTableOffset == clnformat::kItemTableOffset, "item table offset");
static_assert(kItemHeaderSize == clnformat::kItemHeaderSize, "item header size");
static_assert(kClassRecordSize == clnformat::kClassRecordSize, "class record size");
static_assert(kClassNoOffset == clnformat::kClassNoOffset, "class number offset");
static_assert(kClassNameOffset == clnformat::kClassNameOffset, "class name offset");
static_assert(kClassAttLengthOffset == clnformat::kClassAttLengthOffset, "class length offset");

namespace {

Problem fromScanner(const clnformat::Problem& p) {
  Problem out;
  out.offset = p.offset;
  out.severity = p.severity == clnformat::Severity::kError ? Severity::kError : Severity::kNote;
  out.code = p.code;
  out.message = p.message;
  return out;
}

clnformat::Problem toScanner(const Problem& p) {
  return clnformat::Problem{
      p.offset, p.severity == Severity::kError ? clnformat::Severity::kError : clnformat::Severity::kNote,
      p.code, p.message};
}

// Replaces whatever the vector held, so one reused for several files does not collect old
// problems.
void fromScanner(const std::vector<clnformat::Problem>& in, std::vector<Problem>* out) {
  out->clear();
  out->reserve(in.size());
  for (const clnformat::Problem& p : in) out->push_back(fromScanner(p));
}

// The scanner's item records are not carried over; code that needs them, as visitTexts does, must
// work on the clnformat layout.
void fromScanner(const clnformat::Layout& in, Layout* out) {
  out->fileSize = in.fileSize;
  out->loadable = in.loadable;
  out->refusal = in.refusal;
  out->itemCount = in.itemCount;
  out->classCount = in.classCount;
  out->itemTableOffset = in.itemTableOffset;
  out->dataAreaOffset = in.dataAreaOffset;
  out->dataAreaLength = in.dataAreaLength;
  out->classSectionUsable = in.classSectionUsable;
  out->classHeadOffset = in.classHeadOffset;
  out->legendEnd = in.legendEnd;
  out->classes.clear();
  out->classes.reserve(in.classes.size());
  for (const clnformat::ClassRecord& c : in.classes) {
    ClassRecord record;
    record.recordOffset = c.recordOffset;
    std::memcpy(record.record, c.record, sizeof record.record);
    record.blockOffset = c.blockOffset;
    record.blockUsable = c.blockUsable;
    out->classes.push_back(record);
  }
}

// A scanner status without a case of its own comes out as kUnreadable.
CheckStatus fromScanner(clnformat::CheckStatus status) {
  switch (status) {
    case clnformat::CheckStatus::kClean: return CheckStatus::kClean;
    case clnformat::CheckStatus::kProblems: return CheckStatus::kProblems;
    case clnformat::CheckStatus::kNotLegend: return CheckStatus::kNotLegend;
    default: return CheckStatus::kUnreadable;
  }
}

// Every terminated text of a legend file, read through the open file.
void visitTexts(platform::Env* env, platform::FileHandle file, const clnformat::Layout& layout,
                const std::function<void(const StoredText&)>& onText) {
  unsigned char texts[2 * LEG_TEXT_SIZE];
  for (int32_t i = 0; i < layout.itemCount; ++i) {
    // Widened to 64 bits before the multiplication, so a large item index cannot overflow 32 bits.
    const int64_t at = layout.itemTableOffset + int64_t{clnformat::kItemHeaderSize} * i;
    // A short read ends the whole walk, attribute blocks and class names included.
    if (!env->seek(file, at) || env->read(file, texts, sizeof texts) != static_cast<int64_t>(sizeof texts))
      return;
    for (int which = 0; which < 2; ++which) {
      const unsigned char* text = texts + which * LEG_TEXT_SIZE;
      const void* nul = std::memchr(text, 0, LEG_TEXT_SIZE);
      if (nul == nullptr) continue;  // reported as unterminated
      StoredText stored;
      stored.offset = at + which * LEG_TEXT_SIZE;
      stored.item = i;
      stored.which = which;
      // Points into the buffer the next item overwrites: onText must copy what it wants to keep.
      stored.bytes = text;
      // A terminator in the first byte gives length 0 and the text is still passed on, whereas
      // empty block texts are left out.
      stored.length = static_cast<size_t>(static_cast<const unsigned char*>(nul) - text);
      onText(stored);
    }
  }
  // The texts of the attribute blocks whose structure loads: field names
  // and string values, at the block's offset.
  auto blockTexts = [&](const std::string& holder, int64_t at, int64_t size, bool isClass) {
    // The size comes from the file, so it is bounded by the file's size before that much memory is
    // allocated.
    if (size <= 0 || size > layout.fileSize) return;
    std::vector<unsigned char> block(static_cast<size_t>(size));
    // Unlike a failed item header read, this gives up one block and the walk goes on.
    if (!env->seek(file, at) || env->read(file, block.data(), size) != size) return;
    std::vector<LegendText> found;
    appendBlockTexts(holder, decodeAttributeBlock(block.data(), block.size(), isClass), &found);
    for (const LegendText& t : found) {
      StoredText stored;
      // Texts of a block share the block's offset; the field is told by where.
      stored.offset = at;
      stored.bytes = reinterpret_cast<const unsigned char*>(t.bytes.data());
      stored.length = t.bytes.size();
      stored.where = t.where;
      onText(stored);
    }
  };
  for (size_t i = 0; i < layout.items.size(); ++i) {
    const clnformat::ItemRecord& r = layout.items[i];
    const int64_t g = graphicSize(r.type);
    // An item's data is its graphic block followed by its attributes. With 100 bytes of data and a
    // graphic block of 40, the attributes are the 60 bytes from offset 40; with 40 bytes of data
    // there are none.
    if (!r.recordUsable || r.dataLength <= g) continue;
    blockTexts("item " + std::to_string(i), layout.dataAreaOffset + r.dataOffset + g, r.dataLength - g, false);
  }
  for (size_t j = 0; j < layout.classes.size(); ++j) {
    const clnformat::ClassRecord& c = layout.classes[j];
    const int32_t attLength = clnformat::getI32(c.record + clnformat::kClassNameOffset + LEG_CLASS_NAME_SIZE);
    if (c.blockUsable) blockTexts("class " + std::to_string(j), c.blockOffset, attLength, true);
  }
  // Class names come from records already in memory, so they need no file read, and they follow
  // the texts of all blocks.
  for (size_t j = 0; j < layout.classes.size(); ++j) {
    const unsigned char* text = layout.classes[j].record + clnformat::kClassNameOffset;
    const void* nul = std::memchr(text, 0, LEG_CLASS_NAME_SIZE);
    if (nul == nullptr) continue;
    StoredText stored;
    stored.offset = layout.classes[j].recordOffset + clnformat::kClassNameOffset;
    stored.classIndex = static_cast<int32_t>(j);
    stored.bytes = text;
    stored.length = static_cast<size_t>(static_cast<const unsigned char*>(nul) - text);
    onText(stored);
  }
}

}  // namespace

std::string formatProblem(const Problem& problem) {
  return clnformat::formatProblem(toScanner(problem));
}

CheckStatus checkFile(const std::string& path, std::vector<Problem>* problems, Layout* layout) {
  std::vector<clnformat::Problem> found;
  clnformat::Layout scanned;
  const clnformat::CheckStatus status =
      clnformat::checkFile(platform::currentEnv(), path.c_str(), &found, &scanned);
  if (problems != nullptr) fromScanner(found, problems);
  if (layout != nullptr) fromScanner(scanned, layout);
  return fromScanner(status);
}

// False means the file could not be opened, and the outputs are then untouched. True says nothing
// about its condition, which is in status. Unlike in checkFile, the three output pointers must not
// be null; onText may be empty.
bool checkFileTexts(const std::string& path, const std::function<void(const StoredText&)>& onText,
                    CheckStatus* status, Layout* layout, std::vector<Problem>* problems) {
  platform::Env* env = platform::currentEnv();
  const platform::FileHandle file = env->openReadOnly(path.c_str());
  if (file == platform::kNoFile) return false;
  clnformat::ScanOptions options;
  options.keepItemRecords = true;
  options.checkData = true;
  std::vector<clnformat::Problem> found;
  clnformat::Layout scanned;
  try {
    scanned = clnformat::scan(env, file, options, &found);
    // A layout that is not loadable has no texts visited; its refusal separates a failed read from
    // content that is no legend.
    if (!scanned.loadable) {
      *status = scanned.refusal == "read-error" ? CheckStatus::kUnreadable : CheckStatus::kNotLegend;
    } else {
      *status = CheckStatus::kClean;
      // One error is enough for kProblems; notes alone leave kClean.
      for (const clnformat::Problem& p : found)
        if (p.severity == clnformat::Severity::kError) *status = CheckStatus::kProblems;
      if (onText) visitTexts(env, file, scanned, onText);
    }
  } catch (...) {
    // Reached also when onText throws; layout and problems are then still unfilled.
    env->close(file);
    throw;
  }
  env->close(file);
  fromScanner(found, problems);
  fromScanner(scanned, layout);
  return true;
}

bool readFileHeader(const std::string& path, FileHeader* header) {
  platform::Env* env = platform::currentEnv();
  const platform::FileHandle file = env->openReadOnly(path.c_str());
  if (file == platform::kNoFile) return false;
  // A file shorter than the header fails here, giving the same false as one that cannot be opened.
  const bool ok = env->seek(file, 0) && env->read(file, header->bytes, sizeof header->bytes) ==
                                            static_cast<int64_t>(sizeof header->bytes);
  env->close(file);
  if (!ok) return false;
  header->magicOk = std::memcmp(header->bytes, clnformat::kMagic, 4) == 0;
  header->versionOk = clnformat::getI16(header->bytes + 4) == clnformat::kHeaderVersion;
  header->formatOk = header->bytes[6] == clnformat::kFormatCode;
  // The byte holds the revision counted up from kRevisionBase, so a byte equal to the base means
  // revision 0.
  header->revisionCodeOk = header->bytes[7] - clnformat::kRevisionBase == clnformat::kRevision;
  return true;
}

// Returns true once the scan has run, even for a file that does not load: the caller must look at
// loadable in the layout. Either output may be null.
bool scanAsLoaded(const char* path, Layout* layout, std::vector<Problem>* problems) {
  platform::Env* env = platform::currentEnv();
  const platform::FileHandle file = env->openReadOnly(path);
  if (file == platform::kNoFile) return false;
  clnformat::ScanOptions options;
  options.keepItemRecords = true;
  std::vector<clnformat::Problem> found;
  clnformat::Layout scanned;
  try {
    scanned = clnformat::scan(env, file, options, &found);
  } catch (...) {
    env->close(file);
    throw;
  }
  env->close(file);
  if (layout != nullptr) fromScanner(scanned, layout);
  if (problems != nullptr) fromScanner(found, problems);
  return true;
}

}  // namespace legendmodel
