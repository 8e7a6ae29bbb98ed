/*
 * shellkit: the suite's shell services that the legend library uses, a
 * file-selection dialog and the system directory.
 *
 * This machine has no desktop shell, so the dialog is answered by a
 * handler that the host installs (no handler: the dialog is cancelled),
 * and the system directory is a setting of the host (default: the
 * process's working directory at first use). Both settings are
 * process-wide and may be changed from any thread.
 */
#ifndef LEGENDKIT_SHELLKIT_H
#define LEGENDKIT_SHELLKIT_H

#include <stdint.h>

#include "export.h"

/* Longest system directory, terminator excluded: it, "/NONAME.CLN" and
 * the terminator must fit a 260-byte full path. */
#define SHELLKIT_SYSTEM_DIRECTORY_MAX 248

#define SHELLKIT_SELECT_OPEN 0
#define SHELLKIT_SELECT_SAVE 1

#pragma pack(push, 1)
/* The record of getSystemInfo. Callers read only systemDirectory. */
typedef struct SHELL_SYSTEM_INFO {
  char reserved[256];
  char systemDirectory[256]; /* byte 256: directory without trailing separator */
} SHELL_SYSTEM_INFO;
#pragma pack(pop)

#ifdef __cplusplus
extern "C" {
#endif

/* File-selection dialog. `path` (260 bytes) holds the initial file name on
 * entry and the chosen full path on return. mode: SHELLKIT_SELECT_OPEN or
 * SHELLKIT_SELECT_SAVE. filter: description and pattern strings, each
 * zero-terminated, ended by one more zero. The arguments given as 0 are
 * reserved. Returns nonzero when a file was chosen, 0 when cancelled. */
LEGENDKIT_API int32_t LEGENDKIT_CALL selectFile(char* path, int32_t reserved1, int32_t reserved2,
                                                int32_t reserved3, int32_t mode, char* filter,
                                                int32_t reserved4);

/* The shell's system record (argument: always 0). Owned by shellkit; the
 * caller neither keeps nor frees it. */
LEGENDKIT_API SHELL_SYSTEM_INFO* LEGENDKIT_CALL getSystemInfo(int32_t which);

/* Host side. The handler answers selectFile: it writes the chosen path
 * (at most 259 bytes and the terminator) into `path` and returns nonzero,
 * or returns 0 to cancel. Null removes the handler. */
LEGENDKIT_API void shellkitSetSelectFileHandler(int (*handler)(void* context, char* path, int mode,
                                                               const char* filter),
                                                void* context);

/* Sets the system directory (copied), where the unnamed legend
 * "NONAME.CLN" lives; it applies to legends made unnamed from then on.
 * Returns 1, or 0 (nothing changed) for null or a text longer than
 * SHELLKIT_SYSTEM_DIRECTORY_MAX bytes. */
LEGENDKIT_API int shellkitSetSystemDirectory(const char* dir);

#ifdef __cplusplus
}
#endif

#endif /* LEGENDKIT_SHELLKIT_H */
