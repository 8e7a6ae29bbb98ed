// clntool repair: saves what the library can read of a damaged legend
// into a new file, and says what was left out.
#include <memory>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "diag.h"
#include "legend_files.h"
#include "salvage.h"

namespace clntool {

int runRepair(const std::string& file, const std::string& output, const CommonOptions& options) {
  InputFile input;
  if (!resolveInput(file, &input)) return kExitNotLegend;
  OutputPolicy policy;
  policy.overwrite = options.overwrite;
  if (!checkOutput(output, {input}, policy)) return kExitNotLegend;

  // Read-only: the damaged file is never written, nor a backup beside it.
  LoadedLegend loaded;
  if (!loadForReading(input, &loaded, false)) return kExitNotLegend;
  MapLegend& legend = *loaded.legend;
  const int items = legend.GetLogCount(-1);
  const size_t itemsLeftOut = leaveOutUnreadableItems(&loaded);
  const size_t classesLeftOut = reportClassesLeftOut(loaded);
  const int kept = legend.GetLogCount(-1);
  // The classes a save writes: live, with a number above 0.
  int32_t classes = 0;
  for (int32_t i = 0; i < legend.sGetClassNum(nullptr); ++i) {
    classFixInfo fix{};
    if (legend.sIsDeletedClass(i) == 0 && legend.sGetClassInfoByIndex(i, &fix) == 1 && fix.classNo > 0)
      ++classes;
  }
  if (itemsLeftOut + classesLeftOut > 0 && kept == 0 && classes == 0) {
    error(input.name + ": nothing of the legend could be read; nothing written");
    return kExitNotLegend;
  }
  if (!saveLegend(legend, output)) return kExitNotLegend;

  // What the repair wrote must itself be a sound legend; what it does not
  // mend (a text without terminator, a structure that does not load) is
  // kept as it was, and said.
  std::vector<legendmodel::Problem> problems;
  const legendmodel::CheckStatus status = checkSaved(output, &problems);
  const std::string shown = output == kStdName ? std::string("standard output") : output;
  size_t remaining = 0;
  const legendmodel::Problem* first = nullptr;
  for (const legendmodel::Problem& p : problems) {
    if (p.severity != legendmodel::Severity::kError) continue;
    if (first == nullptr) first = &p;
    ++remaining;
  }
  if (status != legendmodel::CheckStatus::kClean && first != nullptr) {
    warning(shown + ": " + std::to_string(remaining) +
            (remaining == 1 ? " problem remains" : " problems remain") +
            " that a repair does not mend, the first: " + first->code + " at offset " +
            std::to_string(first->offset) + ": " + first->message +
            (output == kStdName ? std::string() : "; see 'clntool check " + output + "'"));
  }
  note("repaired " + input.name + " into " + shown + ": " + std::to_string(kept) + " of " +
       std::to_string(items) + (items == 1 ? " item" : " items") + " and " + std::to_string(classes) +
       (classes == 1 ? " class" : " classes") + " kept, " +
       std::to_string(itemsLeftOut + classesLeftOut) + " left out");
  const bool whole = itemsLeftOut + classesLeftOut == 0 && status == legendmodel::CheckStatus::kClean;
  return whole ? kExitOk : kExitFailure;
}

Command addRepairCommand(CLI::App& app, SharedOptions& shared) {
  struct Arguments {
    std::string input, output;
  };
  auto a = std::make_shared<Arguments>();
  CLI::App* repair = app.add_subcommand(
      "repair",
      "Save what can be read of a damaged legend into a new file, saying what was left out "
      "(exit 0 whole, 1 something left out, 2 nothing readable)");
  repair->add_option("IN", a->input, "Damaged legend file (.CLN), never rewritten; - reads standard input")
      ->required();
  repair->add_option("-o,--output", a->output, "Legend file to write (.CLN), - for standard output")
      ->required();
  addOverwrite(repair, &shared.overwrite);
  addCodePage(repair, &shared.codePage);
  addQuiet(repair, &shared.quiet);
  Command command;
  command.app = repair;
  command.run = [a](const CommonOptions& options) { return runRepair(a->input, a->output, options); };
  command.usageIsStatus2 = true;
  return command;
}

}  // namespace clntool
