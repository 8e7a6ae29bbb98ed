// Commands that rewrite several legends: each in place, or each into a
// folder under its own file name.
#ifndef CLNTOOL_MANY_FILES_H
#define CLNTOOL_MANY_FILES_H

#include <functional>
#include <string>
#include <vector>

namespace clntool {

// Runs `one(file, target)` for every file and returns the worst status.
// `target` is empty for a rewrite in place (no -o), the -o path itself for
// one file (unless it names a folder), else the folder joined with the
// file's name. A file that is refused (standard input without a name, two
// inputs of one name, one file named twice) is said in one line and the
// others go on. `done` says what the command does ("sorted").
int rewriteEach(const std::vector<std::string>& files, const std::string& output, const char* done,
                const std::function<int(const std::string& file, const std::string& target)>& one);

}  // namespace clntool

#endif  // CLNTOOL_MANY_FILES_H
