// MapLegend: one legend document, the ordered list of point, line and
// region items of a .CLN file and its table of classes.
//
// Items. An item has a type (CLN_PNT, CLN_LIN or CLN_REG; a file may also
// hold other type codes), two texts of up to 127 bytes, an item code (a
// signed 32-bit number), a class code (one byte), a graphic block of the
// size of its type (opaque bytes) and an attribute structure with one
// record of values. Items are addressed by position: their place in the
// legend's order, counted from 0. Deleting an item only marks it: its
// position stays (as a deleted position, which reads as "no item") and no
// other item's position changes. Inserting, moving, exchanging, relinking
// and sorting change positions. Saving writes the live items in position
// order, so after a save and a load the positions are 0 to n - 1 again.
// Internally each item lives in a slot that never moves; the slot number
// is what GetSortArray lists and sRelink takes, and it equals the position
// right after a load until the order is first changed.
//
// Classes. A class has a number (positive, chosen by the caller), a name
// of up to 32 bytes, 32 bytes that the library carries unchanged and an
// attribute block. Classes are addressed by number (the first live entry
// with that number) or by index into the class table (valid until the
// table is packed or cleared). Deleting a class only marks its entry.
//
// The file. A legend constructed from a path, or loaded with readlegend or
// Read, keeps its .CLN file open until it is closed or destroyed: item
// graphic blocks and attributes are read from it when they are asked for.
// In the read-write mode (LEG_OPEN_READWRITE, the default) a load first
// copies the file to the same path with "~" appended (the backup,
// replaced at every load and never read or removed) and opens the file
// for reading and writing. In the read-only mode (LEG_OPEN_READONLY) it
// makes no backup, opens the file for reading only and never writes it:
// edits stay in memory until the legend is saved under another name. A
// save writes the whole legend to a new file beside the target and puts it
// in place of the target in one step, so the old file is either replaced
// whole or left untouched; only where a replacement would change what the
// file is (it has other hard links, it belongs to another user who lets
// this one write it, its folder takes no new file) is it rewritten in
// place. A rewrite in place first takes an exclusive advisory lock (a
// legend holds a shared one on its open file while it may read from it,
// so the rewrite waits half a second, then fails, while another program
// or legend holds a lock on the file), copies the whole file into a journal of this rewrite, flushed
// (beside the file, or in the user's private folder under the temporary
// folder), and reserves the new length before the first byte changes; a
// failure part way puts the old version back from the journal, the
// journal is removed once the file is flushed, and after a crash the
// next load or save of the file puts the old version back from it (see
// savelegend). The backup "~" is made and replaced by loads only. An
// existing file is written only when it opens for reading
// and writing; a symbolic link stays a link, its target is written.
// GetLastOutcome tells why the last load or save went as it did (a
// LegendOutcome), without the messages.
//
// Results. Most operations return a 16-bit result, 1 for success and 0 for
// failure; lookups that find or create a class return a 32-bit index or -1.
// A bad position, index, class number or null pointer is refused silently.
// Failures the user should see are shown as messages (texts of the
// library's string table, in Simplified Chinese) through the handler of
// <legendkit/platform_host.h> (platformSetMessageHandler also gives the
// message's identifier), and only while the legend's message flag is
// on, except two that are always shown (noted below). Nothing throws across
// the interface: running out of memory becomes the operation's failure.
//
// The change flag is set by every successful edit of items, order and
// classes (the few that leave it alone say so) and by SetName; it is
// cleared by a load, a save and a No to the offer to save. Closing or
// destroying a changed legend offers to save it (message 7, a Yes/No
// question whose default is No; with the message flag off it is saved
// without a question).
//
// Ownership. A MapLegend owns everything its members point to: the item
// slots and their data, the order and sort arrays, the list last handed
// out by GetSortArray, the class entries with their attribute blocks, and
// its open file. Structures, values buffers and blocks handed out to the
// caller belong to the caller: release memory with attrkitFreeMemory and
// structures with delete (or attrkitDestroyStructure). Structures, values
// and records passed in stay the caller's; the legend copies what it
// keeps.
//
// Texts and paths are 8-bit, zero-terminated, in the library's code page
// (platformSetCodePage). A full path holds at most 259 bytes, a file name
// 255.
//
// The class is exported whole; its members and their order are part of
// the interface (the layout of its data members included).
//
// Not thread-safe: one legend must not be used from two threads at once.
// Message boxes and the file dialog block the calling thread until they
// are answered.
#ifndef LEGENDKIT_LEGEND_H
#define LEGENDKIT_LEGEND_H

#include <cstdint>
#include <vector>

#include "attrkit.h"
#include "export.h"
#include "legend_types.h"

// One item slot, as the legend keeps it: the stored header and where the
// item's data record (graphic block followed by attribute block) is.
//   in the file: dataBuffer null, ownsData 0 (read from the open file
//                when needed)
//   own block:   dataBuffer owned by the slot (dataLength bytes), ownsData 1
//   borrowed:    dataBuffer points into the legend's copy of the file's
//                data area, ownsData 0 (only while a save runs)
//   unusable:    dataBuffer null, ownsData 2: the record in a damaged file
//                lies out of bounds or overlaps another item's record; the
//                item's data can never be brought in
// Hosts see slots only through the legend's private members; the public
// operations hand out copies of the header and the record's parts.
struct CLNSTRUCT {
  CLN_HEADINFO headInfo;
  int32_t isValid;    // 1 live, 0 deleted
  int32_t sortIndex;  // index of this slot in the sort array of its type
  char* dataBuffer;
  int32_t ownsData;
};

class LEGENDKIT_API MapLegend {
 public:
  // ---- Construction, names and flags.

  // The unnamed legend, the same as MapLegend(nullptr): its full path is
  // the shell's system directory (shellkitSetSystemDirectory) followed by
  // the path separator and "NONAME.CLN"; no items, no classes, change flag
  // 0, message flag 1. Saving it asks for a name with the save dialog.
  MapLegend();
  // A legend bearing `name` as its full path (copied; the caller keeps the
  // string), in the read-write mode, loaded from that file when it exists
  // (see readlegend; MapLegend(name, LEG_OPEN_READONLY) only looks):
  //   - null, empty, a name whose first 10 bytes are "NONAME.CLN", or a
  //     name too long for the path fields (more than 259 bytes, or a
  //     directory or file part of more than 255): the unnamed legend. A
  //     long name is never cut into another path.
  //   - a path whose file part is NONAME.CLN in any letter case: that path,
  //     nothing loaded.
  //   - the path of a missing file: an empty legend bearing that path, no
  //     message (outcome LEG_OUTCOME_NO_FILE); the first Save creates the
  //     file.
  //   - a file that exists: loaded. One that cannot be opened gives message
  //     1, one that is not a legend message 2; the object is complete in
  //     every case, so ask GetLastOutcome.
  explicit MapLegend(char* name);
  // Offers to save a changed legend (message 7; Yes saves, an unnamed or
  // read-only legend under a name chosen with the save dialog), then
  // closes the file and releases everything, the class table included.
  virtual ~MapLegend();
  // Loads the .CLN file at `path` into this legend, in the legend's mode,
  // replacing its items and its class table; the change flag is 0
  // afterwards. The file at the path is looked at first: when it is
  // missing or cannot be opened (and, for the legend's own path, when it
  // is not a legend), the load does not happen and the legend keeps
  // everything it holds, its name and change flag included; nothing is
  // written. Otherwise a legend that has a file open, or holds items (with
  // a file or without), is first closed as CloseLegend does: message 7
  // offers to save its changes, then its items are reset, its file is
  // closed and it becomes the unnamed legend. A load never writes the file
  // it loads: a legend without an open file that is named after that file
  // gives its changes up with the message flag off, and with it on, Yes
  // asks for another name with the save dialog. When the save offered is
  // accepted but does not take place, nothing is loaded and the legend
  // stays as it was, with the save's outcome. A journal left by a rewrite
  // in place of the file that a crash interrupted (see savelegend) puts
  // the version before it back first. The file is opened without waiting
  // and only a regular file is read (a FIFO, a device, a directory or a
  // loop of symbolic links is refused as a file that cannot be opened),
  // then backed up (the path
  // with "~" appended, written beside it under another name and renamed
  // into place, so that "~" is always a whole copy; not in the read-only
  // mode; also made for a regular file that reads but does not open for
  // writing, before the load is refused) and read. The outcome
  // (GetLastOutcome):
  //   - LEG_OUTCOME_OK: loaded whole. GetLastOutcomeReason is
  //     LEG_REASON_NONE, LEG_REASON_JOURNAL_RESTORED when a journal put the
  //     file back first, or LEG_REASON_NO_BACKUP when the backup "~" could
  //     not be written (a full disk, a folder the user cannot write: the
  //     previous "~" then stays as it was). The same reasons come with
  //     LEG_OUTCOME_DAMAGED.
  //   - LEG_OUTCOME_NO_FILE: null path or no file at the path; no message
  //     (a new legend stays empty, bearing its name).
  //   - LEG_OUTCOME_CANNOT_OPEN: the file cannot be opened (for reading and
  //     writing, or in the read-only mode for reading), or is not a regular
  //     file, or another program or legend holds a lock on the file that
  //     keeps readers out (as a legend rewriting it in place does) for
  //     more than two seconds (GetLastOutcomeReason LEG_REASON_LOCKED):
  //     message 1 naming the file (upper-cased file part); no file is open.
  //   - LEG_OUTCOME_NOT_A_LEGEND: the file's 12-byte header fails the test,
  //     or its item table cannot be read whole: message 2; the file stays
  //     open as the legend's file, which holds no items.
  //   - LEG_OUTCOME_DAMAGED: loaded, but a damaged part was left out: an
  //     item whose data lies outside the file or overlaps another item's,
  //     or whose length is negative (it cannot be read, and must be deleted
  //     before the legend can be saved; each record is judged on its own,
  //     so the other items are read), a class section that cannot be found
  //     or is cut short (no classes), a class attribute block that cannot
  //     be read (that class has none). No message.
  //   - LEG_OUTCOME_NO_MEMORY: memory ran out; what could not be had is
  //     absent.
  // Loading does not change the legend's name (but closing it first makes
  // it the unnamed legend; Read keeps the name). Bytes after the end of the
  // legend in the file are ignored.
  virtual void readlegend(char* path);
  // Writes the whole legend to `path` and takes `path` as its name; the
  // new file becomes the legend's open file, the change flag is 0 and the
  // outcome LEG_OUTCOME_OK. The live items go in position order (deleted
  // ones are left out), then the classes whose number is positive and that
  // are not deleted. A null or empty path writes nothing (outcome
  // LEG_OUTCOME_CANNOT_WRITE, no message). When the file cannot be written
  // (no folder, no permission, disk full, a directory at the path...:
  // LEG_OUTCOME_CANNOT_WRITE, GetLastOutcomeReason tells which) message 3
  // names it, nothing at the path is changed (a file rewritten in place is
  // put back from its journal), and the legend
  // keeps its name, its file and its change flag. So it does, with the
  // same message, when a live item's data cannot be supplied (it lies
  // outside a damaged file: LEG_OUTCOME_DATA_UNREACHABLE), when memory runs
  // out (LEG_OUTCOME_NO_MEMORY), and when a read-only legend is saved to
  // its own file, under its own name or another name of the same file
  // (LEG_OUTCOME_READ_ONLY). A file with several names (hard links), or in
  // a folder where no new file can be made, is rewritten in place, which
  // waits for other holders: while another program or legend holds a lock
  // on it (every legend that has it open holds one) for more than half a
  // second, the save fails with LEG_REASON_LOCKED. A file that is replaced
  // is saved whoever holds it. Saved under another name, a read-only legend
  // becomes a read-write legend of the file it wrote. When the order and the live items disagree in
  // number, message 11 is shown, whatever the message flag, and the items
  // are written in slot order so that none is lost.
  // A file rewritten in place (one with several names, or in a folder
  // where no new file can be made) is first copied whole into a journal,
  // flushed, beside it (".legend-DEVICE-INODE.journal", from the file's
  // identity) or, where its folder takes no new file, in the user's
  // private folder under the temporary folder; the journal is removed
  // once the rewritten file is flushed. A failure part way puts the old
  // version back from it; after a crash, the next load or save of the
  // file does (GetLastOutcomeReason LEG_REASON_JOURNAL_RESTORED). When the
  // file at the legend's own path is no longer the version it read (another
  // program replaced it or wrote into it), that version is kept beside it
  // as path + ".other~" before it is overwritten, and the save succeeds
  // with GetLastOutcomeReason LEG_REASON_OTHER_VERSION_KEPT.
  virtual void savelegend(char* path);

  // Gives the legend a new full path (at most 259 bytes) under which the
  // next Save writes or the next Read loads; opens, loads and renames
  // nothing. Sets the change flag. Returns 1, or 0 with nothing changed
  // for a null or empty name, a name too long for the path fields, or
  // when a file exists at the legend's current path (a legend whose file
  // is on disk keeps its name).
  int16_t SetName(char* name);
  // Copies the full path, as given, into `buffer` (at least 260 bytes).
  // A null buffer is left alone.
  void GetName(char* buffer);
  // Copies the file name with its extension, upper-cased (A to Z only),
  // into `buffer` (at least 256 bytes): "ROADS.CLN" for ".../roads.cln".
  // A null buffer is left alone.
  void GetName1(char* buffer);
  // Stores `value` as the change flag and returns the previous value. Only
  // zero (no unsaved changes) and nonzero are told apart.
  int16_t SetChangeFlag(int16_t value);
  // The change flag: nonzero while the legend holds unsaved changes.
  int16_t GetChangeFlag();
  // Stores `value` as the message flag and returns the previous value:
  // nonzero shows messages, 0 silences them (a question then counts as
  // answered Yes). Messages 11 and 12 are shown whatever the flag.
  int16_t SetDispMsgFlag(int16_t value);
  // The message flag; 1 after construction.
  int16_t GetDispMsgFlag();

  // ---- Lifecycle.

  // Offers to save a changed legend (message 7), then drops every item,
  // closes the file and makes the legend the unnamed legend with its change
  // flag cleared. The class table, the message flag and the default
  // graphic blocks stay. Yes saves as Save does, except that a read-only
  // legend never tries its own file: Yes asks for another name with the
  // save dialog, as for an unnamed legend. The close rule: whenever a save
  // was attempted and did not write (message 3; GetLastOutcome says why),
  // whether a person answered Yes or the message flag is off, it returns 0
  // and keeps the legend as it was (items, file, change flag). It closes
  // and returns 1 when the legend was unchanged, saved, answered No, or no
  // save could be attempted because no name was chosen (the save dialog
  // was cancelled). To discard the changes, SetChangeFlag(0) first: the
  // legend then closes.
  int CloseLegend();
  // Loads the legend from its own full path (readlegend), typically after
  // SetName or after constructing it with the path of a file that did not
  // exist yet. The legend keeps its name.
  void Read();
  // Saves the legend under its full path, whatever the extension. An
  // unnamed legend asks for a name with the save dialog (shellkit); an
  // extension of up to three characters is cut from the chosen name and
  // ".CLN" is appended ("roads.txt" and "roads" become "roads.CLN"). Returns
  // 1 when the legend was written; 0 when it was not: the dialog was
  // cancelled or the chosen name does not fit a full path with ".CLN"
  // (LEG_OUTCOME_CANCELLED, nothing changes), or savelegend failed (its
  // message 3 has been shown, its outcome is kept and the change flag
  // stays set; a named read-only legend always fails here).
  int16_t Save();

  // ---- Item records. These work on the records given alone; they change
  // nothing in the legend and show no message.

  // Fills `head` from `item`: texts, type and code. The header's class
  // code, data offset, data length and reserved bytes keep what they held.
  // 1, or 0 for a null `head`.
  int16_t sConvertLegItemToHeadInfo(LEGENDITEM item, CLN_HEADINFO* head);
  // Fills `item` from `head`: texts, type, code and class code; the item's
  // reserved bytes keep what they held. 1, or 0 for a null `item`.
  int16_t sConvertHeadInfoToLegItem(CLN_HEADINFO head, LEGENDITEM* item);
  // The item code stored in the four little-endian bytes at `code`; 0 for
  // a null pointer.
  LEGLONG GetCLNCodeNum(const char* code);
  // Writes `value` as four little-endian bytes at `code`. 1 when written,
  // 0 for a null pointer.
  int16_t GetCLNCodeChar(char* code, LEGLONG value);

  // ---- Adding and removing items.
  //
  // The append operations add an item of their own type (point, line or
  // region; the description's clnType is ignored) after the last position.
  //   item:         texts, code and class code; null gives empty texts and
  //                 codes 0.
  //   info:         the graphic block; null gives the default block of the
  //                 type.
  //   structure:    the attribute structure, copied (its saved form); null
  //                 gives no attributes, and any values are then ignored.
  //   values, valuesLength: one record of attribute values, copied. The
  //                 length must equal structure->recordLength; a length
  //                 that differs gives message 8 and the item is added
  //                 without attributes. Null values or length 0 store no
  //                 values.
  // Result: 1 when the item was added (also without its attributes after
  // message 8), 0 when it could not be (message 5 or 6: no room, no
  // memory; nothing is added).
  int16_t sAppendCLNPNT(LEGENDITEM* item, PNT_INFOstruct* info, CATT_STRU* structure,
                        char* values, LEGLONG valuesLength);
  int16_t sAppendCLNLIN(LEGENDITEM* item, LIN_INFOstruct* info, CATT_STRU* structure,
                        char* values, LEGLONG valuesLength);
  int16_t sAppendCLNREG(LEGENDITEM* item, REG_INFOstruct* info, CATT_STRU* structure,
                        char* values, LEGLONG valuesLength);
  // As the append operations, then the new item is moved to `position`,
  // clamped into the order: a negative position puts it first, one past
  // the end leaves it last. The items from `position` on move one place
  // up. 1 when added, 0 when nothing was added.
  int16_t sInsertCLNPNT(int position, LEGENDITEM* item, PNT_INFOstruct* info,
                        CATT_STRU* structure, char* values, LEGLONG valuesLength);
  int16_t sInsertCLNLIN(int position, LEGENDITEM* item, LIN_INFOstruct* info,
                        CATT_STRU* structure, char* values, LEGLONG valuesLength);
  int16_t sInsertCLNREG(int position, LEGENDITEM* item, REG_INFOstruct* info,
                        CATT_STRU* structure, char* values, LEGLONG valuesLength);
  // Deletes the item at `position`: the position stays and reads as
  // deleted, every other item keeps its position, the next save leaves the
  // item out. 1, or 0 when no live item stands there.
  int16_t sDeleteCLN(int position);
  // 1 when no live item stands at `position` (deleted, or outside the
  // order), 0 when one does.
  int16_t sIsDeletedCLN(int position);
  // Removes every item and position; the class table, the name and the
  // open file stay. Sets the change flag; returns 1.
  int16_t sClearAllCLNs();

  // ---- Order and sorting.
  //
  // `type` selects items by type code: CLN_PNT (1), CLN_LIN (0) or CLN_REG
  // (2); any other value means all items (for GetSortArray: none).

  // Entries of the type's sort array, deleted items included (after a load
  // of N items each type's array has N entries, unused ones included); for
  // any other value the number of positions, deleted ones included.
  int GetSizeCount(int16_t type);
  // Live items of the type; for any other value all live items, of every
  // type.
  int GetLogCount(int16_t type);
  // A counted list of the type's live items: element 0 is the count n,
  // elements 1 to n their slot numbers, in the order in which they entered
  // the legend (file order, then appended ones). Null for any other type,
  // when the type has no live item, or when out of memory. The list belongs
  // to the legend: never free it; it is valid until the next GetSortArray
  // on this legend, until its items are cleared, or until it is closed or
  // destroyed.
  int32_t* GetSortArray(int16_t type);
  // Moves the item at `source` to `target` (clamped into the order); the
  // items between shift by one place. 1 when done or nothing to do, 0 when
  // `source` is outside the order. Deleted positions move like items.
  int16_t sMoveCLN(int source, int target);
  // Exchanges the items at two positions. 1 when done or nothing to do, 0
  // when either position is outside the order.
  int16_t sExchangeCLN(int first, int second);
  // Gives the items a new order. `order` is a list of 16-bit numbers:
  // order[0] is the count n, which must equal GetLogCount(any other type)
  // (the number of live items), and order[1] to order[n] are slot numbers
  // (as GetSortArray lists them), each live slot exactly once, in their
  // new order: order[k] goes to position k - 1. Positions from n on become
  // deleted positions. A list that is null, counts wrongly, names a
  // deleted or unknown slot or names one twice is refused with message 9
  // (result 0, order unchanged); with no live item every list is refused.
  // With exactly one live item a count of 1 returns 1 and changes nothing.
  // Right after a load (or after a clear and appends only) slot numbers
  // are positions, so order[k] names the item that was at position
  // order[k].
  int16_t sRelink(int16_t* order);
  // Sorts the items by `key`, ascending when `ascending` is nonzero and
  // descending when it is 0:
  //   0  primary text    } case-insensitive, in the collation of the
  //   1  secondary text  } process's locale (LC_ALL, LC_COLLATE or LANG),
  //                        in the order Windows' lstrcmpiA gives there;
  //                        texts are read in the library's code page
  //   2  type: points, lines, regions (descending: regions, lines,
  //      points); items of any other type after them in both directions
  //   3  item code, as a signed number
  //   4  class code, as an unsigned byte
  // Deleted positions go behind all live items. The order among equal keys
  // is fixed but not stable: it is that of an exchange sort over the
  // positions (for i < j, exchange when the item at i must go behind the
  // one at j), so [B1, B2, A] ascending gives [A, B2, B1]. 1 when sorted, 0
  // for a key outside 0 to 4 (nothing changes). Shows no message.
  int16_t sSortCLN(int16_t key, int16_t ascending);

  // ---- Item accessors. Each takes a position and refuses (0, or the
  // value named) when no live item stands there; getters never change the
  // legend, successful setters set the change flag unless they say
  // otherwise. Graphic blocks and attributes are read from the open file
  // when they are not in memory yet.

  // The item's type code (sign-extended: a stored 200 reads as -56), or
  // -1 when no live item stands there.
  int16_t sGetCLNType(int position);
  // Copies the item's whole stored header (333 bytes). 0 for a null `head`.
  int16_t sGetCLNHeadInfo(int position, CLN_HEADINFO* head);
  // Fills `item` from the item: texts, type, code and class code; its
  // reserved bytes are not written. 0 for a null `item`.
  int16_t sGetCLNLegItem(int position, LEGENDITEM* item);
  // Takes the texts, code and class code of `item`; the item keeps its
  // type (item.clnType is ignored) and its data.
  int16_t sSetCLNLegItem(int position, LEGENDITEM item);
  // Copies the graphic block of a point, line or region item into `info`.
  // 0 (nothing copied) for a null `info`, an item of another type, or a
  // block that cannot be read from the file.
  int16_t sGetCLNPntInfo(int position, PNT_INFOstruct* info);
  int16_t sGetCLNLinInfo(int position, LIN_INFOstruct* info);
  int16_t sGetCLNRegInfo(int position, REG_INFOstruct* info);
  // Replaces the graphic block of a point, line or region item; the
  // attributes stay. 0 (nothing changed) for an item of another type or
  // when its data cannot be read from the file.
  int16_t sSetCLNPntInfo(int position, PNT_INFOstruct info);
  int16_t sSetCLNLinInfo(int position, LIN_INFOstruct info);
  int16_t sSetCLNRegInfo(int position, REG_INFOstruct info);
  // Hands out the item's attributes: *structure a new structure rebuilt
  // from the stored one (an empty one when the item has none), *values a
  // new copy of the values (null when there are none) and *valuesLength
  // their length. Each out-pointer may be null, and then that part is
  // skipped (without `values`, `valuesLength` is not written). What the
  // out-pointers held before is overwritten, not released. The caller owns
  // what it gets: delete the structure, attrkitFreeMemory the values.
  // 1; 0 when the data cannot be read or its sizes are damaged (the out-
  // pointers untouched) or when the structure cannot be rebuilt or memory
  // runs out (nothing handed out: null, null, 0).
  int16_t sGetCLNAttInfo(int position, CATT_STRU** structure, char** values,
                         LEGLONG* valuesLength);
  // Replaces the item's attributes with the saved form of `structure` and
  // a copy of the values; the graphic block stays. The arguments are read
  // as for the append operations: no structure stores none (and no
  // values), null values or a length of 0 store no values, and a length
  // other than structure->recordLength gives message 8 and result 0 with
  // nothing changed. 0 also when the item's data cannot be read or memory
  // runs out (the item keeps its attributes). The caller keeps its
  // structure and values.
  int16_t sSetCLNAttInfo(int position, CATT_STRU* structure, char* values,
                         LEGLONG valuesLength);
  // The item code; 0 when no live item stands there.
  LEGLONG sGetCLNCode(int position);
  // Sets the item code. 1, or 0 when no live item stands there.
  int16_t sSetCLNCode(int position, LEGLONG code);
  // The class code; 0 when no live item stands there.
  unsigned char sGetCLNClassCode(int position);
  // Sets the class code (any byte value). 1, or 0 when no live item stands
  // there.
  int16_t sSetCLNClassCode(int position, unsigned char classCode);

  // ---- Class table.
  //
  // By number: `classNo` must be positive; the first live entry with that
  // number is the match (0 or less matches nothing). By index: the index
  // of an entry in the table, usable when sIsDeletedClass(index) is 0.
  // Records exchanged with the table (classFixInfo, classInfo) are copied;
  // an attribute block is copied whenever a record with a block changes
  // hands, and attLength always gives its length.

  // Copies the 41-byte head record. 1, or 0 for a null `head`.
  int16_t sGetClassHeadInfo(classHeadInfo* head);
  // Takes bytes 4, 6, 7 and 8 of `head` (headByte4, headByte6 to 8); the
  // class count, headByte5 and the reserved bytes stay. Leaves the change
  // flag alone. 1, or 0 for a null `head`.
  int16_t sSetClassHeadInfo(classHeadInfo* head);
  // The number of entries, deleted ones included; when `liveCount` is not
  // null it receives the number of entries not deleted.
  LEGLONG sGetClassNum(LEGLONG* liveCount);
  // The index of the live class numbered `classNo`, or -1.
  LEGLONG sSearchClassIndex(LEGLONG classNo);
  // Copies the name of the class numbered `classNo` into `name` (at least
  // 33 bytes). 1, or 0 when there is no such class or `name` is null.
  int16_t sGetClassName(LEGLONG classNo, char* name);
  // Renames the class numbered `classNo`; a name longer than 32 bytes is
  // cut to 32. 1, or 0 when there is no such class or `name` is null.
  int16_t sWriteClassName(LEGLONG classNo, char* name);
  // 1 when the entry at `index` is deleted or `index` is outside the table,
  // else 0.
  int16_t sIsDeletedClass(int index);
  // Copies the entry's 73-byte fixed part (number, name, attribute length,
  // extra bytes). 1, or 0 for an unusable index or a null `info`.
  int16_t sGetClassInfoByIndex(int index, classFixInfo* info);
  // Takes the number and the name (at most 32 bytes) of `info`; the
  // attribute length, the extra bytes and the block stay. Any number is
  // taken, also one that another entry has, or 0 or less (the entry is
  // then found by no number and is not saved). 1, or 0 for an unusable
  // index or a null `info`.
  int16_t sSetClassInfoByIndex(int index, classFixInfo* info);
  // Copies the entry into `target`, with a new copy of its attribute block
  // that the caller owns (release it with attrkitFreeMemory); what
  // `target` held is overwritten, not released. Leaves the change flag
  // alone. 1, or 0 for an unusable index or a null `target`.
  int16_t sCloneOneClass(int index, classInfo* target);
  // Copies the record `source` into `target`, with a new copy of its block
  // (owned by the caller). 1, or 0 when either is null.
  int16_t sCloneOneClass(classInfo* source, classInfo* target);
  // Replaces the entry at `index` with the fixed part of `source` and a
  // copy of its block; the entry stays live, at its index, whatever its
  // new number. The caller keeps `source` and its block. 1, or 0 for an
  // unusable index or a null `source`.
  int16_t sPutOneClass(int index, classInfo* source);
  // Appends a copy of `source` (fixed part and block). The index of the
  // new entry, or -1 when `source` is null, its number is 0 or less, or a
  // live entry has that number already.
  LEGLONG sAddOneClass(classInfo* source);
  // Appends a class from its fixed part (the attribute length in `info` is
  // ignored) and its attributes, read as for sSetClassAttByIndex. The index
  // of the new entry, or -1 (nothing added, the change flag as it was)
  // when `info` is null, its number is 0 or less or already live, or the
  // attributes are refused (message 12, shown whatever the message flag,
  // after message 8 for a values length that differs from the structure's
  // record length).
  LEGLONG sAddNewClass(classFixInfo* info, CATT_STRU* structure, char* values,
                       LEGLONG valuesLength);
  // Hands out the entry's attributes as sConvertMemToAtt does with its
  // block: a class without a block gives 1 with null structure and values
  // and length 0. What the out-pointers hold is released first, so pass
  // null or what the library handed out. 0 for an unusable index.
  int16_t sGetClassAttByIndex(int index, CATT_STRU** structure, char** values,
                              LEGLONG* valuesLength);
  // Replaces the entry's attribute block with one made by sConvertAttToMem
  // from the structure and values; attLength follows. 0 for an unusable
  // index, for values whose length differs from the structure's record
  // length (message 8) or when memory runs out; the entry then keeps its
  // block.
  int16_t sSetClassAttByIndex(int index, CATT_STRU* structure, char* values,
                              LEGLONG valuesLength);
  // Drops the entry's attribute block (attLength 0). 1, or 0 for an
  // unusable index.
  int16_t sDeleteClassAttByIndex(LEGLONG index);
  // Marks the class numbered `classNo` deleted (number 0, empty name); it
  // keeps its index, and its block until the table is packed. 1, or 0 when
  // there is no such class.
  int16_t sDeleteClass(LEGLONG classNo);
  // Marks the entry at `index` deleted and drops its block; a deleted entry
  // is accepted too. 1, or 0 for an index outside the table.
  int16_t sDeleteClassByIndex(LEGLONG index);
  // Removes the deleted entries and those numbered 0 or less; the others
  // keep their order and move down, so their indices change. Sets the
  // change flag when something was removed.
  void sPackClassArray();
  // Removes every entry and its block; the head record stays. Sets the
  // change flag.
  void sClearClassArray();

  // ---- Attribute blocks: the flat form of a structure with one record of
  // values, as classes hold it. Layout, little-endian: the 32-bit size S of
  // the structure's saved form, the S bytes, the 32-bit size L of the
  // values, the L bytes; S + L + 8 bytes in all.

  // Builds a block from `structure` (may be null) and `values` into
  // *block and returns its length. Values are stored only with a
  // structure, non-null values and a nonzero length, which must then equal
  // structure->recordLength (else message 8, result 0). What *block held is
  // released once the new block is made, so pass null or a block that the
  // library handed out. 0, with *block as it was, on any failure (also
  // for a null `block`). The caller owns the block (attrkitFreeMemory).
  LEGLONG sConvertAttToMem(CATT_STRU* structure, char* values, LEGLONG valuesLength,
                           char** block);
  // Rebuilds a new structure, a copy of the values and their length from
  // `block`; each out-pointer may be null and that part is skipped. What
  // *structure and *values held is released first (pass null or what the
  // library handed out). A null block gives null, null, 0 and result 1,
  // without releasing anything. The block's length is not known here:
  // pass only blocks that hold the sizes they claim. 1; 0 for negative
  // sizes or when memory runs out (nothing handed out: null, null, 0).
  // The caller owns what it gets.
  int16_t sConvertMemToAtt(char* block, CATT_STRU** structure, char** values,
                           LEGLONG* valuesLength);

  // A legend owns an open file and its items: it is neither copied nor
  // assigned.
  MapLegend(const MapLegend&) = delete;
  MapLegend& operator=(const MapLegend&) = delete;

 private:
  // Everything below is the legend's own working: exported with the class,
  // but not for hosts to call or touch.

  // Defined only inside the library's own sources.
  class Internals;

  // ---- Messages. Show a box with a text, or with the text of an entry of
  // the string table, in the given style (PLATFORM_MB_*), while the message
  // flag is on; return the button pressed, or 1 when the flag is off.
  int DispMessage(const char* text, unsigned int style);
  int DispMessage(unsigned int stringId, unsigned int style);

  // ---- Lifecycle helpers.
  // Releases and resets every item and the item bookkeeping; the file, the
  // names, the flags and the class table stay.
  void DeleteAndResetAll();
  // Offers to save a changed legend (message 7). Returns false when the
  // user accepted but the save did not take place.
  bool OfferToSave();
  // Makes the legend the unnamed legend of the system directory.
  void MakeUnnamed();
  // Copies `name` into fullPath and splits it; false (nothing changed)
  // when it does not fit.
  bool TakePath(const char* name);

  // ---- Item data store. Indices are positions.
  // The live slot at a position, or null; valid until the next append.
  CLNSTRUCT* FindCLNItem(int index);
  // Reads an item's data record from the file into a block of its own.
  int16_t GetCLNBufferFromFile(int index);
  // Brings the whole item data area of the file into memory for a save.
  void ReadCLNFromFileToMem();
  // Copy out, or replace, an item's graphic block (the size of its type).
  int16_t GetCLNGraphicInfo(int index, char* buffer);
  int16_t SetCLNGraphicInfo(int index, char* buffer);

  // ---- Adding items: the worker of the append and insert operations.
  // Returns the new slot number (its position through `position`), or -1.
  int AppendCLN(int16_t type, LEGENDITEM* item, char* graphic, CATT_STRU* structure,
                char* values, LEGLONG valuesLength, int* position);

  // ---- Order and sorting. The comparators of sSortCLN say whether the
  // items at two positions must be exchanged; InitSortTypeArray registers
  // a slot in the sort array of its type and returns its index there.
  int16_t SortItemByStr(int first, int second, int16_t key, int16_t ascending);
  int16_t SortItemByInt(int first, int second, int16_t key, int16_t ascending);
  int16_t SortItemByRule(int first, int second, int16_t* typeList, int16_t key,
                         int16_t ascending);
  int InitSortTypeArray(char type, int slot);

  // ---- Attribute blocks with a known holder length: refuses a block
  // whose sizes run past `blockLength` (result 0, out-pointers as
  // sConvertMemToAtt leaves them on failure).
  int16_t ConvertMemToAttChecked(const char* block, int32_t blockLength, CATT_STRU** structure,
                                 char** values, LEGLONG* valuesLength);

  // ---- Members, in the order of the interface.
  int16_t changeFlag;                  // unsaved changes (nonzero)
  int16_t dispMsgFlag;                 // messages shown (nonzero)
  char fullPath[LEG_FULL_PATH_SIZE];   // the legend's full path
  char dirName[LEG_PART_SIZE];         // its directory, with the trailing separator
  char fileName[LEG_PART_SIZE];        // its file name, upper-cased
  uint32_t fileHandle;  // platform file handle; 0 when no file is open
  PNT_INFOstruct defPntInfo;           // graphic blocks of new items
  LIN_INFOstruct defLinInfo;
  REG_INFOstruct defRegInfo;
  std::vector<int32_t> pntSortArray;   // slot numbers by type, -1 deleted
  std::vector<int32_t> linSortArray;
  std::vector<int32_t> regSortArray;
  std::vector<int32_t> otherSortArray;
  std::vector<int32_t> orderArray;     // position -> slot number, -1 deleted
  std::vector<CLNSTRUCT> clnArray;     // the item slots
  int32_t pntCount;                    // live items by type
  int32_t linCount;
  int32_t regCount;
  int32_t otherCount;                  // items of other types registered at loading
  int32_t itemCount;                   // live items
  int32_t* sortArrayBuffer;            // the list last handed out by GetSortArray
  int32_t headerTableOffset;           // file offset of the item header table
  int32_t dataAreaOffset;              // file offset of the item data area
  int32_t loadedSlotCount;             // slots that came from the file
  int32_t dataAreaLength;              // length of the item data area
  char* dataAreaCopy;                  // the data area in memory, during a save
  classHeadInfo classHead;             // head record of the class table
  std::vector<classInfo> classArray;   // the class entries

 public:
  // ---- Opening mode and outcomes.
  // As MapLegend(name), in the given mode: LEG_OPEN_READWRITE loads as
  // MapLegend(name) does; LEG_OPEN_READONLY makes no backup and opens the
  // file for reading only. Every getter, sort and edit of a read-only
  // legend works in memory; a save under its own name is refused
  // (message 3, result 0), a save under another name is allowed and makes
  // the legend a read-write legend of the file it wrote. Any other mode
  // counts as LEG_OPEN_READWRITE. A read-only load, too, puts back the
  // version before a rewrite in place that a crash interrupted (when the
  // user may write the file): that is the file's last whole version, not
  // a change of the legend's.
  MapLegend(char* name, int32_t openMode);
  // LEG_OPEN_READWRITE or LEG_OPEN_READONLY.
  int32_t GetOpenMode();
  // The LegendOutcome of the last load or save; LEG_OUTCOME_NONE before
  // the first. The constructor's load counts (MapLegend(path) with a
  // missing file gives LEG_OUTCOME_NO_FILE); readlegend, savelegend and Save
  // say which outcome each case gives.
  int32_t GetLastOutcome();
  // Why the last load or save failed, a LegendOutcomeReason beside the
  // outcome: LEG_REASON_DISK_FULL, LEG_REASON_NO_PERMISSION,
  // LEG_REASON_NO_SUCH_FOLDER, LEG_REASON_READ_ONLY_MEDIA,
  // LEG_REASON_NOT_A_REGULAR_FILE, LEG_REASON_IS_A_DIRECTORY,
  // LEG_REASON_LOCKED (another program or legend holds a lock on the file)
  // or LEG_REASON_OTHER. LEG_REASON_NONE after a success, before
  // the first load or save, and for outcomes that are their own reason
  // (LEG_OUTCOME_NO_FILE, LEG_OUTCOME_NOT_A_LEGEND, LEG_OUTCOME_CANCELLED,
  // LEG_OUTCOME_READ_ONLY, LEG_OUTCOME_DATA_UNREACHABLE, LEG_OUTCOME_DAMAGED,
  // LEG_OUTCOME_NO_MEMORY). With LEG_OUTCOME_CANNOT_WRITE it tells why the
  // file was not written, with LEG_OUTCOME_CANNOT_OPEN why it did not open.
  // With LEG_OUTCOME_OK (or LEG_OUTCOME_DAMAGED after a load) it tells what
  // the load or save did besides: LEG_REASON_NO_BACKUP (a load made no
  // backup "~"), LEG_REASON_JOURNAL_RESTORED (an interrupted rewrite in
  // place was undone first), LEG_REASON_OTHER_VERSION_KEPT (a save kept
  // another program's version as FILE.other~); else LEG_REASON_NONE.
  int32_t GetLastOutcomeReason();
  // The members above are the whole object: its size and layout are part
  // of the interface and never grow. What else a legend keeps (its opening
  // mode, its last outcome) is held by the library outside the object.
};

#endif  // LEGENDKIT_LEGEND_H
