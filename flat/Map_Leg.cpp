// The flat interface: each export is one frame around one MapLegend
// operation. The frame enters the library resource context (left again on
// every way out), refuses a null handle, forwards the arguments unchanged
// and returns the operation's result at the export's width. No exception
// leaves an export: one raised inside an operation becomes the export's
// failure result.
#include "legendkit/Map_Leg.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "legendkit/legend.h"
#include "platform/env.h"
#include "legendkit/shellkit.h"

static_assert(sizeof(int) == sizeof(int32_t),
              "the members take int positions where the exports pass int32_t");

namespace {

// Buffer sizes of the open dialog's filter list and chosen path.
constexpr size_t kFilterBufferSize = 1000;
constexpr size_t kPathBufferSize = LEG_FULL_PATH_SIZE;
constexpr unsigned int kFilterStringId = 13;

// A null handle is a caller's fault: say so on standard error, once per
// call, naming this unit and the export.
void reportNullHandle(const char* exportName) {
  std::fprintf(stderr, "Map_Leg: %s: null legend handle, call ignored\n", exportName);
}

// True when `path` ends within the 260 bytes of a full path. Reads no byte
// past its terminator.
bool fitsFullPath(const char* path) {
  for (size_t i = 0; i < kPathBufferSize; ++i) {
    if (path[i] == '\0') return true;
  }
  return false;
}

// The frame of every export that takes a handle.
template <typename Result, typename Operation>
Result forward(const char* exportName, MapLegend* legend, Result failure,
               Operation operation) noexcept {
  try {
    platform::ResourceScope scope;
    if (legend == nullptr) {
      reportNullHandle(exportName);
      return failure;
    }
    return operation(*legend);
  } catch (...) {
    return failure;
  }
}

// The same frame for the exports without a result.
template <typename Operation>
void forwardVoid(const char* exportName, MapLegend* legend, Operation operation) noexcept {
  try {
    platform::ResourceScope scope;
    if (legend == nullptr) {
      reportNullHandle(exportName);
      return;
    }
    operation(*legend);
  } catch (...) {
  }
}

// Constructs a legend from `path` (null: the unnamed legend). Null when no
// storage could be had, when construction failed, or when the path does not
// fit a full path: such a path is refused, never cut.
MapLegend* createLegend(char* path) noexcept {
  try {
    platform::ResourceScope scope;
    if (path != nullptr && !fitsFullPath(path)) return nullptr;
    return new MapLegend(path);
  } catch (...) {
    return nullptr;
  }
}

// The same in the read-only mode.
MapLegend* createReadOnlyLegend(char* path) noexcept {
  try {
    platform::ResourceScope scope;
    if (path != nullptr && !fitsFullPath(path)) return nullptr;
    return new MapLegend(path, LEG_OPEN_READONLY);
  } catch (...) {
    return nullptr;
  }
}

// Asks for a legend file with the open dialog and loads it.
MapLegend* loadChosenLegend() noexcept {
  try {
    platform::ResourceScope scope;
    // The filter text "description|pattern" becomes the dialog's list form:
    // each '|' a zero byte, the list ended by at least two zero bytes. The
    // search steps by characters, so a trail byte is never taken for '|'.
    const std::string filterText = platform::loadString(kFilterStringId);
    char filter[kFilterBufferSize] = {};
    std::memcpy(filter, filterText.data(),
                filterText.size() < kFilterBufferSize - 2 ? filterText.size()
                                                          : kFilterBufferSize - 2);
    for (char* bar = platform::findCharacter(filter, '|'); bar != nullptr;
         bar = platform::findCharacter(bar + 1, '|')) {
      *bar = '\0';
    }

    char path[kPathBufferSize] = {};
    if (selectFile(path, 0, 0, 0, SHELLKIT_SELECT_OPEN, filter, 0) == 0) return nullptr;
    if (!fitsFullPath(path)) return nullptr;
    return createLegend(path);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

// ---- Lifecycle.

LEGENDKIT_API MapLegend* LEGENDKIT_CALL _LEGCreateLegend(void) { return createLegend(nullptr); }

LEGENDKIT_API MapLegend* LEGENDKIT_CALL _LEGLoadLegend(void) { return loadChosenLegend(); }

LEGENDKIT_API MapLegend* LEGENDKIT_CALL _LEGLoadALegend(char* path) { return createLegend(path); }

// The legend is destroyed only when it was closed: a close whose accepted
// save did not take place keeps the legend, and its handle stays valid.
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGDeleteLegend(MapLegend* legend) {
  return forward(__func__, legend, int16_t{0}, [](MapLegend& l) {
    const int closed = l.CloseLegend();
    if (closed == 1) delete &l;
    return static_cast<int16_t>(closed);
  });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSaveLegend(MapLegend* legend) {
  return forward(__func__, legend, int16_t{0}, [](MapLegend& l) { return l.Save(); });
}

// ---- Read-only opening and outcomes (after the 39 fixed exports).

LEGENDKIT_API MapLegend* LEGENDKIT_CALL _LEGLoadALegendReadOnly(char* path) {
  return createReadOnlyLegend(path);
}

// A null handle has had no load or save: LEG_OUTCOME_NONE, without the
// diagnostic, since asking is not a misuse.
LEGENDKIT_API int32_t LEGENDKIT_CALL _LEGGetLastOutcome(MapLegend* legend) {
  try {
    platform::ResourceScope scope;
    if (legend == nullptr) return LEG_OUTCOME_NONE;
    return legend->GetLastOutcome();
  } catch (...) {
    return LEG_OUTCOME_NONE;
  }
}

// As for the outcome: a null handle has none, LEG_REASON_NONE.
LEGENDKIT_API int32_t LEGENDKIT_CALL _LEGGetLastOutcomeReason(MapLegend* legend) {
  try {
    platform::ResourceScope scope;
    if (legend == nullptr) return LEG_REASON_NONE;
    return legend->GetLastOutcomeReason();
  } catch (...) {
    return LEG_REASON_NONE;
  }
}

// ---- Counts, sort arrays, names and flags.

LEGENDKIT_API int32_t LEGENDKIT_CALL _LEGGetSizeCount(MapLegend* legend, int16_t kind) {
  return forward(__func__, legend, int32_t{0},
                 [=](MapLegend& l) { return static_cast<int32_t>(l.GetSizeCount(kind)); });
}

LEGENDKIT_API int32_t LEGENDKIT_CALL _LEGGetLogCount(MapLegend* legend, int16_t kind) {
  return forward(__func__, legend, int32_t{0},
                 [=](MapLegend& l) { return static_cast<int32_t>(l.GetLogCount(kind)); });
}

LEGENDKIT_API int32_t* LEGENDKIT_CALL _LEGGetSortArray(MapLegend* legend, int16_t kind) {
  return forward(__func__, legend, static_cast<int32_t*>(nullptr),
                 [=](MapLegend& l) { return l.GetSortArray(kind); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetName(MapLegend* legend, char* name) {
  return forward(__func__, legend, int16_t{0}, [=](MapLegend& l) {
    if (name != nullptr && !fitsFullPath(name)) return int16_t{0};
    return l.SetName(name);
  });
}

LEGENDKIT_API void LEGENDKIT_CALL _LEGGetName(MapLegend* legend, char* buffer) {
  forwardVoid(__func__, legend, [=](MapLegend& l) { l.GetName(buffer); });
}

LEGENDKIT_API void LEGENDKIT_CALL _LEGGetName1(MapLegend* legend, char* buffer) {
  forwardVoid(__func__, legend, [=](MapLegend& l) { l.GetName1(buffer); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetChangeFlag(MapLegend* legend, int16_t flag) {
  return forward(__func__, legend, int16_t{0},
                 [=](MapLegend& l) { return l.SetChangeFlag(flag); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetChangeFlag(MapLegend* legend) {
  return forward(__func__, legend, int16_t{0}, [](MapLegend& l) { return l.GetChangeFlag(); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetDispMsgFlag(MapLegend* legend, int16_t flag) {
  return forward(__func__, legend, int16_t{0},
                 [=](MapLegend& l) { return l.SetDispMsgFlag(flag); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetDispMsgFlag(MapLegend* legend) {
  return forward(__func__, legend, int16_t{0},
                 [](MapLegend& l) { return l.GetDispMsgFlag(); });
}

// ---- Items.

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGAppendCLNPNT(MapLegend* legend, LEGENDITEM* item,
                                                      PNT_INFOstruct* info, CATT_STRU* structure,
                                                      char* values, int32_t valuesLength) {
  return forward(__func__, legend, int16_t{0}, [=](MapLegend& l) {
    return l.sAppendCLNPNT(item, info, structure, values, valuesLength);
  });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGAppendCLNLIN(MapLegend* legend, LEGENDITEM* item,
                                                      LIN_INFOstruct* info, CATT_STRU* structure,
                                                      char* values, int32_t valuesLength) {
  return forward(__func__, legend, int16_t{0}, [=](MapLegend& l) {
    return l.sAppendCLNLIN(item, info, structure, values, valuesLength);
  });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGAppendCLNREG(MapLegend* legend, LEGENDITEM* item,
                                                      REG_INFOstruct* info, CATT_STRU* structure,
                                                      char* values, int32_t valuesLength) {
  return forward(__func__, legend, int16_t{0}, [=](MapLegend& l) {
    return l.sAppendCLNREG(item, info, structure, values, valuesLength);
  });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGDeleteCLN(MapLegend* legend, int32_t position) {
  return forward(__func__, legend, int16_t{0},
                 [=](MapLegend& l) { return l.sDeleteCLN(position); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGClearAllCLNs(MapLegend* legend) {
  return forward(__func__, legend, int16_t{0}, [](MapLegend& l) { return l.sClearAllCLNs(); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGIsDeletedCLN(MapLegend* legend, int32_t position) {
  return forward(__func__, legend, int16_t{0},
                 [=](MapLegend& l) { return l.sIsDeletedCLN(position); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetCLNType(MapLegend* legend, int32_t position) {
  return forward(__func__, legend, int16_t{-1},
                 [=](MapLegend& l) { return l.sGetCLNType(position); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetCLNLegItem(MapLegend* legend, int32_t position,
                                                       LEGENDITEM* item) {
  return forward(__func__, legend, int16_t{0},
                 [=](MapLegend& l) { return l.sGetCLNLegItem(position, item); });
}

// The by-value records are copied whole into the operation's argument; the
// operation works on its own copy.
LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetCLNLegItem(MapLegend* legend, int32_t position,
                                                       LEGENDITEM item) {
  return forward(__func__, legend, int16_t{0},
                 [&](MapLegend& l) { return l.sSetCLNLegItem(position, item); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetCLNPntInfo(MapLegend* legend, int32_t position,
                                                       PNT_INFOstruct* info) {
  return forward(__func__, legend, int16_t{0},
                 [=](MapLegend& l) { return l.sGetCLNPntInfo(position, info); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetCLNLinInfo(MapLegend* legend, int32_t position,
                                                       LIN_INFOstruct* info) {
  return forward(__func__, legend, int16_t{0},
                 [=](MapLegend& l) { return l.sGetCLNLinInfo(position, info); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetCLNRegInfo(MapLegend* legend, int32_t position,
                                                       REG_INFOstruct* info) {
  return forward(__func__, legend, int16_t{0},
                 [=](MapLegend& l) { return l.sGetCLNRegInfo(position, info); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetCLNPntInfo(MapLegend* legend, int32_t position,
                                                       PNT_INFOstruct info) {
  return forward(__func__, legend, int16_t{0},
                 [&](MapLegend& l) { return l.sSetCLNPntInfo(position, info); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetCLNLinInfo(MapLegend* legend, int32_t position,
                                                       LIN_INFOstruct info) {
  return forward(__func__, legend, int16_t{0},
                 [&](MapLegend& l) { return l.sSetCLNLinInfo(position, info); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetCLNRegInfo(MapLegend* legend, int32_t position,
                                                       REG_INFOstruct info) {
  return forward(__func__, legend, int16_t{0},
                 [&](MapLegend& l) { return l.sSetCLNRegInfo(position, info); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGGetCLNAttInfo(MapLegend* legend, int32_t position,
                                                       CATT_STRU** structure, char** values,
                                                       int32_t* valuesLength) {
  // The flat interface keeps int32_t; the member takes the interface's
  // long, which is another type on Windows. The length goes in and comes
  // back through a local, so that what the member leaves alone stays.
  return forward(__func__, legend, int16_t{0}, [=](MapLegend& l) {
    if (valuesLength == nullptr) return l.sGetCLNAttInfo(position, structure, values, nullptr);
    LEGLONG length = *valuesLength;
    const int16_t result = l.sGetCLNAttInfo(position, structure, values, &length);
    *valuesLength = static_cast<int32_t>(length);
    return result;
  });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSetCLNAttInfo(MapLegend* legend, int32_t position,
                                                       CATT_STRU* structure, char* values,
                                                       int32_t valuesLength) {
  return forward(__func__, legend, int16_t{0}, [=](MapLegend& l) {
    return l.sSetCLNAttInfo(position, structure, values, valuesLength);
  });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGInsertCLNPNT(MapLegend* legend, int32_t position,
                                                      LEGENDITEM* item, PNT_INFOstruct* info,
                                                      CATT_STRU* structure, char* values,
                                                      int32_t valuesLength) {
  return forward(__func__, legend, int16_t{0}, [=](MapLegend& l) {
    return l.sInsertCLNPNT(position, item, info, structure, values, valuesLength);
  });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGInsertCLNLIN(MapLegend* legend, int32_t position,
                                                      LEGENDITEM* item, LIN_INFOstruct* info,
                                                      CATT_STRU* structure, char* values,
                                                      int32_t valuesLength) {
  return forward(__func__, legend, int16_t{0}, [=](MapLegend& l) {
    return l.sInsertCLNLIN(position, item, info, structure, values, valuesLength);
  });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGInsertCLNREG(MapLegend* legend, int32_t position,
                                                      LEGENDITEM* item, REG_INFOstruct* info,
                                                      CATT_STRU* structure, char* values,
                                                      int32_t valuesLength) {
  return forward(__func__, legend, int16_t{0}, [=](MapLegend& l) {
    return l.sInsertCLNREG(position, item, info, structure, values, valuesLength);
  });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGMoveCLN(MapLegend* legend, int32_t from, int32_t to) {
  return forward(__func__, legend, int16_t{0}, [=](MapLegend& l) { return l.sMoveCLN(from, to); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGExchangeCLN(MapLegend* legend, int32_t first,
                                                     int32_t second) {
  return forward(__func__, legend, int16_t{0},
                 [=](MapLegend& l) { return l.sExchangeCLN(first, second); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGRelink(MapLegend* legend, int16_t* order) {
  return forward(__func__, legend, int16_t{0}, [=](MapLegend& l) { return l.sRelink(order); });
}

LEGENDKIT_API int16_t LEGENDKIT_CALL _LEGSortCLN(MapLegend* legend, int16_t mode,
                                                 int16_t direction) {
  return forward(__func__, legend, int16_t{0},
                 [=](MapLegend& l) { return l.sSortCLN(mode, direction); });
}

}  // extern "C"
