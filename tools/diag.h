// Diagnostics of clntool. Standard output holds only a command's result;
// every diagnostic is one line on standard error, prefixed "clntool: ".
#ifndef CLNTOOL_DIAG_H
#define CLNTOOL_DIAG_H

#include <cstddef>
#include <string>

namespace clntool {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
// `check` only: not a legend file, or the file cannot be read.
constexpr int kExitNotLegend = 2;
// Every command: bad usage (an unknown command or option, a missing
// argument, an unknown code page).
constexpr int kExitUsage = 2;

void setQuiet(bool quiet);
bool quiet();

// "clntool: error: TEXT"
void error(const std::string& text);
// An error that refuses an input outright (not a regular file, beyond
// the limits of the format): reported as error() does, and the exit
// status of a failed command is then at least kExitNotLegend.
void refuse(const std::string& text);
// The least exit status of a failed command after the errors so far.
int refusedStatus();

// The text of the last error line (empty before the first), for a result
// that names each input's error as well.
std::string lastError();
// Forgets it: a command that names each input's error calls this before
// each input, so that no input is given another's error.
void forgetLastError();

// "clntool: warning: TEXT" (shown even with --quiet)
void warning(const std::string& text);
// "clntool: TEXT", suppressed by --quiet.
void note(const std::string& text);
// "clntool: TEXT", always shown (the library's messages).
void message(const std::string& text);

// Writes a command's result to standard output and flushes it. False, with
// an error line, when it could not be written (a full disk, a closed pipe):
// a result that did not arrive is a failure.
bool writeResult(const std::string& text);

// A file name as readable output shows it: as UTF-8, control characters
// and bytes that are no UTF-8 escaped (JSON output keeps the name itself).
std::string shownName(const std::string& name);
// A file name as JSON takes it: in UTF-8, converted from the code page
// the platform names files in.
std::string jsonName(const std::string& name);

// Progress of a run over several files, on standard error: "clntool: 12
// of 30 files done", rewritten in place. Shown only on a terminal, not
// with --quiet, and only once the run has taken longer than a second
// ($CLNTOOL_PROGRESS_DELAY seconds, when set); every diagnostic line first
// clears it. A run of one file shows none.
class Progress {
 public:
  explicit Progress(size_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // One more file done.
  void step();

 private:
  size_t total_;
  size_t done_ = 0;
  bool shown_ = false;
  double delay_;
  double start_;
};

// Makes a text fit one line: line breaks and tabs become spaces.
std::string oneLine(const std::string& text);

}  // namespace clntool

#endif  // CLNTOOL_DIAG_H
