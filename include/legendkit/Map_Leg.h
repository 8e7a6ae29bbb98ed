/*
 * The flat interface of legendkit: 39 plain functions that work on a
 * legend through a handle, and two more (40, 41) for the read-only
 * opening and the outcome of a load or save. Valid C (C11) and C++.
 *
 * A host creates a legend with _LEGCreateLegend, _LEGLoadALegend or
 * _LEGLoadLegend, passes the handle it got as the first argument of every
 * other function and ends it with _LEGDeleteLegend. Each function that
 * takes a handle calls exactly one operation of the legend and returns
 * that operation's result.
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
 * closed. Structures and values that _LEGGetCLNAttInfo hands out belong to
 * the caller (attrkitDestroyStructure, attrkitFreeMemory).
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
 * directory), without items or classes. Null when out of memory. */
LEGENDKIT_API MapLegend* LEGENDKIT_CALL _LEGCreateLegend(void);

/* 2. Asks for a .CLN file with the file dialog and loads it as
 * _LEGLoadALegend does. Null when the dialog was cancelled. */
LEGENDKIT_API MapLegend* LEGENDKIT_CALL _LEGLoadLegend(void);

/* 3. A legend bearing `path`, loaded from that file when it exists. A null
 * or empty path, or one beginning with "NONAME.CLN", gives the unnamed
 * legend. A missing file gives an empty legend with that path; a damaged
 * one a legend after the failure was reported. Null when out of memory or
 * when the path is longer than 259 bytes. */
LEGENDKIT_API MapLegend* LEGENDKIT_CALL _LEGLoadALegend(char* path);

/* 4. Closes the legend (offering to save it when it is changed) and
 * destroys it when the close succeeded, which invalidates the handle.
 * Returns 1 when the legend was destroyed; 0 when it was kept, because an
 * accepted save did not take place (the handle then stays valid). */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGDeleteLegend(MapLegend* legend);

/* 5. Saves under the legend's name; an unnamed legend asks for a name with
 * the save dialog. 1 when the legend was written; 0 when it was not: the
 * dialog was cancelled, or the save failed (message 3, the change flag
 * stays set; _LEGGetLastOutcome says why). */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSaveLegend(MapLegend* legend);

/* ---- Counts, sort arrays, names and flags (6 to 15). The kind is an item
 * type code: CLN_LIN, CLN_PNT or CLN_REG; any other value means all items
 * (for _LEGGetSortArray: nothing, null). */

/* 6. Entries of the kind's sort array, deleted items included (all items:
 * the number of item slots). */
LEGENDKIT_API int32_t LEGENDKIT_CALL _LEGGetSizeCount(MapLegend* legend, int16_t kind);
/* 7. Live items of the kind (all items: of every kind). */
LEGENDKIT_API int32_t LEGENDKIT_CALL _LEGGetLogCount(MapLegend* legend, int16_t kind);
/* 8. Element 0: a count n; elements 1 to n: the live items of the kind.
 * Null when the kind has no live item. Owned by the legend. */
LEGENDKIT_API int32_t* LEGENDKIT_CALL _LEGGetSortArray(MapLegend* legend, int16_t kind);
/* 9. New full path for the legend; marks it changed. 0 when refused (null
 * or empty name, or the legend's current file exists). */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetName(MapLegend* legend, char* name);
/* 10. Copies the full path (260-byte buffer). */
LEGENDKIT_API void LEGENDKIT_CALL _LEGGetName(MapLegend* legend, char* buffer);
/* 11. Copies the upper-cased file name with extension (256-byte buffer). */
LEGENDKIT_API void LEGENDKIT_CALL _LEGGetName1(MapLegend* legend, char* buffer);
/* 12. to 15. The change flag (unsaved changes) and the message flag
 * (boxes shown); the setters return the previous value. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetChangeFlag(MapLegend* legend, int16_t flag);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetChangeFlag(MapLegend* legend);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetDispMsgFlag(MapLegend* legend, int16_t flag);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetDispMsgFlag(MapLegend* legend);

/* ---- Items (16 to 39). Items are addressed by position, their place in
 * the legend's order, counted from 0. Results: 1 success, 0 failure. The
 * attribute structure may be null (no attributes); the values length must
 * match its record length. */

/* 16. to 18. Append an item of the export's type. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGAppendCLNPNT(MapLegend* legend, LEGENDITEM* item,
                                                      PNT_INFOstruct* info, CATT_STRU* structure,
                                                      char* values, int32_t valuesLength);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGAppendCLNLIN(MapLegend* legend, LEGENDITEM* item,
                                                      LIN_INFOstruct* info, CATT_STRU* structure,
                                                      char* values, int32_t valuesLength);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGAppendCLNREG(MapLegend* legend, LEGENDITEM* item,
                                                      REG_INFOstruct* info, CATT_STRU* structure,
                                                      char* values, int32_t valuesLength);
/* 19. Marks the item deleted; its position stays. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGDeleteCLN(MapLegend* legend, int32_t position);
/* 20. Removes every item; the class table stays. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGClearAllCLNs(MapLegend* legend);
/* 21. 1 when no live item stands at the position, else 0. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGIsDeletedCLN(MapLegend* legend, int32_t position);
/* 22. The item's type code, or -1 when no live item stands there. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetCLNType(MapLegend* legend, int32_t position);
/* 23. and 24. The item's public description. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetCLNLegItem(MapLegend* legend, int32_t position,
                                                       LEGENDITEM* item);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetCLNLegItem(MapLegend* legend, int32_t position,
                                                       LEGENDITEM item);
/* 25. to 30. The graphic parameters of a point, line or region item. */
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
/* 31. The item's attribute structure and a copy of its values, handed to
 * the caller; any out-pointer may be null. What *structure and *values
 * held before is overwritten, not released. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetCLNAttInfo(MapLegend* legend, int32_t position,
                                                       CATT_STRU** structure, char** values,
                                                       int32_t* valuesLength);
/* 32. Replaces the item's attribute structure and values. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetCLNAttInfo(MapLegend* legend, int32_t position,
                                                       CATT_STRU* structure, char* values,
                                                       int32_t valuesLength);
/* 33. to 35. Append an item, then move it to `position`. */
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
/* 36. to 39. Reordering: move one item, exchange two, give a new order
 * (one position per item), sort by a key and direction. */
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGMoveCLN(MapLegend* legend, int32_t from, int32_t to);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGExchangeCLN(MapLegend* legend, int32_t first,
                                                     int32_t second);
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGRelink(MapLegend* legend, int16_t* order);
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

#ifdef __cplusplus
}
#endif

#endif /* LEGENDKIT_MAP_LEG_H */
