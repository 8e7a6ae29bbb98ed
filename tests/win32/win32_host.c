/* A Windows host of legendkit.dll, in plain C, as the applications of the
 * suite use it: the DLL loaded with LoadLibraryA and every function bound
 * with GetProcAddress, by name and by ordinal. It checks the export table
 * (each name at its ordinal, no decorated copies), the calling convention
 * of every flat export, the string table read back with LoadStringA in
 * the ANSI code page, the headless message boxes, and the typical use:
 * create, save, load, sort, save and load again, with texts of the ANSI
 * code page (936 or 1252).
 *
 * The calling convention: on 32-bit x86, that each flat export removes
 * exactly its argument bytes from the stack (and that a caller declaring
 * one with the wrong convention sees its stack move). On x86-64, where
 * there is one convention and the caller cleans up, what can still go
 * wrong: each export is called through a frame that fills the registers
 * the callee must preserve (RBX, RBP, RSI, RDI, R12 to R15, XMM6 to XMM15)
 * with known values and checks them and RSP afterwards, and the narrow
 * arguments are passed with garbage in the upper halves of their
 * registers, which the callee must ignore.
 *
 * Usage: win32_host LEGENDKIT.DLL WORKDIR     Exit status 0 when all holds. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <legendkit/Map_Leg.h>
#include <legendkit/legend_types.h>

#include "win32_api.h"

static int failures = 0;

#define CHECK(condition, ...)                                      \
  do {                                                             \
    if (!(condition)) {                                            \
      ++failures;                                                  \
      fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #condition); \
      fprintf(stderr, __VA_ARGS__);                                \
      fputc('\n', stderr);                                         \
    }                                                              \
  } while (0)

/* The flat exports in order of their ordinals, with the number of argument
 * bytes each removes from the stack. */
static const struct {
  const char* name;
  int bytes;
} kExports[] = {
    {"_LEGCreateLegend", 0},   {"_LEGLoadLegend", 0},      {"_LEGLoadALegend", 4},
    {"_LEGDeleteLegend", 4},   {"_LEGSaveLegend", 4},      {"_LEGGetSizeCount", 8},
    {"_LEGGetLogCount", 8},    {"_LEGGetSortArray", 8},    {"_LEGSetName", 8},
    {"_LEGGetName", 8},        {"_LEGGetName1", 8},        {"_LEGSetChangeFlag", 8},
    {"_LEGGetChangeFlag", 4},  {"_LEGSetDispMsgFlag", 8},  {"_LEGGetDispMsgFlag", 4},
    {"_LEGAppendCLNPNT", 24},  {"_LEGAppendCLNLIN", 24},   {"_LEGAppendCLNREG", 24},
    {"_LEGDeleteCLN", 8},      {"_LEGClearAllCLNs", 4},    {"_LEGIsDeletedCLN", 8},
    {"_LEGGetCLNType", 8},     {"_LEGGetCLNLegItem", 12},  {"_LEGSetCLNLegItem", 336},
    {"_LEGGetCLNPntInfo", 12}, {"_LEGGetCLNLinInfo", 12},  {"_LEGGetCLNRegInfo", 12},
    {"_LEGSetCLNPntInfo", 104}, {"_LEGSetCLNLinInfo", 76}, {"_LEGSetCLNRegInfo", 72},
    {"_LEGGetCLNAttInfo", 20}, {"_LEGSetCLNAttInfo", 20},  {"_LEGInsertCLNPNT", 28},
    {"_LEGInsertCLNLIN", 28},  {"_LEGInsertCLNREG", 28},   {"_LEGMoveCLN", 12},
    {"_LEGExchangeCLN", 12},   {"_LEGRelink", 8},          {"_LEGSortCLN", 12},
    /* Added after the fixed 39; the version function is plain C, with no
     * arguments to remove. */
    {"_LEGLoadALegendReadOnly", 4}, {"_LEGGetLastOutcome", 4}, {"legendkitVersion", 0},
    {"_LEGGetLastOutcomeReason", 4},
};
#define EXPORT_COUNT ((int)(sizeof kExports / sizeof kExports[0]))

static lk_function functions[EXPORT_COUNT];

static void checkExports(void* dll) {
  for (int i = 0; i < EXPORT_COUNT; ++i) {
    lk_function byName = GetProcAddress(dll, kExports[i].name);
    lk_function byOrdinal = GetProcAddress(dll, (const char*)(uintptr_t)(i + 1));
    CHECK(byName != NULL, "%s is not exported", kExports[i].name);
    CHECK(byOrdinal == byName, "ordinal %d is not %s", i + 1, kExports[i].name);
    char decorated[64];
    snprintf(decorated, sizeof decorated, "%s@%d", kExports[i].name, kExports[i].bytes);
    CHECK(GetProcAddress(dll, decorated) == NULL, "%s is exported", decorated);
    functions[i] = byName;
  }
  /* The plain C entry points follow at fixed ordinals of their own. */
  static const char* const kEntryPoints[] = {
      "selectFile",
      "getSystemInfo",
      "shellkitSetSelectFileHandler",
      "shellkitSetSystemDirectory",
      "platformSetMessageBoxHandler",
      "platformSetMessageHandler",
      "platformSetCodePage",
      "attrkitCreateStructure",
      "attrkitDestroyStructure",
      "attrkitAddField",
      "attrkitFieldCount",
      "attrkitGetField",
      "attrkitRecordLength",
      "attrkitFreeMemory",
  };
  for (int i = 0; i < (int)(sizeof kEntryPoints / sizeof kEntryPoints[0]); ++i) {
    const int ordinal = EXPORT_COUNT + 1 + i;
    lk_function byName = GetProcAddress(dll, kEntryPoints[i]);
    CHECK(byName != NULL, "%s is not exported", kEntryPoints[i]);
    CHECK(GetProcAddress(dll, (const char*)(uintptr_t)ordinal) == byName, "ordinal %d is not %s",
          ordinal, kEntryPoints[i]);
  }
}

#if defined(__i386__)
/* Calls `function` with `bytes` bytes of zero arguments (a null handle
 * first, which every export taking one refuses without touching the rest)
 * and returns how many argument bytes it removed from the stack. The
 * function pointer and the count live in registers the callee preserves. */
static int bytesRemoved(lk_function function, int bytes) {
  int removed;
  __asm__ __volatile__(
      "movl %%esp, %%esi\n\t"
      "movl %[n], %%ecx\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl $0\n\t"
      "subl $4, %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *%[f]\n\t"
      "movl %%esp, %%eax\n\t"
      "subl %%esi, %%eax\n\t"
      "addl %[n], %%eax\n\t"
      "movl %%esi, %%esp\n\t"
      : "=&a"(removed)
      : [f] "D"(function), [n] "b"(bytes)
      : "ecx", "edx", "esi", "memory", "cc");
  return removed;
}

typedef int16_t(__stdcall* StdcallFlagGetter)(MapLegend*);
typedef int16_t(__cdecl* CdeclFlagGetter)(MapLegend*);

/* How far the stack pointer moved over one call of _LEGGetChangeFlag made
 * through a pointer of the given convention: 0 when the declaration is
 * right, 4 when the caller also cleans up what the export removed. The
 * frame pointer keeps this function's own frame sound either way. */
__attribute__((noinline, optimize("no-omit-frame-pointer"))) static int stackShift(lk_function function,
                                                                                  int asCdecl) {
  uintptr_t before, after;
  __asm__ __volatile__("movl %%esp, %0" : "=r"(before));
  if (asCdecl) {
    ((CdeclFlagGetter)function)(NULL);
  } else {
    ((StdcallFlagGetter)function)(NULL);
  }
  __asm__ __volatile__("movl %%esp, %0" : "=r"(after));
  return (int)(after - before);
}

static void checkCallingConvention(void* dll) {
  (void)dll;
  for (int i = 0; i < EXPORT_COUNT; ++i) {
    if (functions[i] == NULL) continue;
    int removed = bytesRemoved(functions[i], kExports[i].bytes);
    CHECK(removed == kExports[i].bytes, "%s removes %d bytes, %d expected", kExports[i].name,
          removed, kExports[i].bytes);
  }
  lk_function getter = functions[12]; /* _LEGGetChangeFlag */
  if (getter != NULL) {
    CHECK(stackShift(getter, 0) == 0, "a __stdcall call moves the stack");
    CHECK(stackShift(getter, 1) == 4, "a caller-cleans call does not show the difference");
  }
}

#elif defined(__x86_64__)
/* lk_checked_call(function, args) calls `function` with the seven 64-bit
 * arguments of `args` (four in RCX, RDX, R8 and R9, three on the stack
 * above the 32 bytes of shadow space), with the callee-saved registers
 * loaded from lk_canary. After the call it stores those registers and RSP
 * in lk_after, restores the caller's own from lk_saved and returns RAX.
 * lk_saved[29] is RSP just before the call, which the callee must leave
 * as it found it. */
uint64_t lk_canary[28];
uint64_t lk_saved[30];
uint64_t lk_after[29];
uint64_t lk_checked_call(lk_function function, const uint64_t* args);
__asm__(
    ".text\n"
    ".globl lk_checked_call\n"
    ".def lk_checked_call; .scl 2; .type 32; .endef\n"
    "lk_checked_call:\n"
    "  movq %rbx, lk_saved+0(%rip)\n"
    "  movq %rbp, lk_saved+8(%rip)\n"
    "  movq %rsi, lk_saved+16(%rip)\n"
    "  movq %rdi, lk_saved+24(%rip)\n"
    "  movq %r12, lk_saved+32(%rip)\n"
    "  movq %r13, lk_saved+40(%rip)\n"
    "  movq %r14, lk_saved+48(%rip)\n"
    "  movq %r15, lk_saved+56(%rip)\n"
    "  movdqu %xmm6, lk_saved+64(%rip)\n"
    "  movdqu %xmm7, lk_saved+80(%rip)\n"
    "  movdqu %xmm8, lk_saved+96(%rip)\n"
    "  movdqu %xmm9, lk_saved+112(%rip)\n"
    "  movdqu %xmm10, lk_saved+128(%rip)\n"
    "  movdqu %xmm11, lk_saved+144(%rip)\n"
    "  movdqu %xmm12, lk_saved+160(%rip)\n"
    "  movdqu %xmm13, lk_saved+176(%rip)\n"
    "  movdqu %xmm14, lk_saved+192(%rip)\n"
    "  movdqu %xmm15, lk_saved+208(%rip)\n"
    "  movq %rsp, lk_saved+224(%rip)\n"
    "  movq %rcx, %r10\n"
    "  movq %rdx, %r11\n"
    /* RSP is 8 past a multiple of 16 on entry: 72 bytes down it is
     * aligned, with room for the shadow space and three arguments. */
    "  subq $72, %rsp\n"
    "  movq 32(%r11), %rax\n"
    "  movq %rax, 32(%rsp)\n"
    "  movq 40(%r11), %rax\n"
    "  movq %rax, 40(%rsp)\n"
    "  movq 48(%r11), %rax\n"
    "  movq %rax, 48(%rsp)\n"
    "  movq 0(%r11), %rcx\n"
    "  movq 8(%r11), %rdx\n"
    "  movq 16(%r11), %r8\n"
    "  movq 24(%r11), %r9\n"
    "  movq lk_canary+0(%rip), %rbx\n"
    "  movq lk_canary+8(%rip), %rbp\n"
    "  movq lk_canary+16(%rip), %rsi\n"
    "  movq lk_canary+24(%rip), %rdi\n"
    "  movq lk_canary+32(%rip), %r12\n"
    "  movq lk_canary+40(%rip), %r13\n"
    "  movq lk_canary+48(%rip), %r14\n"
    "  movq lk_canary+56(%rip), %r15\n"
    "  movdqu lk_canary+64(%rip), %xmm6\n"
    "  movdqu lk_canary+80(%rip), %xmm7\n"
    "  movdqu lk_canary+96(%rip), %xmm8\n"
    "  movdqu lk_canary+112(%rip), %xmm9\n"
    "  movdqu lk_canary+128(%rip), %xmm10\n"
    "  movdqu lk_canary+144(%rip), %xmm11\n"
    "  movdqu lk_canary+160(%rip), %xmm12\n"
    "  movdqu lk_canary+176(%rip), %xmm13\n"
    "  movdqu lk_canary+192(%rip), %xmm14\n"
    "  movdqu lk_canary+208(%rip), %xmm15\n"
    "  movq %rsp, lk_saved+232(%rip)\n"
    "  call *%r10\n"
    "  movq %rbx, lk_after+0(%rip)\n"
    "  movq %rbp, lk_after+8(%rip)\n"
    "  movq %rsi, lk_after+16(%rip)\n"
    "  movq %rdi, lk_after+24(%rip)\n"
    "  movq %r12, lk_after+32(%rip)\n"
    "  movq %r13, lk_after+40(%rip)\n"
    "  movq %r14, lk_after+48(%rip)\n"
    "  movq %r15, lk_after+56(%rip)\n"
    "  movdqu %xmm6, lk_after+64(%rip)\n"
    "  movdqu %xmm7, lk_after+80(%rip)\n"
    "  movdqu %xmm8, lk_after+96(%rip)\n"
    "  movdqu %xmm9, lk_after+112(%rip)\n"
    "  movdqu %xmm10, lk_after+128(%rip)\n"
    "  movdqu %xmm11, lk_after+144(%rip)\n"
    "  movdqu %xmm12, lk_after+160(%rip)\n"
    "  movdqu %xmm13, lk_after+176(%rip)\n"
    "  movdqu %xmm14, lk_after+192(%rip)\n"
    "  movdqu %xmm15, lk_after+208(%rip)\n"
    "  movq %rsp, lk_after+224(%rip)\n"
    "  movq lk_saved+224(%rip), %rsp\n"
    "  movq lk_saved+0(%rip), %rbx\n"
    "  movq lk_saved+8(%rip), %rbp\n"
    "  movq lk_saved+16(%rip), %rsi\n"
    "  movq lk_saved+24(%rip), %rdi\n"
    "  movq lk_saved+32(%rip), %r12\n"
    "  movq lk_saved+40(%rip), %r13\n"
    "  movq lk_saved+48(%rip), %r14\n"
    "  movq lk_saved+56(%rip), %r15\n"
    "  movdqu lk_saved+64(%rip), %xmm6\n"
    "  movdqu lk_saved+80(%rip), %xmm7\n"
    "  movdqu lk_saved+96(%rip), %xmm8\n"
    "  movdqu lk_saved+112(%rip), %xmm9\n"
    "  movdqu lk_saved+128(%rip), %xmm10\n"
    "  movdqu lk_saved+144(%rip), %xmm11\n"
    "  movdqu lk_saved+160(%rip), %xmm12\n"
    "  movdqu lk_saved+176(%rip), %xmm13\n"
    "  movdqu lk_saved+192(%rip), %xmm14\n"
    "  movdqu lk_saved+208(%rip), %xmm15\n"
    "  ret\n");

static const char* const kSavedRegisters[18] = {
    "RBX", "RBP", "RSI", "RDI", "R12", "R13", "R14", "R15", "XMM6",
    "XMM7", "XMM8", "XMM9", "XMM10", "XMM11", "XMM12", "XMM13", "XMM14", "XMM15"};

/* Calls an export through the checking frame and checks what the callee
 * must preserve. Returns RAX whole: the caller keeps the bits of the
 * result's type. */
static uint64_t checkedCall(const char* name, lk_function function, uint64_t a0, uint64_t a1,
                            uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6) {
  const uint64_t args[7] = {a0, a1, a2, a3, a4, a5, a6};
  uint64_t result = lk_checked_call(function, args);
  for (int i = 0; i < 8; ++i)
    CHECK(lk_after[i] == lk_canary[i], "%s does not preserve %s", name, kSavedRegisters[i]);
  for (int i = 0; i < 10; ++i)
    CHECK(memcmp(&lk_after[8 + 2 * i], &lk_canary[8 + 2 * i], 16) == 0,
          "%s does not preserve %s", name, kSavedRegisters[8 + i]);
  CHECK(lk_after[28] == lk_saved[29], "%s moves RSP by %lld", name,
        (long long)(lk_after[28] - lk_saved[29]));
  return result;
}

/* Narrow arguments as a careless caller leaves them: the low bits hold the
 * value, the rest of the register garbage. */
static uint64_t w16(int v) { return 0xA5C3E1F7B9D80000ull | (uint16_t)v; }
static uint64_t w32(int32_t v) { return 0x96B4D2F000000000ull | (uint32_t)v; }
static uint64_t ptr(const void* p) { return (uint64_t)(uintptr_t)p; }

#define CALL(index, ...) \
  checkedCall(kExports[index].name, functions[index], __VA_ARGS__)

/* The attribute helpers, bound by name like everything here. */
typedef CATT_STRU* (*CreateStructureFn)(void);
typedef int32_t (*AddFieldFn)(CATT_STRU*, const char*, int32_t, int32_t);
typedef void (*DestroyStructureFn)(CATT_STRU*);
typedef void (*FreeMemoryFn)(void*);

static void checkCallingConvention(void* dll) {
  CreateStructureFn createStructure =
      (CreateStructureFn)GetProcAddress(dll, "attrkitCreateStructure");
  AddFieldFn addField = (AddFieldFn)GetProcAddress(dll, "attrkitAddField");
  DestroyStructureFn destroyStructure =
      (DestroyStructureFn)GetProcAddress(dll, "attrkitDestroyStructure");
  FreeMemoryFn freeMemory = (FreeMemoryFn)GetProcAddress(dll, "attrkitFreeMemory");
  CHECK(createStructure && addField && destroyStructure && freeMemory, "attrkit helpers");
  if (!(createStructure && addField && destroyStructure && freeMemory)) return;
  for (int i = 0; i < 28; ++i)
    lk_canary[i] = 0x1122334455667788ull * (uint64_t)(i + 3) ^ 0xF0E1D2C3B4A59687ull;
  /* Every export with zero arguments (a null handle first, which every
   * export taking one refuses). */
  for (int i = 0; i < EXPORT_COUNT; ++i) {
    if (functions[i] == NULL) continue;
    checkedCall(kExports[i].name, functions[i], 0, 0, 0, 0, 0, 0, 0);
  }

  /* A legend worked through the exports that take narrow arguments, each
   * with garbage above them. */
  MapLegend* legend = (MapLegend*)(uintptr_t)CALL(0, 0, 0, 0, 0, 0, 0, 0);
  CHECK(legend != NULL, "no legend");
  if (legend == NULL) return;
  CHECK((int16_t)CALL(13, ptr(legend), w16(0), 0, 0, 0, 0, 0) == 1, "_LEGSetDispMsgFlag");
  CHECK((int16_t)CALL(14, ptr(legend), 0, 0, 0, 0, 0, 0) == 0, "the message flag is not 0");
  CATT_STRU* structure = createStructure();
  addField(structure, "DEPTH", ATT_TYPE_LONG, 4);
  int32_t depth = 35;
  LEGENDITEM item;
  memset(&item, 0, sizeof item);
  strcpy(item.primaryText, "Well");
  item.clnCode = 7;
  CHECK((int16_t)CALL(15, ptr(legend), ptr(&item), 0, ptr(structure), ptr(&depth), w32(4), 0) == 1,
        "_LEGAppendCLNPNT with a values length of 4");
  item.clnCode = 5;
  CHECK((int16_t)CALL(16, ptr(legend), ptr(&item), 0, 0, 0, w32(0), 0) == 1, "_LEGAppendCLNLIN");
  item.clnCode = 6;
  CHECK((int16_t)CALL(32, ptr(legend), w32(0), ptr(&item), 0, 0, 0, w32(0)) == 1,
        "_LEGInsertCLNPNT at 0");
  CHECK((int32_t)CALL(5, ptr(legend), w16(CLN_PNT), 0, 0, 0, 0, 0) == 2, "_LEGGetSizeCount");
  CHECK((int32_t)CALL(6, ptr(legend), w16(7), 0, 0, 0, 0, 0) == 3, "_LEGGetLogCount");
  CHECK((int16_t)CALL(21, ptr(legend), w32(2), 0, 0, 0, 0, 0) == CLN_LIN, "_LEGGetCLNType");
  CHECK((int16_t)CALL(35, ptr(legend), w32(2), w32(0), 0, 0, 0, 0) == 1, "_LEGMoveCLN");
  CHECK((int16_t)CALL(21, ptr(legend), w32(0), 0, 0, 0, 0, 0) == CLN_LIN, "the line moved to 0");
  CHECK((int16_t)CALL(36, ptr(legend), w32(0), w32(1), 0, 0, 0, 0) == 1, "_LEGExchangeCLN");
  CHECK((int16_t)CALL(38, ptr(legend), w16(3), w16(1), 0, 0, 0, 0) == 1, "_LEGSortCLN by code");
  LEGENDITEM out;
  for (int p = 0; p < 3; ++p) {
    memset(&out, 0, sizeof out);
    CHECK((int16_t)CALL(22, ptr(legend), w32(p), ptr(&out), 0, 0, 0, 0) == 1 &&
              out.clnCode == 5 + p,
          "position %d holds code %d after the sort", p, (int)out.clnCode);
  }
  CATT_STRU* gotStructure = NULL;
  char* gotValues = NULL;
  int32_t gotLength = -1;
  CHECK((int16_t)CALL(30, ptr(legend), w32(2), ptr(&gotStructure), ptr(&gotValues), ptr(&gotLength),
                      0, 0) == 1 &&
            gotLength == 4 && gotValues != NULL && memcmp(gotValues, &depth, 4) == 0,
        "_LEGGetCLNAttInfo");
  destroyStructure(gotStructure);
  freeMemory(gotValues);
  CHECK((int16_t)CALL(18, ptr(legend), w32(1), 0, 0, 0, 0, 0) == 1, "_LEGDeleteCLN");
  CHECK((int16_t)CALL(20, ptr(legend), w32(1), 0, 0, 0, 0, 0) == 1, "_LEGIsDeletedCLN");
  CHECK((int16_t)CALL(11, ptr(legend), w16(0), 0, 0, 0, 0, 0) == 1, "_LEGSetChangeFlag");
  CHECK((int16_t)CALL(12, ptr(legend), 0, 0, 0, 0, 0, 0) == 0, "the change flag is not 0");
  CHECK((int16_t)CALL(3, ptr(legend), 0, 0, 0, 0, 0, 0) == 1, "_LEGDeleteLegend");
  destroyStructure(structure);
}

/* The packed records keep their sizes and offsets on this width too. */
#include <stddef.h>
_Static_assert(sizeof(LEGENDITEM) == 325 && offsetof(LEGENDITEM, clnCode) == 258,
               "LEGENDITEM");
_Static_assert(sizeof(CLN_HEADINFO) == 333 && offsetof(CLN_HEADINFO, dataOffset) == 257 &&
                   offsetof(CLN_HEADINFO, clnCode) == 266,
               "CLN_HEADINFO");
_Static_assert(sizeof(classFixInfo) == 73 && offsetof(classFixInfo, attLength) == 37, "classFixInfo");
_Static_assert(sizeof(classInfo) == 82 && offsetof(classInfo, deleted) == 81, "classInfo");
#endif

/* Entries 1 to 13 of the string table in code page 936. */
static const char* const kGbkStrings[13] = {
    /*  1 */ "\xB6\xC1\xC8\xA1\xCD\xBC\xC0\xFD,\xB4\xF2\xB2\xBB\xBF\xAA\xCD\xBC\xC0\xFD\xCE\xC4\xBC\xFE(%s)!",
    /*  2 */ "\xCD\xBC\xC0\xFD\xCE\xC4\xBC\xFE\xC0\xE0\xD0\xCD\xB7\xC7\xB7\xA8,\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA!",
    /*  3 */ "\xB1\xA3\xB4\xE6\xCD\xBC\xC0\xFD,\xB4\xF2\xB2\xBB\xBF\xAA\xCD\xBC\xC0\xFD\xCE\xC4\xBC\xFE(%s)!",
    /*  4 */ "\xB4\xD3\xCE\xC4\xBC\xFE\xD6\xD0\xB6\xC1\xB3\xF6\xCD\xBC\xC0\xFD\xB5\xC4\xB2\xCE\xCA\xFD\xC4\xDA\xB4\xE6\xCE\xAA\xBF\xD5\xA3\xA1",
    /*  5 */ "\xCC\xED\xBC\xD3\xD0\xC2\xCD\xBC\xC0\xFD\xCA\xA7\xB0\xDC!",
    /*  6 */ "\xD0\xC2\xBD\xA8\xCD\xBC\xC0\xFD\xC4\xDA\xB4\xE6\xC9\xEA\xC7\xEB\xCA\xA7\xB0\xDC!",
    /*  7 */ "\xCD\xBC\xC0\xFD\xCE\xC4\xBC\xFE %s \xD2\xD1\xD0\xDE\xB8\xC4\xA3\xAC\xCA\xC7\xB7\xF1\xB1\xA3\xB4\xE6\x3F",
    /*  8 */ "\xCA\xF4\xD0\xD4\xBD\xE1\xB9\xB9\xBA\xCD\xCA\xF4\xD0\xD4\xC4\xDA\xC8\xDD\xB5\xC4\xB4\xF3\xD0\xA1\xB2\xBB\xC6\xA5\xC5\xE4!",
    /*  9 */ "\xD0\xC2\xCB\xB3\xD0\xF2\xB2\xBB\xD5\xFD\xC8\xB7!",
    /* 10 */ "\xD6\xD8\xD0\xC2\xBD\xA8\xC8\xAB\xCE\xC4\xCB\xF7\xD2\xFD\xB2\xBB\xD5\xFD\xC8\xB7!",
    /* 11 */ "\xC4\xDA\xB2\xBF\xB4\xE6\xB4\xA2\xCA\xFD\xD7\xE9\xBA\xCD\xCB\xF7\xD2\xFD\xCA\xFD\xD7\xE9\xB4\xF3\xD0\xA1\xB2\xBB\xD2\xBB\xD6\xC2\xA3\xAC\xCB\xF7\xD2\xFD\xB1\xA3\xB4\xE6\xCA\xA7\xD0\xA7!",
    /* 12 */ "\xCC\xED\xBC\xD3\xD0\xC2\xC0\xE0\xCA\xB1\xA3\xAC\xCA\xF4\xD0\xD4\xC9\xE8\xD6\xC3\xCA\xA7\xB0\xDC!",
    /* 13 */ "\xCD\xBC\xC0\xFD\xCE\xC4\xBC\xFE(*.CLN)|*.CLN",
};

static void checkStringTable(void* dll) {
  if (GetACP() != 936) return;
  for (unsigned id = 1; id <= 13; ++id) {
    char buffer[256];
    int n = LoadStringA(dll, id, buffer, (int)sizeof buffer);
    CHECK(n == (int)strlen(kGbkStrings[id - 1]) && memcmp(buffer, kGbkStrings[id - 1], (size_t)n) == 0,
          "string %u differs (%d bytes)", id, n);
  }
  char buffer[16];
  CHECK(LoadStringA(dll, 14, buffer, (int)sizeof buffer) == 0, "string 14 exists");
}

/* Functions of the typical use, bound by name above. */
#define FN(index, name) ((__typeof__(&name))functions[index])

static int writeBytes(const char* path, const char* bytes, size_t n) {
  FILE* f = fopen(path, "wb");
  if (f == NULL) return 0;
  int ok = fwrite(bytes, 1, n, f) == n;
  return fclose(f) == 0 && ok;
}

static long readBytes(const char* path, char* buffer, long size) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return -1;
  long n = (long)fread(buffer, 1, (size_t)size, f);
  fclose(f);
  return n;
}

static void typicalUse(const char* work) {
  /* Texts of the ANSI code page, in the order the sort must give them:
   * under 936 Latin before Han, Han in pinyin order (a, dao, he); under
   * 1252 letter case and accents aside. */
  static const char* const kGbk[] = {"Road", "\xB0\xA2", "\xB5\xC0\xC2\xB7", "\xBA\xD3\xC1\xF7"};
  static const char* const kLatin[] = {"\xC4pfel", "apple", "stra\xDF" "e", "Zebra"};
  const char* const* sorted = GetACP() == 936 ? kGbk : kLatin;
  const int order[] = {2, 0, 3, 1}; /* the order they are appended in */
  char path[260];
  snprintf(path, sizeof path, "%s\\typical.cln", work);
  remove(path);

  for (int i = 0; i + 1 < 4; ++i)
    CHECK(lstrcmpiA(sorted[i], sorted[i + 1]) < 0, "lstrcmpiA orders texts %d and %d otherwise", i,
          i + 1);

  MapLegend* legend = FN(0, _LEGCreateLegend)();
  CHECK(legend != NULL, "no legend");
  if (legend == NULL) return;
  char name[260];
  FN(9, _LEGGetName)(legend, name);
  CHECK(strstr(name, "\\NONAME.CLN") != NULL, "unnamed path %s", name);
  CHECK(FN(8, _LEGSetName)(legend, path) == 1, "SetName");
  for (int i = 0; i < 4; ++i) {
    LEGENDITEM item;
    memset(&item, 0, sizeof item);
    strcpy(item.primaryText, sorted[order[i]]);
    item.clnCode = 100 + order[i];
    CHECK(FN(15, _LEGAppendCLNPNT)(legend, &item, NULL, NULL, NULL, 0) == 1, "append %d", i);
  }
  CHECK(FN(4, _LEGSaveLegend)(legend) == 1, "save");
  CHECK(FN(40, _LEGGetLastOutcome)(legend) == LEG_OUTCOME_OK, "outcome of the save");
  CHECK(FN(3, _LEGDeleteLegend)(legend) == 1, "delete");

  legend = FN(2, _LEGLoadALegend)(path);
  CHECK(legend != NULL && FN(6, _LEGGetLogCount)(legend, 7) == 4, "load");
  if (legend == NULL) return;
  CHECK(FN(38, _LEGSortCLN)(legend, 0, 1) == 1, "sort");
  CHECK(FN(4, _LEGSaveLegend)(legend) == 1, "save sorted");
  CHECK(FN(3, _LEGDeleteLegend)(legend) == 1, "delete sorted");

  legend = FN(2, _LEGLoadALegend)(path);
  CHECK(legend != NULL, "load sorted");
  if (legend == NULL) return;
  for (int i = 0; i < 4; ++i) {
    LEGENDITEM item;
    memset(&item, 0, sizeof item);
    CHECK(FN(22, _LEGGetCLNLegItem)(legend, i, &item) == 1, "item %d", i);
    CHECK(strcmp(item.primaryText, sorted[i]) == 0 && item.clnCode == 100 + i,
          "position %d holds %s (%d)", i, item.primaryText, (int)item.clnCode);
  }

  /* Headless boxes answer their default button at once: the question
   * whether to save a changed legend is answered No, so nothing is written. */
  char before[4096], after[4096];
  long size = readBytes(path, before, sizeof before);
  CHECK(FN(13, _LEGSetDispMsgFlag)(legend, 1) == 1, "message flag");
  FN(11, _LEGSetChangeFlag)(legend, 1);
  CHECK(FN(3, _LEGDeleteLegend)(legend) == 1, "delete changed");
  CHECK(readBytes(path, after, sizeof after) == size && memcmp(before, after, (size_t)size) == 0,
        "the file changed although the question was answered No");

  /* A file that is not a legend: message 2, a notice, answered OK. */
  char text[260];
  snprintf(text, sizeof text, "%s\\notes.cln", work);
  CHECK(writeBytes(text, "not a legend", 12), "write %s", text);
  legend = FN(2, _LEGLoadALegend)(text);
  CHECK(legend != NULL && FN(40, _LEGGetLastOutcome)(legend) == LEG_OUTCOME_NOT_A_LEGEND,
        "outcome of loading a text file");
  if (legend != NULL) FN(3, _LEGDeleteLegend)(legend);

  /* Read-only opening leaves no backup and no change on disk. */
  char backup[264];
  snprintf(backup, sizeof backup, "%s~", path);
  remove(backup);
  legend = FN(39, _LEGLoadALegendReadOnly)(path);
  CHECK(legend != NULL && FN(6, _LEGGetLogCount)(legend, 7) == 4, "read-only load");
  if (legend != NULL) FN(3, _LEGDeleteLegend)(legend);
  CHECK(readBytes(backup, after, sizeof after) < 0, "a read-only load made a backup");
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: win32_host LEGENDKIT.DLL WORKDIR\n");
    return 2;
  }
  void* dll = LoadLibraryA(argv[1]);
  if (dll == NULL) {
    fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  checkExports(dll);
  checkCallingConvention(dll);
  checkStringTable(dll);
  if (failures == 0) typicalUse(argv[2]);
  FreeLibrary(dll);
  printf("code page %u: %s\n", GetACP(), failures == 0 ? "all checks passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}
