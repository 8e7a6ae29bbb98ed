/*
 * Turns each diagnostic into one escaped line on standard error and writes results to standard
 * output, while a progress counter may stand unfinished on the terminal. Both kinds of output
 * first erase that counter through a flag they share with Progress. Errors also leave state for
 * the end of a run: the last text, and whether an input was refused. The state is plain globals
 * without locking, so calls belong on one thread.
 */
#include "diag.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/file_kind.h"
#include "platform/terminal.h"
#include "text_util.h"
#include "model_names.h"

namespace clntool {

namespace {
bool g_quiet = false;
// A progress line stands on the terminal, without its line break.
bool g_progressLine = false;

void clearProgressLine() {
  if (!g_progressLine) return;
  std::fputs("\r\033[K", stderr);
  g_progressLine = false;
}

double secondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
bool g_refused = false;
std::string g_lastError;

void emit(const std::string& prefix, const std::string& text) {
  // The line is one line, in UTF-8: file names in it are shown as the
  // platform names them, what still is no UTF-8 is escaped.
  std::string body = oneLine(text);
  if (!isValidUtf8(body)) body = platform::nameToUtf8(body);
  std::string line = "clntool: " + prefix + escapeForTerminal(body) + "\n";
  clearProgressLine();
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}
}  // namespace

void setQuiet(bool q) { g_quiet = q; }
bool quiet() { return g_quiet; }

void error(const std::string& text) {
  // Kept raw, without prefix or escaping: failedEntry strips the leading "NAME: " from it by
  // comparing bytes.
  g_lastError = text;
  emit("error: ", text);
}
void refuse(const std::string& text) {
  // Stays set for the whole run; forgetLastError does not clear it.
  g_refused = true;
  error(text);
}
std::string lastError() { return g_lastError; }
void forgetLastError() { g_lastError.clear(); }
int refusedStatus() { return g_refused ? kExitNotLegend : kExitOk; }
void warning(const std::string& text) { emit("warning: ", text); }
void note(const std::string& text) {
  if (!g_quiet) emit("", text);
}
void message(const std::string& text) { emit("", text); }

bool writeResult(const std::string& text) {
  clearProgressLine();
  // Cleared so that a stale value from an earlier call is not reported as the reason.
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // A full disk may show only when the buffered bytes go out, so the flush counts as well as the
  // write.
  if (std::fflush(stdout) != 0 || !written || std::ferror(stdout) != 0) {
    // The reason of the write that failed ("no space left on device").
    error(std::string("standard output cannot be written") +
          (errno != 0 ? ": " + platform::lastErrorText() : std::string()));
    return false;
  }
  return true;
}

Progress::Progress(size_t total) : total_(total), delay_(1.0), start_(secondsNow()) {
  const char* delay = std::getenv("CLNTOOL_PROGRESS_DELAY");
  if (delay != nullptr && *delay != '\0') {
    char* end = nullptr;
    const double value = std::strtod(delay, &end);
    // The whole value must be a number: "0.5" is taken, while "2s" or "-1" leaves one second.
    if (end != delay && *end == '\0' && value >= 0) delay_ = value;
  }
  // Quiet is read here once, so setQuiet must come before.
  shown_ = total_ > 1 && !g_quiet && platform::standardErrorIsTerminal();
}

Progress::~Progress() {
  if (g_progressLine) {
    clearProgressLine();
    std::fflush(stderr);
  }
}

void Progress::step() {
  // Counted even while hidden, so a first line after 12 files says 12.
  ++done_;
  if (!shown_ || secondsNow() - start_ < delay_) return;
  const std::string line = "\rclntool: " + std::to_string(done_) + " of " + std::to_string(total_) + " files done";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  g_progressLine = true;
}

std::string shownName(const std::string& name) { return escapeForTerminal(platform::nameToUtf8(name)); }

std::string jsonName(const std::string& name) { return platform::nameToUtf8(name); }

std::string oneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace clntool
