// clntool check: every structural problem of a file, one line each.
#include <algorithm>

#include "commands.h"
#include "diag.h"
#include "json_convert.h"
#include "legend_files.h"
#include "platform/env.h"

namespace clntool {

namespace {

const char* statusName(clnformat::CheckStatus status) {
  switch (status) {
    case clnformat::CheckStatus::kClean: return "clean";
    case clnformat::CheckStatus::kProblems: return "problems";
    case clnformat::CheckStatus::kNotLegend: return "not-a-legend";
    default: return "unreadable";
  }
}

}  // namespace

int runCheck(const std::string& file, const CommonOptions& options) {
  Snapshot snapshot;
  std::string why;
  std::vector<clnformat::Problem> problems;
  clnformat::Layout layout;
  clnformat::CheckStatus status = clnformat::CheckStatus::kUnreadable;
  if (snapshot.take(file, &why)) {
    status = clnformat::checkFile(platform::currentEnv(), snapshot.path().c_str(), &problems, &layout);
  } else {
    problems.push_back(clnformat::Problem{0, clnformat::Severity::kError, "open-failed",
                                          "the file " + why});
  }
  // In file order; problems at one offset keep the order they were found in.
  std::stable_sort(problems.begin(), problems.end(),
                   [](const clnformat::Problem& a, const clnformat::Problem& b) {
                     return a.offset < b.offset;
                   });
  size_t errors = 0, notes = 0;
  for (const clnformat::Problem& p : problems) {
    (p.severity == clnformat::Severity::kError ? errors : notes) += 1;
  }

  if (options.format == OutputFormat::kJson) {
    Json j = Json::object();
    j["file"] = file;
    j["status"] = statusName(status);
    j["fileSize"] = layout.fileSize;
    j["errors"] = errors;
    j["notes"] = notes;
    Json list = Json::array();
    for (const clnformat::Problem& p : problems) {
      Json jp = Json::object();
      jp["offset"] = p.offset;
      jp["severity"] = p.severity == clnformat::Severity::kError ? "error" : "note";
      jp["code"] = p.code;
      jp["message"] = p.message;
      list.push_back(std::move(jp));
    }
    j["problems"] = std::move(list);
    if (!writeResult(j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"))
      return kExitNotLegend;
  } else {
    std::string text;
    for (const clnformat::Problem& p : problems) text += clnformat::formatProblem(p) + "\n";
    if (!writeResult(text)) return kExitNotLegend;
    note(file + ": " + statusName(status) + " (" + std::to_string(errors) +
         (errors == 1 ? " error, " : " errors, ") + std::to_string(notes) +
         (notes == 1 ? " note)" : " notes)"));
  }
  switch (status) {
    case clnformat::CheckStatus::kClean: return kExitOk;
    case clnformat::CheckStatus::kProblems: return kExitFailure;
    default: return kExitNotLegend;
  }
}

}  // namespace clntool
