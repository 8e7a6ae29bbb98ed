// How the library's message boxes and its file dialog reach the user of
// clntool: notices go to standard error; the question and the dialog are
// asked on a terminal and take their default (No, cancel) otherwise.
#ifndef CLNTOOL_UI_HANDLERS_H
#define CLNTOOL_UI_HANDLERS_H

namespace clntool {

void installUiHandlers();
void removeUiHandlers();

}  // namespace clntool

#endif  // CLNTOOL_UI_HANDLERS_H
