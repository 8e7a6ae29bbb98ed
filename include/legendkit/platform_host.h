/*
 * Host-facing settings of the platform layer: how message boxes reach the
 * user on a system without a desktop message box, and which code page the
 * library's 8-bit texts are in. Valid C and C++.
 */
#ifndef LEGENDKIT_PLATFORM_HOST_H
#define LEGENDKIT_PLATFORM_HOST_H

#include "export.h"

/* Message box styles and answers. */
#define PLATFORM_MB_OK 0u             /* notice: OK button */
#define PLATFORM_MB_YESNO_DEFNO 260u  /* question: Yes/No, No is the default */
#define PLATFORM_ID_OK 1
#define PLATFORM_ID_YES 6
#define PLATFORM_ID_NO 7

#ifdef __cplusplus
extern "C" {
#endif

/* Installs the handler that shows message boxes: it receives the text and
 * the style and returns the button pressed (1 OK, 6 Yes, 7 No). Null
 * restores the default, which writes the text to standard error and
 * answers the default button (1 for a notice, 7 for the question). */
LEGENDKIT_API void platformSetMessageBoxHandler(int (*handler)(void* context, const char* text,
                                                               unsigned int style),
                                                void* context);

/* Installs a handler that is given the string-table identifier of each
 * message (1 to 13; 0 for a free text) with the text, in the current code
 * page, and the style; it returns the button pressed, as above. A program
 * can act on the identifier instead of the text: 1 the file cannot be
 * opened, 2 not a legend file, 3 the file cannot be written, 7 the
 * question whether to save changes, and so on. One handler is installed
 * at a time: this one and platformSetMessageBoxHandler replace each
 * other. Null restores the default. */
LEGENDKIT_API void platformSetMessageHandler(
    int (*handler)(void* context, unsigned int id, const char* text, unsigned int style),
    void* context);

/* Sets the code page of 8-bit texts (for example "GBK" or "UTF-8").
 * Returns 1, or 0 (nothing changed) for a name the converter does not
 * know. Default: the code page of the process locale, UTF-8 when the
 * locale names none. */
LEGENDKIT_API int platformSetCodePage(const char* name);

#ifdef __cplusplus
}
#endif

#endif /* LEGENDKIT_PLATFORM_HOST_H */
