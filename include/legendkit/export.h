/*
 * Export and calling-convention macros shared by every public header of
 * legendkit. This header is valid C and C++.
 *
 * LEGENDKIT_API marks a symbol that belongs to the library's public
 * interface. The library is built with hidden visibility, so everything
 * without this mark stays inside the shared object.
 *
 * LEGENDKIT_CALL is the calling convention of the flat interface and of
 * the shell services: on 32-bit Windows the callee removes its arguments
 * (__stdcall); every other target uses its single standard convention.
 */
#ifndef LEGENDKIT_EXPORT_H
#define LEGENDKIT_EXPORT_H

#if defined(_WIN32)
#  if defined(LEGENDKIT_BUILDING)
#    define LEGENDKIT_API __declspec(dllexport)
#  else
#    define LEGENDKIT_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define LEGENDKIT_API __attribute__((visibility("default")))
#else
#  define LEGENDKIT_API
#endif

#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#  define LEGENDKIT_CALL __stdcall
#else
#  define LEGENDKIT_CALL
#endif

#endif /* LEGENDKIT_EXPORT_H */
