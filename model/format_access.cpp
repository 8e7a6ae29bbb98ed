/*
 * Reads and replaces the bytes an open legend holds for its items, classes and class head. A
 * position indexes the order array, whose entry is a slot number in the item array; `findCLNItem`
 * turns the position into the slot. Readers load a record from the file when its slot has no
 * buffer yet, and the replacing functions allocate the new block before they release the old one,
 * then set the length and raise the change flag. `installItem` and `installClass` chain these
 * steps for entries that were just added. Slot pointers are fetched again after calls that load or
 * register an item, and new code should do the same.
 */
#include "format_access.h"

#include <cstring>

#include "legend/cln_format.h"
#include "legend/file_safety.h"
#include "legend/item_internal.h"
#include "legend/legend_internals.h"
#include "legend/legend_state.h"
#include "platform/env.h"

namespace {

using In = LegendInternals;

// Gives the item a new data record of `size` bytes for the caller to fill,
// in place of its old one (null for 0 bytes).
bool newRecord(MapLegend& legend, int position, size_t size, unsigned char** data) {
  // The size limit comes from the header, which keeps the length as a signed 32-bit number.
  // Everything that can fail is done before the slot is touched, so a false return leaves the old
  // record in place.
  CLNSTRUCT* slot = In::findCLNItem(legend, position);
  if (slot == nullptr || size > static_cast<size_t>(INT32_MAX)) return false;
  char* block = nullptr;
  if (size > 0) {
    block = static_cast<char*>(platform::currentEnv()->allocate(size));
    if (block == nullptr) return false;
  }
  // A buffer the slot does not own is dropped without being released. The new block is always
  // owned, and its bytes are uninitialized until the caller fills them.
  if (slot->ownsData != 0 && slot->dataBuffer != nullptr) {
    platform::currentEnv()->release(slot->dataBuffer);
  }
  slot->dataBuffer = block;
  slot->ownsData = 1;
  slot->headInfo.dataLength = static_cast<int32_t>(size);
  In::changeFlag(legend) = 1;
  *data = reinterpret_cast<unsigned char*>(block);
  return true;
}

// Gives a freshly appended item a type other than line, point and region:
// it leaves the sort array of its old type and is registered as an item
// of another type.
bool retypeItem(MapLegend& legend, int position, signed char type) {
  // The item must currently be a line, point or region and the new type must be none of these, so
  // a second call for the same item returns false.
  if (type == CLN_LIN || type == CLN_PNT || type == CLN_REG) return false;
  if (position < 0 || static_cast<size_t>(position) >= In::orderArray(legend).size()) return false;
  // Sort arrays are keyed by slot number, not position: with an order array of 0, 1, 5, position 2
  // registers as slot 5.
  const int slotNumber = In::orderArray(legend)[static_cast<size_t>(position)];
  CLNSTRUCT* slot = In::findCLNItem(legend, position);
  if (slot == nullptr || slotNumber < 0) return false;
  std::vector<int32_t>* sortArray = nullptr;
  int32_t* count = nullptr;
  switch (slot->headInfo.clnType) {
    case CLN_PNT: sortArray = &In::pntSortArray(legend); count = &In::pntCount(legend); break;
    case CLN_LIN: sortArray = &In::linSortArray(legend); count = &In::linCount(legend); break;
    case CLN_REG: sortArray = &In::regSortArray(legend); count = &In::regCount(legend); break;
    default: return false;
  }
  // The old entry is overwritten with -1 instead of erased, because erasing would shift the later
  // entries and make the `sortIndex` of other items wrong. The count drops by one while the array
  // keeps its length.
  const int index = slot->sortIndex;
  if (index < 0 || static_cast<size_t>(index) >= sortArray->size()) return false;
  (*sortArray)[static_cast<size_t>(index)] = -1;
  --*count;
  slot->headInfo.clnType = type;
  const int newIndex = In::initSortTypeArray(legend, static_cast<char>(type), slotNumber);
  slot = In::findCLNItem(legend, position);
  slot->sortIndex = newIndex;
  In::changeFlag(legend) = 1;
  return true;
}

}  // namespace

int MapLegendFormatAccess::positionCount(MapLegend& legend) {
  return static_cast<int>(In::orderArray(legend).size());
}

int MapLegendFormatAccess::slotAt(MapLegend& legend, int position) {
  if (position < 0 || static_cast<size_t>(position) >= In::orderArray(legend).size()) return -1;
  if (In::findCLNItem(legend, position) == nullptr) return -1;
  return In::orderArray(legend)[static_cast<size_t>(position)];
}

// The mark sits in `ownsData`, the same field that otherwise tells whether the slot owns its
// buffer.
bool MapLegendFormatAccess::recordUnusable(MapLegend& legend, int position) {
  const CLNSTRUCT* slot = In::findCLNItem(legend, position);
  return slot != nullptr && slot->ownsData == legend_items::kRecordUnusable;
}

// A slot that is out of range or no longer valid is turned away before the search. Any hint may be
// passed, even a negative one: `slotAt` answers -1 for a bad position, which cannot equal a slot
// that passed the first test. A wrong hint only costs a walk through the order array.
int MapLegendFormatAccess::positionOfSlot(MapLegend& legend, int slot, int hint) {
  if (slot < 0 || static_cast<size_t>(slot) >= In::clnArray(legend).size() ||
      In::clnArray(legend)[static_cast<size_t>(slot)].isValid == 0)
    return -1;
  if (slotAt(legend, hint) == slot) return hint;
  for (size_t p = 0; p < In::orderArray(legend).size(); ++p) {
    if (In::orderArray(legend)[p] == slot) return static_cast<int>(p);
  }
  return -1;
}

bool MapLegendFormatAccess::itemRecord(MapLegend& legend, int position, Bytes* record) {
  CLNSTRUCT* slot = In::findCLNItem(legend, position);
  if (slot == nullptr) return false;
  const int32_t length = slot->headInfo.dataLength;
  if (length < 0) return false;
  if (length == 0) {
    record->clear();
    return true;
  }
  if (slot->dataBuffer == nullptr) {
    // The loaded record stays in the slot after this call, so reading many items this way keeps
    // all their records in memory; `peekItemRecord` avoids that.
    if (In::getCLNBufferFromFile(legend, position) == 0) return false;
    slot = In::findCLNItem(legend, position);
    if (slot == nullptr || slot->dataBuffer == nullptr) return false;
  }
  const auto* data = reinterpret_cast<const unsigned char*>(slot->dataBuffer);
  record->assign(data, data + slot->headInfo.dataLength);
  return true;
}

bool MapLegendFormatAccess::peekItemRecord(MapLegend& legend, int position, Bytes* record) {
  CLNSTRUCT* slot = In::findCLNItem(legend, position);
  if (slot == nullptr) return false;
  // Noted before the read, since afterwards a record loaded just now looks the same as one that
  // was already in memory. Only the former may be released: the latter may hold unsaved changes or
  // be in use through a pointer from `recordInPlace`.
  const bool inFile = slot->dataBuffer == nullptr;
  const bool ok = itemRecord(legend, position, record);
  slot = In::findCLNItem(legend, position);
  // Runs even when the read failed, so a buffer left by a partial load goes too. Clearing
  // `ownsData` along with the pointer lets a later read load the record again.
  if (inFile && slot != nullptr && slot->dataBuffer != nullptr && slot->ownsData != 0) {
    platform::currentEnv()->release(slot->dataBuffer);
    slot->dataBuffer = nullptr;
    slot->ownsData = 0;
  }
  return ok;
}

// The pointer belongs to the legend and holds only until the item's record is replaced, as
// `setRecord` or `installItem` does.
bool MapLegendFormatAccess::recordInPlace(MapLegend& legend, int position,
                                          const unsigned char** data, size_t* size) {
  CLNSTRUCT* slot = In::findCLNItem(legend, position);
  if (slot == nullptr || slot->headInfo.dataLength < 0) return false;
  *data = nullptr;
  *size = 0;
  if (slot->headInfo.dataLength == 0) return true;
  if (slot->dataBuffer == nullptr) {
    if (In::getCLNBufferFromFile(legend, position) == 0) return false;
    slot = In::findCLNItem(legend, position);
    if (slot == nullptr || slot->dataBuffer == nullptr) return false;
  }
  *data = reinterpret_cast<const unsigned char*>(slot->dataBuffer);
  *size = static_cast<size_t>(slot->headInfo.dataLength);
  return true;
}

bool MapLegendFormatAccess::newClassBlock(MapLegend& legend, int32_t index, size_t size,
                                          unsigned char** data) {
  if (index < 0 || static_cast<size_t>(index) >= In::classArray(legend).size() ||
      size > static_cast<size_t>(INT32_MAX))
    return false;
  classInfo& entry = In::classArray(legend)[static_cast<size_t>(index)];
  // Deleted entries are refused here and in `setClassName`, while `classBlockInPlace` checks only
  // the range.
  if (entry.deleted != 0) return false;
  char* block = nullptr;
  if (size > 0) {
    block = static_cast<char*>(platform::currentEnv()->allocate(size));
    if (block == nullptr) return false;
  }
  // Class entries have no ownership field like that of items: a block that is present is released.
  if (entry.attBlock != nullptr) platform::currentEnv()->release(entry.attBlock);
  entry.attBlock = block;
  entry.fix.attLength = static_cast<int32_t>(size);
  In::changeFlag(legend) = 1;
  *data = reinterpret_cast<unsigned char*>(block);
  return true;
}

bool MapLegendFormatAccess::classBlockInPlace(MapLegend& legend, int32_t index,
                                              const unsigned char** data, size_t* size) {
  if (index < 0 || static_cast<size_t>(index) >= In::classArray(legend).size()) return false;
  const classInfo& entry = In::classArray(legend)[static_cast<size_t>(index)];
  const bool has = entry.attBlock != nullptr && entry.fix.attLength > 0;
  *data = has ? reinterpret_cast<const unsigned char*>(entry.attBlock) : nullptr;
  *size = has ? static_cast<size_t>(entry.fix.attLength) : 0;
  return true;
}

// Copies the full field whatever it contains, so the source must have LEG_TEXT_SIZE readable bytes
// even for a short text.
bool MapLegendFormatAccess::setTextField(MapLegend& legend, int position, int which,
                                         const unsigned char field[LEG_TEXT_SIZE]) {
  CLNSTRUCT* slot = In::findCLNItem(legend, position);
  if (slot == nullptr || (which != 0 && which != 1)) return false;
  char* target = which == 0 ? slot->headInfo.primaryText : slot->headInfo.secondaryText;
  std::memcpy(target, field, LEG_TEXT_SIZE);
  In::changeFlag(legend) = 1;
  return true;
}

bool MapLegendFormatAccess::setRecord(MapLegend& legend, int position, const Bytes& record) {
  CLNSTRUCT* slot = In::findCLNItem(legend, position);
  if (slot == nullptr || record.size() > static_cast<size_t>(INT32_MAX)) return false;
  char* block = nullptr;
  if (!record.empty()) {
    block = static_cast<char*>(platform::currentEnv()->allocate(record.size()));
    if (block == nullptr) return false;
    std::memcpy(block, record.data(), record.size());
  }
  if (slot->ownsData != 0 && slot->dataBuffer != nullptr) {
    platform::currentEnv()->release(slot->dataBuffer);
  }
  slot->dataBuffer = block;
  slot->ownsData = 1;
  slot->headInfo.dataLength = static_cast<int32_t>(record.size());
  In::changeFlag(legend) = 1;
  return true;
}

bool MapLegendFormatAccess::setAttributeBlock(MapLegend& legend, int position,
                                              const Bytes& block) {
  Bytes record;
  if (!itemRecord(legend, position, &record)) return false;
  CLNSTRUCT* slot = In::findCLNItem(legend, position);
  // The graphic block at the front is kept and everything behind it replaced. If it takes 20 bytes
  // of a 50-byte record, a new block of 12 bytes gives a record of 32. A record shorter than its
  // graphic block is refused, and an empty block leaves the graphic block alone.
  const size_t graphic = static_cast<size_t>(clnformat::graphicSize(slot->headInfo.clnType));
  if (record.size() < graphic) return false;
  record.resize(graphic);
  record.insert(record.end(), block.begin(), block.end());
  return setRecord(legend, position, record);
}

bool MapLegendFormatAccess::setClassName(MapLegend& legend, int32_t index,
                                         const char name[LEG_CLASS_NAME_SIZE]) {
  if (index < 0 || static_cast<size_t>(index) >= In::classArray(legend).size()) return false;
  classInfo& entry = In::classArray(legend)[static_cast<size_t>(index)];
  if (entry.deleted != 0) return false;
  std::memcpy(entry.fix.className, name, LEG_CLASS_NAME_SIZE);
  In::changeFlag(legend) = 1;
  return true;
}

// The steps are not undone when a later one fails: after a failing writer the item already has its
// new type and a new record, so a caller that gets false should not keep the item as it was meant
// to be.
bool MapLegendFormatAccess::installItem(MapLegend& legend, int position, const ItemBytes& bytes) {
  CLNSTRUCT* slot = In::findCLNItem(legend, position);
  if (slot == nullptr || bytes.head == nullptr) return false;
  const signed char type = bytes.head->clnType;
  const bool known = type == CLN_LIN || type == CLN_PNT || type == CLN_REG;
  // One of the three known types is never changed here; the item must have been appended with it,
  // which the type comparison further down confirms.
  if (!known && (!bytes.writeRecord || !retypeItem(legend, position, type))) return false;
  if (bytes.writeRecord) {
    unsigned char* record = nullptr;
    if (!newRecord(legend, position, bytes.recordSize, &record) ||
        (record != nullptr && !bytes.writeRecord(record, bytes.recordSize)))
      return false;
  }
  slot = In::findCLNItem(legend, position);
  if (slot == nullptr || slot->headInfo.clnType != type) return false;
  // The fields are copied one by one because copying the whole header would overwrite the data
  // length that `newRecord` has just set, and the data offset with it.
  std::memcpy(slot->headInfo.primaryText, bytes.head->primaryText, LEG_TEXT_SIZE);
  std::memcpy(slot->headInfo.secondaryText, bytes.head->secondaryText, LEG_TEXT_SIZE);
  std::memcpy(slot->headInfo.reserved, bytes.head->reserved, sizeof slot->headInfo.reserved);
  In::changeFlag(legend) = 1;
  return true;
}

// The block goes in first and the name last. Without a writer the existing block stays, and
// `setClassName` alone checks the index and the deleted mark.
bool MapLegendFormatAccess::installClass(MapLegend& legend, int32_t index, const ClassBytes& bytes) {
  if (bytes.name == nullptr) return false;
  if (bytes.writeBlock) {
    unsigned char* block = nullptr;
    if (!newClassBlock(legend, index, bytes.blockSize, &block) ||
        (block != nullptr && !bytes.writeBlock(block, bytes.blockSize)))
      return false;
  }
  return setClassName(legend, index, bytes.name);
}

void MapLegendFormatAccess::installClassHead(MapLegend& legend, const classHeadInfo& head) {
  // `sSetClassHeadInfo` gets a copy because `head` is const. The bytes it leaves alone are then
  // written straight into the legend's own class head.
  classHeadInfo copy = head;
  legend.sSetClassHeadInfo(&copy);
  In::classHead(legend).headByte5 = head.headByte5;
  std::memcpy(In::classHead(legend).headReserved, head.headReserved, sizeof head.headReserved);
  In::changeFlag(legend) = 1;
}

bool MapLegendFormatAccess::putBackInterruptedSave(const std::string& path) {
  // Every outcome other than kRestored gives false, so false does not tell whether there was
  // nothing to put back or the attempt failed.
  return file_safety::recoverBeforeLoad(platform::currentEnv(), path) ==
         file_safety::Recovery::kRestored;
}

bool MapLegendFormatAccess::takeWriteAccess(MapLegend& legend, bool* backedUp) {
  *backedUp = false;
  if (In::fileHandle(legend) == platform::kNoFile) return false;
  const char* path = In::fullPath(legend);
  const size_t length = std::strlen(path);
  // The extra 1 is the "~" of the backup name, and the strict comparison leaves room for the
  // terminator: with a size of 260, a path of 258 characters gets a backup and one of 259 does
  // not.
  if (legend_state::of(&legend).openMode == LEG_OPEN_READONLY && length + 1 < LEG_FULL_PATH_SIZE) {
    // As at a load: a whole copy renamed into place, and one that cannot
    // be made does not stop the save (the previous backup stays).
    int32_t reason = LEG_REASON_NONE;
    *backedUp = file_safety::makeLoadBackup(platform::currentEnv(), std::string(path, length),
                                            In::fileHandle(legend), &reason);
  }
  // Set only after the test above, which needs the old mode to tell a first call from a repeated
  // one. A second call thus makes no further backup.
  legend_state::of(&legend).openMode = LEG_OPEN_READWRITE;
  return true;
}

bool MapLegendFormatAccess::resumeWriteAccess(MapLegend& legend) {
  if (In::fileHandle(legend) == platform::kNoFile) return false;
  legend_state::of(&legend).openMode = LEG_OPEN_READWRITE;
  return true;
}
