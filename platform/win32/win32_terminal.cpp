// Win32 backend of platform/terminal.h: a console, not a pipe or a file.
#include <windows.h>

#include "platform/terminal.h"

namespace platform {

namespace {

bool isConsole(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

}  // namespace

bool standardInputIsTerminal() { return isConsole(STD_INPUT_HANDLE); }

bool standardErrorIsTerminal() { return isConsole(STD_ERROR_HANDLE); }

}  // namespace platform
