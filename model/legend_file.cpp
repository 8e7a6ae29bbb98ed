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
    env->close(file);
    throw;
  }
  env->close(file);
  return true;
}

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
