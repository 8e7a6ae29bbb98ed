// clntool import: builds a legend from its JSON form and saves it.
#include <memory>

#include <CLI/CLI.hpp>

#include "code_page_detection.h"
#include "commands.h"
#include "diag.h"
#include "json_convert.h"
#include "legend_files.h"
#include "legend_model.h"
#include "model_names.h"
#include "platform/env.h"
#include "platform/terminal.h"

namespace clntool {

int runImport(const std::string& input, const std::string& output, const CommonOptions& options) {
  std::string content;
  InputFile source;
  if (input != kStdName) {
    // The output is checked against the input's identity before either
    // is touched.
    source.name = input;
    std::string why;
    if (!libraryPath(input, &source.path, &why)) {
      error(input + ": " + why);
      return kExitFailure;
    }
    OutputPolicy policy;
    policy.overwrite = options.overwrite;
    if (!checkOutput(output, {source}, policy)) return kExitFailure;
  }
  if (!readDocument(input, &source, &content)) return kExitFailure;
  if (input == kStdName) {
    OutputPolicy policy;
    policy.overwrite = options.overwrite;
    if (!checkOutput(output, {source}, policy)) return kExitFailure;
  }
  const std::string& name = source.name;
  Json json;
  std::string why;
  // A syntax error, and also a number too large for a double (1e309),
  // which the parser reports as out of range rather than as a syntax
  // error: the document is not valid JSON for the tool either way. Nesting
  // beyond the form's is refused outright.
  switch (parseJson(content.data(), content.data() + content.size(), &json, &why)) {
    case JsonParse::kOk: break;
    case JsonParse::kTooDeep: refuse(name + ": invalid JSON: " + why); return kExitFailure;
    case JsonParse::kInvalid: error(name + ": invalid JSON: " + why); return kExitFailure;
  }
  std::string().swap(content);  // the document is in `json` now

  // The texts are written in the code page asked for, else in the one the
  // JSON was exported from, else in the default one ("auto": the
  // document's, else UTF-8).
  std::string codePage = options.codePageGiven && !isAutoCodePage(options.codePage)
                             ? options.codePage
                             : jsonCodePage(json);
  if (codePage.empty()) codePage = options.codePage;
  if (!applyCodePage(codePage, codePage == options.codePage)) return kExitFailure;

  LegendModel model;
  JsonError bad;
  // The values records are made where the legend keeps them, once.
  std::vector<UnreadableEntry> dropped;
  if (!modelFromJson(json, libraryDefaults(), &model, &bad, kFileRoom, ValueRecords::kDeferred,
                     options.force ? &dropped : nullptr)) {
    error(name + ": " + (bad.path.empty() ? std::string("document") : bad.path) + ": " +
          bad.message + (bad.unreadableEntry ? "; --force leaves such entries out" : ""));
    return kExitFailure;
  }
  for (const UnreadableEntry& entry : dropped)
    warning(name + ": " + entry.path + ": left out " + entry.description + ", unreadable: " +
            entry.reason);

  const size_t items = model.items.size();
  const size_t classes = model.classes.size();
  LegendPtr legend(new MapLegend());
  if (!buildLegend(std::move(model), *legend, &why)) {
    error(name + ": " + why + "; nothing written");
    return kExitFailure;
  }
  if (!saveLegend(*legend, output)) return kExitFailure;
  if (output == kStdName) return kExitOk;
  note("wrote " + output + " (" + std::to_string(items) + " items, " +
       std::to_string(classes) + " classes)");
  return kExitOk;
}

Command addImportCommand(CLI::App& app, SharedOptions& shared) {
  struct Arguments {
    std::string input;
    std::string output;
  };
  auto a = std::make_shared<Arguments>();
  CLI::App* importCmd = app.add_subcommand("import", "Build a legend file from its JSON form");
  importCmd->add_option("IN", a->input, "JSON file, as written by export; - reads standard input")
      ->required();
  importCmd->add_option("-o,--output", a->output, "Legend file to write (.CLN), - for standard output")
      ->required();
  addOverwrite(importCmd, &shared.overwrite);
  importCmd->add_flag("--force", shared.force,
                      "Leave out the entries that export --force marked \"unreadable\" (each is "
                      "named), instead of refusing the document");
  addCodePage(importCmd, &shared.codePage);
  addQuiet(importCmd, &shared.quiet);
  Command command;
  command.app = importCmd;
  command.run = [a](const CommonOptions& options) { return runImport(a->input, a->output, options); };
  return command;
}

}  // namespace clntool
