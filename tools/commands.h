// The subcommands of clntool. Each returns the process exit status.
#ifndef CLNTOOL_COMMANDS_H
#define CLNTOOL_COMMANDS_H

#include <string>

namespace clntool {

enum class OutputFormat { kText, kJson };

struct CommonOptions {
  OutputFormat format = OutputFormat::kText;
  bool quiet = false;
  std::string codePage;  // empty: the locale's
};

int runInfo(const std::string& file, const CommonOptions& options);
int runExport(const std::string& file, const std::string& output, const CommonOptions& options);
int runImport(const std::string& input, const std::string& output, const CommonOptions& options);
int runCheck(const std::string& file, const CommonOptions& options);

enum class SortKey { kPrimary = 0, kSecondary = 1, kType = 2, kCode = 3, kClass = 4 };
int runSort(const std::string& file, SortKey key, bool descending, const std::string& output,
            const CommonOptions& options);
int runDemo(const std::string& output, const CommonOptions& options);

}  // namespace clntool

#endif  // CLNTOOL_COMMANDS_H
