// The class table: the head record and the class entries with their
// attribute blocks.
//
// Entries are addressed by index (valid until the table is packed or
// cleared) or by class number (positive, the first live entry with that
// number wins), found through the legend's ClassNumberIndex: every
// operation here that changes a number or a deleted mark in place, or
// removes entries, tells the index. Deleting only marks an entry; packing
// removes marked ones.
// Each entry owns its attribute block, whose length is its attLength.
//
// classInfo is byte-packed, so its attBlock member is never addressed
// directly: it is copied to a local pointer, worked on, and copied back.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "../platform/env.h"
#include "legend_state.h"
#include "legendkit/platform_host.h"
#include "CommFuns.h"
#include "legendkit/legend.h"

namespace {

constexpr size_t kClassNameMax = LEG_CLASS_NAME_SIZE - 1;
constexpr size_t kGrowStep = 10;
constexpr unsigned int kMsgNewClassAttributes = 12;

// Stores `source` (read no further than kClassNameMax bytes) as a class
// name: at most 32 characters and the terminator.
void storeClassName(char* target, const char* source) {
  const size_t length = boundedLength(source, kClassNameMax);
  std::memmove(target, source, length);
  target[length] = '\0';
}

// Makes a private copy of a record's block. A record has a block to copy
// only when its pointer is set and its length is positive. False when the
// copy cannot be allocated; *copy and *copyLength are then untouched.
bool copyBlock(const char* block, int32_t length, char** copy, int32_t* copyLength) {
  if (block == nullptr || length <= 0) {
    *copy = nullptr;
    *copyLength = 0;
    return true;
  }
  char* fresh = static_cast<char*>(platform::currentEnv()->allocate(static_cast<size_t>(length)));
  if (fresh == nullptr) return false;
  std::memcpy(fresh, block, static_cast<size_t>(length));
  *copy = fresh;
  *copyLength = length;
  return true;
}

void releaseBlock(char* block) {
  if (block != nullptr) platform::currentEnv()->release(block);
}

// Room for one more entry: at least 10 more, and at least as many again as
// the table holds, so that adding M entries one by one copies the table a
// logarithmic number of times rather than M / 10 times.
void growClassTable(std::vector<classInfo>& table) {
  if (table.size() < table.capacity()) return;
  table.reserve(table.capacity() + std::max(kGrowStep, table.capacity()));
}

}  // namespace

// ---- Lookups.

LEGLONG MapLegend::sSearchClassIndex(LEGLONG classNo) {
  platform::ResourceScope scope;
  if (classNo <= 0) return -1;
  return legend_state::of(this).classIndex.find(classArray, static_cast<int32_t>(classNo));
}

int16_t MapLegend::sIsDeletedClass(int index) {
  if (index < 0 || static_cast<size_t>(index) >= classArray.size()) return 1;
  return classArray[static_cast<size_t>(index)].deleted;
}

LEGLONG MapLegend::sGetClassNum(LEGLONG* liveCount) {
  platform::ResourceScope scope;
  if (liveCount != nullptr) {
    *liveCount = 0;
    for (const classInfo& entry : classArray)
      if (entry.deleted == 0) ++*liveCount;
  }
  return static_cast<int32_t>(classArray.size());
}

// ---- Head record.

int16_t MapLegend::sGetClassHeadInfo(classHeadInfo* head) {
  platform::ResourceScope scope;
  if (head == nullptr) return 0;
  std::memcpy(head, &classHead, sizeof classHead);
  return 1;
}

int16_t MapLegend::sSetClassHeadInfo(classHeadInfo* head) {
  platform::ResourceScope scope;
  if (head == nullptr) return 0;
  classHead.headByte6 = head->headByte6;
  classHead.headByte7 = head->headByte7;
  classHead.headByte8 = head->headByte8;
  classHead.headByte4 = head->headByte4;
  return 1;
}

// ---- Names and fixed parts.

int16_t MapLegend::sGetClassName(LEGLONG classNo, char* name) {
  platform::ResourceScope scope;
  if (name == nullptr) return 0;
  const int32_t index = sSearchClassIndex(classNo);
  if (index < 0) return 0;
  storeClassName(name, classArray[static_cast<size_t>(index)].fix.className);
  return 1;
}

int16_t MapLegend::sWriteClassName(LEGLONG classNo, char* name) {
  platform::ResourceScope scope;
  if (name == nullptr) return 0;
  const int32_t index = sSearchClassIndex(classNo);
  if (index < 0) return 0;
  storeClassName(classArray[static_cast<size_t>(index)].fix.className, name);
  changeFlag = 1;
  return 1;
}

int16_t MapLegend::sGetClassInfoByIndex(int index, classFixInfo* info) {
  platform::ResourceScope scope;
  if (sIsDeletedClass(index) != 0 || info == nullptr) return 0;
  std::memcpy(info, &classArray[static_cast<size_t>(index)].fix, sizeof(classFixInfo));
  return 1;
}

int16_t MapLegend::sSetClassInfoByIndex(int index, classFixInfo* info) {
  platform::ResourceScope scope;
  if (sIsDeletedClass(index) != 0 || info == nullptr) return 0;
  classInfo& entry = classArray[static_cast<size_t>(index)];
  const int32_t oldNumber = entry.fix.classNo;
  entry.fix.classNo = info->classNo;
  storeClassName(entry.fix.className, info->className);
  legend_state::of(this).classIndex.changed(classArray, static_cast<size_t>(index), oldNumber, true);
  changeFlag = 1;
  return 1;
}

// ---- Whole records.

int16_t MapLegend::sCloneOneClass(int index, classInfo* target) {
  platform::ResourceScope scope;
  if (sIsDeletedClass(index) != 0 || target == nullptr) return 0;
  const classInfo& entry = classArray[static_cast<size_t>(index)];
  char* copy = nullptr;
  int32_t copyLength = 0;
  if (!copyBlock(entry.attBlock, entry.fix.attLength, &copy, &copyLength)) return 0;
  classInfo result;
  std::memcpy(&result, &entry, sizeof result);
  result.deleted = 0;
  result.attBlock = copy;
  result.fix.attLength = copyLength;
  std::memcpy(target, &result, sizeof result);
  return 1;
}

int16_t MapLegend::sCloneOneClass(classInfo* source, classInfo* target) {
  platform::ResourceScope scope;
  if (source == nullptr || target == nullptr) return 0;
  classInfo result;
  std::memcpy(&result, source, sizeof result);
  char* copy = nullptr;
  int32_t copyLength = 0;
  if (!copyBlock(result.attBlock, result.fix.attLength, &copy, &copyLength)) return 0;
  result.attBlock = copy;
  result.fix.attLength = copyLength;
  std::memcpy(target, &result, sizeof result);
  return 1;
}

int16_t MapLegend::sPutOneClass(int index, classInfo* source) {
  platform::ResourceScope scope;
  if (sIsDeletedClass(index) != 0 || source == nullptr) return 0;
  classInfo incoming;
  std::memcpy(&incoming, source, sizeof incoming);
  char* copy = nullptr;
  int32_t copyLength = 0;
  if (!copyBlock(incoming.attBlock, incoming.fix.attLength, &copy, &copyLength)) return 0;

  classInfo& entry = classArray[static_cast<size_t>(index)];
  const int32_t oldNumber = entry.fix.classNo;
  releaseBlock(entry.attBlock);
  std::memcpy(&entry.fix, &incoming.fix, sizeof entry.fix);
  entry.fix.className[kClassNameMax] = '\0';
  entry.fix.attLength = copyLength;
  entry.attBlock = copy;
  entry.deleted = 0;
  legend_state::of(this).classIndex.changed(classArray, static_cast<size_t>(index), oldNumber, true);
  changeFlag = 1;
  return 1;
}

LEGLONG MapLegend::sAddOneClass(classInfo* source) {
  platform::ResourceScope scope;
  if (source == nullptr) return -1;
  classInfo entry;
  std::memcpy(&entry, source, sizeof entry);
  if (entry.fix.classNo <= 0 || sSearchClassIndex(entry.fix.classNo) >= 0) return -1;
  char* copy = nullptr;
  int32_t copyLength = 0;
  if (!copyBlock(entry.attBlock, entry.fix.attLength, &copy, &copyLength)) return -1;
  entry.fix.className[kClassNameMax] = '\0';
  entry.fix.attLength = copyLength;
  entry.attBlock = copy;
  entry.deleted = 0;
  try {
    growClassTable(classArray);
    classArray.push_back(entry);
  } catch (const std::exception&) {
    releaseBlock(copy);
    return -1;
  }
  changeFlag = 1;
  return static_cast<int32_t>(classArray.size() - 1);
}

LEGLONG MapLegend::sAddNewClass(classFixInfo* info, CATT_STRU* structure, char* values,
                                LEGLONG valuesLength) {
  platform::ResourceScope scope;
  if (info == nullptr) return -1;
  classInfo entry;
  std::memset(&entry, 0, sizeof entry);
  std::memcpy(&entry.fix, info, sizeof entry.fix);
  if (entry.fix.classNo <= 0 || sSearchClassIndex(entry.fix.classNo) >= 0) return -1;
  entry.fix.className[kClassNameMax] = '\0';
  entry.fix.attLength = 0;
  entry.attBlock = nullptr;
  entry.deleted = 0;
  try {
    growClassTable(classArray);
    classArray.push_back(entry);
  } catch (const std::exception&) {
    return -1;
  }
  // A failure below takes the entry away again and gives the change flag
  // back the value it had, so that earlier unsaved edits stay marked.
  const int16_t previousFlag = changeFlag;
  changeFlag = 1;
  const int32_t index = static_cast<int32_t>(classArray.size() - 1);
  if (sSetClassAttByIndex(index, structure, values, valuesLength) == 0) {
    showStringTableBox(kMsgNewClassAttributes, PLATFORM_MB_OK);
    releaseBlock(classArray.back().attBlock);
    classArray.pop_back();
    legend_state::of(this).classIndex.truncated(classArray.size());
    changeFlag = previousFlag;
    return -1;
  }
  return index;
}

// ---- Attributes.

int16_t MapLegend::sGetClassAttByIndex(int index, CATT_STRU** structure, char** values,
                                       LEGLONG* valuesLength) {
  platform::ResourceScope scope;
  if (sIsDeletedClass(index) != 0) return 0;
  const classInfo& entry = classArray[static_cast<size_t>(index)];
  return ConvertMemToAttChecked(entry.attBlock, entry.fix.attLength, structure, values,
                                valuesLength);
}

int16_t MapLegend::sSetClassAttByIndex(int index, CATT_STRU* structure, char* values,
                                       LEGLONG valuesLength) {
  platform::ResourceScope scope;
  if (sIsDeletedClass(index) != 0) return 0;
  classInfo& entry = classArray[static_cast<size_t>(index)];
  char* block = entry.attBlock;
  const int32_t length = sConvertAttToMem(structure, values, valuesLength, &block);
  entry.attBlock = block;
  if (length <= 0) return 0;
  entry.fix.attLength = length;
  changeFlag = 1;
  return 1;
}

int16_t MapLegend::sDeleteClassAttByIndex(LEGLONG index) {
  platform::ResourceScope scope;
  if (sIsDeletedClass(index) != 0) return 0;
  classInfo& entry = classArray[static_cast<size_t>(index)];
  entry.fix.attLength = 0;
  releaseBlock(entry.attBlock);
  entry.attBlock = nullptr;
  changeFlag = 1;
  return 1;
}

// ---- Deleting, packing, clearing.

int16_t MapLegend::sDeleteClass(LEGLONG classNo) {
  platform::ResourceScope scope;
  const int32_t index = sSearchClassIndex(classNo);
  if (index < 0) return 0;
  classInfo& entry = classArray[static_cast<size_t>(index)];
  entry.fix.classNo = 0;
  std::memset(entry.fix.className, 0, sizeof entry.fix.className);
  entry.deleted = 1;
  legend_state::of(this).classIndex.changed(classArray, static_cast<size_t>(index),
                                            static_cast<int32_t>(classNo), true);
  changeFlag = 1;
  return 1;
}

int16_t MapLegend::sDeleteClassByIndex(LEGLONG index) {
  platform::ResourceScope scope;
  if (index < 0 || static_cast<size_t>(index) >= classArray.size()) return 0;
  classInfo& entry = classArray[static_cast<size_t>(index)];
  const int32_t oldNumber = entry.fix.classNo;
  const bool wasLive = entry.deleted == 0;
  entry.fix.classNo = 0;
  std::memset(entry.fix.className, 0, sizeof entry.fix.className);
  entry.fix.attLength = 0;
  entry.deleted = 1;
  legend_state::of(this).classIndex.changed(classArray, static_cast<size_t>(index), oldNumber,
                                            wasLive);
  releaseBlock(entry.attBlock);
  entry.attBlock = nullptr;
  changeFlag = 1;
  return 1;
}

void MapLegend::sPackClassArray() {
  platform::ResourceScope scope;
  // One pass: the kept entries move down over the removed ones, in order.
  size_t kept = 0;
  for (size_t i = 0; i < classArray.size(); ++i) {
    const classInfo& entry = classArray[i];
    if (entry.fix.classNo <= 0 || entry.deleted != 0) {
      releaseBlock(entry.attBlock);
      continue;
    }
    if (kept != i) classArray[kept] = entry;
    ++kept;
  }
  if (kept == classArray.size()) return;
  classArray.resize(kept);
  legend_state::of(this).classIndex.reset();
  changeFlag = 1;
}

void MapLegend::sClearClassArray() {
  platform::ResourceScope scope;
  for (const classInfo& entry : classArray) releaseBlock(entry.attBlock);
  classArray.clear();
  legend_state::of(this).classIndex.reset();
  changeFlag = 1;
}
