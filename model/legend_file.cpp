#include "legend_file.h"

#include <cstring>
#include <new>

#include "legendkit/legend.h"
#include "legend/cln_format.h"
#include "platform/env.h"

namespace legendmodel {

int32_t graphicSize(int type) { return clnformat::graphicSize(type); }

bool isLegendFileHeader(const unsigned char* bytes, int64_t available) {
  return clnformat::testFileHeader(bytes, available) == clnformat::HeaderTest::kOk;
}

std::string damageSummary(const char* path) {
  platform::Env* env = platform::currentEnv();
  const platform::FileHandle file = env->openReadOnly(path);
  if (file == platform::kNoFile) return std::string();
  std::vector<clnformat::Problem> problems;
  clnformat::ScanOptions options;
  try {
    clnformat::scan(env, file, options, &problems);
  } catch (const std::bad_alloc&) {
    problems.clear();
  }
  env->close(file);
  std::string first;
  size_t errors = 0;
  for (const clnformat::Problem& p : problems) {
    if (p.severity != clnformat::Severity::kError) continue;
    if (errors++ == 0)
      first = p.code + " at offset " + std::to_string(p.offset) + ": " + p.message;
  }
  if (errors > 1) first += " (and " + std::to_string(errors - 1) + " more)";
  return first;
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
  for (const clnformat::Problem& p : problems)
    if (p.code == layout.refusal) return p.message;
  return layout.refusal;
}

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
  if (status != clnformat::CheckStatus::kClean && status != clnformat::CheckStatus::kProblems)
    return damage;
  damage.scanned = true;
  damage.sectionLost = !layout.classSectionUsable;
  for (const clnformat::ClassRecord& record : layout.classes) {
    classFixInfo fix{};
    std::memcpy(&fix, record.record, sizeof fix);
    if (fix.attLength != 0 && !record.blockUsable) damage.lostBlocks.push_back(fix.classNo);
  }
  return damage;
}

std::string currentCodePage() { return platform::currentCodePage(); }

std::shared_ptr<const platform::CodePage> openCodePage(const std::string& name) {
  return std::shared_ptr<const platform::CodePage>(platform::CodePage::open(name));
}

}  // namespace legendmodel
