// Small routines shared by the legend sources.
#ifndef LEGENDKIT_LEGEND_COMMFUNS_H
#define LEGENDKIT_LEGEND_COMMFUNS_H

#include <cstddef>
#include <cstdint>
#include <string>

// Length of `text` without reading past its first `limit` bytes: the
// position of the terminator, or `limit` when none is found there.
size_t boundedLength(const char* text, size_t limit);

// Splits a full path into its drive plus directory (with the trailing
// separator, "/maps/" for "/maps/roads.cln") and its file name with
// extension, upper-cased in the letters a to z ("ROADS.CLN").
//
// `directory` holds `directorySize` bytes and `name` holds `nameSize`
// bytes, terminator included (the legend's fields are LEG_PART_SIZE).
// Returns false when the path is null or a part does not fit its buffer;
// both outputs are then empty strings (when their size allows one). A
// path without directory gives an empty directory; a path without
// extension gives the bare upper-cased base name.
bool splitPath(const char* fullPath, char* directory, size_t directorySize, char* name,
               size_t nameSize);

// Shows the string table entry `id` in a box of `style`, whatever the
// legend's message flag says, and returns the button pressed. Without
// memory for the entry in the current code page the table's own text is
// shown as it stands.
int showStringTableBox(unsigned int id, unsigned int style);

// Shows `text`, the formatted text of string table entry `id` (the
// messages that name a file: 1, 3 and 7), in a box of `style` when the
// message flag `dispMsgFlag` is on, as DispMessage does with a text; the
// identifier goes with it to the host's handler. With the flag off
// nothing is shown and the answer is 1.
int showFormattedMessage(int dispMsgFlag, unsigned int id, const char* text, unsigned int style);

// The file name and extension of a path, upper-cased in the letters a to
// z, as the messages about a file name it ("ROADS.CLN").
std::string upperFileName(const char* path);

#endif  // LEGENDKIT_LEGEND_COMMFUNS_H
