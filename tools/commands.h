// The subcommands of clntool. Each returns the process exit status.
#ifndef CLNTOOL_COMMANDS_H
#define CLNTOOL_COMMANDS_H

#include <string>
#include <vector>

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

}  // namespace clntool

#endif  // CLNTOOL_COMMANDS_H
