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

// The first argument that is not an option: the subcommand's name.
std::string commandWord(int argc, char** argv) {
  // Starts at 1 to pass over the program name. The options of the app itself take no value, so the
  // first word without a dash can only be the command: "-q info a.CLN" gives "info".
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return i + 1 < argc ? argv[i + 1] : std::string();
    // A lone "-" counts as an option here and is skipped. An empty argument is returned as it is,
    // and main then leaves the complaint to the parser.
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
  clntool::SharedOptions shared;
  clntool::addQuiet(&app, &shared.quiet);
  // Each subcommand adds itself, in the order of the help.
  const std::vector<clntool::Command> commands = {
      clntool::addInfoCommand(app, shared),   clntool::addExportCommand(app, shared),
      clntool::addImportCommand(app, shared), clntool::addCheckCommand(app, shared),
      clntool::addSortCommand(app, shared),   clntool::addRecodeCommand(app, shared),
      clntool::addDiffCommand(app, shared),   clntool::addRepairCommand(app, shared),
      clntool::addDemoCommand(app, shared),
  };

  std::string helpTopic;
  CLI::App* help = app.add_subcommand("help", "Show the help of clntool or of one command");
  help->add_option("COMMAND", helpTopic, "Command to show the help of");

  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
    names.push_back(sub->get_name());

  // The exit status of bad usage: 2 for every command, as diff and cmp
  // have it, since check, diff and repair keep 1 for their findings.
  auto usageStatus = [&]() { return clntool::kExitUsage; };
  // The exit status of a command that could not go on: check, diff and
  // repair keep 1 for their findings.
  auto troubleStatus = [&]() {
    for (const clntool::Command& c : commands)
      if (c.troubleIsStatus2 && c.app->parsed()) return clntool::kExitNotLegend;
    return clntool::kExitFailure;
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

  common.format = shared.json || shared.format == "json" ? OutputFormat::kJson : OutputFormat::kText;
  common.quiet = shared.quiet;
  common.overwrite = shared.overwrite;
  common.force = shared.force;
  common.codePage = clntool::chosenCodePage(shared.codePage);
  common.codePageGiven = !shared.codePage.empty();
  clntool::setQuiet(shared.quiet);
  clntool::installUiHandlers();

  int status = clntool::kExitFailure;
  try {
    for (const clntool::Command& c : commands) {
      if (!c.app->parsed()) continue;
      status = c.ownCodePages || clntool::applyCodePage(common.codePage) ? c.run(common) : usageStatus();
      break;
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
