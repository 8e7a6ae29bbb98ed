// clntool sort: reorders the items of legends and saves them.
#include <memory>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "diag.h"
#include "legend_files.h"
#include "many_files.h"
#include "platform/env.h"
#include "salvage.h"

namespace clntool {

namespace {

// An empty output means in place. That choice decides how the legend is loaded, where it is saved
// and whether there is a backup to remove.
int sortOne(const std::string& file, SortKey key, bool descending, const std::string& output,
            const CommonOptions& options) {
  InputFile input;
  if (!prepareRewrite(file, output, "sorted", options.overwrite, &input)) return kExitFailure;
  // In place, the legend is loaded from the file itself (the library keeps
  // its backup beside it and replaces the file when it saves). Written
  // elsewhere, the input is only read.
  const bool inPlace = output.empty();
  // Null stands for --force: neither the load for editing nor the test after a read-only load then
  // has a reason to refuse a damaged file.
  const char* refusal = options.force ? nullptr
                                      : "not sorted: the file is damaged and what the library could "
                                        "not load would be lost (--force sorts it all the same)";
  LoadedLegend loaded;
  if (inPlace ? !loadForEditing(input, &loaded, refusal) : !loadForReading(input, &loaded))
    return kExitFailure;
  // Only the read-only load needs this test, since loadForEditing was given the refusal itself.
  if (!inPlace && loaded.damaged && refusal != nullptr) {
    error(input.name + ": " + refusal);
    return kExitFailure;
  }
  // Forced: what cannot be read is left out, each item said.
  if (loaded.damaged) leaveOutUnreadableItems(&loaded);
  MapLegend& legend = *loaded.legend;
  // The second argument is 1 for ascending and 0 for descending order. Any result but 1 ends the
  // run before the save, so a failed sort does not reach the file.
  if (legend.sSortCLN(static_cast<int16_t>(key), descending ? 0 : 1) != 1) {
    error(input.name + ": the items cannot be sorted");
    return kExitFailure;
  }
  const std::string target = inPlace ? file : output;
  if (!saveLegend(legend, target)) return kExitFailure;
  // Must come after the save: if that fails, the function has already returned and the backup is
  // still there.
  if (inPlace && options.noBackup) removeBackup(loaded);
  if (target != kStdName)
    note("sorted " + std::to_string(legend.GetLogCount(-1)) +
         (legend.GetLogCount(-1) == 1 ? " item into " : " items into ") + target);
  return kExitOk;
}

}  // namespace

// The collation is set once, before the first file, and holds for all of them. An unknown locale
// therefore stops the run before any file is opened, and an empty one leaves the collation as it
// is.
int runSort(const std::vector<std::string>& files, SortKey key, bool descending,
            const std::string& locale, const std::string& output, const CommonOptions& options) {
  if (!locale.empty() && !platform::setCollationLocale(locale.c_str())) {
    error("unknown locale '" + locale + "' (no collation is known for it; e.g. de, sv, zh_CN)");
    return kExitFailure;
  }
  return rewriteEach(files, output, "sorted", [&](const std::string& file, const std::string& target) {
    return sortOne(file, key, descending, target, options);
  });
}

Command addSortCommand(CLI::App& app, SharedOptions& shared) {
  struct Arguments {
    std::vector<std::string> files;
    std::string key, locale, output;
    bool descending = false;
    bool noBackup = false;
  };
  // Shared with the run callback, because the parser fills these members only after this function
  // has returned.
  auto a = std::make_shared<Arguments>();
  CLI::App* sort = app.add_subcommand("sort", "Sort the items of legends and save them");
  sort->add_option("FILE", a->files,
                   "Legend files (.CLN), each sorted in place (keeping FILE~); - reads one from "
                   "standard input")
      ->required();
  sort->add_option("--key", a->key, "Sort key: primary, secondary, type, code or class")
      ->required()
      ->check(CLI::IsMember({"primary", "secondary", "type", "code", "class"}));
  sort->add_flag("--descending", a->descending, "Sort in descending order");
  sort->add_option("--locale", a->locale,
                   "Collation of the text keys, e.g. de or zh_CN (default: the locale's)");
  sort->add_option("-o,--output", a->output,
                   "Write here instead of replacing FILE, - for standard output; with several "
                   "files, a folder to write them into under their own names");
  sort->footer(
      "Equal keys: the library's sort is an exchange sort, which is not stable, so items with\n"
      "equal keys (of one class, say) do not keep their order among themselves.\n"
      "--key type orders points, lines, regions (descending: regions, lines, points), although\n"
      "the type codes are line 0, point 1, region 2; items of other types come last.\n"
      "Both are the library's own order, so that a file sorted by any host comes out the same.");
  sort->add_flag("--no-backup", a->noBackup, "In place, keep no backup FILE~ once the file is saved");
  addOverwrite(sort, &shared.overwrite);
  addForce(sort, &shared.force);
  addCodePage(sort, &shared.codePage);
  addQuiet(sort, &shared.quiet);
  Command command;
  command.app = sort;
  command.run = [a](const CommonOptions& options) {
    // The start value covers "primary", which has no test of its own. The check on --key lets only
    // the five listed words through, so an unknown word cannot end up sorted as primary.
    SortKey k = SortKey::kPrimary;
    if (a->key == "secondary") k = SortKey::kSecondary;
    if (a->key == "type") k = SortKey::kType;
    if (a->key == "code") k = SortKey::kCode;
    if (a->key == "class") k = SortKey::kClass;
    // The options passed in are const and come without this command's --no-backup, so a copy
    // carries it to sortOne with the other settings unchanged.
    CommonOptions own = options;
    own.noBackup = a->noBackup;
    return runSort(a->files, k, a->descending, a->locale, a->output, own);
  };
  return command;
}

}  // namespace clntool
