// Reach into a MapLegend below its interface: every member and private
// operation, for the library's own programs (its tests and benchmarks,
// and clntool's byte-exact import and export) that must read or set what
// no public operation shows.
//
// The class header declares MapLegend::Internals as a private nested
// class and nothing more, so hosts can neither name it nor use it; this
// header, which is not installed, is its only definition. Being a member
// of MapLegend, it reaches every private member. Code that includes this
// header names it as LegendInternals: the alias goes through the type of
// a friend function's result, which needs no access to the private name.
#ifndef LEGENDKIT_LEGEND_INTERNALS_H
#define LEGENDKIT_LEGEND_INTERNALS_H

#include <type_traits>
#include <vector>

#include "legendkit/legend.h"

class MapLegend::Internals {
 public:
  static int16_t& changeFlag(MapLegend& l) { return l.changeFlag; }
  static int16_t& dispMsgFlag(MapLegend& l) { return l.dispMsgFlag; }
  static char* fullPath(MapLegend& l) { return l.fullPath; }
  static char* dirName(MapLegend& l) { return l.dirName; }
  static char* fileName(MapLegend& l) { return l.fileName; }
  static uint32_t& fileHandle(MapLegend& l) { return l.fileHandle; }
  static PNT_INFOstruct& defPntInfo(MapLegend& l) { return l.defPntInfo; }
  static LIN_INFOstruct& defLinInfo(MapLegend& l) { return l.defLinInfo; }
  static REG_INFOstruct& defRegInfo(MapLegend& l) { return l.defRegInfo; }
  static std::vector<int32_t>& pntSortArray(MapLegend& l) { return l.pntSortArray; }
  static std::vector<int32_t>& linSortArray(MapLegend& l) { return l.linSortArray; }
  static std::vector<int32_t>& regSortArray(MapLegend& l) { return l.regSortArray; }
  static std::vector<int32_t>& otherSortArray(MapLegend& l) { return l.otherSortArray; }
  static std::vector<int32_t>& orderArray(MapLegend& l) { return l.orderArray; }
  static std::vector<CLNSTRUCT>& clnArray(MapLegend& l) { return l.clnArray; }
  static int32_t& pntCount(MapLegend& l) { return l.pntCount; }
  static int32_t& linCount(MapLegend& l) { return l.linCount; }
  static int32_t& regCount(MapLegend& l) { return l.regCount; }
  static int32_t& otherCount(MapLegend& l) { return l.otherCount; }
  static int32_t& itemCount(MapLegend& l) { return l.itemCount; }
  static int32_t*& sortArrayBuffer(MapLegend& l) { return l.sortArrayBuffer; }
  static int32_t& headerTableOffset(MapLegend& l) { return l.headerTableOffset; }
  static int32_t& dataAreaOffset(MapLegend& l) { return l.dataAreaOffset; }
  static int32_t& loadedSlotCount(MapLegend& l) { return l.loadedSlotCount; }
  static int32_t& dataAreaLength(MapLegend& l) { return l.dataAreaLength; }
  static char*& dataAreaCopy(MapLegend& l) { return l.dataAreaCopy; }
  static classHeadInfo& classHead(MapLegend& l) { return l.classHead; }
  static std::vector<classInfo>& classArray(MapLegend& l) { return l.classArray; }

  // Private operations.
  static int dispMessage(MapLegend& l, const char* text, unsigned int style) {
    return l.DispMessage(text, style);
  }
  static int dispMessage(MapLegend& l, unsigned int id, unsigned int style) {
    return l.DispMessage(id, style);
  }
  static void deleteAndResetAll(MapLegend& l) { l.DeleteAndResetAll(); }
  static void makeUnnamed(MapLegend& l) { l.MakeUnnamed(); }
  static bool takePath(MapLegend& l, const char* name) { return l.TakePath(name); }
  static CLNSTRUCT* findCLNItem(MapLegend& l, int index) { return l.FindCLNItem(index); }
  static int16_t getCLNBufferFromFile(MapLegend& l, int index) {
    return l.GetCLNBufferFromFile(index);
  }
  static void readCLNFromFileToMem(MapLegend& l) { l.ReadCLNFromFileToMem(); }
  static int16_t getCLNGraphicInfo(MapLegend& l, int index, char* buffer) {
    return l.GetCLNGraphicInfo(index, buffer);
  }
  static int16_t setCLNGraphicInfo(MapLegend& l, int index, char* buffer) {
    return l.SetCLNGraphicInfo(index, buffer);
  }
  static int appendCLN(MapLegend& l, int16_t type, LEGENDITEM* item, char* graphic,
                       CATT_STRU* structure, char* values, int32_t length, int* position) {
    return l.AppendCLN(type, item, graphic, structure, values, length, position);
  }
  static int16_t sortItemByStr(MapLegend& l, int i, int j, int16_t key, int16_t asc) {
    return l.SortItemByStr(i, j, key, asc);
  }
  static int16_t sortItemByInt(MapLegend& l, int i, int j, int16_t key, int16_t asc) {
    return l.SortItemByInt(i, j, key, asc);
  }
  static int16_t sortItemByRule(MapLegend& l, int i, int j, int16_t* list, int16_t key,
                                int16_t asc) {
    return l.SortItemByRule(i, j, list, key, asc);
  }
  static int initSortTypeArray(MapLegend& l, char type, int slot) {
    return l.InitSortTypeArray(type, slot);
  }
  static int16_t convertMemToAttChecked(MapLegend& l, const char* block, int32_t length,
                                        CATT_STRU** s, char** v, LEGLONG* vl) {
    return l.ConvertMemToAttChecked(block, length, s, v, vl);
  }
 private:
  // The one way to name this class outside MapLegend (see LegendInternals
  // below): found only by code that includes this header.
  friend auto legendInternalsProbe() { return static_cast<Internals*>(nullptr); }
};

auto legendInternalsProbe();

using LegendInternals = std::remove_pointer_t<decltype(legendInternalsProbe())>;

#endif  // LEGENDKIT_LEGEND_INTERNALS_H
