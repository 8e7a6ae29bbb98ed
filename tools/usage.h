// Command-line mistakes said in the tool's own words.
#ifndef CLNTOOL_USAGE_H
#define CLNTOOL_USAGE_H

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace clntool {

// The parser's complaint about the command line `args` (without the
// program's name) as one lower-case sentence: "a command is required",
// "unexpected argument 'x'", "--key: 'kode' is not one of ...; did you
// mean 'code'?". `command` is the subcommand chosen, or the main app. A
// name that begins with '-' and is no option of the command is taken for
// a file name and told how to write it.
std::string usageError(const CLI::ParseError& e, const CLI::App& command,
                       const std::vector<std::string>& args);

}  // namespace clntool

#endif  // CLNTOOL_USAGE_H
