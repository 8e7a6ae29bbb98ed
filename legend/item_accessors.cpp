// Reading and replacing the parts of an item at a position: type, header,
// description, graphic block, attributes, code and class code.
#include <cstdint>
#include <cstring>
#include <new>

#include "item_internal.h"
#include "read_window.h"
#include "legendkit/legend.h"
#include "platform/env.h"

namespace {

constexpr unsigned int kMsgSizeMismatch = 8;

// The smallest structure part that holds fields; shorter ones stand for an
// empty structure and are never loaded.
constexpr int32_t kEmptyStructureSize = 28;

}  // namespace

int16_t MapLegend::sGetCLNType(int position) {
  platform::ResourceScope scope;
  CLNSTRUCT* slot = FindCLNItem(position);
  return slot ? static_cast<int16_t>(slot->headInfo.clnType) : -1;
}

int16_t MapLegend::sGetCLNHeadInfo(int position, CLN_HEADINFO* head) {
  platform::ResourceScope scope;
  if (head == nullptr) return 0;
  CLNSTRUCT* slot = FindCLNItem(position);
  if (slot == nullptr) return 0;
  std::memcpy(head, &slot->headInfo, sizeof *head);
  return 1;
}

int16_t MapLegend::sGetCLNLegItem(int position, LEGENDITEM* item) {
  platform::ResourceScope scope;
  if (item == nullptr) return 0;
  CLNSTRUCT* slot = FindCLNItem(position);
  if (slot == nullptr) return 0;
  const CLN_HEADINFO& head = slot->headInfo;
  item->classCode = head.classCode;
  item->clnCode = legend_items::readCode(head.clnCode);
  legend_items::copyItemText(item->secondaryText, head.secondaryText);
  legend_items::copyItemText(item->primaryText, head.primaryText);
  item->clnType = head.clnType;
  return 1;
}

// Takes texts, code and class code from the description; the item keeps
// its type, data offset, data length and reserved bytes.
int16_t MapLegend::sSetCLNLegItem(int position, LEGENDITEM item) {
  platform::ResourceScope scope;
  CLNSTRUCT* slot = FindCLNItem(position);
  if (slot == nullptr) return 0;
  legend_items::applyDescription(&slot->headInfo, item);
  changeFlag = 1;
  return 1;
}

int16_t MapLegend::sGetCLNPntInfo(int position, PNT_INFOstruct* info) {
  platform::ResourceScope scope;
  if (info == nullptr) return 0;
  CLNSTRUCT* slot = FindCLNItem(position);
  if (slot == nullptr || slot->headInfo.clnType != CLN_PNT) return 0;
  return GetCLNGraphicInfo(position, reinterpret_cast<char*>(info));
}

int16_t MapLegend::sGetCLNLinInfo(int position, LIN_INFOstruct* info) {
  platform::ResourceScope scope;
  if (info == nullptr) return 0;
  CLNSTRUCT* slot = FindCLNItem(position);
  if (slot == nullptr || slot->headInfo.clnType != CLN_LIN) return 0;
  return GetCLNGraphicInfo(position, reinterpret_cast<char*>(info));
}

int16_t MapLegend::sGetCLNRegInfo(int position, REG_INFOstruct* info) {
  platform::ResourceScope scope;
  if (info == nullptr) return 0;
  CLNSTRUCT* slot = FindCLNItem(position);
  if (slot == nullptr || slot->headInfo.clnType != CLN_REG) return 0;
  return GetCLNGraphicInfo(position, reinterpret_cast<char*>(info));
}

int16_t MapLegend::sSetCLNPntInfo(int position, PNT_INFOstruct info) {
  platform::ResourceScope scope;
  CLNSTRUCT* slot = FindCLNItem(position);
  if (slot == nullptr || slot->headInfo.clnType != CLN_PNT) return 0;
  return SetCLNGraphicInfo(position, reinterpret_cast<char*>(&info));
}

int16_t MapLegend::sSetCLNLinInfo(int position, LIN_INFOstruct info) {
  platform::ResourceScope scope;
  CLNSTRUCT* slot = FindCLNItem(position);
  if (slot == nullptr || slot->headInfo.clnType != CLN_LIN) return 0;
  return SetCLNGraphicInfo(position, reinterpret_cast<char*>(&info));
}

int16_t MapLegend::sSetCLNRegInfo(int position, REG_INFOstruct info) {
  platform::ResourceScope scope;
  CLNSTRUCT* slot = FindCLNItem(position);
  if (slot == nullptr || slot->headInfo.clnType != CLN_REG) return 0;
  return SetCLNGraphicInfo(position, reinterpret_cast<char*>(&info));
}

// Hands out a new structure loaded from the item's attribute block and a
// copy of its values. The block is read within the item's data length: a
// block whose sizes are negative or run past the record is refused (result
// 0, out-pointers untouched). When the structure part cannot be loaded, or
// the values buffer cannot be allocated, nothing is handed out: the
// structure and values out-pointers hold null, the length 0, result 0.
int16_t MapLegend::sGetCLNAttInfo(int position, CATT_STRU** structure, char** values,
                                  LEGLONG* valuesLength) {
  platform::ResourceScope scope;
  CLNSTRUCT* slot = FindCLNItem(position);
  if (slot == nullptr) return 0;
  // Attributes are mostly read item after item: the slot a few items on
  // (every line of it that a read looks at) is asked for now, so that its
  // call does not wait on memory. One item ahead is too late: a call
  // takes less time than a slot takes to arrive.
  constexpr size_t kSlotsAhead = 8;
  if (position >= 0 && static_cast<size_t>(position) + kSlotsAhead < orderArray.size()) {
    const int32_t ahead = orderArray[static_cast<size_t>(position) + kSlotsAhead];
    if (ahead >= 0 && static_cast<size_t>(ahead) < clnArray.size()) {
      const CLNSTRUCT& next = clnArray[static_cast<size_t>(ahead)];
      legend_items::prefetch(&next.headInfo.clnType);
      legend_items::prefetch(&next.headInfo.dataLength);
      legend_items::prefetch(&next.isValid);
      legend_items::prefetch(&next.ownsData);
    }
  }
  // Records read one after another are read through the read-ahead
  // window and stay in the file; any other is brought in. Bringing the
  // record in changes only this slot's data fields, so the slot found
  // above stays the one to read.
  const char* record = slot->dataBuffer;
  if (record == nullptr) record = legend_store::recordInWindow(*this, *slot);
  if (record == nullptr) {
    if (GetCLNBufferFromFile(position) == 0 || slot->dataBuffer == nullptr) return 0;
    record = slot->dataBuffer;
  }

  // Layout behind the graphic block: S, S bytes, L, L bytes.
  const int64_t length = slot->headInfo.dataLength;
  const int64_t g = legend_items::graphicSize(slot->headInfo.clnType);
  if (g + 4 > length) return 0;
  const int64_t s = legend_items::readInt32(record + g);
  if (s < 0 || g + 4 + s + 4 > length) return 0;
  const int64_t l = legend_items::readInt32(record + g + 4 + s);
  if (l < 0 || g + 8 + s + l > length) return 0;
  const char* structurePart = record + g + 4;
  const char* valuesPart = record + g + 8 + s;

  CATT_STRU* made = nullptr;
  auto handOutNothing = [&]() {
    delete made;
    if (structure != nullptr) *structure = nullptr;
    if (values != nullptr) {
      *values = nullptr;
      if (valuesLength != nullptr) *valuesLength = 0;
    }
    return static_cast<int16_t>(0);
  };

  if (structure != nullptr) {
    *structure = nullptr;
    made = new (std::nothrow) CATT_STRU();
    if (made == nullptr) return handOutNothing();
    // The result of Load is not looked at: a structure saved by another
    // attribute component stays as Load left it, and the values are
    // handed out all the same, as the attribute block conversions do.
    if (s > kEmptyStructureSize) made->Load(structurePart, static_cast<int32_t>(s), 0);
  }
  char* copy = nullptr;
  if (values != nullptr && l > 0) {
    copy = static_cast<char*>(platform::currentEnv()->allocate(static_cast<size_t>(l)));
    if (copy == nullptr) return handOutNothing();
    std::memcpy(copy, valuesPart, static_cast<size_t>(l));
  }
  if (structure != nullptr) *structure = made;
  if (values != nullptr) {
    *values = copy;
    if (valuesLength != nullptr) *valuesLength = static_cast<int32_t>(l);
  }
  return 1;
}

// Rebuilds the item's data record as its graphic block followed by the
// attribute block of the structure and values. The new record is made
// before the old one is released: when it cannot be had, the item keeps
// its record (result 0).
int16_t MapLegend::sSetCLNAttInfo(int position, CATT_STRU* structure, char* values,
                                  LEGLONG valuesLength) {
  platform::ResourceScope scope;
  CLNSTRUCT* slot = FindCLNItem(position);
  if (slot == nullptr) return 0;

  const int64_t s = structure != nullptr ? structure->CalSize() : 0;
  if (s < 0) return 0;
  int64_t l = 0;
  if (values != nullptr && valuesLength != 0 && structure != nullptr) {
    l = structure->recordLength;
    if (valuesLength != l) {
      DispMessage(kMsgSizeMismatch, PLATFORM_MB_OK);
      return 0;
    }
    if (l < 0) return 0;
  }
  if (slot->dataBuffer == nullptr) {
    if (!GetCLNBufferFromFile(position)) return 0;
    slot = FindCLNItem(position);
    if (slot == nullptr || slot->dataBuffer == nullptr) return 0;
  }

  const int64_t g = legend_items::graphicSize(slot->headInfo.clnType);
  const int64_t total = g + 8 + s + l;
  if (total > INT32_MAX) return 0;
  char* record = static_cast<char*>(platform::currentEnv()->allocate(static_cast<size_t>(total)));
  if (record == nullptr) return 0;

  // The graphic block of the old record; a record too short to hold one
  // (a damaged file) gives what it has, the rest zero.
  const int64_t oldLength = slot->headInfo.dataLength;
  const int64_t kept = oldLength < g ? (oldLength > 0 ? oldLength : 0) : g;
  std::memcpy(record, slot->dataBuffer, static_cast<size_t>(kept));
  std::memset(record + kept, 0, static_cast<size_t>(g - kept));
  char* out = record + g;
  legend_items::writeInt32(out, static_cast<int32_t>(s));
  out += 4;
  if (structure != nullptr && s > 0) {
    std::memset(out, 0, static_cast<size_t>(s));
    structure->Save(out, static_cast<int32_t>(s), 0);
  }
  out += s;
  legend_items::writeInt32(out, static_cast<int32_t>(l));
  out += 4;
  if (l > 0) std::memcpy(out, values, static_cast<size_t>(l));

  if (slot->ownsData) platform::currentEnv()->release(slot->dataBuffer);
  slot->dataBuffer = record;
  slot->ownsData = 1;
  slot->headInfo.dataLength = static_cast<int32_t>(total);
  changeFlag = 1;
  return 1;
}

LEGLONG MapLegend::sGetCLNCode(int position) {
  platform::ResourceScope scope;
  CLNSTRUCT* slot = FindCLNItem(position);
  return slot ? legend_items::readCode(slot->headInfo.clnCode) : 0;
}

// Writes the item code; 1 when written (the legend is then changed), 0
// when there is no item at the position.
int16_t MapLegend::sSetCLNCode(int position, LEGLONG code) {
  platform::ResourceScope scope;
  CLNSTRUCT* slot = FindCLNItem(position);
  if (slot == nullptr) return 0;
  GetCLNCodeChar(slot->headInfo.clnCode, code);
  changeFlag = 1;
  return 1;
}

unsigned char MapLegend::sGetCLNClassCode(int position) {
  platform::ResourceScope scope;
  CLNSTRUCT* slot = FindCLNItem(position);
  return slot ? slot->headInfo.classCode : 0;
}

int16_t MapLegend::sSetCLNClassCode(int position, unsigned char classCode) {
  platform::ResourceScope scope;
  CLNSTRUCT* slot = FindCLNItem(position);
  if (slot == nullptr) return 0;
  slot->headInfo.classCode = classCode;
  changeFlag = 1;
  return 1;
}
