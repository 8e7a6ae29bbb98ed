// Adding items (append and insert for each item type, through AppendCLN),
// deleting one item and clearing all items.
#include <climits>
#include <cstring>
#include <new>

#include "item_internal.h"
#include "legendkit/legend.h"
#include "platform/env.h"

namespace {

constexpr unsigned int kMsgAddFailed = 5;      // the slot table cannot take a new slot
constexpr unsigned int kMsgNoItemMemory = 6;   // no memory for the new data record

}  // namespace

// Creates a slot for a new item of `type`, registers it in the order array
// and the sort array of its type, gives it a data record made of the
// default graphic block and an empty attribute block, then applies the
// description, graphic block and attributes the caller supplied. Returns
// the new slot number, or -1 with nothing added.
int MapLegend::AppendCLN(int16_t type, LEGENDITEM* item, char* graphic, CATT_STRU* structure,
                         char* values, LEGLONG valuesLength, int* position) {
  platform::ResourceScope scope;
  if (position != nullptr) *position = -1;

  std::vector<int32_t>* sortArray = nullptr;
  int32_t* typeCount = nullptr;
  const char* defaultGraphic = nullptr;
  switch (type) {
    case CLN_PNT:
      sortArray = &pntSortArray;
      typeCount = &pntCount;
      defaultGraphic = reinterpret_cast<const char*>(&defPntInfo);
      break;
    case CLN_LIN:
      sortArray = &linSortArray;
      typeCount = &linCount;
      defaultGraphic = reinterpret_cast<const char*>(&defLinInfo);
      break;
    case CLN_REG:
      sortArray = &regSortArray;
      typeCount = &regCount;
      defaultGraphic = reinterpret_cast<const char*>(&defRegInfo);
      break;
    default:
      // The library creates items of the three graphic types only.
      DispMessage(kMsgAddFailed, PLATFORM_MB_OK);
      return -1;
  }
  const int32_t g = legend_items::graphicSize(type);

  // Slot numbers, positions and sort indices are 32-bit: a full table
  // takes no more items.
  if (clnArray.size() >= static_cast<size_t>(INT_MAX) ||
      orderArray.size() != clnArray.size() || sortArray->size() >= static_cast<size_t>(INT_MAX)) {
    DispMessage(kMsgAddFailed, PLATFORM_MB_OK);
    return -1;
  }

  CLNSTRUCT slot;
  std::memset(&slot, 0, sizeof slot);
  slot.headInfo.clnType = static_cast<signed char>(type & 0xff);
  slot.isValid = 1;
  slot.ownsData = 1;
  slot.dataBuffer = nullptr;

  // Register the slot in the three tables; growth that fails undoes what
  // was already added.
  const int s = static_cast<int>(clnArray.size());
  try {
    clnArray.push_back(slot);
    try {
      orderArray.push_back(s);
      try {
        sortArray->push_back(s);
      } catch (const std::bad_alloc&) {
        orderArray.pop_back();
        throw;
      }
    } catch (const std::bad_alloc&) {
      clnArray.pop_back();
      throw;
    }
  } catch (const std::bad_alloc&) {
    DispMessage(kMsgAddFailed, PLATFORM_MB_OK);
    return -1;
  }
  const int p = static_cast<int>(orderArray.size()) - 1;
  ++*typeCount;
  CLNSTRUCT& added = clnArray[static_cast<size_t>(s)];
  added.sortIndex = static_cast<int32_t>(sortArray->size()) - 1;
  added.headInfo.dataLength = g + 8;
  if (item != nullptr) legend_items::applyDescription(&added.headInfo, *item);

  char* record = static_cast<char*>(platform::currentEnv()->allocate(static_cast<size_t>(g) + 8));
  if (record == nullptr) {
    // Take the slot out of every table again: nothing is added.
    sortArray->pop_back();
    --*typeCount;
    orderArray.pop_back();
    clnArray.pop_back();
    DispMessage(kMsgNoItemMemory, PLATFORM_MB_OK);
    return -1;
  }
  std::memcpy(record, defaultGraphic, static_cast<size_t>(g));
  legend_items::writeInt32(record + g, 0);
  legend_items::writeInt32(record + g + 4, 0);
  added.dataBuffer = record;
  if (position != nullptr) *position = p;

  if (graphic != nullptr) {
    switch (type) {
      case CLN_PNT: {
        PNT_INFOstruct info;
        std::memcpy(&info, graphic, sizeof info);
        sSetCLNPntInfo(p, info);
        break;
      }
      case CLN_LIN: {
        LIN_INFOstruct info;
        std::memcpy(&info, graphic, sizeof info);
        sSetCLNLinInfo(p, info);
        break;
      }
      default: {
        REG_INFOstruct info;
        std::memcpy(&info, graphic, sizeof info);
        sSetCLNRegInfo(p, info);
        break;
      }
    }
  }
  // A refusal (message 8 for values that do not fit the structure, or no
  // memory) leaves the empty attribute block; the item is still added.
  if (structure != nullptr) sSetCLNAttInfo(p, structure, values, valuesLength);

  ++itemCount;
  changeFlag = 1;
  return s;
}

int16_t MapLegend::sAppendCLNPNT(LEGENDITEM* item, PNT_INFOstruct* info, CATT_STRU* structure,
                                 char* values, LEGLONG valuesLength) {
  platform::ResourceScope scope;
  return AppendCLN(CLN_PNT, item, reinterpret_cast<char*>(info), structure, values,
                   valuesLength, nullptr) >= 0
             ? 1
             : 0;
}

int16_t MapLegend::sAppendCLNLIN(LEGENDITEM* item, LIN_INFOstruct* info, CATT_STRU* structure,
                                 char* values, LEGLONG valuesLength) {
  platform::ResourceScope scope;
  return AppendCLN(CLN_LIN, item, reinterpret_cast<char*>(info), structure, values,
                   valuesLength, nullptr) >= 0
             ? 1
             : 0;
}

int16_t MapLegend::sAppendCLNREG(LEGENDITEM* item, REG_INFOstruct* info, CATT_STRU* structure,
                                 char* values, LEGLONG valuesLength) {
  platform::ResourceScope scope;
  return AppendCLN(CLN_REG, item, reinterpret_cast<char*>(info), structure, values,
                   valuesLength, nullptr) >= 0
             ? 1
             : 0;
}

// The insert operations append the item and move it from its new last
// position to the target (clamped into the table).
int16_t MapLegend::sInsertCLNPNT(int position, LEGENDITEM* item, PNT_INFOstruct* info,
                                 CATT_STRU* structure, char* values, LEGLONG valuesLength) {
  platform::ResourceScope scope;
  int p = -1;
  if (AppendCLN(CLN_PNT, item, reinterpret_cast<char*>(info), structure, values, valuesLength,
                &p) < 0)
    return 0;
  return sMoveCLN(p, position);
}

int16_t MapLegend::sInsertCLNLIN(int position, LEGENDITEM* item, LIN_INFOstruct* info,
                                 CATT_STRU* structure, char* values, LEGLONG valuesLength) {
  platform::ResourceScope scope;
  int p = -1;
  if (AppendCLN(CLN_LIN, item, reinterpret_cast<char*>(info), structure, values, valuesLength,
                &p) < 0)
    return 0;
  return sMoveCLN(p, position);
}

int16_t MapLegend::sInsertCLNREG(int position, LEGENDITEM* item, REG_INFOstruct* info,
                                 CATT_STRU* structure, char* values, LEGLONG valuesLength) {
  platform::ResourceScope scope;
  int p = -1;
  if (AppendCLN(CLN_REG, item, reinterpret_cast<char*>(info), structure, values, valuesLength,
                &p) < 0)
    return 0;
  return sMoveCLN(p, position);
}

// Marks the item at the position deleted: its slot stays, its position
// holds -1, every other item keeps its position.
int16_t MapLegend::sDeleteCLN(int position) {
  platform::ResourceScope scope;
  CLNSTRUCT* slot = FindCLNItem(position);
  if (slot == nullptr) return 0;

  std::vector<int32_t>* sortArray = nullptr;
  int32_t* typeCount = nullptr;
  switch (slot->headInfo.clnType) {
    case CLN_PNT: sortArray = &pntSortArray; typeCount = &pntCount; break;
    case CLN_LIN: sortArray = &linSortArray; typeCount = &linCount; break;
    case CLN_REG: sortArray = &regSortArray; typeCount = &regCount; break;
    default: break;  // items of other types keep their entry and count
  }
  if (sortArray != nullptr) {
    if (slot->sortIndex >= 0 && static_cast<size_t>(slot->sortIndex) < sortArray->size())
      (*sortArray)[static_cast<size_t>(slot->sortIndex)] = -1;
    --*typeCount;
  }
  orderArray[static_cast<size_t>(position)] = -1;
  slot->isValid = 0;
  if (slot->dataBuffer != nullptr) {
    // A borrowed record belongs to the shared copy of the data area.
    if (slot->ownsData) platform::currentEnv()->release(slot->dataBuffer);
    slot->dataBuffer = nullptr;
  }
  slot->ownsData = 0;
  --itemCount;
  changeFlag = 1;
  return 1;
}

int16_t MapLegend::sIsDeletedCLN(int position) {
  platform::ResourceScope scope;
  return FindCLNItem(position) == nullptr ? 1 : 0;
}

// Removes every item; the class table, the name and the open file stay.
int16_t MapLegend::sClearAllCLNs() {
  platform::ResourceScope scope;
  DeleteAndResetAll();
  changeFlag = 1;
  return 1;
}
