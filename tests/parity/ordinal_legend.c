/* One legend written through every one of the 39 flat exports, the same
 * way on every platform, so that the files and the results can be compared
 * byte for byte between the Windows DLL (either width) and the Linux
 * library. On Windows the program loads legendkit.dll at run time and
 * binds the 39 by ordinal (the attribute helpers by name), and runs in the
 * ANSI code page, which must be 936; elsewhere it is linked against the
 * library and sets the code page GBK (the collation is that of the locale
 * the environment names: zh_CN for the sort to match). Its texts are GBK
 * bytes.
 *
 * It prints the result of every call, one per line, and writes the legend
 * to OUT.CLN (removed first).
 *
 * Usage: ordinal_legend [LEGENDKIT.DLL] OUT.CLN      (the DLL on Windows only) */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <legendkit/Map_Leg.h>
#include <legendkit/platform_host.h>

#ifdef _WIN32
#include "../win32/win32_api.h"
#endif

typedef void (*lk_fn)(void);
static lk_fn functions[39];

/* The attribute helpers, which are plain C. */
static CATT_STRU* (*createStructure)(void);
static int32_t (*addField)(CATT_STRU*, const char*, int32_t, int32_t);
static void (*destroyStructure)(CATT_STRU*);
static void (*freeMemory)(void*);

/* The export at an ordinal, with its own type. */
#define FN(ordinal, name) ((__typeof__(&name))functions[(ordinal)-1])

static int bind(int argc, char** argv, const char** out) {
#ifdef _WIN32
  if (argc != 3) return 0;
  void* dll = LoadLibraryA(argv[1]);
  if (dll == NULL) {
    fprintf(stderr, "cannot load %s\n", argv[1]);
    return 0;
  }
  for (int i = 0; i < 39; ++i) {
    functions[i] = GetProcAddress(dll, (const char*)(uintptr_t)(i + 1));
    if (functions[i] == NULL) {
      fprintf(stderr, "no export at ordinal %d\n", i + 1);
      return 0;
    }
  }
  createStructure = (CATT_STRU * (*)(void)) GetProcAddress(dll, "attrkitCreateStructure");
  addField = (int32_t(*)(CATT_STRU*, const char*, int32_t, int32_t))GetProcAddress(dll, "attrkitAddField");
  destroyStructure = (void (*)(CATT_STRU*))GetProcAddress(dll, "attrkitDestroyStructure");
  freeMemory = (void (*)(void*))GetProcAddress(dll, "attrkitFreeMemory");
  if (GetACP() != 936) {
    fprintf(stderr, "the ANSI code page is %u, not 936\n", GetACP());
    return 0;
  }
  *out = argv[2];
#else
  if (argc != 2) return 0;
  const lk_fn table[39] = {
      (lk_fn)_LEGCreateLegend,  (lk_fn)_LEGLoadLegend,     (lk_fn)_LEGLoadALegend,
      (lk_fn)_LEGDeleteLegend,  (lk_fn)_LEGSaveLegend,     (lk_fn)_LEGGetSizeCount,
      (lk_fn)_LEGGetLogCount,   (lk_fn)_LEGGetSortArray,   (lk_fn)_LEGSetName,
      (lk_fn)_LEGGetName,       (lk_fn)_LEGGetName1,       (lk_fn)_LEGSetChangeFlag,
      (lk_fn)_LEGGetChangeFlag, (lk_fn)_LEGSetDispMsgFlag, (lk_fn)_LEGGetDispMsgFlag,
      (lk_fn)_LEGAppendCLNPNT,  (lk_fn)_LEGAppendCLNLIN,   (lk_fn)_LEGAppendCLNREG,
      (lk_fn)_LEGDeleteCLN,     (lk_fn)_LEGClearAllCLNs,   (lk_fn)_LEGIsDeletedCLN,
      (lk_fn)_LEGGetCLNType,    (lk_fn)_LEGGetCLNLegItem,  (lk_fn)_LEGSetCLNLegItem,
      (lk_fn)_LEGGetCLNPntInfo, (lk_fn)_LEGGetCLNLinInfo,  (lk_fn)_LEGGetCLNRegInfo,
      (lk_fn)_LEGSetCLNPntInfo, (lk_fn)_LEGSetCLNLinInfo,  (lk_fn)_LEGSetCLNRegInfo,
      (lk_fn)_LEGGetCLNAttInfo, (lk_fn)_LEGSetCLNAttInfo,  (lk_fn)_LEGInsertCLNPNT,
      (lk_fn)_LEGInsertCLNLIN,  (lk_fn)_LEGInsertCLNREG,   (lk_fn)_LEGMoveCLN,
      (lk_fn)_LEGExchangeCLN,   (lk_fn)_LEGRelink,         (lk_fn)_LEGSortCLN};
  memcpy(functions, table, sizeof table);
  createStructure = attrkitCreateStructure;
  addField = attrkitAddField;
  destroyStructure = attrkitDestroyStructure;
  freeMemory = attrkitFreeMemory;
  if (platformSetCodePage("GBK") != 1) {
    fprintf(stderr, "no code page GBK\n");
    return 0;
  }
  *out = argv[1];
#endif
  return createStructure && addField && destroyStructure && freeMemory;
}

static LEGENDITEM item(const char* primary, const char* secondary, int32_t code, int classCode) {
  LEGENDITEM it;
  memset(&it, 0, sizeof it);
  strcpy(it.primaryText, primary);
  strcpy(it.secondaryText, secondary);
  it.clnCode = code;
  it.classCode = (unsigned char)classCode;
  return it;
}

/* The positions' codes in order, deleted positions as "-". */
static void printOrder(MapLegend* legend) {
  int32_t n = FN(6, _LEGGetSizeCount)(legend, 7);
  printf("order:");
  for (int32_t p = 0; p < n; ++p) {
    LEGENDITEM it;
    memset(&it, 0, sizeof it);
    if (FN(23, _LEGGetCLNLegItem)(legend, p, &it) == 1)
      printf(" %d", (int)it.clnCode);
    else
      printf(" -");
  }
  printf("\n");
}

static void printCounts(MapLegend* legend) {
  const int16_t kinds[4] = {CLN_LIN, CLN_PNT, CLN_REG, 7};
  for (int k = 0; k < 4; ++k) {
    printf("kind %d: size %d, live %d, sort array", (int)kinds[k],
           (int)FN(6, _LEGGetSizeCount)(legend, kinds[k]), (int)FN(7, _LEGGetLogCount)(legend, kinds[k]));
    int32_t* list = FN(8, _LEGGetSortArray)(legend, kinds[k]);
    if (list == NULL) {
      printf(" none\n");
      continue;
    }
    for (int32_t i = 0; i <= list[0]; ++i) printf(" %d", (int)list[i]);
    printf("\n");
  }
}

/* The first live position of a type, or -1. */
static int32_t firstOfType(MapLegend* legend, int type) {
  int32_t n = FN(6, _LEGGetSizeCount)(legend, 7);
  for (int32_t p = 0; p < n; ++p)
    if (FN(22, _LEGGetCLNType)(legend, p) == type) return p;
  return -1;
}

int main(int argc, char** argv) {
  const char* out = NULL;
  if (!bind(argc, argv, &out)) {
    fprintf(stderr, "usage: ordinal_legend [LEGENDKIT.DLL] OUT.CLN\n");
    return 2;
  }
  char path[260];
  snprintf(path, sizeof path, "%s", out);
  remove(path);

  /* Without a dialog handler the open dialog is cancelled. */
  printf("LoadLegend: %s\n", FN(2, _LEGLoadLegend)() == NULL ? "null" : "a legend");

  MapLegend* legend = FN(1, _LEGCreateLegend)();
  if (legend == NULL) return 1;
  printf("SetDispMsgFlag: %d\n", FN(14, _LEGSetDispMsgFlag)(legend, 0));
  printf("GetDispMsgFlag: %d\n", FN(15, _LEGGetDispMsgFlag)(legend));
  printf("SetName: %d\n", FN(9, _LEGSetName)(legend, path));
  char name[260];
  FN(11, _LEGGetName1)(legend, name);
  printf("GetName1: %s\n", name);
  FN(10, _LEGGetName)(legend, name);
  printf("GetName is the path: %d\n", strcmp(name, path) == 0);

  CATT_STRU* structure = createStructure();
  addField(structure, "DEPTH", ATT_TYPE_LONG, 4);
  addField(structure, "NAME", ATT_TYPE_STRING, 12);
  char values[16];
  memset(values, 0, sizeof values);
  values[0] = 35;
  memcpy(values + 4, "\xBA\xD3\xC1\xF7", 4); /* 河流 */

  /* GBK texts: 河流 (he), 道路 (dao), 阿 (a), 湖 (hu), 山 (shan). */
  LEGENDITEM it = item("\xBA\xD3\xC1\xF7", "river", 3, 1);
  printf("AppendCLNPNT: %d\n", FN(16, _LEGAppendCLNPNT)(legend, &it, NULL, structure, values, 16));
  LIN_INFOstruct line;
  for (int i = 0; i < LIN_INFO_SIZE; ++i) line.bytes[i] = (unsigned char)(i * 7 + 1);
  it = item("\xB5\xC0\xC2\xB7", "road", 2, 2);
  printf("AppendCLNLIN: %d\n", FN(17, _LEGAppendCLNLIN)(legend, &it, &line, NULL, NULL, 0));
  it = item("\xB0\xA2", "", 1, 3);
  printf("AppendCLNREG: %d\n", FN(18, _LEGAppendCLNREG)(legend, &it, NULL, NULL, NULL, 0));
  it = item("Road", "\xD6\xF7\xD2\xAA", 4, 4);
  printf("InsertCLNPNT: %d\n", FN(33, _LEGInsertCLNPNT)(legend, 0, &it, NULL, NULL, NULL, 0));
  it = item("\xBA\xFE", "lake", 5, 5);
  printf("InsertCLNLIN: %d\n", FN(34, _LEGInsertCLNLIN)(legend, 1, &it, NULL, NULL, NULL, 0));
  it = item("\xC9\xBD", "hill", 6, 6);
  printf("InsertCLNREG: %d\n", FN(35, _LEGInsertCLNREG)(legend, 99, &it, NULL, NULL, NULL, 0));
  printOrder(legend);

  printf("DeleteCLN: %d\n", FN(19, _LEGDeleteCLN)(legend, 1));
  printf("IsDeletedCLN: %d %d\n", FN(21, _LEGIsDeletedCLN)(legend, 1), FN(21, _LEGIsDeletedCLN)(legend, 0));
  printf("GetCLNType: %d %d\n", FN(22, _LEGGetCLNType)(legend, 0), FN(22, _LEGGetCLNType)(legend, 1));
  memset(&it, 0, sizeof it);
  printf("GetCLNLegItem: %d", FN(23, _LEGGetCLNLegItem)(legend, 2, &it));
  printf(" code %d class %d\n", (int)it.clnCode, (int)it.classCode);
  strcpy(it.secondaryText, "\xD6\xF7\xD2\xAA\xB5\xC0\xC2\xB7"); /* 主要道路 */
  it.clnCode = 20;
  printf("SetCLNLegItem: %d\n", FN(24, _LEGSetCLNLegItem)(legend, 2, it));

  PNT_INFOstruct pnt;
  LIN_INFOstruct lin;
  REG_INFOstruct reg;
  int32_t p = firstOfType(legend, CLN_PNT);
  printf("GetCLNPntInfo: %d", FN(25, _LEGGetCLNPntInfo)(legend, p, &pnt));
  printf(" first byte %d\n", pnt.bytes[0]);
  pnt.bytes[10] = 0x41;
  printf("SetCLNPntInfo: %d\n", FN(28, _LEGSetCLNPntInfo)(legend, p, pnt));
  p = firstOfType(legend, CLN_LIN);
  printf("GetCLNLinInfo: %d", FN(26, _LEGGetCLNLinInfo)(legend, p, &lin));
  printf(" first byte %d\n", lin.bytes[0]);
  lin.bytes[66] = 0x42;
  printf("SetCLNLinInfo: %d\n", FN(29, _LEGSetCLNLinInfo)(legend, p, lin));
  p = firstOfType(legend, CLN_REG);
  printf("GetCLNRegInfo: %d", FN(27, _LEGGetCLNRegInfo)(legend, p, &reg));
  printf(" first byte %d\n", reg.bytes[0]);
  reg.bytes[62] = 0x43;
  printf("SetCLNRegInfo: %d\n", FN(30, _LEGSetCLNRegInfo)(legend, p, reg));

  /* The attributes of the river (code 20 now) go to the region hill (6). */
  CATT_STRU* got = NULL;
  char* gotValues = NULL;
  int32_t gotLength = -1;
  int32_t river = -1, hill = -1;
  for (int32_t q = 0; q < FN(6, _LEGGetSizeCount)(legend, 7); ++q) {
    memset(&it, 0, sizeof it);
    if (FN(23, _LEGGetCLNLegItem)(legend, q, &it) != 1) continue;
    if (it.clnCode == 20) river = q;
    if (it.clnCode == 6) hill = q;
  }
  printf("GetCLNAttInfo: %d", FN(31, _LEGGetCLNAttInfo)(legend, river, &got, &gotValues, &gotLength));
  printf(" length %d\n", (int)gotLength);
  if (gotValues != NULL) gotValues[0] = 36;
  printf("SetCLNAttInfo: %d\n", FN(32, _LEGSetCLNAttInfo)(legend, hill, got, gotValues, gotLength));
  destroyStructure(got);
  freeMemory(gotValues);
  destroyStructure(structure);

  printf("MoveCLN: %d\n", FN(36, _LEGMoveCLN)(legend, 0, 3));
  printf("ExchangeCLN: %d\n", FN(37, _LEGExchangeCLN)(legend, 0, 4));
  printOrder(legend);
  /* Primary text, ascending: Latin before Han, Han by pinyin. */
  printf("SortCLN: %d\n", FN(39, _LEGSortCLN)(legend, 0, 1));
  printOrder(legend);
  printCounts(legend);
  printf("GetChangeFlag: %d\n", FN(13, _LEGGetChangeFlag)(legend) != 0);
  printf("SaveLegend: %d\n", FN(5, _LEGSaveLegend)(legend));
  printf("GetChangeFlag: %d\n", FN(13, _LEGGetChangeFlag)(legend));
  printf("DeleteLegend: %d\n", FN(4, _LEGDeleteLegend)(legend));

  /* Loaded again, relinked into the reverse order and saved over itself. */
  legend = FN(3, _LEGLoadALegend)(path);
  if (legend == NULL) return 1;
  FN(14, _LEGSetDispMsgFlag)(legend, 0);
  printCounts(legend);
  int16_t order[16];
  int32_t live = FN(7, _LEGGetLogCount)(legend, 7);
  order[0] = (int16_t)live;
  for (int32_t i = 0; i < live; ++i) order[1 + i] = (int16_t)(live - 1 - i);
  printf("Relink: %d\n", FN(38, _LEGRelink)(legend, order));
  printOrder(legend);
  printf("SetChangeFlag: %d\n", FN(12, _LEGSetChangeFlag)(legend, 1));
  printf("SaveLegend: %d\n", FN(5, _LEGSaveLegend)(legend));
  printf("DeleteLegend: %d\n", FN(4, _LEGDeleteLegend)(legend));

  /* A legend emptied again; nothing of it is saved. */
  legend = FN(1, _LEGCreateLegend)();
  if (legend == NULL) return 1;
  it = item("x", "y", 9, 0);
  FN(16, _LEGAppendCLNPNT)(legend, &it, NULL, NULL, NULL, 0);
  printf("ClearAllCLNs: %d", FN(20, _LEGClearAllCLNs)(legend));
  printf(", live %d\n", (int)FN(7, _LEGGetLogCount)(legend, 7));
  FN(12, _LEGSetChangeFlag)(legend, 0);
  printf("DeleteLegend: %d\n", FN(4, _LEGDeleteLegend)(legend));
  return 0;
}
