/*
 * Host-facing settings of the platform layer: how message boxes reach the
 * user on a system without a desktop message box, and which code page the
 * library's 8-bit texts are in. Valid C and C++.
 *
 * Both settings are process-wide (for every legend) and may be changed
 * from any thread; a change applies from the next message or text.
 *
 * The messages are the library's string table, in Simplified Chinese:
 *   1 cannot open the legend file to read it (names the file)
 *   2 the file is not a legend file
 *   3 cannot write the legend file (names the file)
 *   5 adding a new item failed          6 no memory for a new item
 *   7 the legend file has been changed, save it? (names the file; Yes/No)
 *   8 the attribute structure and the values differ in size
 *   9 the new order is not correct
 *  11 the order and the items differ in number; saved in slot order
 *  12 setting the attributes of a new class failed
 * Messages 11 and 12 are shown whatever the legend's message flag; all
 * others only while it is on.
 */
#ifndef LEGENDKIT_PLATFORM_HOST_H
#define LEGENDKIT_PLATFORM_HOST_H

#include "export.h"

/* Message box styles (the `style` a handler receives) and answers (what it
 * returns). */
#define PLATFORM_MB_OK 0u             /* notice: OK button */
#define PLATFORM_MB_YESNO_DEFNO 260u  /* question: Yes/No, No is the default */
#define PLATFORM_ID_OK 1              /* OK pressed */
#define PLATFORM_ID_YES 6             /* Yes pressed: the legend is saved */
#define PLATFORM_ID_NO 7              /* No pressed: the changes are given up */

#ifdef __cplusplus
extern "C" {
#endif

/* Installs the handler that shows message boxes: it receives `context` as
 * given here, the text (zero-terminated, in the code page of
 * platformSetCodePage, valid only during the call) and the style, and
 * returns the button pressed (1 OK, 6 Yes, 7 No). It is called on the
 * thread of the legend operation, which waits for it, and may not call
 * back into the legend that is showing the message. Null restores the
 * default, which writes the text and a line end to standard error and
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

/* Sets the code page of the library's 8-bit texts (for example "GBK" or
 * "UTF-8"): the messages are given to the handler in it, and item texts are
 * read in it when they are compared for sorting. The bytes of a legend are
 * never converted. Returns 1, or 0 (nothing changed) for a null or empty
 * name or one the converter does not know. Default: the code page of the
 * process locale, UTF-8 when the locale names none. */
LEGENDKIT_API int platformSetCodePage(const char* name);

#ifdef __cplusplus
}
#endif

#endif /* LEGENDKIT_PLATFORM_HOST_H */
