/*
 * The version of legendkit. Valid C and C++.
 *
 * The numbers below are the one place where the version is written: the
 * build reads them from this file for the shared library's VERSION and
 * SOVERSION, the CMake package version and the pkg-config file. A host can
 * compare what it was compiled against (these macros) with what it runs
 * against (legendkitVersion).
 *
 * MAJOR changes when a host compiled against an older major version may no
 * longer work (it is the shared library's SOVERSION); MINOR when something
 * is added; PATCH for fixes alone.
 */
#ifndef LEGENDKIT_VERSION_H
#define LEGENDKIT_VERSION_H

#include "export.h"

#define LEGENDKIT_VERSION_MAJOR 1
#define LEGENDKIT_VERSION_MINOR 1
#define LEGENDKIT_VERSION_PATCH 0

/* "MAJOR.MINOR.PATCH", built from the three numbers above. */
#define LEGENDKIT_VERSION_STRINGIFY_(x) #x
#define LEGENDKIT_VERSION_STRINGIFY(x) LEGENDKIT_VERSION_STRINGIFY_(x)
#define LEGENDKIT_VERSION_STRING                         \
  LEGENDKIT_VERSION_STRINGIFY(LEGENDKIT_VERSION_MAJOR)   \
  "." LEGENDKIT_VERSION_STRINGIFY(LEGENDKIT_VERSION_MINOR) \
  "." LEGENDKIT_VERSION_STRINGIFY(LEGENDKIT_VERSION_PATCH)

/* One number that orders versions: MAJOR * 10000 + MINOR * 100 + PATCH, for
 * tests such as #if LEGENDKIT_VERSION_NUMBER >= 10100. */
#define LEGENDKIT_VERSION_NUMBER \
  (LEGENDKIT_VERSION_MAJOR * 10000 + LEGENDKIT_VERSION_MINOR * 100 + LEGENDKIT_VERSION_PATCH)
#if LEGENDKIT_VERSION_MINOR > 99 || LEGENDKIT_VERSION_PATCH > 99
#  error "LEGENDKIT_VERSION_NUMBER holds two digits for the minor and the patch number"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the library that is running, as "MAJOR.MINOR.PATCH"
 * (LEGENDKIT_VERSION_STRING of the library's own build). The text is
 * static and owned by the library: never freed nor changed by the caller,
 * valid for the life of the process. Never null. */
LEGENDKIT_API const char* legendkitVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* LEGENDKIT_VERSION_H */
