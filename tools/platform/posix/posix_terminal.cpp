// POSIX backend of platform/terminal.h.
#include "platform/terminal.h"

#include <unistd.h>

namespace platform {

bool standardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

// POSIX streams never translate line ends.
void setBinaryStandardStreams() {}

}  // namespace platform
