// Win32 backend of platform/terminal.h: a console, not a pipe or a file.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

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

bool standardOutputIsTerminal() { return isConsole(STD_OUTPUT_HANDLE); }

void setBinaryStandardStreams() {
  // The C runtime turns "\n" into "\r\n" on text streams, and reads a
  // 0x1A as the end: binary data must pass untouched.
  std::fflush(stdout);
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
}

}  // namespace platform
