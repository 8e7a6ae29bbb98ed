/*
 * The flat interface of legendkit: 39 plain functions that work on a
 * legend through a handle, two more (40, 41) for the read-only opening and
 * the outcome of a load or save, and one (43) for the reason of that
 * outcome. Valid C (C11) and C++.
 *
 * A host creates a legend with _LEGCreateLegend, _LEGLoadALegend or
 * _LEGLoadLegend, passes the handle it got as the first argument of every
 * other function and ends it with _LEGDeleteLegend. Each function that
 * takes a handle calls exactly one operation of the legend and returns
 * that operation's result: the member of MapLegend (<legendkit/legend.h>,
 * which says more about each) of the same name, with an "s" before it for
 * the item functions (_LEGSortCLN calls sSortCLN), Save for
 * _LEGSaveLegend, and CloseLegend then the destructor for _LEGDeleteLegend.
 *
 * A legend is an ordered list of point, line and region items, and a
 * table of classes that this interface does not reach (the class does).
 * Items are addressed by position, their place in the legend's order,
 * counted from 0. Deleting an item only marks it: its position stays (it
 * reads as deleted) and no other position changes; inserting, moving,
 * exchanging, relinking and sorting change positions. A save writes the
 * live items in position order, so after a save and a load they stand at
 * 0 to n - 1. A loaded legend keeps its file open (items are read from it
 * when needed), with a shared advisory lock on it, until it is deleted;
 * every load copies the file to the same path with "~" appended, written
 * under another name and renamed into place (when it cannot be written,
 * the load still reports LEG_OUTCOME_OK, with the reason
 * LEG_REASON_NO_BACKUP, and the previous copy stays). A file rewritten in
 * place is first copied into a journal (see MapLegend::savelegend), which
 * the next load or save uses to undo a rewrite that a crash interrupted
 * (reason LEG_REASON_JOURNAL_RESTORED).
 *
 * Messages: failures the user should see (and the question whether to
 * save changes) are shown as messages of the library's string table
 * through the handler of <legendkit/platform_host.h>, while the legend's
 * message flag is on (_LEGSetDispMsgFlag). Missing files show nothing.
 *
 * Widths: int16_t is the interface's `short` (only its low 16 bits are
 * read or returned), int32_t its `int` and `long`. Texts and paths are
 * 8-bit, zero-terminated, in the library's code page (platformSetCodePage).
 * Records (legend_types.h) are byte-packed; those passed by value are
 * copied whole.
 *
 * Calling convention: LEGENDKIT_CALL, __stdcall on 32-bit Windows (the
 * function removes its arguments), the standard convention elsewhere.
 *
 * Handles:
 * - A null handle is refused: nothing is done, the function returns 0 (or
 *   null, or -1 for _LEGGetCLNType) and writes a diagnostic naming
 *   Map_Leg to standard error. The _LEGGetName functions write nothing.
 * - A handle that was destroyed, or never returned by a creating function,
 *   is not detected.
 *
 * No exception leaves these functions: a failure inside an operation
 * (memory exhausted, for one) becomes the function's failure result.
 *
 * Paths: a path given to _LEGLoadALegend or _LEGSetName holds at most 259
 * bytes before its terminating zero. A longer one is refused, never cut:
 * _LEGLoadALegend returns null, _LEGSetName returns 0. The buffer given to
 * _LEGGetName must hold 260 bytes, the one given to _LEGGetName1 256.
 *
 * Ownership: a handle is the caller's until _LEGDeleteLegend. The array of
 * _LEGGetSortArray belongs to the legend and stays valid until the next
 * _LEGGetSortArray on the same legend, until its items are cleared or it is
 * deleted; never free it. Structures and values that _LEGGetCLNAttInfo
 * hands out belong to the caller (attrkitDestroyStructure,
 * attrkitFreeMemory). Everything a function is given (records, paths,
 * structures, values, order lists) stays the caller's: the legend copies
 * what it keeps.
 *
 * Not thread-safe: a legend must not be used from two threads at once.
 */
#ifndef LEGENDKIT_MAP_LEG_H
#define LEGENDKIT_MAP_LEG_H

#include <stdint.h>

#include "export.h"
#include "legend_types.h"
#include "attrkit.h"

#ifdef __cplusplus
class MapLegend;
extern "C" {
#else
/* The handle: opaque to C callers. */
typedef struct MapLegend MapLegend;
#endif

/* ---- Lifecycle (1 to 5). */

/* 1. A new, unnamed legend ("NONAME.CLN" in the shell's system
 * directory, shellkitSetSystemDirectory), without items or classes; change
 * flag 0, message flag 1. Saving it asks for a name with the save dialog.
 * Null when out of memory. */
LEGENDKIT_API MapLegend* LEGENDKIT_CALL _LEGCreateLegend(void);

/* 2. Asks for a .CLN file with the open dialog (the handler of
 * shellkitSetSelectFileHandler; without one the dialog is cancelled) and
 * loads it as _LEGLoadALegend does. Null when the dialog was cancelled or
 * memory ran out. */
LEGENDKIT_API MapLegend* LEGENDKIT_CALL _LEGLoadLegend(void);

/* 3. A legend bearing `path` (copied), loaded from that file when it
 * exists. A null or empty path, or one beginning with "NONAME.CLN", gives
 * the unnamed legend; a path whose file part is NONAME.CLN in any case is
 * kept but not loaded. A missing file gives an empty legend with that path
 * and no message (the first save creates the file). A file that cannot be
 * opened for reading and writing, or is not a regular file (a FIFO or a
 * device is refused at once, never waited on; a loop of symbolic links is
 * not a regular file either), gives message 1 and an
 * empty legend, one
 * that is not a legend file message 2 and an empty legend; a damaged part
 * of a legend file is left out. Null when out of memory or when the path
 * is longer than 259 bytes. */
LEGENDKIT_API MapLegend* LEGENDKIT_CALL _LEGLoadALegend(char* path);

/* 4. Closes the legend (when it is changed, message 7 asks whether to save
 * it; with the message flag off it is saved without a question; a legend
 * opened read-only is saved only under another name, chosen with the save
 * dialog) and destroys it, which invalidates the handle. Returns 1 when the
 * legend was destroyed: it was unchanged, saved, answered No, or no save
 * could be attempted because no name was chosen (the save dialog was
 * cancelled). The close rule: whenever a save was attempted and did not
 * write (message 3; GetLastOutcome says why), with the message flag on or
 * off, it returns 0 and keeps the legend with its items and changes; the
 * handle stays valid. To drop a changed legend unsaved,
 * _LEGSetChangeFlag(legend, 0) first: it is then destroyed. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGDeleteLegend(MapLegend* legend);

/* 5. Saves the whole legend under its full path (the file is replaced in
 * one step, never left half written, except where it must be rewritten in
 * place: see MapLegend in <legendkit/legend.h>). An unnamed legend asks
 * for a name with the save dialog; an extension of up to three characters
 * is cut from the chosen name and ".CLN" appended. 1 when the legend was written;
 * 0 when it was not: the dialog was cancelled, or the file could not be
 * written (message 3; the change flag stays set; _LEGGetLastOutcomeReason
 * tells why, LEG_REASON_LOCKED when another program or legend holds a lock
 * on a file that must be rewritten in place: a file with several names
 * (hard links), or in a folder where no new file can be made, is rewritten
 * in place, which waits for other holders (half a second); a file that is
 * replaced is saved whoever holds it), or the legend was opened
 * read-only (export 40) and would write its own file. _LEGGetLastOutcome
 * tells which. The handle stays valid. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSaveLegend(MapLegend* legend);

/* ---- Counts, sort arrays, names and flags (6 to 15). The kind is an item
 * type code: CLN_LIN, CLN_PNT or CLN_REG; any other value means all items
 * (for _LEGGetSortArray: nothing, null). */

/* 6. Entries of the kind's sort array, deleted items included (after a
 * load of N items, N for each kind); all items: the number of positions,
 * deleted ones included, which bounds the positions 0 to count - 1. */
LEGENDKIT_API int32_t LEGENDKIT_CALL _LEGGetSizeCount(MapLegend* legend, int16_t kind);
/* 7. Live (not deleted) items of the kind; all items: of every kind. */
LEGENDKIT_API int32_t LEGENDKIT_CALL _LEGGetLogCount(MapLegend* legend, int16_t kind);
/* 8. A counted list of the kind's live items: element 0 is the count n,
 * elements 1 to n their slot numbers, in the order in which they entered
 * the legend (file order, then appended items). A slot number equals the
 * item's position after a load until the order is first changed; it is
 * the number _LEGRelink takes. Null for all items, when the kind has no
 * live item or when out of memory. Owned by the legend (see Ownership). */
LEGENDKIT_API int32_t* LEGENDKIT_CALL _LEGGetSortArray(MapLegend* legend, int16_t kind);
/* 9. A new full path (copied) under which the next save writes; opens,
 * loads and renames nothing. Marks the legend changed. 1, or 0 when refused
 * (null or empty name, a name longer than 259 bytes, or a file exists at
 * the legend's current path). */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetName(MapLegend* legend, char* name);
/* 10. Copies the full path, as given, into a 260-byte buffer; a null buffer
 * is left alone. */
LEGENDKIT_API void LEGENDKIT_CALL _LEGGetName(MapLegend* legend, char* buffer);
/* 11. Copies the file name with its extension, upper-cased ("ROADS.CLN"),
 * into a 256-byte buffer; a null buffer is left alone. */
LEGENDKIT_API void LEGENDKIT_CALL _LEGGetName1(MapLegend* legend, char* buffer);
/* 12. to 15. The change flag (nonzero: unsaved changes; set by every edit,
 * cleared by a load and a save) and the message flag (nonzero: messages
 * are shown; 0: silenced, and the question whether to save counts as Yes;
 * 1 after creation). Only zero and nonzero are told apart; the setters
 * return the previous value. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetChangeFlag(MapLegend* legend, int16_t flag);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetChangeFlag(MapLegend* legend);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetDispMsgFlag(MapLegend* legend, int16_t flag);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetDispMsgFlag(MapLegend* legend);

/* ---- Items (16 to 39). Items are addressed by position, their place in
 * the legend's order, counted from 0. Results: 1 success, 0 failure (a
 * position without a live item is refused silently). Successful edits
 * mark the legend changed.
 *
 * Attributes: `structure` may be null (no attributes; values are then
 * ignored). Values are stored when they are not null and valuesLength is
 * not 0; valuesLength must then equal the structure's record length
 * (attrkitRecordLength), otherwise message 8. The legend stores copies. */

/* 16. to 18. Append an item of the export's type (the item's clnType is
 * ignored) after the last position. `item`: texts, code and class code
 * (null: empty texts, codes 0). `info`: the graphic block (null: the
 * default block of the type). 1 when added, also without its attributes
 * after message 8; 0 when nothing was added (message 5 or 6). */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGAppendCLNPNT(MapLegend* legend, LEGENDITEM* item,
                                                      PNT_INFOstruct* info, CATT_STRU* structure,
                                                      char* values, int32_t valuesLength);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGAppendCLNLIN(MapLegend* legend, LEGENDITEM* item,
                                                      LIN_INFOstruct* info, CATT_STRU* structure,
                                                      char* values, int32_t valuesLength);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGAppendCLNREG(MapLegend* legend, LEGENDITEM* item,
                                                      REG_INFOstruct* info, CATT_STRU* structure,
                                                      char* values, int32_t valuesLength);
/* 19. Marks the item deleted; its position stays and reads as deleted, no
 * other position changes, the next save leaves the item out. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGDeleteCLN(MapLegend* legend, int32_t position);
/* 20. Removes every item and position; the class table, the name and the
 * open file stay. Always 1. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGClearAllCLNs(MapLegend* legend);
/* 21. 1 when no live item stands at the position, else 0. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGIsDeletedCLN(MapLegend* legend, int32_t position);
/* 22. The item's type code (CLN_PNT, CLN_LIN, CLN_REG, or another code
 * read from a file, sign-extended), or -1 when no live item stands there. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetCLNType(MapLegend* legend, int32_t position);
/* 23. and 24. The item's public description: the getter fills texts, type,
 * code and class code (not the reserved bytes); the setter takes texts,
 * code and class code, and the item keeps its type. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetCLNLegItem(MapLegend* legend, int32_t position,
                                                       LEGENDITEM* item);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetCLNLegItem(MapLegend* legend, int32_t position,
                                                       LEGENDITEM item);
/* 25. to 30. The graphic block of a point, line or region item (opaque
 * bytes), read from the file when it is not in memory. Each export takes
 * only items of its type: 0, with nothing copied or changed, for an item
 * of another type. The setters leave the attributes alone. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetCLNPntInfo(MapLegend* legend, int32_t position,
                                                       PNT_INFOstruct* info);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetCLNLinInfo(MapLegend* legend, int32_t position,
                                                       LIN_INFOstruct* info);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetCLNRegInfo(MapLegend* legend, int32_t position,
                                                       REG_INFOstruct* info);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetCLNPntInfo(MapLegend* legend, int32_t position,
                                                       PNT_INFOstruct info);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetCLNLinInfo(MapLegend* legend, int32_t position,
                                                       LIN_INFOstruct info);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetCLNRegInfo(MapLegend* legend, int32_t position,
                                                       REG_INFOstruct info);
/* 31. Hands out the item's attributes: *structure a new structure (empty
 * when the item has none), *values a new copy of the values (null when
 * there are none), *valuesLength their length. Any out-pointer may be
 * null, and then that part is skipped (without `values`, `valuesLength` is
 * not written). What *structure and *values held before is overwritten,
 * not released. The caller owns what it gets: attrkitDestroyStructure and
 * attrkitFreeMemory. 0 when the item's data cannot be read or is damaged,
 * or memory ran out. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetCLNAttInfo(MapLegend* legend, int32_t position,
                                                       CATT_STRU** structure, char** values,
                                                       int32_t* valuesLength);
/* 32. Replaces the item's attribute structure and values (see Attributes
 * above); the graphic block stays. 0, with the item unchanged, for a
 * values length that differs from the record length (message 8) or when
 * the item's data cannot be read. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetCLNAttInfo(MapLegend* legend, int32_t position,
                                                       CATT_STRU* structure, char* values,
                                                       int32_t valuesLength);
/* 33. to 35. Append an item as 16 to 18 do, then move it to `position`,
 * clamped into the order (negative: first; past the end: last); the items
 * from `position` on move one place up. 0 when nothing was added. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGInsertCLNPNT(MapLegend* legend, int32_t position,
                                                      LEGENDITEM* item, PNT_INFOstruct* info,
                                                      CATT_STRU* structure, char* values,
                                                      int32_t valuesLength);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGInsertCLNLIN(MapLegend* legend, int32_t position,
                                                      LEGENDITEM* item, LIN_INFOstruct* info,
                                                      CATT_STRU* structure, char* values,
                                                      int32_t valuesLength);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGInsertCLNREG(MapLegend* legend, int32_t position,
                                                      LEGENDITEM* item, REG_INFOstruct* info,
                                                      CATT_STRU* structure, char* values,
                                                      int32_t valuesLength);
/* 36. to 39. Reordering. Deleted positions move like items. */

/* 36. Moves the item at `from` to `to` (clamped into the order); the items
 * between shift by one place. 37. Exchanges two items. Both: 1 when done
 * or nothing to do, 0 for a position outside the order. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGMoveCLN(MapLegend* legend, int32_t from, int32_t to);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGExchangeCLN(MapLegend* legend, int32_t first,
                                                     int32_t second);
/* 38. A new order. `order` is a list of 16-bit numbers: order[0] is the
 * count n, which must be the number of live items (_LEGGetLogCount with a
 * kind of 7), and order[1] to order[n] are slot numbers (as
 * _LEGGetSortArray lists them), each live item's exactly once, in their
 * new order: order[k] goes to position k - 1. Right after a load slot
 * numbers are positions, so {3, 2, 0, 1} puts the items at 2, 0, 1 at
 * positions 0, 1, 2. A null list, a wrong count, a deleted or unknown
 * slot or a repeated one is refused with message 9 (0, order unchanged). */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGRelink(MapLegend* legend, int16_t* order);
/* 39. Sorts the items by `mode`, ascending when `direction` is nonzero and
 * descending when it is 0:
 *   0 primary text, 1 secondary text (case-insensitive, in the collation of
 *     the process's locale, in the order Windows' lstrcmpiA gives there);
 *   2 type: points, lines, regions (descending: regions, lines, points),
 *     items of other types after them in both directions;
 *   3 item code (signed); 4 class code (unsigned byte).
 * Deleted positions go last. Items with equal keys keep a fixed but not a
 * stable order ([B1, B2, A] ascending gives [A, B2, B1]). 1 when sorted, 0
 * for a mode outside 0 to 4 (nothing changes). */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSortCLN(MapLegend* legend, int16_t mode,
                                                 int16_t direction);

/* ---- Read-only opening and outcomes (40 and 41, after the fixed 39). */

/* 40. As _LEGLoadALegend, in the read-only mode (LEG_OPEN_READONLY): no
 * backup "~" is made and the file is opened for reading only, so a file on
 * a read-only medium or folder loads. Every getter, sort and edit works in
 * memory; _LEGSaveLegend of this legend under its own name is refused
 * (message 3, result 0). */
LEGENDKIT_API MapLegend* LEGENDKIT_CALL _LEGLoadALegendReadOnly(char* path);
/* 41. The LegendOutcome of the legend's last load or save
 * (LEG_OUTCOME_OK, LEG_OUTCOME_NO_FILE, ...); LEG_OUTCOME_NONE for a null
 * handle or before any load or save. */
LEGENDKIT_API int32_t LEGENDKIT_CALL _LEGGetLastOutcome(MapLegend* legend);

/* ---- The reason of an outcome (43, after the version function at 42). */

/* 43. The LegendOutcomeReason of the legend's last load or save: why the
 * file could not be written (LEG_OUTCOME_CANNOT_WRITE) or opened
 * (LEG_OUTCOME_CANNOT_OPEN):
 * LEG_REASON_DISK_FULL, LEG_REASON_NO_PERMISSION, LEG_REASON_NO_SUCH_FOLDER,
 * LEG_REASON_READ_ONLY_MEDIA, LEG_REASON_NOT_A_REGULAR_FILE,
 * LEG_REASON_IS_A_DIRECTORY, LEG_REASON_LOCKED (another program or legend
 * holds a lock on the file) or LEG_REASON_OTHER. LEG_REASON_NONE
 * for an outcome that is its own reason, for a null handle and before any
 * load or save. With LEG_OUTCOME_OK (or LEG_OUTCOME_DAMAGED) it is
 * LEG_REASON_NONE or what the load or save did besides:
 * LEG_REASON_NO_BACKUP, LEG_REASON_JOURNAL_RESTORED or
 * LEG_REASON_OTHER_VERSION_KEPT. */
LEGENDKIT_API int32_t LEGENDKIT_CALL _LEGGetLastOutcomeReason(MapLegend* legend);

#ifdef __cplusplus
}
#endif

#endif /* LEGENDKIT_MAP_LEG_H */
