// The host's message-box handlers, shared by every backend: which one is
// installed, and the button a box answers when nobody presses one.
//
// A backend's showMessageBox first offers the box to the host's handler
// and shows it its own way only when none is installed.
#ifndef LEGENDKIT_PLATFORM_MESSAGE_HANDLERS_H
#define LEGENDKIT_PLATFORM_MESSAGE_HANDLERS_H

namespace platform {

// Shows the box through the handler the host installed, if any: true, with
// the button pressed in *answer. False when no handler is installed. The
// handler runs on the calling thread and no lock is held meanwhile.
bool showThroughHostHandler(unsigned int id, const char* text, unsigned int style, int* answer);

// The button a message box of `style` answers when the user just presses
// Enter: the default button of the style's button set.
int defaultButtonOf(unsigned int style);

}  // namespace platform

#endif  // LEGENDKIT_PLATFORM_MESSAGE_HANDLERS_H
