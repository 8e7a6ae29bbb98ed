#include "ui_handlers.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "diag.h"
#include "legendkit/legend_types.h"
#include "legendkit/platform_host.h"
#include "platform/terminal.h"
#include "legendkit/shellkit.h"
#include "text_util.h"
#include "model_names.h"

namespace clntool {

namespace {

// The library's texts are in the current code page; the terminal gets
// UTF-8.
std::string readable(const char* text) {
  if (text == nullptr) return std::string();
  return displayText(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

bool readAnswerLine(std::string* line) {
  // An earlier end of input leaves the stream in a failed state, in which getline reads nothing;
  // clearing it gives each question a fresh try.
  std::cin.clear();
  return static_cast<bool>(std::getline(std::cin, *line));
}

int onMessage(void*, unsigned int id, const char* text, unsigned int style) {
  // The file cannot be opened, is not a legend, cannot be written: the
  // tool says so itself, in plain words, from the outcome of the load or
  // save.
  if (style != PLATFORM_MB_YESNO_DEFNO && (id == 1 || id == 2 || id == 3)) return PLATFORM_ID_OK;
  if (style != PLATFORM_MB_YESNO_DEFNO) {
    message(readable(text));
    return PLATFORM_ID_OK;
  }
  if (!platform::standardInputIsTerminal()) {
    message(readable(text) + " [answered No: no terminal]");
    return PLATFORM_ID_NO;
  }
  std::string prompt = "clntool: " + oneLine(readable(text)) + " [y/N] ";
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  std::string answer;
  // End of input counts as No, like an empty line.
  if (!readAnswerLine(&answer)) return PLATFORM_ID_NO;
  // Only these spellings agree; "y " with a space after it is a No.
  if (answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES")
    return PLATFORM_ID_YES;
  return PLATFORM_ID_NO;
}

int onSelectFile(void*, char* path, int mode, const char*) {
  if (path == nullptr || !platform::standardInputIsTerminal()) {
    message("file dialog cancelled: no terminal to ask on");
    return 0;
  }
  const char* what = mode == SHELLKIT_SELECT_SAVE ? "Save legend as" : "Open legend";
  std::string prompt = std::string("clntool: ") + what + " (empty to cancel): ";
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  std::string answer;
  if (!readAnswerLine(&answer) || answer.empty()) return 0;
  // The path needs one byte more for its terminator, so a length equal to the buffer size is
  // already too long. The 259 in the message is written out and has to follow the constant.
  if (answer.size() >= LEG_FULL_PATH_SIZE) {
    error("path too long (at most 259 bytes)");
    return 0;
  }
  // The extra byte copies the terminator; `path` must have room for LEG_FULL_PATH_SIZE bytes.
  std::memcpy(path, answer.c_str(), answer.size() + 1);
  return 1;
}

}  // namespace

void installUiHandlers() {
  platformSetMessageHandler(&onMessage, nullptr);
  shellkitSetSelectFileHandler(&onSelectFile, nullptr);
}

void removeUiHandlers() {
  platformSetMessageHandler(nullptr, nullptr);
  shellkitSetSelectFileHandler(nullptr, nullptr);
}

}  // namespace clntool
