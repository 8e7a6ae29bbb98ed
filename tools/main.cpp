// clntool: look inside, check, convert and edit .CLN legend files.
//
// Habits of the GDAL tools: input first, output last; a readable summary
// by default and --format json for machines; standard output holds only
// the result and every diagnostic is one line on standard error; exit
// status 0 on success and 1 on failure (check: 1 problems found, 2 not a
// legend file, unreadable, or bad usage).
#include <clocale>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "diag.h"
#include "legend_files.h"
#include "ui_handlers.h"

namespace {

using clntool::CommonOptions;
using clntool::OutputFormat;

struct FormatOption {
  std::string format = "text";
  bool json = false;
};

void addFormatOptions(CLI::App* cmd, FormatOption* f) {
  cmd->add_option("--format", f->format, "Output format")
      ->check(CLI::IsMember({"text", "json"}))
      ->default_str("text");
  cmd->add_flag("--json", f->json, "Same as --format json");
}

void addQuiet(CLI::App* cmd, bool* quiet) {
  cmd->add_flag("-q,--quiet", *quiet, "Print no progress notes (errors are still shown)");
}

void addCodePage(CLI::App* cmd, std::string* codePage) {
  cmd->add_option("--codepage", *codePage,
                  "Code page of the legend's texts, e.g. GBK or UTF-8 (default: the locale's)");
}

}  // namespace

int main(int argc, char** argv) {
  // The locale of the user gives the default code page and collation;
  // numbers are always written with a decimal point.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");

  CLI::App app{"clntool: look inside, check, convert and edit .CLN legend files", "clntool"};
  app.set_version_flag("--version", std::string("clntool ") + CLNTOOL_VERSION);
  app.require_subcommand(1);
  app.fallthrough(false);

  CommonOptions common;
  FormatOption format;
  std::string file, output, codePage;
  bool quiet = false;

  CLI::App* info = app.add_subcommand("info", "Summary of a legend file: header, items, classes");
  info->add_option("FILE", file, "Legend file (.CLN)")->required();
  addFormatOptions(info, &format);
  addCodePage(info, &codePage);
  addQuiet(info, &quiet);

  CLI::App* exportCmd = app.add_subcommand("export", "The whole legend as JSON (lossless)");
  exportCmd->add_option("FILE", file, "Legend file (.CLN)")->required();
  exportCmd->add_option("-o,--output", output, "JSON file to write (default: standard output)");
  addCodePage(exportCmd, &codePage);
  addQuiet(exportCmd, &quiet);

  CLI::App* importCmd = app.add_subcommand("import", "Build a legend file from its JSON form");
  importCmd->add_option("IN", file, "JSON file, as written by export")->required();
  importCmd->add_option("-o,--output", output, "Legend file to write (.CLN)")->required();
  addCodePage(importCmd, &codePage);
  addQuiet(importCmd, &quiet);

  CLI::App* check = app.add_subcommand(
      "check", "Report every structural problem of a file (exit 0 clean, 1 problems, 2 not a legend)");
  check->add_option("FILE", file, "File to check")->required();
  addFormatOptions(check, &format);
  addQuiet(check, &quiet);

  std::string key;
  bool descending = false;
  CLI::App* sort = app.add_subcommand("sort", "Sort the items of a legend and save it");
  sort->add_option("FILE", file, "Legend file (.CLN)")->required();
  sort->add_option("--key", key, "Sort key")
      ->required()
      ->check(CLI::IsMember({"primary", "secondary", "type", "code", "class"}));
  sort->add_flag("--descending", descending, "Sort in descending order");
  sort->add_option("-o,--output", output, "Write here instead of replacing FILE");
  addCodePage(sort, &codePage);
  addQuiet(sort, &quiet);

  std::string demoOutput = "demo.CLN";
  CLI::App* demo = app.add_subcommand("demo", "Write a small example legend");
  demo->add_option("OUT", demoOutput, "Legend file to write")->default_str("demo.CLN");
  addCodePage(demo, &codePage);
  addQuiet(demo, &quiet);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    clntool::error(std::string(e.what()) + " (see 'clntool --help')");
    return check->parsed() ? clntool::kExitNotLegend : clntool::kExitFailure;
  }

  common.format = format.json || format.format == "json" ? OutputFormat::kJson : OutputFormat::kText;
  common.quiet = quiet;
  common.codePage = codePage;
  clntool::setQuiet(quiet);
  clntool::installUiHandlers();

  int status = clntool::kExitFailure;
  try {
    if (!clntool::applyCodePage(codePage)) {
      status = check->parsed() ? clntool::kExitNotLegend : clntool::kExitFailure;
    } else if (info->parsed()) {
      status = clntool::runInfo(file, common);
    } else if (exportCmd->parsed()) {
      status = clntool::runExport(file, output, common);
    } else if (importCmd->parsed()) {
      status = clntool::runImport(file, output, common);
    } else if (check->parsed()) {
      status = clntool::runCheck(file, common);
    } else if (sort->parsed()) {
      clntool::SortKey k = clntool::SortKey::kPrimary;
      if (key == "secondary") k = clntool::SortKey::kSecondary;
      if (key == "type") k = clntool::SortKey::kType;
      if (key == "code") k = clntool::SortKey::kCode;
      if (key == "class") k = clntool::SortKey::kClass;
      status = clntool::runSort(file, k, descending, output, common);
    } else if (demo->parsed()) {
      status = clntool::runDemo(demoOutput, common);
    }
  } catch (const std::exception& e) {
    clntool::error(e.what());
    status = check->parsed() ? clntool::kExitNotLegend : clntool::kExitFailure;
  }
  clntool::removeUiHandlers();
  return status;
}
