#include "diag.h"

#include <cerrno>
#include <cstdio>

#include "platform/file_kind.h"
#include "text_util.h"
#include "model_names.h"

namespace clntool {

namespace {
bool g_quiet = false;
bool g_refused = false;
std::string g_lastError;

void emit(const std::string& prefix, const std::string& text) {
  // The line is one line, in UTF-8: file names in it are shown as the
  // platform names them, what still is no UTF-8 is escaped.
  std::string body = oneLine(text);
  if (!isValidUtf8(body)) body = platform::nameToUtf8(body);
  std::string line = "clntool: " + prefix + escapeForTerminal(body) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}
}  // namespace

void setQuiet(bool q) { g_quiet = q; }
bool quiet() { return g_quiet; }

void error(const std::string& text) {
  g_lastError = text;
  emit("error: ", text);
}
void refuse(const std::string& text) {
  g_refused = true;
  error(text);
}
std::string lastError() { return g_lastError; }
int refusedStatus() { return g_refused ? kExitNotLegend : kExitOk; }
void warning(const std::string& text) { emit("warning: ", text); }
void note(const std::string& text) {
  if (!g_quiet) emit("", text);
}
void message(const std::string& text) { emit("", text); }

bool writeResult(const std::string& text) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) != 0 || !written || std::ferror(stdout) != 0) {
    // The reason of the write that failed ("no space left on device").
    error(std::string("standard output cannot be written") +
          (errno != 0 ? ": " + platform::lastErrorText() : std::string()));
    return false;
  }
  return true;
}

std::string shownName(const std::string& name) { return escapeForTerminal(platform::nameToUtf8(name)); }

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
