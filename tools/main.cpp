// clntool: look inside, check, convert and edit .CLN legend files.
//
// Habits of the GDAL tools: input first, output last; a readable summary
// by default and --format json for machines; standard output holds only
// the result and every diagnostic is one line on standard error; exit
// status 0 on success, 1 on failure and 2 for bad usage (check: 1
// problems found, 2 not a legend file or unreadable; diff: 1 different,
// 2 error).
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "diag.h"
#include "legend_files.h"
#include "memory_env.h"
#include "text_util.h"
#include "model_names.h"
#include "usage.h"
#include "platform/terminal.h"
#include "ui_handlers.h"

namespace {

using clntool::CommonOptions;
using clntool::OutputFormat;

struct FormatOption {
  std::string format = "text";
  bool json = false;
};

void addFormatOptions(CLI::App* cmd, FormatOption* f) {
  cmd->add_option("--format", f->format, "Output format: text or json")
      ->check(CLI::IsMember({"text", "json"}))
      ->default_str("text");
  cmd->add_flag("--json", f->json, "Same as --format json");
}

void addQuiet(CLI::App* cmd, bool* quiet) {
  cmd->add_flag("-q,--quiet", *quiet, "Print no progress notes (errors and warnings are still shown)");
}

void addCodePage(CLI::App* cmd, std::string* codePage) {
  cmd->add_option("--codepage", *codePage,
                  "Code page of the legend's texts, e.g. GBK or UTF-8, or auto: each legend's own, "
                  "found from its texts (default: $CLNTOOL_CODEPAGE, else the locale's)");
}

void addOverwrite(CLI::App* cmd, bool* overwrite) {
  cmd->add_flag("--overwrite", *overwrite, "Replace an existing output file");
}

void addForce(CLI::App* cmd, bool* force) {
  cmd->add_flag("--force", *force,
                "Rewrite a legend even when its file is damaged (what the library could not "
                "load is lost)");
}

// The first argument that is not an option: the subcommand's name.
std::string commandWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return i + 1 < argc ? argv[i + 1] : std::string();
    if (arg.empty() || arg[0] != '-') return arg;
  }
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  // The locale of the user gives the default code page and collation;
  // numbers are always written with a decimal point.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  // Lines end in LF on standard output as in the files the tool writes,
  // and legends pass through the standard streams byte for byte.
  platform::setBinaryStandardStreams();
  // Legends read from standard input or written to standard output live
  // in memory only.
  clntool::MemoryEnvScope memory;

  CLI::App app{"clntool: look inside, check, convert and edit .CLN legend files", "clntool"};
  app.set_version_flag("--version", std::string("clntool ") + CLNTOOL_VERSION);
  app.require_subcommand(1);
  app.fallthrough(false);
  // Options are written the same way everywhere: on Windows "/maps/a.CLN"
  // is a path (on the current drive), not an option.
  app.allow_windows_style_options(false);

  CommonOptions common;
  FormatOption format;
  std::vector<std::string> files;
  std::string file, output, codePage;
  bool quiet = false, overwrite = false, force = false;
  addQuiet(&app, &quiet);

  CLI::App* info = app.add_subcommand("info", "Summary of legend files: header, items, classes");
  info->add_option("FILE", files, "Legend files (.CLN); - reads one from standard input")->required();
  addFormatOptions(info, &format);
  bool summary = false;
  info->add_flag("--summary", summary,
                 "Only the summary of each file (header, counts, code page), without the item and "
                 "class tables");
  addCodePage(info, &codePage);
  addQuiet(info, &quiet);

  CLI::App* exportCmd = app.add_subcommand("export", "Legends as JSON, without losing a byte");
  exportCmd->add_option("FILE", files, "Legend files (.CLN); - reads one from standard input")
      ->required();
  exportCmd->add_option("-o,--output", output,
                        "JSON file to write, - for standard output (the default); with several "
                        "files, a directory to write FILE.json into");
  addOverwrite(exportCmd, &overwrite);
  exportCmd->add_flag("--force", force,
                      "Export a damaged legend all the same: an item whose data cannot be read "
                      "becomes an entry marked \"unreadable\"");
  addCodePage(exportCmd, &codePage);
  addQuiet(exportCmd, &quiet);

  CLI::App* importCmd = app.add_subcommand("import", "Build a legend file from its JSON form");
  importCmd->add_option("IN", file, "JSON file, as written by export; - reads standard input")
      ->required();
  importCmd->add_option("-o,--output", output, "Legend file to write (.CLN), - for standard output")
      ->required();
  addOverwrite(importCmd, &overwrite);
  importCmd->add_flag("--force", force,
                      "Leave out the entries that export --force marked \"unreadable\" (each is "
                      "named), instead of refusing the document");
  addCodePage(importCmd, &codePage);
  addQuiet(importCmd, &quiet);

  CLI::App* check = app.add_subcommand(
      "check", "Report every structural problem of files (exit 0 clean, 1 problems, 2 not a legend)");
  check->add_option("FILE", files, "Files to check; - reads one from standard input")->required();
  addFormatOptions(check, &format);
  check->add_flag("--summary", summary,
                  "One line per file (its status and counts of errors and notes) on standard "
                  "output, without the problems");
  addCodePage(check, &codePage);
  addQuiet(check, &quiet);

  std::string key, locale;
  bool descending = false;
  CLI::App* sort = app.add_subcommand("sort", "Sort the items of legends and save them");
  sort->add_option("FILE", files,
                   "Legend files (.CLN), each sorted in place (keeping FILE~); - reads one from "
                   "standard input")
      ->required();
  sort->add_option("--key", key, "Sort key: primary, secondary, type, code or class")
      ->required()
      ->check(CLI::IsMember({"primary", "secondary", "type", "code", "class"}));
  sort->add_flag("--descending", descending, "Sort in descending order");
  sort->add_option("--locale", locale,
                   "Collation of the text keys, e.g. de or zh_CN (default: the locale's)");
  sort->add_option("-o,--output", output,
                   "Write here instead of replacing FILE, - for standard output; with several "
                   "files, a folder to write them into under their own names");
  sort->footer(
      "Equal keys: the library's sort is an exchange sort, which is not stable, so items with\n"
      "equal keys (of one class, say) do not keep their order among themselves.\n"
      "--key type orders points, lines, regions (descending: regions, lines, points), although\n"
      "the type codes are line 0, point 1, region 2; items of other types come last.\n"
      "Both are the library's own order, so that a file sorted by any host comes out the same.");
  bool noBackup = false;
  sort->add_flag("--no-backup", noBackup, "In place, keep no backup FILE~ once the file is saved");
  addOverwrite(sort, &overwrite);
  addForce(sort, &force);
  addCodePage(sort, &codePage);
  addQuiet(sort, &quiet);

  std::string from, to;
  CLI::App* recode = app.add_subcommand("recode", "Rewrite every text of legends in another code page");
  recode->add_option("FILE", files,
                     "Legend files (.CLN), each recoded in place (keeping FILE~); - reads one "
                     "from standard input")
      ->required();
  recode->add_option("--from", from,
                     "Code page the texts are in, or auto: each file's own, found from its texts "
                     "(default: $CLNTOOL_CODEPAGE, else the locale's)");
  recode->add_option("--to", to, "Code page to write the texts in")->required();
  recode->add_option("-o,--output", output,
                     "Write here instead of replacing FILE, - for standard output; with several "
                     "files, a folder to write them into under their own names");
  recode->add_flag("--no-backup", noBackup, "In place, keep no backup FILE~ once the file is saved");
  addOverwrite(recode, &overwrite);
  addForce(recode, &force);
  bool keepUndecodable = false;
  recode->add_flag("--keep-undecodable", keepUndecodable,
                   "Keep the bytes of texts that do not convert (do not decode, have no form in the "
                   "new code page or no longer fit) as they are, and recode the rest");
  addQuiet(recode, &quiet);

  std::string first, second;
  CLI::App* diff = app.add_subcommand(
      "diff",
      "Compare two legends item by item, class by class (by class number), field by field (exit 0 "
      "equal, 1 different, 2 error)");
  diff->add_option("A", first, "First legend file (.CLN); - reads it from standard input")->required();
  diff->add_option("B", second, "Second legend file (.CLN)")->required();
  std::string diffBy = "position";
  diff->add_option("--by", diffBy,
                   "Pair the items by position, or by code: by item code, then by type (a code that "
                   "occurs several times is paired in order)")
      ->check(CLI::IsMember({"position", "code"}))
      ->default_str("position");
  addFormatOptions(diff, &format);
  addCodePage(diff, &codePage);
  addQuiet(diff, &quiet);

  std::string repairOutput;
  CLI::App* repair = app.add_subcommand(
      "repair",
      "Save what can be read of a damaged legend into a new file, saying what was left out "
      "(exit 0 whole, 1 something left out, 2 nothing readable)");
  repair->add_option("FILE", files,
                     "Damaged legend files (.CLN), never rewritten; - reads standard input")
      ->required();
  repair->add_option("-o,--output", repairOutput,
                     "Legend file to write (.CLN), - for standard output; with several files, a "
                     "folder to write them into under their own names")
      ->required();
  bool dropBadAttributes = false;
  repair->add_flag("--drop-bad-attributes", dropBadAttributes,
                   "Drop the attribute blocks whose structure does not load (they are kept as "
                   "bytes otherwise), so that the output checks clean");
  addOverwrite(repair, &overwrite);
  addCodePage(repair, &codePage);
  addQuiet(repair, &quiet);

  std::string demoOutput = "demo.CLN";
  CLI::App* demo = app.add_subcommand("demo", "Write a small example legend");
  demo->add_option("OUT", demoOutput, "Legend file to write, - for standard output")
      ->default_str("demo.CLN");
  addOverwrite(demo, &overwrite);
  addCodePage(demo, &codePage);
  addQuiet(demo, &quiet);

  std::string helpTopic;
  CLI::App* help = app.add_subcommand("help", "Show the help of clntool or of one command");
  help->add_option("COMMAND", helpTopic, "Command to show the help of");

  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
    names.push_back(sub->get_name());

  // The exit status of bad usage and of trouble: 2 for every command, as
  // diff and cmp have it, since check, diff and repair keep 1 for their
  // findings.
  auto usageStatus = [&]() { return clntool::kExitUsage; };
  // The exit status of a command that could not go on: check, diff and
  // repair keep 1 for their findings.
  auto troubleStatus = [&]() {
    return check->parsed() || diff->parsed() || repair->parsed() ? clntool::kExitNotLegend
                                                                 : clntool::kExitFailure;
  };

  // Made before the parse: once a command is chosen, help() describes it.
  const std::string mainHelp = app.help();

  const std::string word = commandWord(argc, argv);
  if (!word.empty() && std::find(names.begin(), names.end(), word) == names.end()) {
    const std::string suggestion = clntool::nearestName(word, names);
    clntool::error("unknown command '" + word + "'" +
                   (suggestion.empty() ? std::string(" (see 'clntool --help')")
                                       : "; did you mean '" + suggestion + "'?"));
    return clntool::kExitUsage;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::string where = "clntool";
    const CLI::App* chosen = &app;
    for (const CLI::App* sub : app.get_subcommands()) {
      where += " " + sub->get_name();
      chosen = sub;
    }
    clntool::error(clntool::usageError(e, *chosen, std::vector<std::string>(argv + 1, argv + argc)) +
                   " (see '" + where + " --help')");
    return usageStatus();
  }

  if (help->parsed()) {
    if (helpTopic.empty()) return clntool::writeResult(mainHelp) ? 0 : 1;
    const auto it = std::find(names.begin(), names.end(), helpTopic);
    if (it == names.end()) {
      const std::string suggestion = clntool::nearestName(helpTopic, names);
      clntool::error("unknown command '" + helpTopic + "'" +
                     (suggestion.empty() ? std::string(" (see 'clntool --help')")
                                         : "; did you mean '" + suggestion + "'?"));
      return clntool::kExitUsage;
    }
    return clntool::writeResult(app.get_subcommand(helpTopic)->help("clntool")) ? 0 : 1;
  }

  common.format = format.json || format.format == "json" ? OutputFormat::kJson : OutputFormat::kText;
  common.quiet = quiet;
  common.overwrite = overwrite;
  common.force = force;
  common.codePage = clntool::chosenCodePage(codePage);
  common.codePageGiven = !codePage.empty();
  common.keepUndecodable = keepUndecodable;
  common.summary = summary;
  common.noBackup = noBackup;
  clntool::setQuiet(quiet);
  clntool::installUiHandlers();

  int status = clntool::kExitFailure;
  try {
    if (recode->parsed()) {
      status = clntool::runRecode(files, clntool::chosenCodePage(from), to, output, common);
    } else if (!clntool::applyCodePage(common.codePage)) {
      status = usageStatus();
    } else if (info->parsed()) {
      status = clntool::runInfo(files, common);
    } else if (exportCmd->parsed()) {
      status = clntool::runExport(files, output, common);
    } else if (importCmd->parsed()) {
      status = clntool::runImport(file, output, common);
    } else if (check->parsed()) {
      status = clntool::runCheck(files, common);
    } else if (diff->parsed()) {
      status = clntool::runDiff(first, second,
                                diffBy == "code" ? clntool::DiffBy::kCode : clntool::DiffBy::kPosition,
                                common);
    } else if (sort->parsed()) {
      clntool::SortKey k = clntool::SortKey::kPrimary;
      if (key == "secondary") k = clntool::SortKey::kSecondary;
      if (key == "type") k = clntool::SortKey::kType;
      if (key == "code") k = clntool::SortKey::kCode;
      if (key == "class") k = clntool::SortKey::kClass;
      status = clntool::runSort(files, k, descending, locale, output, common);
    } else if (repair->parsed()) {
      status = clntool::runRepair(files, repairOutput, dropBadAttributes, common);
    } else if (demo->parsed()) {
      status = clntool::runDemo(demoOutput, common);
    }
  } catch (const std::bad_alloc&) {
    clntool::error("out of memory");
    status = troubleStatus();
  } catch (const std::exception& e) {
    clntool::error(e.what());
    status = troubleStatus();
  }
  clntool::removeUiHandlers();
  if (status != clntool::kExitOk) status = std::max(status, clntool::refusedStatus());
  return status;
}
