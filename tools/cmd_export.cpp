// clntool export: legends as JSON.
#include <algorithm>
#include <memory>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "diag.h"
#include "json_convert.h"
#include "legend_files.h"
#include "legend_model.h"
#include "model_names.h"
#include "platform/env.h"
#include "platform/file_kind.h"
#include "salvage.h"
#include "text_notice.h"

namespace clntool {

namespace {

// Turns one legend into JSON without writing it: load, extract the model, note its texts, convert.
// The two counts are set only on success, so callers must not use them after false.
bool exportOne(const InputFile& input, bool force, Json* json, size_t* items, size_t* classes) {
  LoadedLegend loaded;
  if (!loadForReading(input, &loaded)) return false;
  LegendModel model;
  std::string why;
  // With --force an item whose record cannot be read is exported as an
  // entry that says why, with its header.
  std::function<std::string(int)> reasonOf;
  // Without --force the function stays empty, and an item that cannot be extracted ends this
  // export. The lambda refers to loaded, which lives until the end of exportOne and so outlasts
  // the call.
  if (force) reasonOf = [&loaded](int position) { return unreadableReason(loaded, position); };
  if (!extractModel(*loaded.legend, &model, &why, reasonOf)) {
    error(input.name + ": " + why + "; --force exports the rest");
    return false;
  }
  for (const UnreadableItem& lost : model.unreadable)
    warning(input.name + ": " + describeItem(lost.head, lost.position) +
            " is exported as unreadable: " + lost.reason);
  noteModelTexts(input.name, model);
  // An exception from the conversion becomes an ordinary failure, so that in a run over several
  // files the others are still exported.
  try {
    *json = modelToJson(model);
  } catch (const std::exception& e) {
    error(input.name + ": cannot write JSON: " + e.what());
    return false;
  }
  *items = model.items.size();
  *classes = model.classes.size();
  return true;
}

std::string dumped(const Json& json) { return json.dump(2) + "\n"; }

}  // namespace

int runExport(const std::vector<std::string>& files, const std::string& output,
              const CommonOptions& options) {
  std::vector<InputFile> inputs;
  const bool toStdout = output.empty() || output == kStdName;
  // To standard output, several files give a list with an entry for
  // every one of them, also those that cannot be read.
  std::vector<Json> failed(files.size());
  int status = kExitOk;
  for (size_t i = 0; i < files.size(); ++i) {
    InputFile input;
    forgetLastError();
    if (!resolveInput(files[i], &input)) {
      if (!toStdout) return kExitFailure;
      failed[i] = failedEntry(files[i] == kStdName ? kStdinName : files[i]);
      status = kExitFailure;
      input.name = files[i];
    }
    inputs.push_back(std::move(input));
  }
  OutputPolicy policy;
  policy.overwrite = options.overwrite;

  // One legend: one document, to standard output or the file named.
  if (files.size() == 1) {
    if (!toStdout && !checkOutput(output, inputs, policy)) return kExitFailure;
    Json json;
    size_t items = 0, classes = 0;
    if (status != kExitOk || !exportOne(inputs.front(), options.force, &json, &items, &classes)) {
      // On standard output the error stands in for the document, so that
      // the output always parses.
      if (toStdout) writeResult((status != kExitOk ? failed.front() : failedEntry(inputs.front().name)).dump(2) + "\n");
      return kExitFailure;
    }
    flushTextNotice();
    if (!writeOutputFile(toStdout ? std::string(kStdName) : output, dumped(json))) return kExitFailure;
    if (!toStdout)
      note("wrote " + output + " (" + std::to_string(items) + " items, " + std::to_string(classes) +
           " classes)");
    return kExitOk;
  }

  // Several legends: a list of documents on standard output, or one file
  // NAME.json each in the directory named.
  Progress progress(inputs.size());
  if (toStdout) {
    Json all = Json::array();
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (i > 0) progress.step();  // the files before this one are done
      const InputFile& input = inputs[i];
      if (!failed[i].is_null()) {
        all.push_back(std::move(failed[i]));
        continue;
      }
      Json json;
      size_t items = 0, classes = 0;
      forgetLastError();
      if (exportOne(input, options.force, &json, &items, &classes)) {
        all.push_back(std::move(json));
      } else {
        all.push_back(failedEntry(input.name));
        status = kExitFailure;
      }
    }
    flushTextNotice();
    if (!writeResult(all.dump(2) + "\n")) return kExitFailure;
    return status;
  }
  std::string folder, why;
  if (!libraryPath(output, &folder, &why) ||
      platform::fileKind(folder.c_str(), true, nullptr) != platform::FileKind::kDirectory) {
    error(output + ": with several files, -o names a directory to write FILE.json into");
    return kExitFailure;
  }
  std::vector<std::string> targets;
  bool first = true;
  for (const InputFile& input : inputs) {
    if (!first) progress.step();  // the files before this one are done
    first = false;
    if (input.standardInput) {
      error(input.name + ": a legend from standard input has no name to write in " + output);
      status = kExitFailure;
      continue;
    }
    // FILE.json beside none of the inputs: the input's base name in the
    // folder named, written as the user wrote the folder.
    const platform::PathParts parts = platform::splitPathParts(input.name.c_str());
    std::string target = output;
    const size_t kept = platform::withoutTrailingSeparators(target.c_str(), target.size());
    target.resize(kept);
    target += platform::pathSeparator() + parts.baseName + ".json";
    if (std::find(targets.begin(), targets.end(), target) != targets.end()) {
      error(input.name + ": " + target + " is written for another file of the same name already");
      status = kExitFailure;
      continue;
    }
    targets.push_back(target);
    Json json;
    size_t items = 0, classes = 0;
    if (!checkOutput(target, inputs, policy) || !exportOne(input, options.force, &json, &items, &classes) ||
        !writeOutputFile(target, dumped(json))) {
      status = kExitFailure;
      continue;
    }
    note("wrote " + target + " (" + std::to_string(items) + " items, " + std::to_string(classes) +
         " classes)");
  }
  flushTextNotice();
  return status;
}

Command addExportCommand(CLI::App& app, SharedOptions& shared) {
  struct Arguments {
    std::vector<std::string> files;
    std::string output;
  };
  auto a = std::make_shared<Arguments>();
  CLI::App* exportCmd = app.add_subcommand("export", "Legends as JSON, without losing a byte");
  exportCmd->add_option("FILE", a->files, "Legend files (.CLN); - reads one from standard input")
      ->required();
  exportCmd->add_option("-o,--output", a->output,
                        "JSON file to write, - for standard output (the default); with several "
                        "files, a directory to write FILE.json into");
  addOverwrite(exportCmd, &shared.overwrite);
  exportCmd->add_flag("--force", shared.force,
                      "Export a damaged legend all the same: an item whose data cannot be read "
                      "becomes an entry marked \"unreadable\"");
  addCodePage(exportCmd, &shared.codePage);
  addQuiet(exportCmd, &shared.quiet);
  Command command;
  command.app = exportCmd;
  command.run = [a](const CommonOptions& options) { return runExport(a->files, a->output, options); };
  return command;
}

}  // namespace clntool
