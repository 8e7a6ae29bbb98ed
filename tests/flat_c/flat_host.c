/*
 * A C host of the flat interface. It loads the shared library at run time
 * and finds every export by its exact name, as a host application does,
 * then goes through the life of a legend: create, fill, read and replace
 * every part, reorder, save, load again, compare, delete. The dialogs and
 * message boxes are answered by handlers that record what they were shown.
 *
 * Usage: flat_host LIBRARY WORKDIR [null-handle]
 * With "null-handle" it calls every export with a null handle instead (see
 * testNullHandle). Prints "N passed, M failed"; the exit status is nonzero
 * on any failure.
 */
#define _POSIX_C_SOURCE 200809L

/* First, so that the header is shown to compile on its own as C. */
#include <legendkit/Map_Leg.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <legendkit/platform_host.h>
#include <legendkit/attrkit.h>
#include <legendkit/shellkit.h>

/* ---- Checks. */

static int g_passed;
static int g_failed;

#define CHECK(cond)                                                    \
  do {                                                                 \
    if (cond) {                                                        \
      ++g_passed;                                                      \
    } else {                                                           \
      ++g_failed;                                                      \
      printf("FAIL %s:%d: %s\n", __FILE__, __LINE__, #cond);           \
      fflush(stdout);                                                  \
    }                                                                  \
  } while (0)

/* ---- The library, found by name. The pointer types come from the
 * header's own declarations, so a declaration that does not match what
 * the test calls fails to compile. */

#define LIBRARY_FUNCTIONS(X)                                                        \
  X(_LEGCreateLegend) X(_LEGLoadLegend) X(_LEGLoadALegend) X(_LEGDeleteLegend)      \
  X(_LEGSaveLegend) X(_LEGGetSizeCount) X(_LEGGetLogCount) X(_LEGGetSortArray)      \
  X(_LEGSetName) X(_LEGGetName) X(_LEGGetName1) X(_LEGSetChangeFlag)                \
  X(_LEGGetChangeFlag) X(_LEGSetDispMsgFlag) X(_LEGGetDispMsgFlag)                  \
  X(_LEGAppendCLNPNT) X(_LEGAppendCLNLIN) X(_LEGAppendCLNREG) X(_LEGDeleteCLN)      \
  X(_LEGClearAllCLNs) X(_LEGIsDeletedCLN) X(_LEGGetCLNType) X(_LEGGetCLNLegItem)    \
  X(_LEGSetCLNLegItem) X(_LEGGetCLNPntInfo) X(_LEGGetCLNLinInfo)                    \
  X(_LEGGetCLNRegInfo) X(_LEGSetCLNPntInfo) X(_LEGSetCLNLinInfo)                    \
  X(_LEGSetCLNRegInfo) X(_LEGGetCLNAttInfo) X(_LEGSetCLNAttInfo)                    \
  X(_LEGInsertCLNPNT) X(_LEGInsertCLNLIN) X(_LEGInsertCLNREG) X(_LEGMoveCLN)        \
  X(_LEGExchangeCLN) X(_LEGRelink) X(_LEGSortCLN)                                   \
  X(_LEGLoadALegendReadOnly) X(_LEGGetLastOutcome) X(platformSetMessageHandler)     \
  X(_LEGGetLastOutcomeReason)                                                       \
  X(attrkitCreateStructure) X(attrkitDestroyStructure) X(attrkitAddField)           \
  X(attrkitFieldCount) X(attrkitRecordLength) X(attrkitFreeMemory)                  \
  X(shellkitSetSelectFileHandler) X(shellkitSetSystemDirectory)                     \
  X(platformSetMessageBoxHandler) X(platformSetCodePage)

#define DECLARE_POINTER(name) __typeof__(&name) name;
static struct {
  LIBRARY_FUNCTIONS(DECLARE_POINTER)
} api;

static void* g_library;

static int loadLibrary(const char* path) {
  g_library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (g_library == NULL) {
    printf("cannot load %s: %s\n", path, dlerror());
    return 0;
  }
  int complete = 1;
#define LOAD_POINTER(name)                                     \
  {                                                            \
    void* symbol = dlsym(g_library, #name);                    \
    if (symbol == NULL) {                                      \
      printf("FAIL: no export named %s\n", #name);             \
      complete = 0;                                            \
    }                                                          \
    memcpy(&api.name, &symbol, sizeof symbol);                 \
  }
  LIBRARY_FUNCTIONS(LOAD_POINTER)
#undef LOAD_POINTER
  return complete;
}

/* ---- Scripted user: message boxes and the file dialog. */

static int g_messages;          /* boxes shown */
static int g_questions;         /* of which Yes/No questions */
static char g_lastMessage[512];
static int g_answer = PLATFORM_ID_NO; /* answer to a question */

static int answerMessageBox(void* context, const char* text, unsigned int style) {
  (void)context;
  ++g_messages;
  snprintf(g_lastMessage, sizeof g_lastMessage, "%s", text != NULL ? text : "");
  if (style == PLATFORM_MB_YESNO_DEFNO) {
    ++g_questions;
    return g_answer;
  }
  return PLATFORM_ID_OK;
}

static int g_dialogs;              /* dialogs shown */
static int g_dialogMode = -1;      /* mode of the last one */
static char g_dialogInitial[260];  /* path buffer it was given */
static char g_dialogFilter[64];    /* filter list it was given, raw */
static const char* g_dialogChoice; /* null: cancel */

static int answerSelectFile(void* context, char* path, int mode, const char* filter) {
  (void)context;
  ++g_dialogs;
  g_dialogMode = mode;
  snprintf(g_dialogInitial, sizeof g_dialogInitial, "%s", path);
  memset(g_dialogFilter, 0xEE, sizeof g_dialogFilter);
  if (filter != NULL) {
    /* The list: strings each ended by a zero, then one more zero. */
    size_t n = 0;
    while (n + 1 < sizeof g_dialogFilter && !(n > 0 && filter[n - 1] == 0 && filter[n] == 0)) {
      ++n;
    }
    memcpy(g_dialogFilter, filter, n + 1);
  }
  if (g_dialogChoice == NULL) return 0;
  snprintf(path, 260, "%s", g_dialogChoice);
  return 1;
}

/* ---- Fixtures. */

static char g_work[200];

static void workPath(char* out, size_t size, const char* name) {
  snprintf(out, size, "%s/%s", g_work, name);
}

static LEGENDITEM makeItem(const char* primary, const char* secondary, int32_t code,
                           unsigned char classCode) {
  LEGENDITEM item;
  memset(&item, 0, sizeof item);
  snprintf(item.primaryText, sizeof item.primaryText, "%s", primary);
  snprintf(item.secondaryText, sizeof item.secondaryText, "%s", secondary);
  item.clnCode = code;
  item.classCode = classCode;
  return item;
}

/* Fills a graphic block with a pattern whose every byte, the last one
 * included, tells blocks apart. */
static void fillPattern(unsigned char* bytes, size_t size, unsigned seed) {
  for (size_t i = 0; i < size; ++i) bytes[i] = (unsigned char)(seed + 7u * i);
}

/* A structure of two fields, 12 + 4 bytes of values. */
static CATT_STRU* makeStructure(void) {
  CATT_STRU* s = api.attrkitCreateStructure();
  api.attrkitAddField(s, "NAME", ATT_TYPE_STRING, 12);
  api.attrkitAddField(s, "ID", ATT_TYPE_LONG, 4);
  return s;
}

static const char* primaryAt(MapLegend* legend, int32_t position) {
  static LEGENDITEM item;
  memset(&item, 0, sizeof item);
  if (api._LEGGetCLNLegItem(legend, position, &item) != 1) return "(none)";
  return item.primaryText;
}

/* The primary texts of positions 0 to count-1, joined by ','. */
static const char* orderOf(MapLegend* legend, int32_t count) {
  static char joined[512];
  joined[0] = 0;
  for (int32_t p = 0; p < count; ++p) {
    size_t used = strlen(joined);
    snprintf(joined + used, sizeof joined - used, "%s%.40s", p > 0 ? "," : "",
             primaryAt(legend, p));
  }
  return joined;
}

static int fileExists(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return 0;
  fclose(f);
  return 1;
}

/* Attributes of an item as the library hands them out. */
typedef struct {
  int16_t result;
  int32_t fields;
  int32_t recordLength;
  int32_t valuesLength;
  char values[64];
  int valuesPresent;
} Attributes;

static Attributes attributesAt(MapLegend* legend, int32_t position) {
  Attributes a;
  memset(&a, 0, sizeof a);
  CATT_STRU* structure = NULL;
  char* values = NULL;
  a.valuesLength = -99;
  a.result = api._LEGGetCLNAttInfo(legend, position, &structure, &values, &a.valuesLength);
  if (structure != NULL) {
    a.fields = api.attrkitFieldCount(structure);
    a.recordLength = api.attrkitRecordLength(structure);
    api.attrkitDestroyStructure(structure);
  }
  if (values != NULL) {
    a.valuesPresent = 1;
    if (a.valuesLength > 0 && a.valuesLength <= (int32_t)sizeof a.values) {
      memcpy(a.values, values, (size_t)a.valuesLength);
    }
    api.attrkitFreeMemory(values);
  }
  return a;
}

/* ---- The walk. */

/* 16 bytes of values each (the literal's own terminator is not used). */
static const char kValuesA[17] = "riverbank\0\0\0\x01\x02\x03\x04";
static const char kValuesB[17] = "motorway\0\0\0\0\x0a\x0b\x0c\x0d";

static void checkUnnamed(MapLegend* legend) {
  char name[260];
  char expected[260];
  memset(name, 0, sizeof name);
  api._LEGGetName(legend, name);
  snprintf(expected, sizeof expected, "%s/NONAME.CLN", g_work);
  CHECK(strcmp(name, expected) == 0);
  api._LEGGetName1(legend, name);
  CHECK(strcmp(name, "NONAME.CLN") == 0);
  CHECK(api._LEGGetLogCount(legend, 7) == 0);
  CHECK(api._LEGGetChangeFlag(legend) == 0);
  CHECK(api._LEGGetDispMsgFlag(legend) == 1);
}

static void testCreating(void) {
  MapLegend* legend = api._LEGCreateLegend();
  CHECK(legend != NULL);
  checkUnnamed(legend);
  CHECK(api._LEGGetSortArray(legend, CLN_PNT) == NULL);
  CHECK(api._LEGGetSortArray(legend, 3) == NULL);
  CHECK(api._LEGSetChangeFlag(legend, 1) == 0);
  CHECK(api._LEGGetChangeFlag(legend) == 1);
  CHECK(api._LEGSetChangeFlag(legend, 0) == 1);
  CHECK(api._LEGSetDispMsgFlag(legend, 0) == 1);
  CHECK(api._LEGSetDispMsgFlag(legend, 1) == 0);

  /* Null buffers are left alone; the legend is unharmed. */
  api._LEGGetName(legend, NULL);
  api._LEGGetName1(legend, NULL);
  checkUnnamed(legend);

  int questions = g_questions;
  CHECK(api._LEGDeleteLegend(legend) == 1);
  CHECK(g_questions == questions);

  /* A null or empty path, or one beginning with NONAME.CLN, gives the
   * unnamed legend. */
  char empty[1] = "";
  char noname[] = "NONAME.CLNX";
  char* unnamedPaths[] = {NULL, empty, noname};
  for (size_t i = 0; i < sizeof unnamedPaths / sizeof unnamedPaths[0]; ++i) {
    legend = api._LEGLoadALegend(unnamedPaths[i]);
    CHECK(legend != NULL);
    if (legend == NULL) continue;
    checkUnnamed(legend);
    CHECK(api._LEGDeleteLegend(legend) == 1);
  }

  /* A missing file: an empty legend bearing that path, no message. */
  char missing[260];
  workPath(missing, sizeof missing, "missing.CLN");
  remove(missing);
  int messages = g_messages;
  legend = api._LEGLoadALegend(missing);
  CHECK(legend != NULL);
  if (legend != NULL) {
    char name[260] = "";
    api._LEGGetName(legend, name);
    CHECK(strcmp(name, missing) == 0);
    api._LEGGetName1(legend, name);
    CHECK(strcmp(name, "MISSING.CLN") == 0);
    CHECK(api._LEGGetLogCount(legend, 7) == 0);
    CHECK(api._LEGDeleteLegend(legend) == 1);
  }
  CHECK(g_messages == messages);

  /* Paths that do not fit 260 bytes with their zero are refused whole. */
  char longPath[300];
  memset(longPath, 'a', sizeof longPath);
  longPath[0] = '/';
  longPath[201] = '/'; /* directory and file name each fit their 256 bytes */
  longPath[260] = 0;
  CHECK(api._LEGLoadALegend(longPath) == NULL);
  longPath[259] = 0; /* 259 bytes fit */
  legend = api._LEGLoadALegend(longPath);
  CHECK(legend != NULL);
  if (legend != NULL) {
    char name[260] = "";
    api._LEGGetName(legend, name);
    CHECK(strcmp(name, longPath) == 0);
    CHECK(api._LEGDeleteLegend(legend) == 1);
  }
}

/* Builds the four-item legend of the walk:
 *   0 point  "delta"   code 40 class 4   attributes A, block P
 *   1 line   "alpha"   code -1 class 200 default block, no attributes
 *   2 region "Charlie" code 7  class 100 attributes B, block R
 *   3 point  "bravo"   code 5  class 1   values of the wrong length */
static MapLegend* buildLegend(CATT_STRU* structure, PNT_INFOstruct* p, REG_INFOstruct* r) {
  MapLegend* legend = api._LEGCreateLegend();
  if (legend == NULL) return NULL;
  LEGENDITEM item = makeItem("delta", "d-2", 40, 4);
  item.clnType = CLN_REG; /* ignored: the export decides the type */
  CHECK(api._LEGAppendCLNPNT(legend, &item, p, structure, (char*)kValuesA, 16) == 1);
  item = makeItem("alpha", "a-2", -1, 200);
  CHECK(api._LEGAppendCLNLIN(legend, &item, NULL, NULL, NULL, 0) == 1);
  item = makeItem("Charlie", "c-2", 7, 100);
  CHECK(api._LEGAppendCLNREG(legend, &item, r, structure, (char*)kValuesB, 16) == 1);
  int messages = g_messages;
  item = makeItem("bravo", "b-2", 5, 1);
  CHECK(api._LEGAppendCLNPNT(legend, &item, NULL, structure, (char*)kValuesA, 15) == 1);
  CHECK(g_messages == messages + 1); /* the length mismatch is reported */
  return legend;
}

static void testItems(void) {
  CATT_STRU* structure = makeStructure();
  CHECK(api.attrkitRecordLength(structure) == 16);
  PNT_INFOstruct p;
  LIN_INFOstruct l;
  REG_INFOstruct r;
  fillPattern(p.bytes, sizeof p.bytes, 11);
  fillPattern(r.bytes, sizeof r.bytes, 33);

  MapLegend* legend = buildLegend(structure, &p, &r);
  CHECK(legend != NULL);
  if (legend == NULL) return;

  /* Types, counts, descriptions. */
  CHECK(api._LEGGetChangeFlag(legend) != 0);
  CHECK(api._LEGGetCLNType(legend, 0) == CLN_PNT);
  CHECK(api._LEGGetCLNType(legend, 1) == CLN_LIN);
  CHECK(api._LEGGetCLNType(legend, 2) == CLN_REG);
  CHECK(api._LEGGetCLNType(legend, 3) == CLN_PNT);
  CHECK(api._LEGGetCLNType(legend, 4) == -1);
  CHECK(api._LEGGetLogCount(legend, CLN_PNT) == 2);
  CHECK(api._LEGGetLogCount(legend, CLN_LIN) == 1);
  CHECK(api._LEGGetLogCount(legend, CLN_REG) == 1);
  CHECK(api._LEGGetLogCount(legend, 7) == 4);
  CHECK(api._LEGGetSizeCount(legend, 7) == 4);

  LEGENDITEM got;
  memset(&got, 0x55, sizeof got);
  CHECK(api._LEGGetCLNLegItem(legend, 1, &got) == 1);
  CHECK(strcmp(got.primaryText, "alpha") == 0);
  CHECK(strcmp(got.secondaryText, "a-2") == 0);
  CHECK(got.clnType == CLN_LIN);
  CHECK(got.clnCode == -1);
  CHECK(got.classCode == 200);
  CHECK(api._LEGGetCLNLegItem(legend, 1, NULL) == 0);

  /* Graphic blocks: given ones whole, the default one for the line, and a
   * refusal for the wrong type. */
  PNT_INFOstruct pGot;
  REG_INFOstruct rGot;
  CHECK(api._LEGGetCLNPntInfo(legend, 0, &pGot) == 1);
  CHECK(memcmp(&pGot, &p, sizeof p) == 0);
  CHECK(api._LEGGetCLNRegInfo(legend, 2, &rGot) == 1);
  CHECK(memcmp(&rGot, &r, sizeof r) == 0);
  CHECK(api._LEGGetCLNLinInfo(legend, 1, &l) == 1);
  CHECK(l.bytes[0] == 14 && l.bytes[1] == 0); /* default line block starts with 14 */
  CHECK(api._LEGGetCLNPntInfo(legend, 1, &pGot) == 0);
  CHECK(api._LEGGetCLNLinInfo(legend, 0, &l) == 0);

  /* Attributes. */
  Attributes a = attributesAt(legend, 0);
  CHECK(a.result == 1);
  CHECK(a.fields == 2 && a.recordLength == 16);
  CHECK(a.valuesLength == 16 && a.valuesPresent);
  CHECK(memcmp(a.values, kValuesA, 16) == 0);
  a = attributesAt(legend, 3); /* refused values: an empty block */
  CHECK(a.result == 1);
  CHECK(a.fields == 0);
  CHECK(a.valuesLength == 0 && !a.valuesPresent);
  a = attributesAt(legend, 9);
  CHECK(a.result == 0);

  /* Sort arrays: a counted list of the kind's live items; a second call
   * replaces the first list, and the new one is right. */
  int32_t* points = api._LEGGetSortArray(legend, CLN_PNT);
  CHECK(points != NULL && points[0] == 2 && points[1] == 0 && points[2] == 3);
  points = api._LEGGetSortArray(legend, CLN_PNT);
  CHECK(points != NULL && points[0] == 2 && points[1] == 0 && points[2] == 3);
  int32_t* lines = api._LEGGetSortArray(legend, CLN_LIN);
  CHECK(lines != NULL && lines[0] == 1 && lines[1] == 1);
  CHECK(api._LEGGetSortArray(legend, 3) == NULL);

  /* Replacing parts. Records go by value: the whole record must arrive,
   * the last byte included. */
  LEGENDITEM item = makeItem("alpha", "a-3", 9, 3);
  item.clnType = CLN_REG;
  CHECK(api._LEGSetCLNLegItem(legend, 1, item) == 1);
  CHECK(api._LEGGetCLNLegItem(legend, 1, &got) == 1);
  CHECK(strcmp(got.secondaryText, "a-3") == 0);
  CHECK(got.clnCode == 9 && got.classCode == 3);
  CHECK(got.clnType == CLN_LIN); /* an item keeps its type */

  fillPattern(p.bytes, sizeof p.bytes, 101);
  fillPattern(l.bytes, sizeof l.bytes, 151);
  fillPattern(r.bytes, sizeof r.bytes, 201);
  CHECK(api._LEGSetCLNPntInfo(legend, 0, p) == 1);
  CHECK(api._LEGSetCLNLinInfo(legend, 1, l) == 1);
  CHECK(api._LEGSetCLNRegInfo(legend, 2, r) == 1);
  CHECK(api._LEGSetCLNPntInfo(legend, 1, p) == 0);
  CHECK(api._LEGSetCLNRegInfo(legend, 0, r) == 0);
  LIN_INFOstruct lGot;
  CHECK(api._LEGGetCLNPntInfo(legend, 0, &pGot) == 1 && memcmp(&pGot, &p, sizeof p) == 0);
  CHECK(api._LEGGetCLNLinInfo(legend, 1, &lGot) == 1 && memcmp(&lGot, &l, sizeof l) == 0);
  CHECK(api._LEGGetCLNRegInfo(legend, 2, &rGot) == 1 && memcmp(&rGot, &r, sizeof r) == 0);

  CHECK(api._LEGSetCLNAttInfo(legend, 1, structure, (char*)kValuesB, 16) == 1);
  a = attributesAt(legend, 1);
  CHECK(a.fields == 2 && a.valuesLength == 16 && memcmp(a.values, kValuesB, 16) == 0);
  int messages = g_messages;
  CHECK(api._LEGSetCLNAttInfo(legend, 1, structure, (char*)kValuesA, 17) == 0);
  CHECK(g_messages == messages + 1);
  a = attributesAt(legend, 1); /* kept */
  CHECK(a.valuesLength == 16 && memcmp(a.values, kValuesB, 16) == 0);

  /* Sorting: by primary text ascending (case-insensitive), by code
   * descending; an unknown key changes nothing. */
  CHECK(api._LEGSortCLN(legend, 0, 1) == 1);
  CHECK(strcmp(orderOf(legend, 4), "alpha,bravo,Charlie,delta") == 0);
  CHECK(api._LEGSortCLN(legend, 3, 0) == 1);
  CHECK(strcmp(orderOf(legend, 4), "delta,alpha,Charlie,bravo") == 0);
  CHECK(api._LEGSetChangeFlag(legend, 0) != 0);
  CHECK(api._LEGSortCLN(legend, 5, 1) == 0);
  CHECK(api._LEGSortCLN(legend, -1, 1) == 0);
  CHECK(strcmp(orderOf(legend, 4), "delta,alpha,Charlie,bravo") == 0);
  CHECK(api._LEGGetChangeFlag(legend) == 0);

  /* Moving and exchanging. */
  CHECK(api._LEGMoveCLN(legend, 2, 0) == 1);
  CHECK(strcmp(orderOf(legend, 4), "Charlie,delta,alpha,bravo") == 0);
  CHECK(api._LEGMoveCLN(legend, 1, 99) == 1);
  CHECK(strcmp(orderOf(legend, 4), "Charlie,alpha,bravo,delta") == 0);
  CHECK(api._LEGMoveCLN(legend, 4, 0) == 0);
  CHECK(api._LEGExchangeCLN(legend, 0, 3) == 1);
  CHECK(strcmp(orderOf(legend, 4), "delta,alpha,bravo,Charlie") == 0);
  CHECK(api._LEGExchangeCLN(legend, 1, 4) == 0);

  /* Inserting: at the front, beyond the end, before the front. */
  item = makeItem("echo", "", 0, 0);
  CHECK(api._LEGInsertCLNREG(legend, 0, &item, NULL, NULL, NULL, 0) == 1);
  item = makeItem("foxtrot", "", 0, 0);
  CHECK(api._LEGInsertCLNPNT(legend, 100, &item, &p, structure, (char*)kValuesA, 16) == 1);
  item = makeItem("golf", "", 0, 0);
  CHECK(api._LEGInsertCLNLIN(legend, -5, &item, &l, NULL, NULL, 0) == 1);
  CHECK(strcmp(orderOf(legend, 7), "golf,echo,delta,alpha,bravo,Charlie,foxtrot") == 0);
  CHECK(api._LEGGetCLNType(legend, 0) == CLN_LIN);
  CHECK(api._LEGGetCLNType(legend, 1) == CLN_REG);
  CHECK(api._LEGGetCLNType(legend, 6) == CLN_PNT);
  a = attributesAt(legend, 6);
  CHECK(a.fields == 2 && a.valuesLength == 16 && memcmp(a.values, kValuesA, 16) == 0);

  /* Deleting: the position stays, marked; slots are still counted. */
  CHECK(api._LEGDeleteCLN(legend, 1) == 1);
  CHECK(api._LEGIsDeletedCLN(legend, 1) == 1);
  CHECK(api._LEGIsDeletedCLN(legend, 0) == 0);
  CHECK(api._LEGIsDeletedCLN(legend, -1) == 1);
  CHECK(api._LEGIsDeletedCLN(legend, 99) == 1);
  CHECK(api._LEGGetCLNType(legend, 1) == -1);
  CHECK(api._LEGDeleteCLN(legend, 1) == 0);
  CHECK(strcmp(primaryAt(legend, 2), "delta") == 0);
  CHECK(api._LEGGetSizeCount(legend, 7) == 7);
  CHECK(api._LEGGetLogCount(legend, 7) == 6);
  CHECK(api._LEGGetLogCount(legend, CLN_REG) == 1);

  /* Clearing removes every item. */
  CHECK(api._LEGSetChangeFlag(legend, 0) != 0);
  CHECK(api._LEGClearAllCLNs(legend) == 1);
  CHECK(api._LEGGetLogCount(legend, 7) == 0);
  CHECK(api._LEGGetSizeCount(legend, 7) == 0);
  CHECK(api._LEGIsDeletedCLN(legend, 0) == 1);
  CHECK(api._LEGGetSortArray(legend, CLN_PNT) == NULL);
  CHECK(api._LEGGetChangeFlag(legend) != 0);

  /* Dropping the changes: answer No. */
  g_answer = PLATFORM_ID_NO;
  int questions = g_questions;
  CHECK(api._LEGDeleteLegend(legend) == 1);
  CHECK(g_questions == questions + 1);
  api.attrkitDestroyStructure(structure);
}

/* Everything a caller can read of one item. */
typedef struct {
  LEGENDITEM item;
  unsigned char graphic[PNT_INFO_SIZE];
  Attributes attributes;
} ItemImage;

static ItemImage imageAt(MapLegend* legend, int32_t position) {
  ItemImage image;
  memset(&image, 0, sizeof image);
  api._LEGGetCLNLegItem(legend, position, &image.item);
  switch (api._LEGGetCLNType(legend, position)) {
    case CLN_PNT:
      api._LEGGetCLNPntInfo(legend, position, (PNT_INFOstruct*)(void*)image.graphic);
      break;
    case CLN_LIN:
      api._LEGGetCLNLinInfo(legend, position, (LIN_INFOstruct*)(void*)image.graphic);
      break;
    case CLN_REG:
      api._LEGGetCLNRegInfo(legend, position, (REG_INFOstruct*)(void*)image.graphic);
      break;
  }
  image.attributes = attributesAt(legend, position);
  return image;
}

static int sameImage(const ItemImage* a, const ItemImage* b) {
  /* The reserved bytes of a description are not filled in by the getter. */
  return strcmp(a->item.primaryText, b->item.primaryText) == 0 &&
         strcmp(a->item.secondaryText, b->item.secondaryText) == 0 &&
         a->item.clnType == b->item.clnType && a->item.classCode == b->item.classCode &&
         a->item.clnCode == b->item.clnCode &&
         memcmp(a->graphic, b->graphic, sizeof a->graphic) == 0 &&
         a->attributes.result == b->attributes.result &&
         a->attributes.fields == b->attributes.fields &&
         a->attributes.recordLength == b->attributes.recordLength &&
         a->attributes.valuesLength == b->attributes.valuesLength &&
         a->attributes.valuesPresent == b->attributes.valuesPresent &&
         memcmp(a->attributes.values, b->attributes.values, sizeof a->attributes.values) == 0;
}

static void testSaveAndLoad(void) {
  char path[260];
  char backup[264];
  workPath(path, sizeof path, "roads.CLN");
  snprintf(backup, sizeof backup, "%s~", path);
  remove(path);
  remove(backup);

  CATT_STRU* structure = makeStructure();
  PNT_INFOstruct p;
  REG_INFOstruct r;
  fillPattern(p.bytes, sizeof p.bytes, 5);
  fillPattern(r.bytes, sizeof r.bytes, 9);
  MapLegend* legend = buildLegend(structure, &p, &r);
  CHECK(legend != NULL);
  if (legend == NULL) return;
  CHECK(api._LEGSortCLN(legend, 0, 1) == 1);
  CHECK(api._LEGDeleteCLN(legend, 1) == 1); /* bravo */

  /* Unnamed: saving asks for a name; cancelled, nothing happens. */
  g_dialogChoice = NULL;
  int dialogs = g_dialogs;
  CHECK(api._LEGSaveLegend(legend) == 0);
  CHECK(g_dialogs == dialogs + 1);
  CHECK(g_dialogMode == SHELLKIT_SELECT_SAVE);
  CHECK(api._LEGGetChangeFlag(legend) != 0);

  /* Naming: too long is refused and changes nothing. */
  char longName[300];
  memset(longName, 'b', sizeof longName);
  longName[0] = '/';
  longName[sizeof longName - 1] = 0;
  CHECK(api._LEGSetName(legend, longName) == 0);
  CHECK(api._LEGSetName(legend, NULL) == 0);
  char name[260] = "";
  api._LEGGetName1(legend, name);
  CHECK(strcmp(name, "NONAME.CLN") == 0);
  CHECK(api._LEGSetName(legend, path) == 1);
  api._LEGGetName1(legend, name);
  CHECK(strcmp(name, "ROADS.CLN") == 0);

  CHECK(api._LEGSaveLegend(legend) == 1);
  CHECK(api._LEGGetChangeFlag(legend) == 0);
  CHECK(fileExists(path));
  char other[260];
  workPath(other, sizeof other, "other.CLN");
  CHECK(api._LEGSetName(legend, other) == 0); /* its file exists now */

  ItemImage saved[3];
  for (int32_t i = 0; i < 3; ++i) saved[i] = imageAt(legend, i + (i >= 1 ? 1 : 0));
  int questions = g_questions;
  CHECK(api._LEGDeleteLegend(legend) == 1);
  CHECK(g_questions == questions);

  /* Loading again: the live items in their order, every part intact. */
  int messages = g_messages;
  legend = api._LEGLoadALegend(path);
  CHECK(legend != NULL);
  if (legend == NULL) return;
  CHECK(g_messages == messages);
  CHECK(fileExists(backup));
  CHECK(api._LEGGetChangeFlag(legend) == 0);
  CHECK(api._LEGGetSizeCount(legend, 7) == 3);
  CHECK(api._LEGGetLogCount(legend, 7) == 3);
  CHECK(strcmp(orderOf(legend, 3), "alpha,Charlie,delta") == 0);
  for (int32_t i = 0; i < 3; ++i) {
    ItemImage loaded = imageAt(legend, i);
    CHECK(sameImage(&loaded, &saved[i]));
  }

  /* Relinking: element 0 the count, then the slots in their new order. */
  int16_t reversed[] = {3, 2, 1, 0};
  CHECK(api._LEGRelink(legend, reversed) == 1);
  CHECK(strcmp(orderOf(legend, 3), "delta,Charlie,alpha") == 0);
  int16_t repeated[] = {3, 0, 0, 1};
  int16_t shortList[] = {2, 0, 1};
  messages = g_messages;
  CHECK(api._LEGRelink(legend, repeated) == 0);
  CHECK(api._LEGRelink(legend, shortList) == 0);
  CHECK(api._LEGRelink(legend, NULL) == 0);
  CHECK(g_messages == messages + 3);
  CHECK(strcmp(orderOf(legend, 3), "delta,Charlie,alpha") == 0);

  /* Deleting a changed legend, answered No: the file keeps the old order. */
  g_answer = PLATFORM_ID_NO;
  questions = g_questions;
  CHECK(api._LEGDeleteLegend(legend) == 1);
  CHECK(g_questions == questions + 1);
  legend = api._LEGLoadALegend(path);
  CHECK(legend != NULL);
  if (legend == NULL) return;
  CHECK(strcmp(orderOf(legend, 3), "alpha,Charlie,delta") == 0);

  /* Answered Yes: the change is saved under the legend's name. */
  CHECK(api._LEGExchangeCLN(legend, 0, 2) == 1);
  g_answer = PLATFORM_ID_YES;
  CHECK(api._LEGDeleteLegend(legend) == 1);
  g_answer = PLATFORM_ID_NO;
  legend = api._LEGLoadALegend(path);
  CHECK(legend != NULL);
  if (legend == NULL) return;
  CHECK(strcmp(orderOf(legend, 3), "delta,Charlie,alpha") == 0);
  CHECK(api._LEGDeleteLegend(legend) == 1);
  api.attrkitDestroyStructure(structure);
}

/* ---- Read-only opening (export 40), outcomes (41), message identifiers. */

static unsigned g_lastId = 99;

static int answerWithId(void* context, unsigned int id, const char* text, unsigned int style) {
  (void)context;
  (void)text;
  (void)style;
  g_lastId = id;
  return PLATFORM_ID_OK;
}

static void testReadOnly(void) {
  char path[260];
  char backup[264];
  workPath(path, sizeof path, "roads.CLN");
  snprintf(backup, sizeof backup, "%s~", path);
  remove(backup);
  CHECK(fileExists(path)); /* written by testSaveAndLoad */
  CHECK(api._LEGGetLastOutcome(NULL) == LEG_OUTCOME_NONE);

  MapLegend* legend = api._LEGLoadALegendReadOnly(path);
  CHECK(legend != NULL);
  if (legend == NULL) return;
  CHECK(api._LEGGetLastOutcome(legend) == LEG_OUTCOME_OK);
  CHECK(!fileExists(backup));
  CHECK(api._LEGGetLogCount(legend, 7) == 3);
  CHECK(strcmp(orderOf(legend, 3), "delta,Charlie,alpha") == 0);
  CHECK(api._LEGSortCLN(legend, 0, 1) == 1);
  CHECK(strcmp(orderOf(legend, 3), "alpha,Charlie,delta") == 0);

  /* Its own name is refused with message 3, whose identifier reaches the
   * handler, and result 0. */
  api.platformSetMessageHandler(answerWithId, NULL);
  CHECK(api._LEGSaveLegend(legend) == 0);
  CHECK(g_lastId == 3);
  CHECK(api._LEGGetLastOutcome(legend) == LEG_OUTCOME_READ_ONLY);
  CHECK(api._LEGGetChangeFlag(legend) != 0);
  api.platformSetMessageBoxHandler(answerMessageBox, NULL);
  api._LEGSetChangeFlag(legend, 0);
  CHECK(api._LEGDeleteLegend(legend) == 1);

  legend = api._LEGLoadALegend(path);
  CHECK(legend != NULL);
  if (legend == NULL) return;
  CHECK(strcmp(orderOf(legend, 3), "delta,Charlie,alpha") == 0); /* the file is unchanged */
  CHECK(api._LEGDeleteLegend(legend) == 1);

  char missing[260];
  workPath(missing, sizeof missing, "missing.CLN");
  legend = api._LEGLoadALegendReadOnly(missing);
  CHECK(legend != NULL);
  if (legend == NULL) return;
  CHECK(api._LEGGetLastOutcome(legend) == LEG_OUTCOME_NO_FILE);
  CHECK(api._LEGGetLastOutcomeReason(legend) == LEG_REASON_NONE);
  CHECK(api._LEGDeleteLegend(legend) == 1);

  /* A save into a folder that does not exist says so beside its outcome. */
  char nowhere[260];
  workPath(nowhere, sizeof nowhere, "no-such-folder/roads.CLN");
  legend = api._LEGLoadALegend(nowhere);
  CHECK(legend != NULL);
  if (legend == NULL) return;
  api._LEGSetDispMsgFlag(legend, 0);
  CHECK(api._LEGGetLastOutcomeReason(NULL) == LEG_REASON_NONE);
  CHECK(api._LEGSaveLegend(legend) == 0);
  CHECK(api._LEGGetLastOutcome(legend) == LEG_OUTCOME_CANNOT_WRITE);
  CHECK(api._LEGGetLastOutcomeReason(legend) == LEG_REASON_NO_SUCH_FOLDER);
  CHECK(api._LEGDeleteLegend(legend) == 1);
}

static void testDialogs(void) {
  char path[260];
  workPath(path, sizeof path, "roads.CLN");

  /* Open dialog cancelled: no legend. It was asked to open, with an empty
   * initial name and the filter in list form. */
  g_dialogChoice = NULL;
  int dialogs = g_dialogs;
  int messages = g_messages;
  CHECK(api._LEGLoadLegend() == NULL);
  CHECK(g_dialogs == dialogs + 1);
  CHECK(g_messages == messages);
  CHECK(g_dialogMode == SHELLKIT_SELECT_OPEN);
  CHECK(g_dialogInitial[0] == 0);
  static const char kFilterList[] = "\xE5\x9B\xBE\xE4\xBE\x8B\xE6\x96\x87\xE4\xBB\xB6(*.CLN)\0*.CLN\0";
  CHECK(memcmp(g_dialogFilter, kFilterList, sizeof kFilterList) == 0);

  /* A file chosen: it is loaded. */
  g_dialogChoice = path;
  MapLegend* legend = api._LEGLoadLegend();
  CHECK(legend != NULL);
  if (legend != NULL) {
    char name[260] = "";
    api._LEGGetName(legend, name);
    CHECK(strcmp(name, path) == 0);
    CHECK(api._LEGGetLogCount(legend, 7) == 3);
    CHECK(api._LEGDeleteLegend(legend) == 1);
  }

  /* Saving an unnamed legend under a chosen name gets ".CLN". */
  char picked[260];
  char pickedFile[264];
  workPath(picked, sizeof picked, "picked");
  snprintf(pickedFile, sizeof pickedFile, "%s.CLN", picked);
  remove(pickedFile);
  legend = api._LEGCreateLegend();
  CHECK(legend != NULL);
  if (legend == NULL) return;
  LEGENDITEM item = makeItem("hotel", "", 1, 1);
  CHECK(api._LEGAppendCLNPNT(legend, &item, NULL, NULL, NULL, 0) == 1);
  g_dialogChoice = picked;
  CHECK(api._LEGSaveLegend(legend) == 1);
  CHECK(g_dialogMode == SHELLKIT_SELECT_SAVE);
  char name[260] = "";
  api._LEGGetName(legend, name);
  CHECK(strcmp(name, pickedFile) == 0);
  CHECK(fileExists(pickedFile));
  CHECK(api._LEGDeleteLegend(legend) == 1);

  /* Deleting a changed unnamed legend, Yes, then the dialog cancelled: no
   * name was chosen, so no save could be attempted, and the legend goes. */
  legend = api._LEGCreateLegend();
  CHECK(legend != NULL);
  if (legend == NULL) return;
  CHECK(api._LEGAppendCLNPNT(legend, &item, NULL, NULL, NULL, 0) == 1);
  g_dialogChoice = NULL;
  g_answer = PLATFORM_ID_YES;
  CHECK(api._LEGDeleteLegend(legend) == 1);
  g_answer = PLATFORM_ID_NO;

  /* Deleting a changed legend whose save fails (its folder has gone), with
   * the messages off or after a person's Yes: the legend is kept with its
   * items; clearing the change flag lets it go. */
  for (int asked = 0; asked < 2; ++asked) {
    char folder[260];
    char inside[280];
    workPath(folder, sizeof folder, "gone");
    snprintf(inside, sizeof inside, "%s/a.CLN", folder);
    mkdir(folder, 0755);
    legend = api._LEGCreateLegend();
    CHECK(legend != NULL);
    if (legend == NULL) return;
    CHECK(api._LEGSetName(legend, inside) == 1);
    CHECK(api._LEGAppendCLNPNT(legend, &item, NULL, NULL, NULL, 0) == 1);
    CHECK(api._LEGSaveLegend(legend) == 1);
    CHECK(api._LEGAppendCLNPNT(legend, &item, NULL, NULL, NULL, 0) == 1);
    remove(inside);
    rmdir(folder);
    api._LEGSetDispMsgFlag(legend, asked ? 1 : 0);
    g_answer = PLATFORM_ID_YES;
    CHECK(api._LEGDeleteLegend(legend) == 0);
    CHECK(api._LEGGetLogCount(legend, 7) == 2);
    CHECK(strcmp(primaryAt(legend, 1), "hotel") == 0);
    api._LEGSetChangeFlag(legend, 0);
    CHECK(api._LEGDeleteLegend(legend) == 1);
    g_answer = PLATFORM_ID_NO;
  }
}

/* _LEGDeleteLegend keeps a legend only for a person who answered Yes and
 * saw the save fail; every other changed legend is closed and destroyed,
 * so a host that deletes with the messages off never keeps (and leaks) an
 * object no one can save. A read-only legend's offer never writes its own
 * file: Yes asks for another name. */
static void testDeleteRules(void) {
  char path[260];
  workPath(path, sizeof path, "roads.CLN");
  LEGENDITEM item = makeItem("inn", "", 2, 2);

  /* Created, changed, messages off, no name chosen: destroyed. */
  MapLegend* legend = api._LEGCreateLegend();
  CHECK(legend != NULL);
  if (legend == NULL) return;
  CHECK(api._LEGAppendCLNPNT(legend, &item, NULL, NULL, NULL, 0) == 1);
  api._LEGSetDispMsgFlag(legend, 0);
  g_dialogChoice = NULL;
  int dialogs = g_dialogs;
  int questions = g_questions;
  CHECK(api._LEGDeleteLegend(legend) == 1);
  CHECK(g_dialogs == dialogs + 1);
  CHECK(g_questions == questions);

  /* Read-only and changed, messages off: the dialog is asked for another
   * name, cancelled, and the legend destroyed; its file is untouched. */
  legend = api._LEGLoadALegendReadOnly(path);
  CHECK(legend != NULL);
  if (legend == NULL) return;
  CHECK(api._LEGSortCLN(legend, 0, 1) == 1);
  api._LEGSetDispMsgFlag(legend, 0);
  dialogs = g_dialogs;
  CHECK(api._LEGDeleteLegend(legend) == 1);
  CHECK(g_dialogs == dialogs + 1);
  CHECK(g_dialogMode == SHELLKIT_SELECT_SAVE);
  CHECK(strcmp(g_dialogInitial, path) == 0);

  /* Read-only and changed, a person answers Yes and picks a name: written
   * there, destroyed; its own file still holds the old order. */
  char copy[260];
  char copyFile[264];
  workPath(copy, sizeof copy, "sorted");
  snprintf(copyFile, sizeof copyFile, "%s.CLN", copy);
  remove(copyFile);
  legend = api._LEGLoadALegendReadOnly(path);
  CHECK(legend != NULL);
  if (legend == NULL) return;
  CHECK(api._LEGSortCLN(legend, 0, 1) == 1);
  g_answer = PLATFORM_ID_YES;
  g_dialogChoice = copy;
  CHECK(api._LEGDeleteLegend(legend) == 1);
  g_answer = PLATFORM_ID_NO;
  g_dialogChoice = NULL;
  legend = api._LEGLoadALegend(copyFile);
  CHECK(legend != NULL);
  if (legend == NULL) return;
  CHECK(strcmp(orderOf(legend, 3), "alpha,Charlie,delta") == 0);
  CHECK(api._LEGDeleteLegend(legend) == 1);
  legend = api._LEGLoadALegend(path);
  CHECK(legend != NULL);
  if (legend == NULL) return;
  CHECK(strcmp(orderOf(legend, 3), "delta,Charlie,alpha") == 0);
  CHECK(api._LEGDeleteLegend(legend) == 1);
}

/* A null handle: nothing is done and the failure result comes back. Each
 * call is listed on standard output as "called NAME"; the library writes
 * one diagnostic line naming Map_Leg and the export to standard error per
 * call, which the test driver compares with that list. */
static void testNullHandle(void) {
  LEGENDITEM item = makeItem("x", "y", 1, 1);
  PNT_INFOstruct p;
  LIN_INFOstruct l;
  REG_INFOstruct r;
  memset(&p, 0, sizeof p);
  memset(&l, 0, sizeof l);
  memset(&r, 0, sizeof r);
  char buffer[260];
  memset(buffer, 0x5A, sizeof buffer);
  int16_t order[] = {1, 0};
  CATT_STRU* structure = (CATT_STRU*)(void*)buffer; /* never touched */
  char* values = buffer;
  int32_t length = 77;

#define NULL_CALL(function, arguments, expected)     \
  do {                                               \
    CHECK(api.function arguments == (expected));     \
    printf("called %s\n", #function);                \
  } while (0)
  NULL_CALL(_LEGDeleteLegend, (NULL), 0);
  NULL_CALL(_LEGSaveLegend, (NULL), 0);
  NULL_CALL(_LEGGetSizeCount, (NULL, 7), 0);
  NULL_CALL(_LEGGetLogCount, (NULL, 7), 0);
  NULL_CALL(_LEGGetSortArray, (NULL, 1), NULL);
  NULL_CALL(_LEGSetName, (NULL, buffer), 0);
  NULL_CALL(_LEGSetChangeFlag, (NULL, 1), 0);
  NULL_CALL(_LEGGetChangeFlag, (NULL), 0);
  NULL_CALL(_LEGSetDispMsgFlag, (NULL, 1), 0);
  NULL_CALL(_LEGGetDispMsgFlag, (NULL), 0);
  NULL_CALL(_LEGAppendCLNPNT, (NULL, &item, &p, NULL, NULL, 0), 0);
  NULL_CALL(_LEGAppendCLNLIN, (NULL, &item, &l, NULL, NULL, 0), 0);
  NULL_CALL(_LEGAppendCLNREG, (NULL, &item, &r, NULL, NULL, 0), 0);
  NULL_CALL(_LEGDeleteCLN, (NULL, 0), 0);
  NULL_CALL(_LEGClearAllCLNs, (NULL), 0);
  NULL_CALL(_LEGIsDeletedCLN, (NULL, 0), 0);
  NULL_CALL(_LEGGetCLNType, (NULL, 0), -1);
  NULL_CALL(_LEGGetCLNLegItem, (NULL, 0, &item), 0);
  NULL_CALL(_LEGSetCLNLegItem, (NULL, 0, item), 0);
  NULL_CALL(_LEGGetCLNPntInfo, (NULL, 0, &p), 0);
  NULL_CALL(_LEGGetCLNLinInfo, (NULL, 0, &l), 0);
  NULL_CALL(_LEGGetCLNRegInfo, (NULL, 0, &r), 0);
  NULL_CALL(_LEGSetCLNPntInfo, (NULL, 0, p), 0);
  NULL_CALL(_LEGSetCLNLinInfo, (NULL, 0, l), 0);
  NULL_CALL(_LEGSetCLNRegInfo, (NULL, 0, r), 0);
  NULL_CALL(_LEGGetCLNAttInfo, (NULL, 0, &structure, &values, &length), 0);
  NULL_CALL(_LEGSetCLNAttInfo, (NULL, 0, structure, values, 16), 0);
  NULL_CALL(_LEGInsertCLNPNT, (NULL, 0, &item, &p, NULL, NULL, 0), 0);
  NULL_CALL(_LEGInsertCLNLIN, (NULL, 0, &item, &l, NULL, NULL, 0), 0);
  NULL_CALL(_LEGInsertCLNREG, (NULL, 0, &item, &r, NULL, NULL, 0), 0);
  NULL_CALL(_LEGMoveCLN, (NULL, 0, 1), 0);
  NULL_CALL(_LEGExchangeCLN, (NULL, 0, 1), 0);
  NULL_CALL(_LEGRelink, (NULL, order), 0);
  NULL_CALL(_LEGSortCLN, (NULL, 0, 1), 0);
#undef NULL_CALL
  api._LEGGetName(NULL, buffer);
  printf("called _LEGGetName\n");
  api._LEGGetName1(NULL, buffer);
  printf("called _LEGGetName1\n");

  /* Nothing written through the out-pointers or into the buffer. */
  CHECK(structure == (CATT_STRU*)(void*)buffer && values == buffer && length == 77);
  CHECK(strcmp(item.primaryText, "x") == 0);
  int untouched = 1;
  for (size_t i = 0; i < sizeof buffer; ++i) untouched &= buffer[i] == 0x5A;
  CHECK(untouched);
}

int main(int argc, char** argv) {
  const int nullHandleRun = argc == 4 && strcmp(argv[3], "null-handle") == 0;
  if (argc != 3 && !nullHandleRun) {
    printf("usage: %s LIBRARY WORKDIR [null-handle]\n", argv[0]);
    return 2;
  }
  snprintf(g_work, sizeof g_work, "%s", argv[2]);
  if (!loadLibrary(argv[1])) {
    printf("0 passed, 1 failed\n");
    return 1;
  }
  CHECK(api.platformSetCodePage("UTF-8") == 1);
  CHECK(api.shellkitSetSystemDirectory(g_work) == 1);
  api.platformSetMessageBoxHandler(answerMessageBox, NULL);
  api.shellkitSetSelectFileHandler(answerSelectFile, NULL);
  char noname[260];
  workPath(noname, sizeof noname, "NONAME.CLN");
  remove(noname);

  if (nullHandleRun) {
    testNullHandle();
  } else {
    testCreating();
    testItems();
    testSaveAndLoad();
    testReadOnly();
    testDialogs();
    testDeleteRules();
  }

  api.platformSetMessageBoxHandler(NULL, NULL);
  api.shellkitSetSelectFileHandler(NULL, NULL);
  /* The library stays loaded until the process ends, as hosts keep it.
   * Unloading it would leave the text converter caches it holds behind,
   * with nothing pointing at them. */
  printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
