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
#include "platform/env.h"
#include "text_notice.h"
#include "text_util.h"
#include "model_names.h"

namespace clntool {

namespace {

// The default covers kUnreadable, which is also the status a CheckResult starts with. The words
// reach users through both the JSON "status" and the text summaries.
const char* statusName(clnformat::CheckStatus status) {
  switch (status) {
    case clnformat::CheckStatus::kClean: return "clean";
    case clnformat::CheckStatus::kProblems: return "problems";
    case clnformat::CheckStatus::kNotLegend: return "not-a-legend";
    default: return "unreadable";
  }
}

// Files that are not legends and files that cannot be read share kExitNotLegend. runCheck keeps
// the largest code over its files, so a graver outcome must have the larger number.
int exitStatus(clnformat::CheckStatus status) {
  switch (status) {
    case clnformat::CheckStatus::kClean: return kExitOk;
    case clnformat::CheckStatus::kProblems: return kExitFailure;
    default: return kExitNotLegend;
  }
}

// The item or class a problem is about, from its message ("item 3: ...",
// "class 0: ..."); -1 when it is about neither.
int64_t holderIndex(const std::string& message, const char* holder) {
  // With holder "item ", the message "item 3: ..." matches five characters, reads the digit 3,
  // stops at the colon and gives 3.
  const size_t n = std::strlen(holder);
  if (message.compare(0, n, holder) != 0) return -1;
  size_t i = n;
  int64_t value = 0;
  bool digits = false;
  // The bound keeps the multiplication far from overflow. A number with digits left over after it
  // stops on a digit, which the test below refuses.
  while (i < message.size() && message[i] >= '0' && message[i] <= '9' && value < (int64_t{1} << 40)) {
    value = value * 10 + (message[i] - '0');
    digits = true;
    ++i;
  }
  // The number must end the message or be followed by a colon or a space, so "item 3x" gives -1.
  if (!digits || (i < message.size() && message[i] != ':' && message[i] != ' ')) return -1;
  return value;
}

Json indexOrNull(int64_t value) { return value < 0 ? Json(nullptr) : Json(value); }

// Texts of the item headers and class records that do not decode in the
// code page in use: notes, so that a legend read in the wrong code page
// is not taken for a clean one.
void checkTexts(platform::Env* env, platform::FileHandle file, const clnformat::Layout& layout,
                const std::string& name, std::vector<clnformat::Problem>* problems) {
  const std::string codePage = platform::currentCodePage();
  unsigned char texts[2 * LEG_TEXT_SIZE];
  std::string decoded;
  for (int32_t i = 0; i < layout.itemCount; ++i) {
    const int64_t at = layout.itemTableOffset + int64_t{clnformat::kItemHeaderSize} * i;
    if (!env->seek(file, at) || env->read(file, texts, sizeof texts) != static_cast<int64_t>(sizeof texts))
      return;
    for (int which = 0; which < 2; ++which) {
      const unsigned char* text = texts + which * LEG_TEXT_SIZE;
      const void* nul = std::memchr(text, 0, LEG_TEXT_SIZE);
      if (nul == nullptr) continue;  // reported as unterminated
      const size_t length = static_cast<size_t>(static_cast<const unsigned char*>(nul) - text);
      noteText(name, text, length);
      if (decodeExact(text, length, &decoded)) continue;
      problems->push_back(clnformat::Problem{
          at + which * LEG_TEXT_SIZE, clnformat::Severity::kNote, "text-undecodable",
          "item " + std::to_string(i) + ": the " + (which == 0 ? "primary" : "secondary") +
              " text does not decode in code page " + codePage});
    }
  }
  // The texts of the attribute blocks whose structure loads: field names
  // and string values, noted at the block's offset.
  auto blockTexts = [&](const std::string& holder, int64_t at, int64_t size, bool isClass) {
    if (size <= 0 || size > layout.fileSize) return;
    Bytes block(static_cast<size_t>(size));
    if (!env->seek(file, at) || env->read(file, block.data(), size) != size) return;
    std::vector<LegendText> found;
    appendBlockTexts(holder, decodeAttributeBlock(block.data(), block.size(), isClass), &found);
    for (const LegendText& t : found) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(t.bytes.data());
      noteText(name, bytes, t.bytes.size());
      if (decodeExact(bytes, t.bytes.size(), &decoded)) continue;
      problems->push_back(clnformat::Problem{at, clnformat::Severity::kNote, "text-undecodable",
                                             t.where + " does not decode in code page " + codePage});
    }
  };
  for (size_t i = 0; i < layout.items.size(); ++i) {
    const clnformat::ItemRecord& r = layout.items[i];
    const int64_t g = graphicSize(r.type);
    if (!r.recordUsable || r.dataLength <= g) continue;
    blockTexts("item " + std::to_string(i), layout.dataAreaOffset + r.dataOffset + g, r.dataLength - g, false);
  }
  for (size_t j = 0; j < layout.classes.size(); ++j) {
    const clnformat::ClassRecord& c = layout.classes[j];
    const int32_t attLength = getI32(c.record + clnformat::kClassNameOffset + LEG_CLASS_NAME_SIZE);
    if (c.blockUsable)
      blockTexts("class " + std::to_string(j), c.blockOffset, attLength, true);
  }
  for (size_t j = 0; j < layout.classes.size(); ++j) {
    const unsigned char* text = layout.classes[j].record + clnformat::kClassNameOffset;
    const void* nul = std::memchr(text, 0, LEG_CLASS_NAME_SIZE);
    if (nul == nullptr) continue;
    const size_t length = static_cast<size_t>(static_cast<const unsigned char*>(nul) - text);
    noteText(name, text, length);
    if (decodeExact(text, length, &decoded)) continue;
    problems->push_back(clnformat::Problem{
        layout.classes[j].recordOffset + clnformat::kClassNameOffset, clnformat::Severity::kNote,
        "text-undecodable",
        "class " + std::to_string(j) + ": the name does not decode in code page " + codePage});
  }
}

// The status starts as kUnreadable so that the early returns of checkOne need not set it. The text
// in `unreadable` is filled only when the file was never opened; a read error during the scan
// leaves it empty.
struct CheckResult {
  std::string name;
  clnformat::CheckStatus status = clnformat::CheckStatus::kUnreadable;
  clnformat::Layout layout;
  std::vector<clnformat::Problem> problems;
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
  platform::Env* env = platform::currentEnv();
  const platform::FileHandle file =
      why.empty() ? env->openReadOnly(input.path.c_str()) : platform::kNoFile;
  if (file == platform::kNoFile) {
    result.unreadable = why.empty() ? "cannot be opened for reading" : why;
    error(result.name + ": " + result.unreadable);
    return result;
  }
  clnformat::ScanOptions options;
  options.keepItemRecords = true;
  options.checkData = true;
  result.layout = clnformat::scan(env, file, options, &result.problems);
  if (!result.layout.loadable) {
    result.status = result.layout.refusal == "read-error" ? clnformat::CheckStatus::kUnreadable
                                                          : clnformat::CheckStatus::kNotLegend;
  } else {
    result.status = clnformat::CheckStatus::kClean;
    for (const clnformat::Problem& p : result.problems)
      if (p.severity == clnformat::Severity::kError) result.status = clnformat::CheckStatus::kProblems;
    // --codepage auto: the texts are judged in the code page the loaded
    // legend's texts are in.
    if (detectingCodePage()) {
      LoadedLegend loaded;
      if (loadForReading(input, &loaded, false)) loaded.legend.reset();
    }
    checkTexts(env, file, result.layout, result.name, &result.problems);
    // Beyond what the desktop suite reads: a note, the legend is sound.
    const std::string over = suiteLimitNote(result.layout.itemCount, result.layout.classCount);
    if (!over.empty())
      result.problems.push_back(clnformat::Problem{12, clnformat::Severity::kNote, "suite-limit", over});
  }
  env->close(file);
  // In file order; problems at one offset keep the order they were found in.
  std::stable_sort(result.problems.begin(), result.problems.end(),
                   [](const clnformat::Problem& a, const clnformat::Problem& b) {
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
  for (const clnformat::Problem& p : r.problems) {
    Json jp = Json::object();
    jp["file"] = jsonName(r.name);
    jp["offset"] = p.offset;
    jp["severity"] = p.severity == clnformat::Severity::kError ? "error" : "note";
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
    for (const clnformat::Problem& p : r.problems)
      (p.severity == clnformat::Severity::kError ? errors : notes) += 1;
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
    for (const clnformat::Problem& p : r.problems) text += shownName(r.name) + ":" + clnformat::formatProblem(p) + "\n";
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
