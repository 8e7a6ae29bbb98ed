// MapLegend: one legend document, the ordered list of point, line and
// region items of a .CLN file and its table of classes.
//
// A MapLegend owns everything its members point to: the item slots and the
// data records they own, the order and sort arrays, the list last handed
// out by GetSortArray, the shared copy of the file's item data area, the
// class entries with their attribute blocks, and its open .CLN file.
// Structures, values buffers and blocks handed out to a caller belong to
// the caller (release memory with attrkitFreeMemory, structures with
// delete).
//
// Items are addressed by position, the index into the order array. Slots
// never move and are never reused: deleting only marks.
//
// The class is exported whole; its members and their order are part of
// the interface. Operations return 16-bit results (1 success, 0 failure)
// or 32-bit indices; nothing throws across the boundary.
//
// Not thread-safe: one legend must not be used from two threads at once.
//
// Sources, by concern: legend_object.cpp (construction, names, flags),
// messages.cpp, lifecycle.cpp (close, read, save, reset, destruction),
// cln_load.cpp, cln_save.cpp, item_store.cpp, item_records.cpp,
// item_add_remove.cpp, item_order.cpp, item_sort.cpp, item_accessors.cpp,
// class_table.cpp, attribute_blocks.cpp.
#ifndef LEGENDKIT_LEGEND_H
#define LEGENDKIT_LEGEND_H

#include <cstdint>
#include <vector>

#include "attrkit.h"
#include "export.h"
#include "legend_types.h"

// One item slot: the stored header and where the item's data record is.
//   in the file: dataBuffer null, ownsData 0
//   own block:   dataBuffer owned by the slot (dataLength bytes), ownsData 1
//   borrowed:    dataBuffer points into the legend's dataAreaCopy, ownsData 0
//   unusable:    dataBuffer null, ownsData 2: the record in a damaged file
//                lies out of bounds or overlaps another item's record; the
//                item's data can never be brought in
struct CLNSTRUCT {
  CLN_HEADINFO headInfo;
  int32_t isValid;    // 1 live, 0 deleted
  int32_t sortIndex;  // index of this slot in the sort array of its type
  char* dataBuffer;
  int32_t ownsData;
};

class LEGENDKIT_API MapLegend {
 public:
  // ---- Construction, names and flags.
  // A legend without a name is the unnamed legend; MapLegend() is the same
  // as MapLegend(nullptr) and is an entry point of its own.
  MapLegend();
  explicit MapLegend(char* name);
  virtual ~MapLegend();
  virtual void readlegend(char* path);
  virtual void savelegend(char* path);

  int16_t SetName(char* name);
  void GetName(char* buffer);
  void GetName1(char* buffer);
  int16_t SetChangeFlag(int16_t value);
  int16_t GetChangeFlag();
  int16_t SetDispMsgFlag(int16_t value);
  int16_t GetDispMsgFlag();

  // ---- Lifecycle.
  int CloseLegend();
  void Read();
  int16_t Save();

  // ---- Item records.
  int16_t sConvertLegItemToHeadInfo(LEGENDITEM item, CLN_HEADINFO* head);
  int16_t sConvertHeadInfoToLegItem(CLN_HEADINFO head, LEGENDITEM* item);
  int32_t GetCLNCodeNum(const char* code);
  int16_t GetCLNCodeChar(char* code, int32_t value);

  // ---- Adding and removing items.
  int16_t sAppendCLNPNT(LEGENDITEM* item, PNT_INFOstruct* info, CATT_STRU* structure,
                        char* values, int32_t valuesLength);
  int16_t sAppendCLNLIN(LEGENDITEM* item, LIN_INFOstruct* info, CATT_STRU* structure,
                        char* values, int32_t valuesLength);
  int16_t sAppendCLNREG(LEGENDITEM* item, REG_INFOstruct* info, CATT_STRU* structure,
                        char* values, int32_t valuesLength);
  int16_t sInsertCLNPNT(int position, LEGENDITEM* item, PNT_INFOstruct* info,
                        CATT_STRU* structure, char* values, int32_t valuesLength);
  int16_t sInsertCLNLIN(int position, LEGENDITEM* item, LIN_INFOstruct* info,
                        CATT_STRU* structure, char* values, int32_t valuesLength);
  int16_t sInsertCLNREG(int position, LEGENDITEM* item, REG_INFOstruct* info,
                        CATT_STRU* structure, char* values, int32_t valuesLength);
  int16_t sDeleteCLN(int position);
  int16_t sIsDeletedCLN(int position);
  int16_t sClearAllCLNs();

  // ---- Order and sorting.
  int GetSizeCount(int16_t type);
  int GetLogCount(int16_t type);
  int32_t* GetSortArray(int16_t type);
  int16_t sMoveCLN(int source, int target);
  int16_t sExchangeCLN(int first, int second);
  int16_t sRelink(int16_t* order);
  int16_t sSortCLN(int16_t key, int16_t ascending);

  // ---- Item accessors.
  int16_t sGetCLNType(int position);
  int16_t sGetCLNHeadInfo(int position, CLN_HEADINFO* head);
  int16_t sGetCLNLegItem(int position, LEGENDITEM* item);
  int16_t sSetCLNLegItem(int position, LEGENDITEM item);
  int16_t sGetCLNPntInfo(int position, PNT_INFOstruct* info);
  int16_t sGetCLNLinInfo(int position, LIN_INFOstruct* info);
  int16_t sGetCLNRegInfo(int position, REG_INFOstruct* info);
  int16_t sSetCLNPntInfo(int position, PNT_INFOstruct info);
  int16_t sSetCLNLinInfo(int position, LIN_INFOstruct info);
  int16_t sSetCLNRegInfo(int position, REG_INFOstruct info);
  int16_t sGetCLNAttInfo(int position, CATT_STRU** structure, char** values,
                         int32_t* valuesLength);
  int16_t sSetCLNAttInfo(int position, CATT_STRU* structure, char* values,
                         int32_t valuesLength);
  int32_t sGetCLNCode(int position);
  int16_t sSetCLNCode(int position, int32_t code);
  unsigned char sGetCLNClassCode(int position);
  int16_t sSetCLNClassCode(int position, unsigned char classCode);

  // ---- Class table.
  int16_t sGetClassHeadInfo(classHeadInfo* head);
  int16_t sSetClassHeadInfo(classHeadInfo* head);
  int32_t sGetClassNum(int32_t* liveCount);
  int32_t sSearchClassIndex(int32_t classNo);
  int16_t sGetClassName(int32_t classNo, char* name);
  int16_t sWriteClassName(int32_t classNo, char* name);
  int16_t sIsDeletedClass(int index);
  int16_t sGetClassInfoByIndex(int index, classFixInfo* info);
  int16_t sSetClassInfoByIndex(int index, classFixInfo* info);
  int16_t sCloneOneClass(int index, classInfo* target);
  int16_t sCloneOneClass(classInfo* source, classInfo* target);
  int16_t sPutOneClass(int index, classInfo* source);
  int32_t sAddOneClass(classInfo* source);
  int32_t sAddNewClass(classFixInfo* info, CATT_STRU* structure, char* values,
                       int32_t valuesLength);
  int16_t sGetClassAttByIndex(int index, CATT_STRU** structure, char** values,
                              int32_t* valuesLength);
  int16_t sSetClassAttByIndex(int index, CATT_STRU* structure, char* values,
                              int32_t valuesLength);
  int16_t sDeleteClassAttByIndex(int32_t index);
  int16_t sDeleteClass(int32_t classNo);
  int16_t sDeleteClassByIndex(int32_t index);
  void sPackClassArray();
  void sClearClassArray();

  // ---- Attribute blocks.
  int32_t sConvertAttToMem(CATT_STRU* structure, char* values, int32_t valuesLength,
                           char** block);
  int16_t sConvertMemToAtt(char* block, CATT_STRU** structure, char** values,
                           int32_t* valuesLength);

  MapLegend(const MapLegend&) = delete;
  MapLegend& operator=(const MapLegend&) = delete;

 private:
  // Defined only inside the library's own sources; not for hosts.
  class Internals;

  // ---- Messages.
  int DispMessage(const char* text, unsigned int style);
  int DispMessage(unsigned int stringId, unsigned int style);

  // ---- Lifecycle helpers.
  void DeleteAndResetAll();
  // Offers to save a changed legend (message 7). Returns false when the
  // user accepted but the save did not take place.
  bool OfferToSave();
  // Makes the legend the unnamed legend of the system directory.
  void MakeUnnamed();
  // Copies `name` into fullPath and splits it; false (nothing changed)
  // when it does not fit.
  bool TakePath(const char* name);

  // ---- Item data store.
  CLNSTRUCT* FindCLNItem(int index);
  int16_t GetCLNBufferFromFile(int index);
  void ReadCLNFromFileToMem();
  int16_t GetCLNGraphicInfo(int index, char* buffer);
  int16_t SetCLNGraphicInfo(int index, char* buffer);

  // ---- Adding items.
  int AppendCLN(int16_t type, LEGENDITEM* item, char* graphic, CATT_STRU* structure,
                char* values, int32_t valuesLength, int* position);

  // ---- Order and sorting.
  int16_t SortItemByStr(int first, int second, int16_t key, int16_t ascending);
  int16_t SortItemByInt(int first, int second, int16_t key, int16_t ascending);
  int16_t SortItemByRule(int first, int second, int16_t* typeList, int16_t key,
                         int16_t ascending);
  int InitSortTypeArray(char type, int slot);

  // ---- Attribute blocks with a known holder length: refuses a block
  // whose sizes run past `blockLength` (result 0, out-pointers as
  // sConvertMemToAtt leaves them on failure).
  int16_t ConvertMemToAttChecked(const char* block, int32_t blockLength, CATT_STRU** structure,
                                 char** values, int32_t* valuesLength);

  // ---- Members, in the order of the interface.
  int16_t changeFlag;
  int16_t dispMsgFlag;
  char fullPath[LEG_FULL_PATH_SIZE];
  char dirName[LEG_PART_SIZE];
  char fileName[LEG_PART_SIZE];
  uint32_t fileHandle;  // platform file handle; 0 when no file is open
  PNT_INFOstruct defPntInfo;
  LIN_INFOstruct defLinInfo;
  REG_INFOstruct defRegInfo;
  std::vector<int32_t> pntSortArray;
  std::vector<int32_t> linSortArray;
  std::vector<int32_t> regSortArray;
  std::vector<int32_t> otherSortArray;
  std::vector<int32_t> orderArray;
  std::vector<CLNSTRUCT> clnArray;
  int32_t pntCount;
  int32_t linCount;
  int32_t regCount;
  int32_t otherCount;
  int32_t itemCount;
  int32_t* sortArrayBuffer;
  int32_t headerTableOffset;
  int32_t dataAreaOffset;
  int32_t loadedSlotCount;
  int32_t dataAreaLength;
  char* dataAreaCopy;
  classHeadInfo classHead;
  std::vector<classInfo> classArray;

 public:
  // ---- Opening mode and outcomes.
  // As MapLegend(name), in the given mode: LEG_OPEN_READWRITE loads as
  // MapLegend(name) does; LEG_OPEN_READONLY makes no backup and opens the
  // file for reading only. Every getter, sort and edit of a read-only
  // legend works in memory; a save under its own name is refused
  // (message 3, result 0), a save under another name is allowed and makes
  // the legend a read-write legend of the file it wrote. Any other mode
  // counts as LEG_OPEN_READWRITE.
  MapLegend(char* name, int32_t openMode);
  // LEG_OPEN_READWRITE or LEG_OPEN_READONLY.
  int32_t GetOpenMode();
  // The LegendOutcome of the last load or save; LEG_OUTCOME_NONE before
  // the first.
  int32_t GetLastOutcome();

 private:
  int32_t openMode;
  int32_t lastOutcome;
};

#endif  // LEGENDKIT_LEGEND_H
