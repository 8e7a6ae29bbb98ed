/*
 * The few Windows functions that the Windows-only tests call themselves,
 * declared here so that the tests include no system header. Valid C and
 * C++; the declarations match the system's.
 */
#ifndef LEGENDKIT_TESTS_WIN32_WIN32_API_H
#define LEGENDKIT_TESTS_WIN32_WIN32_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Goes between the return type and the name. On 32-bit x86, __stdcall makes the callee remove its
   arguments, so a declaration without it would unbalance the stack; x86-64 has one convention and
   ignores the keyword. */
#define LK_WINAPI __declspec(dllimport) __stdcall

void* LK_WINAPI LoadLibraryA(const char* name);
/* Any exported function; cast to its own type before calling it. */
typedef void (*lk_function)(void);
/* The name may also be an ordinal cast to a pointer: a value that fits in 16 bits is taken as a
   number, so 1 asks for ordinal 1. Returns null when there is no such export. */
lk_function LK_WINAPI GetProcAddress(void* module, const char* name);
int LK_WINAPI FreeLibrary(void* module);
/* Returns the characters copied, without the terminator, or 0 when the string does not exist. */
int LK_WINAPI LoadStringA(void* module, unsigned int id, char* buffer, int size);
unsigned int LK_WINAPI GetACP(void);
int LK_WINAPI lstrcmpiA(const char* a, const char* b);
unsigned int LK_WINAPI GetSystemDirectoryA(char* buffer, unsigned int size);
/* Compare the result with LK_INVALID_FILE_ATTRIBUTES before testing bits: that value has every
   attribute bit set. */
unsigned long LK_WINAPI GetFileAttributesA(const char* path);
int LK_WINAPI SetFileAttributesA(const char* path, unsigned long attributes);
/* Failure is LK_INVALID_HANDLE_VALUE, not null. */
void* LK_WINAPI CreateFileA(const char* path, unsigned long access, unsigned long share,
                            void* security, unsigned long disposition, unsigned long flags,
                            void* templateFile);
int LK_WINAPI CloseHandle(void* handle);
int LK_WINAPI MultiByteToWideChar(unsigned int codePage, unsigned long flags, const char* text,
                                  int length, wchar_t* wide, int wideLength);
void* LK_WINAPI GetModuleHandleA(const char* name);
void* LK_WINAPI GetCurrentProcess(void);
/* PROCESS_MEMORY_COUNTERS. */
typedef struct {
  /* The caller sets this to the size of the structure before the call: 40 bytes on 32-bit, 72 on
     64-bit. */
  unsigned long cb;
  unsigned long PageFaultCount;
  size_t PeakWorkingSetSize;
  size_t WorkingSetSize;
  size_t QuotaPeakPagedPoolUsage;
  size_t QuotaPagedPoolUsage;
  size_t QuotaPeakNonPagedPoolUsage;
  size_t QuotaNonPagedPoolUsage;
  size_t PagefileUsage;
  size_t PeakPagefileUsage;
} lk_process_memory_counters;
int LK_WINAPI K32GetProcessMemoryInfo(void* process, lk_process_memory_counters* counters,
                                      unsigned long size);
/* No dllimport here, since the caller supplies the function. */
typedef unsigned long(__stdcall* lk_thread_start)(void* argument);
void* LK_WINAPI CreateThread(void* security, size_t stackSize, lk_thread_start start,
                             void* argument, unsigned long flags, unsigned long* threadId);
unsigned long LK_WINAPI WaitForSingleObject(void* handle, unsigned long milliseconds);
/* Wait for the thread first; a running thread reports a placeholder code. */
int LK_WINAPI GetExitCodeThread(void* thread, unsigned long* exitCode);

#define LK_FILE_ATTRIBUTE_READONLY 0x1ul
#define LK_FILE_ATTRIBUTE_HIDDEN 0x2ul
#define LK_FILE_ATTRIBUTE_ARCHIVE 0x20ul
#define LK_FILE_ATTRIBUTE_NORMAL 0x80ul
#define LK_INVALID_FILE_ATTRIBUTES 0xFFFFFFFFul
#define LK_CP_UTF8 65001u
#define LK_GENERIC_READ 0x80000000ul
#define LK_FILE_SHARE_READ 0x1ul
#define LK_OPEN_EXISTING 3ul
/* All bits set at pointer width, so it holds for 32-bit and 64-bit handles. */
#define LK_INVALID_HANDLE_VALUE ((void*)~(size_t)0)
#define LK_INFINITE 0xFFFFFFFFul
#define LK_WAIT_OBJECT_0 0ul

#ifdef __cplusplus
}
#endif

#endif /* LEGENDKIT_TESTS_WIN32_WIN32_API_H */
