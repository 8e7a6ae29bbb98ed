/*
 * The fixed-size records of a legend, as they cross the library boundary
 * and as the .CLN file stores them. Valid C (C11) and C++.
 *
 * Every record is byte-packed: no alignment gaps, so 32-bit fields may sit
 * at odd offsets. All integers are little-endian in files. The sizes are
 * part of the interface and are checked at compile time below.
 *
 * Widths: the interface's `short` is int16_t and its `int` int32_t. Its
 * `long` is LEGLONG: `long` itself on Windows, where it is 32 bits (so the
 * C++ members mangle as a host declaring `long` expects), and int32_t
 * elsewhere, whatever the compiler's own `long` is.
 */
#ifndef LEGENDKIT_LEGEND_TYPES_H
#define LEGENDKIT_LEGEND_TYPES_H

#include <stdint.h>

#include "export.h"

#if defined(_WIN32)
typedef long LEGLONG;
#else
typedef int32_t LEGLONG;
#endif

/* Item type codes (clnType). The library creates items of these three
 * types only; a file may hold any other value, "an item of another type",
 * which has no graphic block (its attribute block starts its data record)
 * and which the graphic accessors refuse. */
#define CLN_LIN 0
#define CLN_PNT 1
#define CLN_REG 2

/* Sizes of the records, also usable in array bounds. */
#define LEGENDITEM_SIZE 325
#define CLN_HEADINFO_SIZE 333
#define PNT_INFO_SIZE 94
#define LIN_INFO_SIZE 67
#define REG_INFO_SIZE 63
#define CLASS_HEAD_INFO_SIZE 41
#define CLASS_FIX_INFO_SIZE 73

/* Text field sizes (terminator included). */
#define LEG_TEXT_SIZE 128
#define LEG_CLASS_NAME_SIZE 33
#define LEG_FULL_PATH_SIZE 260
#define LEG_PART_SIZE 256

/* Outcome of a legend's last load or save (MapLegend::GetLastOutcome,
 * _LEGGetLastOutcome). Loads and saves keep reporting through their
 * messages as before; the outcome tells a program why without them. */
typedef enum LegendOutcome {
  LEG_OUTCOME_NONE = -1,            /* no load or save yet */
  LEG_OUTCOME_OK = 0,               /* loaded, or saved */
  LEG_OUTCOME_NO_FILE = 1,          /* load: no file at the path; the legend stays as it was */
  LEG_OUTCOME_NOT_A_LEGEND = 2,     /* load: the header test failed (message 2) */
  LEG_OUTCOME_DAMAGED = 3,          /* load: loaded, but a damaged part was skipped or unreachable
                                       (unusable item records, class table cut short...) */
  LEG_OUTCOME_CANNOT_OPEN = 4,      /* load: the file exists but cannot be opened (message 1) */
  LEG_OUTCOME_CANNOT_WRITE = 5,     /* save: not opened, created, written or replaced (message 3) */
  LEG_OUTCOME_NO_MEMORY = 6,        /* load or save ran out of memory */
  LEG_OUTCOME_CANCELLED = 7,        /* save: the user cancelled the choice of a name */
  LEG_OUTCOME_READ_ONLY = 8,        /* save: a read-only legend saved under its own name (message 3) */
  LEG_OUTCOME_DATA_UNREACHABLE = 9, /* save: an item's data record cannot be supplied; nothing written */
  LEG_OUTCOME_NO_BACKUP = 10        /* not reported: a load that could not make its backup copy
                                       "~" reports LEG_OUTCOME_OK (or LEG_OUTCOME_DAMAGED) with
                                       the reason LEG_REASON_NO_BACKUP */
} LegendOutcome;

/* Why the last load or save failed, as the system told it
 * (MapLegend::GetLastOutcomeReason, _LEGGetLastOutcomeReason): a second
 * value beside the outcome, which stays what it was. For a failure, the
 * cause of the failed open, write or replace (LEG_REASON_NONE for an
 * outcome that is its own reason: LEG_OUTCOME_NO_FILE,
 * LEG_OUTCOME_NOT_A_LEGEND, LEG_OUTCOME_CANCELLED, ...). Beside
 * LEG_OUTCOME_OK (or LEG_OUTCOME_DAMAGED after a load) it is LEG_REASON_NONE,
 * or one of the last three values, which tell what the load or save did
 * besides; a load that both restored a journal and made no backup tells
 * LEG_REASON_JOURNAL_RESTORED. */
typedef enum LegendOutcomeReason {
  LEG_REASON_NONE = 0,
  LEG_REASON_OTHER = 1,                /* a failure the system gave no usable cause for */
  LEG_REASON_DISK_FULL = 2,            /* no space left on the device (or over quota) */
  LEG_REASON_NO_PERMISSION = 3,        /* the file or its folder may not be read or written */
  LEG_REASON_NO_SUCH_FOLDER = 4,       /* a folder of the path does not exist */
  LEG_REASON_READ_ONLY_MEDIA = 5,      /* the file system or the medium is read-only */
  LEG_REASON_NOT_A_REGULAR_FILE = 6,   /* a FIFO, a device, a socket or a loop of symbolic
                                          links stands at the path */
  LEG_REASON_IS_A_DIRECTORY = 7,       /* a directory stands at the path */
  LEG_REASON_LOCKED = 8,               /* another program or legend holds a lock on the file */
  LEG_REASON_NO_BACKUP = 9,            /* load, with LEG_OUTCOME_OK: loaded, but the backup copy
                                          "~" could not be written; an earlier backup stays as
                                          it was */
  LEG_REASON_JOURNAL_RESTORED = 10,    /* load or save, with LEG_OUTCOME_OK: a rewrite in place of
                                          the file had been interrupted (a crash); its journal
                                          put the version before it back first */
  LEG_REASON_OTHER_VERSION_KEPT = 11   /* save, with LEG_OUTCOME_OK: another program had put
                                          another version of the file in place since the legend
                                          read it; that version was kept beside the file as
                                          FILE.other~ before the save wrote the file */
} LegendOutcomeReason;

/* How a legend opens its file (MapLegend(name, openMode)). */
#define LEG_OPEN_READWRITE 0   /* as the specified load: backup "~", file opened for reading and writing */
#define LEG_OPEN_READONLY 1    /* no backup, file opened for reading only; edits in memory; save under
                                  its own name refused (message 3, result 0); save under another name allowed */

#pragma pack(push, 1)

/* Public description of an item (325 bytes), filled by the getters and
 * read by the append, insert and set operations. Byte offsets in the
 * comments. */
typedef struct LEGENDITEM {
  char primaryText[LEG_TEXT_SIZE];   /* 0: zero-terminated 8-bit text, at most 127 bytes */
  char secondaryText[LEG_TEXT_SIZE]; /* 128: the same */
  signed char clnType;               /* 256: item type code; filled by the getters,
                                        ignored when adding or setting (an item
                                        keeps the type it was made with) */
  unsigned char classCode;           /* 257: any byte */
  int32_t clnCode;                   /* 258: item code, any signed value */
  unsigned char reserved[63];        /* 262: never read nor written */
} LEGENDITEM;

/* Stored item header (333 bytes): the record of the .CLN item header
 * table, kept byte for byte in memory. Handed out by sGetCLNHeadInfo;
 * dataOffset and dataLength are the legend's own bookkeeping. */
typedef struct CLN_HEADINFO {
  char primaryText[LEG_TEXT_SIZE];   /* 0 */
  char secondaryText[LEG_TEXT_SIZE]; /* 128 */
  signed char clnType;               /* 256 */
  int32_t dataOffset;                /* 257: offset within the item data area */
  int32_t dataLength;                /* 261: length of the item data record */
  unsigned char classCode;           /* 265 */
  char clnCode[4];                   /* 266: item code, 4 little-endian bytes */
  unsigned char reserved[63];        /* 270: carried unchanged */
} CLN_HEADINFO;

/* Graphic parameter blocks. Their fields have no meaning to the library:
 * they are stored, copied and handed out as opaque bytes, drawn by the
 * suite's applications. An item appended without a block gets the default
 * block of its type: zero bytes except these fields (byte offset, then
 * the little-endian value; f32 is an IEEE float):
 *   point  (94): u8 @0 = 1, i32 @2 = 1, f32 @6 = 6.0, f32 @10 = 6.0,
 *                f32 @18 = 1.0, i32 @44 = 5
 *   line   (67): i16 @0 = 14, i32 @4 = 3, f32 @8 = 1.0, f32 @13 = 10.0,
 *                f32 @17 = 10.0, i32 @21 = 2
 *   region (63): i32 @0 = 3, i16 @4 = 5, f32 @6 = 6.0, f32 @10 = 6.0,
 *                i32 @14 = 4 */
typedef struct PNT_INFOstruct {
  unsigned char bytes[PNT_INFO_SIZE];
} PNT_INFOstruct;

typedef struct LIN_INFOstruct {
  unsigned char bytes[LIN_INFO_SIZE];
} LIN_INFOstruct;

typedef struct REG_INFOstruct {
  unsigned char bytes[REG_INFO_SIZE];
} REG_INFOstruct;

/* Head record of the class table (41 bytes), the same in memory and file.
 * Bytes 4 to 40 have no meaning to the library: it keeps, loads and saves
 * them. Values of a new legend in the comments. */
typedef struct classHeadInfo {
  int32_t classCount;         /* 0: class records that follow in the file,
                                 recounted at every save (0) */
  unsigned char headByte4;    /* 4: settable through sSetClassHeadInfo (0) */
  unsigned char headByte5;    /* 5: not settable (4) */
  unsigned char headByte6;    /* 6: settable (0) */
  unsigned char headByte7;    /* 7: settable (1) */
  unsigned char headByte8;    /* 8: settable (1) */
  unsigned char headReserved[32]; /* 9: not settable (zero) */
} classHeadInfo;

/* Fixed part of a class (73 bytes): one class record of the file. */
typedef struct classFixInfo {
  int32_t classNo;                       /* 0: the caller's number, > 0; 0 once deleted */
  char className[LEG_CLASS_NAME_SIZE];   /* 4: zero-terminated, at most 32 bytes */
  int32_t attLength;                     /* 37: length of the attribute block, 0
                                            for none; kept by the legend */
  unsigned char classExtra[32];          /* 41: carried unchanged */
} classFixInfo;

/* One class-table entry; also the record exchanged with the clone, put
 * and add operations. attBlock is owned by whoever holds the record: a
 * block that a clone hands out is the caller's (attrkitFreeMemory); one
 * given to put or add stays the caller's, the legend takes a copy. The
 * record is packed, so attBlock may sit at an odd address: copy it out
 * (memcpy) rather than taking its address. */
typedef struct classInfo {
  classFixInfo fix;
  char* attBlock;        /* attribute block of attLength bytes, or null */
  unsigned char deleted; /* 1 for a deleted entry */
} classInfo;

#pragma pack(pop)

#ifdef __cplusplus
#  define LEGENDKIT_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#  define LEGENDKIT_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

LEGENDKIT_STATIC_ASSERT(sizeof(LEGLONG) == 4, "LEGLONG is 32 bits");
LEGENDKIT_STATIC_ASSERT(sizeof(LEGENDITEM) == LEGENDITEM_SIZE, "LEGENDITEM is 325 bytes");
LEGENDKIT_STATIC_ASSERT(sizeof(CLN_HEADINFO) == CLN_HEADINFO_SIZE, "CLN_HEADINFO is 333 bytes");
LEGENDKIT_STATIC_ASSERT(sizeof(PNT_INFOstruct) == PNT_INFO_SIZE, "PNT_INFOstruct is 94 bytes");
LEGENDKIT_STATIC_ASSERT(sizeof(LIN_INFOstruct) == LIN_INFO_SIZE, "LIN_INFOstruct is 67 bytes");
LEGENDKIT_STATIC_ASSERT(sizeof(REG_INFOstruct) == REG_INFO_SIZE, "REG_INFOstruct is 63 bytes");
LEGENDKIT_STATIC_ASSERT(sizeof(classHeadInfo) == CLASS_HEAD_INFO_SIZE, "classHeadInfo is 41 bytes");
LEGENDKIT_STATIC_ASSERT(sizeof(classFixInfo) == CLASS_FIX_INFO_SIZE, "classFixInfo is 73 bytes");
LEGENDKIT_STATIC_ASSERT(sizeof(classInfo) == CLASS_FIX_INFO_SIZE + sizeof(char*) + 1,
                        "classInfo is packed");

#endif /* LEGENDKIT_LEGEND_TYPES_H */
