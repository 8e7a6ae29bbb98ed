/*
 * Answers questions about a legend file by running the clnformat scanner or checker over it and
 * condensing the layout and problems into a line of text or a small struct. The path-based
 * functions read through the current platform Env and keep nothing between calls, so each one
 * reads the file again. damageOfLoad chains scanAsLoaded into damageSummary, while
 * notALegendReason and classDamage start their own pass. The second half opens code pages and,
 * where ASCII is shown to survive both ways, wraps them so that pure ASCII texts skip conversion.
 */
#include "legend_file.h"

#include <cstring>
#include <new>

#include "legendkit/legend.h"
#include "words.h"
#include "legend/cln_format.h"
#include "platform/env.h"

namespace legendmodel {

int32_t graphicSize(int type) { return clnformat::graphicSize(type); }

bool isLegendFileHeader(const unsigned char* bytes, int64_t available) {
  return clnformat::testFileHeader(bytes, available) == clnformat::HeaderTest::kOk;
}

bool scanAsLoaded(const char* path, clnformat::Layout* layout,
                  std::vector<clnformat::Problem>* problems) {
  platform::Env* env = platform::currentEnv();
  const platform::FileHandle file = env->openReadOnly(path);
  if (file == platform::kNoFile) return false;
  clnformat::ScanOptions options;
  options.keepItemRecords = true;
  try {
    *layout = clnformat::scan(env, file, options, problems);
  } catch (...) {
    // The handle has no owner that closes it on unwinding, so it is closed here before the
    // exception goes on to the caller.
    env->close(file);
    throw;
  }
  env->close(file);
  return true;
}

// Problems below error severity are neither quoted nor counted. With three errors the line quotes
// the first and ends in "(and 2 more problems)"; with two it ends in "(and 1 more problem)".
std::string damageSummary(const std::vector<clnformat::Problem>& problems) {
  size_t errors = 0;
  const clnformat::Problem* first = nullptr;
  for (const clnformat::Problem& p : problems) {
    if (p.severity != clnformat::Severity::kError) continue;
    if (first == nullptr) first = &p;
    ++errors;
  }
  if (first == nullptr) return std::string();
  std::string line = first->code + " at offset " + std::to_string(first->offset) + ": " + first->message;
  if (errors > 1)
    line += " (and " + std::to_string(errors - 1) + (errors == 2 ? " more problem)" : " more problems)");
  return line;
}

// A file that cannot be opened, a scan without errors and a lack of memory all leave the summary
// empty, so the caller gets kDamageUnnamed and never an empty line.
std::string damageOfLoad(const char* path) {
  std::string summary;
  try {
    clnformat::Layout layout;
    std::vector<clnformat::Problem> problems;
    if (scanAsLoaded(path, &layout, &problems)) summary = damageSummary(problems);
  } catch (const std::bad_alloc&) {
    summary.clear();
  }
  return summary.empty() ? std::string(kDamageUnnamed) : summary;
}

std::string notALegendReason(const char* path) {
  platform::Env* env = platform::currentEnv();
  const platform::FileHandle file = env->openReadOnly(path);
  if (file == platform::kNoFile) return std::string();
  std::vector<clnformat::Problem> problems;
  clnformat::Layout layout;
  try {
    layout = clnformat::scan(env, file, clnformat::ScanOptions(), &problems);
  } catch (const std::bad_alloc&) {
    env->close(file);
    return std::string();
  }
  env->close(file);
  if (layout.loadable) return std::string();
  // The layout holds the refusal only as a code; its wording is in the problem with the same code.
  // The bare code is returned when no problem matches.
  for (const clnformat::Problem& p : problems)
    if (p.code == layout.refusal) return p.message;
  return layout.refusal;
}

// The limit itself still passes: 32767 items give no note, 32768 do. Only the counts over it are
// named, so 40000 items and 5 classes end in "holds 40000 items", without the classes.
std::string suiteLimitNote(int64_t items, int64_t classes) {
  std::string note;
  if (items > kSuiteLimit) note = std::to_string(items) + " items";
  if (classes > kSuiteLimit) note += (note.empty() ? "" : " and ") + std::to_string(classes) + " classes";
  if (note.empty()) return note;
  return "the desktop suite reads at most 32,767 items and 32,767 classes; this legend holds " + note;
}

ClassDamage classDamage(const char* path) {
  ClassDamage damage;
  std::vector<clnformat::Problem> problems;
  clnformat::Layout layout;
  const clnformat::CheckStatus status =
      clnformat::checkFile(platform::currentEnv(), path, &problems, &layout);
  // Any other status returns with `scanned` still false, which tells the caller that the empty
  // list does not mean an undamaged file.
  if (status != clnformat::CheckStatus::kClean && status != clnformat::CheckStatus::kProblems)
    return damage;
  damage.scanned = true;
  damage.sectionLost = !layout.classSectionUsable;
  for (const clnformat::ClassRecord& record : layout.classes) {
    classFixInfo fix{};
    // Copying the bytes into a local struct lets its fields be read whatever the alignment of the
    // record.
    std::memcpy(&fix, record.record, sizeof fix);
    // A class with attLength 0 has no block to lose, so an unusable block counts only when a
    // length was declared.
    if (fix.attLength != 0 && !record.blockUsable) damage.lostBlocks.push_back(fix.classNo);
  }
  return damage;
}

std::string currentCodePage() { return platform::currentCodePage(); }

namespace {

bool allAscii(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    // Where char is signed, a byte such as 0xC4 is negative and would pass as below 0x80 without
    // the cast.
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// Names of code pages that keep ASCII as it is; each is checked once more
// on the code page itself.
bool knownToKeepAscii(const std::string& name) {
  static const char* const kKnown[] = {"UTF-8", "UTF8", "GBK", "GB18030", "CP936",
                                       "windows-936", "windows-1252", "US-ASCII", "ASCII"};
  for (const char* k : kKnown) {
    // Equal lengths are settled first, so the loop below can index both names with one bound.
    if (name.size() != std::strlen(k)) continue;
    bool same = true;
    for (size_t i = 0; same && i < name.size(); ++i) {
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
      same = lower(name[i]) == lower(k[i]);
    }
    if (same) return true;
  }
  return false;
}

// Both tests must pass. The round trip tries the 128 characters in a single order, which cannot
// rule out shift or escape sequences, so the name must be a listed one as well.
bool keepsAscii(const std::string& name, const platform::CodePage& codePage) {
  if (!knownToKeepAscii(name)) return false;
  std::string ascii;
  // The probe starts with a NUL byte, so it is passed with its length and compared as a
  // std::string.
  for (int c = 0; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
  std::string decoded, encoded;
  return codePage.decode(ascii.data(), ascii.size(), &decoded) && decoded == ascii &&
         codePage.encode(decoded, &encoded) && encoded == ascii;
}

// A code page that keeps ASCII as it is, with ASCII texts given without a
// conversion.
class AsciiKeepingCodePage final : public platform::CodePage {
 public:
  explicit AsciiKeepingCodePage(std::unique_ptr<platform::CodePage> inner)
      : inner_(std::move(inner)) {}
  std::string name() const override { return inner_->name(); }
  bool decode(const char* text, size_t length, std::string* out) const override {
    // One byte of 0x80 or more sends the whole text to the inner code page. It must not be split
    // into ASCII and other runs: in GBK the second byte of a character can itself lie in the ASCII
    // range.
    if (!allAscii(text, length)) return inner_->decode(text, length, out);
    out->assign(text, length);
    return true;
  }
  bool encode(const std::string& utf8, std::string* out) const override {
    if (!allAscii(utf8.data(), utf8.size())) return inner_->encode(utf8, out);
    *out = utf8;
    return true;
  }

 private:
  std::unique_ptr<platform::CodePage> inner_;
};

}  // namespace

std::shared_ptr<const platform::CodePage> openCodePage(const std::string& name) {
  std::unique_ptr<platform::CodePage> codePage = platform::CodePage::open(name);
  // The probe needs the code page before it is moved into the wrapper. An unknown name skips it
  // and comes out below as a null pointer.
  if (codePage && keepsAscii(name, *codePage))
    return std::make_shared<AsciiKeepingCodePage>(std::move(codePage));
  return std::shared_ptr<const platform::CodePage>(std::move(codePage));
}

bool codePageKeepsAscii(const std::string& name) {
  const std::unique_ptr<platform::CodePage> codePage = platform::CodePage::open(name);
  return codePage && keepsAscii(name, *codePage);
}

}  // namespace legendmodel
