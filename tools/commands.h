// The subcommands of clntool. Each returns the process exit status, and
// each registers itself with the command line (add<Name>Command).
#ifndef CLNTOOL_COMMANDS_H
#define CLNTOOL_COMMANDS_H

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace clntool {

enum class OutputFormat { kText, kJson };

struct CommonOptions {
  OutputFormat format = OutputFormat::kText;
  bool quiet = false;
  bool overwrite = false;  // an existing output may be replaced
  bool force = false;      // a damaged legend may be rewritten
  std::string codePage;    // --codepage, else $CLNTOOL_CODEPAGE; empty: the locale's
  bool codePageGiven = false;  // --codepage was given
  bool keepUndecodable = false;  // recode: texts that do not convert keep their bytes
  bool summary = false;          // info, check: a summary of each file only
  bool noBackup = false;         // sort, recode in place: no backup FILE~ is kept
};

int runInfo(const std::vector<std::string>& files, const CommonOptions& options);
int runExport(const std::vector<std::string>& files, const std::string& output,
              const CommonOptions& options);
int runImport(const std::string& input, const std::string& output, const CommonOptions& options);
int runCheck(const std::vector<std::string>& files, const CommonOptions& options);
// How diff pairs the items of two legends.
enum class DiffBy { kPosition, kCode };
int runDiff(const std::string& first, const std::string& second, DiffBy by, const CommonOptions& options);
int runRecode(const std::vector<std::string>& files, const std::string& from, const std::string& to,
              const std::string& output, const CommonOptions& options);

enum class SortKey { kPrimary = 0, kSecondary = 1, kType = 2, kCode = 3, kClass = 4 };
int runSort(const std::vector<std::string>& files, SortKey key, bool descending,
            const std::string& locale, const std::string& output, const CommonOptions& options);
int runDemo(const std::string& output, const CommonOptions& options);
int runRepair(const std::vector<std::string>& files, const std::string& output, bool dropBadAttributes,
              const CommonOptions& options);

// The options that several subcommands take, as the parse fills them.
struct SharedOptions {
  std::string format = "text";
  bool json = false;
  std::string codePage;
  bool quiet = false;
  bool overwrite = false;
  bool force = false;
};

// The shared options, added to a subcommand in the words every one uses.
void addFormatOptions(CLI::App* command, SharedOptions* shared);
void addQuiet(CLI::App* command, bool* quiet);
void addCodePage(CLI::App* command, std::string* codePage);
void addOverwrite(CLI::App* command, bool* overwrite);
void addForce(CLI::App* command, bool* force);

// A subcommand as it registered itself: its part of the command line and
// how it runs once chosen.
struct Command {
  CLI::App* app = nullptr;
  std::function<int(const CommonOptions&)> run;
  // A run that cannot go on ends with status 2, as a file that is not a
  // legend does (check, diff and repair keep 1 for what they find); bad
  // usage is 2 for every command.
  bool troubleIsStatus2 = false;
  // It chooses its code pages itself (recode: --from and --to); the others
  // run in the code page of --codepage.
  bool ownCodePages = false;
};

// Each adds its subcommand to `app` (in the order of the help), with its
// options bound to storage of its own and to `shared`.
Command addInfoCommand(CLI::App& app, SharedOptions& shared);
Command addExportCommand(CLI::App& app, SharedOptions& shared);
Command addImportCommand(CLI::App& app, SharedOptions& shared);
Command addCheckCommand(CLI::App& app, SharedOptions& shared);
Command addSortCommand(CLI::App& app, SharedOptions& shared);
Command addRecodeCommand(CLI::App& app, SharedOptions& shared);
Command addDiffCommand(CLI::App& app, SharedOptions& shared);
Command addRepairCommand(CLI::App& app, SharedOptions& shared);
Command addDemoCommand(CLI::App& app, SharedOptions& shared);

}  // namespace clntool

#endif  // CLNTOOL_COMMANDS_H
