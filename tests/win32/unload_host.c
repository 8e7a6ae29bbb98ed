/* A plug-in host of legendkit.dll, in plain C: it loads the DLL, uses it
 * and unloads it again, over and over, as hosts that load plug-ins on
 * demand do. Each cycle: LoadLibraryA, a read-only load of a legend, a
 * sort by text, the attributes of every item read by a worker thread that
 * then ends and of one item by the main thread, the legend deleted,
 * FreeLibrary (which must really unload the DLL). The working set of the
 * process must not grow by more than a limit over the cycles after the
 * first few (which settle the heap and Wine's own caches): whatever the
 * DLL keeps of a load or of a thread is lost with every unload. Last, the
 * DLL is loaded again, a worker thread reads attributes and ends, and the
 * process exits with the DLL loaded: it must not hang.
 *
 * Usage: unload_host LEGENDKIT.DLL WORKDIR [CYCLES [LIMIT_KB]]
 *        Exit status 0 when all holds. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <legendkit/Map_Leg.h>
#include <legendkit/attrkit.h>
#include <legendkit/legend_types.h>

#include "win32_api.h"

typedef MapLegend*(__stdcall* CreateLegendFn)(void);
typedef MapLegend*(__stdcall* LoadALegendFn)(char* path);
typedef int16_t(__stdcall* DeleteLegendFn)(MapLegend* legend);
typedef int16_t(__stdcall* SaveLegendFn)(MapLegend* legend);
typedef int16_t(__stdcall* SetNameFn)(MapLegend* legend, char* name);
typedef int16_t(__stdcall* SetFlagFn)(MapLegend* legend, int16_t flag);
typedef int32_t(__stdcall* GetLogCountFn)(MapLegend* legend, int16_t kind);
typedef int16_t(__stdcall* AppendPntFn)(MapLegend* legend, LEGENDITEM* item,
                                        PNT_INFOstruct* info,
                                        CATT_STRU* structure, char* values, int32_t valuesLength);
typedef int16_t(__stdcall* SortFn)(MapLegend* legend, int16_t mode, int16_t direction);
typedef int32_t(__stdcall* GetLastOutcomeFn)(MapLegend* legend);
typedef int16_t(__stdcall* GetAttInfoFn)(MapLegend* legend, int32_t position,
                                         CATT_STRU** structure, char** values,
                                         int32_t* valuesLength);
typedef CATT_STRU*(__cdecl* CreateStructureFn)(void);
typedef void(__cdecl* DestroyStructureFn)(CATT_STRU* structure);
typedef int32_t(__cdecl* AddFieldFn)(CATT_STRU* structure, const char* name, int32_t type,
                                     int32_t byteLength);
typedef int32_t(__cdecl* FieldCountFn)(const CATT_STRU* structure);
typedef void(__cdecl* FreeMemoryFn)(void* memory);

enum { kItems = 200, kWarmUp = 20, kValues = 12 };

static lk_function bind(void* dll, const char* name) {
  lk_function f = GetProcAddress(dll, name);
  if (f == NULL) {
    fprintf(stderr, "%s is not exported\n", name);
    exit(1);
  }
  return f;
}

static size_t workingSet(void) {
  lk_process_memory_counters counters;
  memset(&counters, 0, sizeof counters);
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    fprintf(stderr, "K32GetProcessMemoryInfo failed\n");
    exit(1);
  }
  return counters.WorkingSetSize;
}

/* Writes the legend the cycles load: kItems points whose texts sort in
 * the reverse of their order. */
static int writeLegend(const char* dllPath, char* path) {
  void* dll = LoadLibraryA(dllPath);
  if (dll == NULL) return 0;
  MapLegend* legend = ((CreateLegendFn)bind(dll, "_LEGCreateLegend"))();
  /* Every item has the same two fields, as a legend's items mostly do. */
  CATT_STRU* structure = ((CreateStructureFn)bind(dll, "attrkitCreateStructure"))();
  AddFieldFn addField = (AddFieldFn)bind(dll, "attrkitAddField");
  int ok = legend != NULL && structure != NULL &&
           addField(structure, "NAME", ATT_TYPE_STRING, kValues - 4) == 0 &&
           addField(structure, "CODE", ATT_TYPE_LONG, 4) == 1;
  if (legend != NULL) {
    ((SetFlagFn)bind(dll, "_LEGSetDispMsgFlag"))(legend, 0);
    AppendPntFn append = (AppendPntFn)bind(dll, "_LEGAppendCLNPNT");
    for (int i = 0; i < kItems && ok; ++i) {
      LEGENDITEM item;
      memset(&item, 0, sizeof item);
      snprintf(item.primaryText, sizeof item.primaryText, "Item %04d", kItems - i);
      item.clnCode = i;
      char values[kValues];
      memset(values, 0, sizeof values);
      snprintf(values, kValues - 4, "v%d", i);
      memcpy(values + kValues - 4, &i, 4);
      ok = append(legend, &item, NULL, structure, values, kValues) == 1;
    }
    ok = ok && ((SetNameFn)bind(dll, "_LEGSetName"))(legend, path) == 1 &&
         ((SaveLegendFn)bind(dll, "_LEGSaveLegend"))(legend) == 1 &&
         ((GetLastOutcomeFn)bind(dll, "_LEGGetLastOutcome"))(legend) == 0;
    ((DeleteLegendFn)bind(dll, "_LEGDeleteLegend"))(legend);
  }
  ((DestroyStructureFn)bind(dll, "attrkitDestroyStructure"))(structure);
  FreeLibrary(dll);
  return ok;
}

/* What a reading thread is given: the DLL, a loaded legend, the items to
 * read; it counts the items read with both fields and their values. */
typedef struct {
  void* dll;
  MapLegend* legend;
  int items;
  int read;
} AttributeReads;

static unsigned long __stdcall readAttributes(void* argument) {
  AttributeReads* job = (AttributeReads*)argument;
  GetAttInfoFn get = (GetAttInfoFn)bind(job->dll, "_LEGGetCLNAttInfo");
  FieldCountFn fields = (FieldCountFn)bind(job->dll, "attrkitFieldCount");
  DestroyStructureFn destroy = (DestroyStructureFn)bind(job->dll, "attrkitDestroyStructure");
  FreeMemoryFn release = (FreeMemoryFn)bind(job->dll, "attrkitFreeMemory");
  job->read = 0;
  for (int i = 0; i < job->items; ++i) {
    CATT_STRU* structure = NULL;
    char* values = NULL;
    int32_t length = 0;
    if (get(job->legend, i, &structure, &values, &length) == 1 && structure != NULL &&
        fields(structure) == 2 && values != NULL && length == kValues)
      ++job->read;
    destroy(structure);
    release(values);
  }
  return 0;
}

/* Reads the attributes of `items` items on a new thread, which has ended
 * when this returns; the number read in full, -1 when no thread ran. */
static int readOnWorker(void* dll, MapLegend* legend, int items) {
  AttributeReads job = {dll, legend, items, 0};
  void* thread = CreateThread(NULL, 0, readAttributes, &job, 0, NULL);
  if (thread == NULL) return -1;
  const int ended = WaitForSingleObject(thread, LK_INFINITE) == LK_WAIT_OBJECT_0;
  CloseHandle(thread);
  return ended ? job.read : -1;
}

/* One cycle; 0 when something did not work. */
static int cycle(const char* dllPath, char* path) {
  void* dll = LoadLibraryA(dllPath);
  if (dll == NULL) {
    fprintf(stderr, "LoadLibraryA(%s) failed\n", dllPath);
    return 0;
  }
  MapLegend* legend = ((LoadALegendFn)bind(dll, "_LEGLoadALegendReadOnly"))(path);
  int ok = legend != NULL &&
           ((GetLogCountFn)bind(dll, "_LEGGetLogCount"))(legend, 7) == kItems &&
           ((SortFn)bind(dll, "_LEGSortCLN"))(legend, 0, 1) == 1;
  if (!ok) fprintf(stderr, "the load or the sort failed\n");
  /* A worker reads every item and ends; the unloading thread reads one. */
  if (ok && readOnWorker(dll, legend, kItems) != kItems) {
    fprintf(stderr, "the worker thread did not read every item's attributes\n");
    ok = 0;
  }
  if (ok) {
    AttributeReads own = {dll, legend, 1, 0};
    readAttributes(&own);
    if (own.read != 1) {
      fprintf(stderr, "the main thread did not read the attributes\n");
      ok = 0;
    }
  }
  if (legend != NULL) ok = ((DeleteLegendFn)bind(dll, "_LEGDeleteLegend"))(legend) == 1 && ok;
  if (!ok) fprintf(stderr, "the cycle or the delete failed\n");
  if (!FreeLibrary(dll)) {
    fprintf(stderr, "FreeLibrary failed\n");
    return 0;
  }
  /* Nothing may keep the DLL loaded: the cycles would test nothing. */
  if (GetModuleHandleA("legendkit.dll") != NULL) {
    fprintf(stderr, "legendkit.dll is still loaded after FreeLibrary\n");
    return 0;
  }
  return ok;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: unload_host LEGENDKIT.DLL WORKDIR [CYCLES [LIMIT_KB]]\n");
    return 2;
  }
  const int cycles = argc > 3 ? atoi(argv[3]) : 300;
  const long limitKb = argc > 4 ? atol(argv[4]) : 3072;
  if (cycles <= kWarmUp || limitKb <= 0) {
    fprintf(stderr, "at least %d cycles and a positive limit\n", kWarmUp + 1);
    return 2;
  }
  char path[260];
  snprintf(path, sizeof path, "%s\\unload.CLN", argv[2]);
  if (!writeLegend(argv[1], path)) {
    fprintf(stderr, "the legend %s could not be written\n", path);
    return 1;
  }
  size_t before = 0;
  for (int i = 0; i < cycles; ++i) {
    if (i == kWarmUp) before = workingSet();
    if (!cycle(argv[1], path)) {
      fprintf(stderr, "cycle %d failed\n", i);
      return 1;
    }
  }
  const size_t after = workingSet();
  const long growthKb = after > before ? (long)((after - before) / 1024) : 0;
  printf("%d cycles: the working set grew by %ld KB over the last %d (limit %ld KB)\n", cycles,
         growthKb, cycles - kWarmUp, limitKb);
  if (growthKb > limitKb) {
    printf("unload: FAILED\n");
    return 1;
  }
  /* The DLL stays loaded to the end of the process, which a thread that
   * read attributes and ended must not keep from exiting. */
  void* dll = LoadLibraryA(argv[1]);
  MapLegend* legend =
      dll != NULL ? ((LoadALegendFn)bind(dll, "_LEGLoadALegendReadOnly"))(path) : NULL;
  if (legend == NULL || readOnWorker(dll, legend, kItems) != kItems) {
    fprintf(stderr, "the attributes could not be read before the exit\n");
    return 1;
  }
  ((DeleteLegendFn)bind(dll, "_LEGDeleteLegend"))(legend);
  printf("unload: all checks passed\n");
  fflush(stdout);
  return 0;
}
