/* A plug-in host of legendkit.dll, in plain C: it loads the DLL, uses it
 * and unloads it again, over and over, as hosts that load plug-ins on
 * demand do. Each cycle: LoadLibraryA, a read-only load of a legend, a
 * sort by text, the legend deleted, FreeLibrary (which must really unload
 * the DLL). The working set of the process must not grow by more than a
 * limit over the cycles after the first few (which settle the heap and
 * Wine's own caches): whatever the DLL keeps of a load is lost with every
 * unload.
 *
 * Usage: unload_host LEGENDKIT.DLL WORKDIR [CYCLES [LIMIT_KB]]
 *        Exit status 0 when all holds. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <legendkit/Map_Leg.h>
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

enum { kItems = 200, kWarmUp = 20 };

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
  int ok = legend != NULL;
  if (legend != NULL) {
    ((SetFlagFn)bind(dll, "_LEGSetDispMsgFlag"))(legend, 0);
    AppendPntFn append = (AppendPntFn)bind(dll, "_LEGAppendCLNPNT");
    for (int i = 0; i < kItems && ok; ++i) {
      LEGENDITEM item;
      memset(&item, 0, sizeof item);
      snprintf(item.primaryText, sizeof item.primaryText, "Item %04d", kItems - i);
      item.clnCode = i;
      ok = append(legend, &item, NULL, NULL, NULL, 0) == 1;
    }
    ok = ok && ((SetNameFn)bind(dll, "_LEGSetName"))(legend, path) == 1 &&
         ((SaveLegendFn)bind(dll, "_LEGSaveLegend"))(legend) == 1 &&
         ((GetLastOutcomeFn)bind(dll, "_LEGGetLastOutcome"))(legend) == 0;
    ((DeleteLegendFn)bind(dll, "_LEGDeleteLegend"))(legend);
  }
  FreeLibrary(dll);
  return ok;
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
  if (legend != NULL) ok = ((DeleteLegendFn)bind(dll, "_LEGDeleteLegend"))(legend) == 1 && ok;
  if (!ok) fprintf(stderr, "the load, the sort or the delete failed\n");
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
  printf("unload: all checks passed\n");
  return 0;
}
