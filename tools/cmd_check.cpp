// clntool check: every structural problem of files, one line each.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <CLI/CLI.hpp>

#include "byte_codec.h"
#include "code_page_detection.h"
#include "commands.h"
#include "diag.h"
#include "json_convert.h"
#include "legend_file.h"
#include "legend_files.h"
#include "legend_model.h"
#include "text_notice.h"
#include "text_util.h"
#include "model_names.h"

namespace clntool {

namespace {

const char* statusName(legendmodel::CheckStatus status) {
  switch (status) {
    case legendmodel::CheckStatus::kClean: return "clean";
    case legendmodel::CheckStatus::kProblems: return "problems";
    case legendmodel::CheckStatus::kNotLegend: return "not-a-legend";
    default: return "unreadable";
  }
}

int exitStatus(legendmodel::CheckStatus status) {
  switch (status) {
    case legendmodel::CheckStatus::kClean: return kExitOk;
    case legendmodel::CheckStatus::kProblems: return kExitFailure;
    default: return kExitNotLegend;
  }
}

// The item or class a problem is about, from its message ("item 3: ...",
// "class 0: ..."); -1 when it is about neither.
int64_t holderIndex(const std::string& message, const char* holder) {
  const size_t n = std::strlen(holder);
  if (message.compare(0, n, holder) != 0) return -1;
  size_t i = n;
  int64_t value = 0;
  bool digits = false;
  while (i < message.size() && message[i] >= '0' && message[i] <= '9' && value < (int64_t{1} << 40)) {
    value = value * 10 + (message[i] - '0');
    digits = true;
    ++i;
  }
  if (!digits || (i < message.size() && message[i] != ':' && message[i] != ' ')) return -1;
  return value;
}

Json indexOrNull(int64_t value) { return value < 0 ? Json(nullptr) : Json(value); }

// Texts of the item headers and class records that do not decode in the
// code page in use: notes, so that a legend read in the wrong code page
// is not taken for a clean one.
void checkText(const legendmodel::StoredText& text, const std::string& codePage,
               const std::string& name, std::vector<legendmodel::Problem>* problems) {
  std::string decoded;
  noteText(name, text.bytes, text.length);
  if (decodeExact(text.bytes, text.length, &decoded)) return;
  const std::string what =
      !text.where.empty() ? text.where + " does not decode"
      : text.item >= 0 ? "item " + std::to_string(text.item) + ": the " +
                           (text.which == 0 ? "primary" : "secondary") + " text does not decode"
                     : "class " + std::to_string(text.classIndex) + ": the name does not decode";
  problems->push_back(legendmodel::Problem{text.offset, legendmodel::Severity::kNote,
                                           "text-undecodable", what + " in code page " + codePage});
}

struct CheckResult {
  std::string name;
  legendmodel::CheckStatus status = legendmodel::CheckStatus::kUnreadable;
  legendmodel::Layout layout;
  std::vector<legendmodel::Problem> problems;
  std::string unreadable;  // why the file could not be read
};

CheckResult checkOne(const std::string& argument) {
  CheckResult result;
  result.name = argument == kStdName ? kStdinName : argument;
  InputFile input;
  if (!resolveInput(argument, &input)) {
    result.unreadable = "cannot be read";
    return result;
  }
  std::string why = inputProblem(input);
  // --codepage auto: the texts are judged in the code page the loaded
  // legend's texts are in, so the legend is loaded (once the scan found it
  // loadable) before the first of its texts is judged.
  bool loadedForCodePage = false;
  auto loadForCodePage = [&] {
    loadedForCodePage = true;
    LoadedLegend loaded;
    if (loadForReading(input, &loaded, false)) loaded.legend.reset();
  };
  std::string codePage;
  bool judging = false;
  std::vector<legendmodel::Problem> notes;
  const bool opened =
      why.empty() &&
      legendmodel::checkFileTexts(
          input.path,
          [&](const legendmodel::StoredText& text) {
            if (!judging) {
              if (detectingCodePage()) loadForCodePage();
              codePage = legendmodel::currentCodePage();
              judging = true;
            }
            checkText(text, codePage, result.name, &notes);
          },
          &result.status, &result.layout, &result.problems);
  if (!opened) {
    result.unreadable = why.empty() ? "cannot be opened for reading" : why;
    error(result.name + ": " + result.unreadable);
    return result;
  }
  result.problems.insert(result.problems.end(), notes.begin(), notes.end());
  if (result.status == legendmodel::CheckStatus::kClean ||
      result.status == legendmodel::CheckStatus::kProblems) {
    if (detectingCodePage() && !loadedForCodePage) loadForCodePage();
    // Beyond what the desktop suite reads: a note, the legend is sound.
    const std::string over = suiteLimitNote(result.layout.itemCount, result.layout.classCount);
    if (!over.empty())
      result.problems.push_back(legendmodel::Problem{12, legendmodel::Severity::kNote, "suite-limit", over});
  }
  // In file order; problems at one offset keep the order they were found in.
  std::stable_sort(result.problems.begin(), result.problems.end(),
                   [](const legendmodel::Problem& a, const legendmodel::Problem& b) {
                     return a.offset < b.offset;
                   });
  return result;
}

Json resultJson(const CheckResult& r, size_t errors, size_t notes) {
  Json j = Json::object();
  j["file"] = jsonName(r.name);
  j["status"] = statusName(r.status);
  j["fileSize"] = r.layout.fileSize < 0 ? Json(nullptr) : Json(r.layout.fileSize);
  j["errors"] = errors;
  j["notes"] = notes;
  Json list = Json::array();
  if (!r.unreadable.empty()) {
    Json jp = Json::object();
    jp["file"] = jsonName(r.name);
    jp["offset"] = nullptr;
    jp["severity"] = "error";
    jp["code"] = "open-failed";
    jp["message"] = r.unreadable;
    jp["item"] = nullptr;
    jp["class"] = nullptr;
    list.push_back(std::move(jp));
  }
  for (const legendmodel::Problem& p : r.problems) {
    Json jp = Json::object();
    jp["file"] = jsonName(r.name);
    jp["offset"] = p.offset;
    jp["severity"] = p.severity == legendmodel::Severity::kError ? "error" : "note";
    jp["code"] = p.code;
    jp["message"] = p.message;
    jp["item"] = indexOrNull(holderIndex(p.message, "item "));
    jp["class"] = indexOrNull(holderIndex(p.message, "class "));
    list.push_back(std::move(jp));
  }
  j["problems"] = std::move(list);
  return j;
}

}  // namespace

int runCheck(const std::vector<std::string>& files, const CommonOptions& options) {
  int worst = kExitOk;
  Json all = Json::array();
  std::string text;
  std::vector<std::string> summaries;
  Progress progress(files.size());
  for (const std::string& file : files) {
    const CheckResult r = checkOne(file);
    progress.step();
    worst = std::max(worst, exitStatus(r.status));
    size_t errors = r.unreadable.empty() ? 0 : 1, notes = 0;
    for (const legendmodel::Problem& p : r.problems)
      (p.severity == legendmodel::Severity::kError ? errors : notes) += 1;
    if (options.format == OutputFormat::kJson) {
      Json j = resultJson(r, errors, notes);
      if (options.summary) j.erase("problems");
      all.push_back(std::move(j));
      continue;
    }
    const std::string summary = std::string(statusName(r.status)) + " (" + std::to_string(errors) +
                                (errors == 1 ? " error, " : " errors, ") + std::to_string(notes) +
                                (notes == 1 ? " note)" : " notes)");
    if (options.summary) {
      // One line per file on standard output, the problems left out.
      text += shownName(r.name) + ": " + summary + "\n";
      continue;
    }
    for (const legendmodel::Problem& p : r.problems) text += shownName(r.name) + ":" + legendmodel::formatProblem(p) + "\n";
    if (r.unreadable.empty()) summaries.push_back(r.name + ": " + summary);
  }
  bool written = true;
  if (options.format == OutputFormat::kJson) {
    const Json& result = files.size() == 1 ? all.front() : all;
    written = writeResult(result.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  } else {
    written = writeResult(text);
    if (written)
      for (const std::string& s : summaries) note(s);
  }
  if (!written) return kExitNotLegend;
  flushTextNotice();
  return worst;
}

Command addCheckCommand(CLI::App& app, SharedOptions& shared) {
  auto files = std::make_shared<std::vector<std::string>>();
  CLI::App* check = app.add_subcommand(
      "check", "Report every structural problem of files (exit 0 clean, 1 problems, 2 not a legend)");
  check->add_option("FILE", *files, "Files to check; - reads one from standard input")->required();
  addFormatOptions(check, &shared);
  auto summary = std::make_shared<bool>(false);
  check->add_flag("--summary", *summary,
                  "One line per file (its status and counts of errors and notes) on standard "
                  "output, without the problems");
  addCodePage(check, &shared.codePage);
  addQuiet(check, &shared.quiet);
  Command command;
  command.app = check;
  command.run = [files, summary](const CommonOptions& options) {
    CommonOptions own = options;
    own.summary = *summary;
    return runCheck(*files, own);
  };
  command.troubleIsStatus2 = true;
  return command;
}

}  // namespace clntool
