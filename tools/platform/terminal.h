// Whether the standard streams of the process are attached to a terminal.
//
// An application that talks to a person (a question with a default answer,
// a prompt for a file name) asks only when someone can answer; otherwise it
// takes the default. These functions let it decide without touching the
// operating system itself.
#ifndef LEGENDKIT_PLATFORM_TERMINAL_H
#define LEGENDKIT_PLATFORM_TERMINAL_H

namespace platform {

// True when standard input is a terminal (an interactive user can answer).
bool standardInputIsTerminal();
// True when standard error is a terminal.
bool standardErrorIsTerminal();
// True when standard output is a terminal.
bool standardOutputIsTerminal();

// Makes standard input and output carry bytes as they are (no line-end
// translation), for a program that reads or writes binary data there.
// Nothing to do where streams never translate.
void setBinaryStandardStreams();

}  // namespace platform

#endif  // LEGENDKIT_PLATFORM_TERMINAL_H
