// Construction of a legend, its names and its two flags.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "../platform/env.h"
#include "legendkit/shellkit.h"
#include "CommFuns.h"
#include "byte_order.h"
#include "legendkit/legend.h"
#include "legend_state.h"

namespace {

// The name of the unnamed legend, and the length of the prefix by which
// file names and constructor arguments are recognised as unnamed.
constexpr char kUnnamedFile[] = "NONAME.CLN";
constexpr size_t kUnnamedPrefix = 10;

bool isUnnamedName(const char* text) {
  return std::strncmp(text, kUnnamedFile, kUnnamedPrefix) == 0;
}

using byteorder::putF32;
using byteorder::putI16;
using byteorder::putI32;

// The graphic blocks that new items start from. All other bytes are zero.
void fillDefaultBlocks(PNT_INFOstruct* pnt, LIN_INFOstruct* lin, REG_INFOstruct* reg) {
  std::memset(pnt, 0, sizeof *pnt);
  pnt->bytes[0] = 1;
  putI32(pnt->bytes + 2, 1);
  putF32(pnt->bytes + 6, 6.0f);
  putF32(pnt->bytes + 10, 6.0f);
  putF32(pnt->bytes + 18, 1.0f);
  putI32(pnt->bytes + 44, 5);

  std::memset(lin, 0, sizeof *lin);
  putI16(lin->bytes + 0, 14);
  putI32(lin->bytes + 4, 3);
  putF32(lin->bytes + 8, 1.0f);
  putF32(lin->bytes + 13, 10.0f);
  putF32(lin->bytes + 17, 10.0f);
  putI32(lin->bytes + 21, 2);

  std::memset(reg, 0, sizeof *reg);
  putI32(reg->bytes + 0, 3);
  putI16(reg->bytes + 4, 5);
  putF32(reg->bytes + 6, 6.0f);
  putF32(reg->bytes + 10, 6.0f);
  putI32(reg->bytes + 14, 4);
}

}  // namespace

MapLegend::MapLegend() : MapLegend(nullptr) {}

MapLegend::MapLegend(char* name) : MapLegend(name, LEG_OPEN_READWRITE) {}

MapLegend::MapLegend(char* name, int32_t mode)
    : changeFlag(0),
      dispMsgFlag(1),
      fullPath{},
      dirName{},
      fileName{},
      fileHandle(0),
      defPntInfo{},
      defLinInfo{},
      defRegInfo{},
      pntCount(0),
      linCount(0),
      regCount(0),
      otherCount(0),
      itemCount(0),
      sortArrayBuffer(nullptr),
      headerTableOffset(0),
      dataAreaOffset(0),
      loadedSlotCount(0),
      dataAreaLength(0),
      dataAreaCopy(nullptr),
      classHead{} {
  // The state kept outside the object comes first: every member below may
  // use it.
  legend_state::attach(this).openMode =
      mode == LEG_OPEN_READONLY ? LEG_OPEN_READONLY : LEG_OPEN_READWRITE;
  classHead.classCount = 0;
  classHead.headByte4 = 0;
  classHead.headByte5 = 4;
  classHead.headByte6 = 0;
  classHead.headByte7 = 1;
  classHead.headByte8 = 1;
  platform::ResourceScope scope;
  fillDefaultBlocks(&defPntInfo, &defLinInfo, &defRegInfo);

  // A usable name becomes the path; a name that does not fit the path
  // fields is refused rather than cut into a different path.
  bool named = false;
  if (name != nullptr && name[0] != '\0' && !isUnnamedName(name)) named = TakePath(name);
  if (!named) MakeUnnamed();

  // The unnamed legend (also a path whose file part is NONAME.CLN in any
  // letter case) has no file to load.
  // The object is complete whatever the load did, running out of memory
  // included: a constructor has no result to report it with.
  if (named && !isUnnamedName(fileName)) {
    try {
      readlegend(fullPath);
    } catch (const std::bad_alloc&) {
      legend_state::of(this).lastOutcome = LEG_OUTCOME_NO_MEMORY;
    }
  }
}

void MapLegend::MakeUnnamed() {
  // Built in place: the directory is bounded, so the path always fits.
  size_t length = 0;
  if (const SHELL_SYSTEM_INFO* info = getSystemInfo(0)) {
    length = boundedLength(info->systemDirectory, sizeof info->systemDirectory);
    if (length > SHELLKIT_SYSTEM_DIRECTORY_MAX) length = SHELLKIT_SYSTEM_DIRECTORY_MAX;
    std::memcpy(fullPath, info->systemDirectory, length);
  }
  fullPath[length] = platform::pathSeparator();
  std::memcpy(fullPath + length + 1, kUnnamedFile, sizeof kUnnamedFile);
  if (!splitPath(fullPath, dirName, sizeof dirName, fileName, sizeof fileName)) {
    // Without memory to split it, the parts are still known.
    std::memcpy(dirName, fullPath, length + 1);
    dirName[length + 1] = '\0';
    std::memcpy(fileName, kUnnamedFile, sizeof kUnnamedFile);
  }
}

bool MapLegend::TakePath(const char* name) {
  if (name == nullptr) return false;
  const size_t length = boundedLength(name, sizeof fullPath);
  if (length >= sizeof fullPath) return false;
  char directory[LEG_PART_SIZE];
  char file[LEG_PART_SIZE];
  if (!splitPath(name, directory, sizeof directory, file, sizeof file)) return false;
  std::memcpy(fullPath, name, length + 1);
  std::memcpy(dirName, directory, sizeof dirName);
  std::memcpy(fileName, file, sizeof fileName);
  return true;
}

int16_t MapLegend::SetName(char* name) {
  platform::ResourceScope scope;
  if (name == nullptr || name[0] == '\0') return 0;
  // A legend whose file is on disk keeps its name.
  if (fullPath[0] != '\0' && platform::currentEnv()->fileExists(fullPath)) return 0;
  if (!TakePath(name)) return 0;
  changeFlag = 1;
  return 1;
}

void MapLegend::GetName(char* buffer) {
  platform::ResourceScope scope;
  if (buffer == nullptr) return;
  const size_t length = boundedLength(fullPath, sizeof fullPath - 1);
  std::memcpy(buffer, fullPath, length);
  buffer[length] = '\0';
}

void MapLegend::GetName1(char* buffer) {
  platform::ResourceScope scope;
  if (buffer == nullptr) return;
  const size_t length = boundedLength(fileName, sizeof fileName - 1);
  std::memcpy(buffer, fileName, length);
  buffer[length] = '\0';
}

int16_t MapLegend::SetChangeFlag(int16_t value) {
  platform::ResourceScope scope;
  const int16_t previous = changeFlag;
  changeFlag = value;
  return previous;
}

int16_t MapLegend::GetChangeFlag() {
  platform::ResourceScope scope;
  return changeFlag;
}

int16_t MapLegend::SetDispMsgFlag(int16_t value) {
  platform::ResourceScope scope;
  const int16_t previous = dispMsgFlag;
  dispMsgFlag = value;
  return previous;
}

int16_t MapLegend::GetDispMsgFlag() {
  platform::ResourceScope scope;
  return dispMsgFlag;
}

int32_t MapLegend::GetOpenMode() {
  platform::ResourceScope scope;
  return legend_state::of(this).openMode;
}

int32_t MapLegend::GetLastOutcome() {
  platform::ResourceScope scope;
  return legend_state::of(this).lastOutcome;
}

int32_t MapLegend::GetLastOutcomeReason() {
  platform::ResourceScope scope;
  return legend_state::of(this).lastOutcome.reason();
}
