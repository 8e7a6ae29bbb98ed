/* A Windows host of legendkit.dll, in plain C, as the applications of the
 * suite use it: the DLL loaded with LoadLibraryA and every function bound
 * with GetProcAddress, by name and by ordinal. It checks the export table
 * (each name at its ordinal, no decorated copies), that each flat export
 * removes exactly its argument bytes from the stack (and that a caller
 * declaring one with the wrong convention sees its stack move), the string
 * table read back with LoadStringA in the ANSI code page, the headless
 * message boxes, and the typical use: create, save, load, sort, save and
 * load again, with texts of the ANSI code page (936 or 1252).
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
}

static void checkCallingConvention(void) {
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
  checkCallingConvention();
  checkStringTable(dll);
  if (failures == 0) typicalUse(argv[2]);
  FreeLibrary(dll);
  printf("code page %u: %s\n", GetACP(), failures == 0 ? "all checks passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}
