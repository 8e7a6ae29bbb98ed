// Attribute blocks: the flat form of an attribute structure with one
// record of values.
//
//   offset   size  field
//   0        4     S, byte size of the structure's saved form (0: none)
//   4        S     the saved form, as the structure's Save wrote it
//   4 + S    4     L, byte size of the values (0: none)
//   8 + S    L     the values, byte for byte
//
// Sizes are little-endian signed 32-bit values; the block is S + L + 8
// bytes long and does not record that length itself: its holder does.
// A structure part of 28 bytes or fewer is an empty structure and is
// never loaded.
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "../platform/env.h"
#include "legendkit/platform_host.h"
#include "byte_order.h"
#include "legendkit/legend.h"

namespace {

using byteorder::getI32;
using byteorder::putI32;

constexpr int32_t kSmallestLoadedStructure = 29;
constexpr unsigned int kMsgSizeMismatch = 8;

// Drops whatever the out-pointers hold and leaves them as a failed read
// does: no structure, no values, length 0.
void resetOutputs(CATT_STRU** structure, char** values, LEGLONG* valuesLength) {
  if (structure != nullptr) {
    delete *structure;
    *structure = nullptr;
  }
  if (values != nullptr) {
    if (*values != nullptr) platform::currentEnv()->release(*values);
    *values = nullptr;
    if (valuesLength != nullptr) *valuesLength = 0;
  }
}

// Rebuilds a structure and a copy of the values from a block. A negative
// `blockLength` means the holder does not know the length; the sizes must
// then still be non-negative. Otherwise both parts must lie within
// `blockLength` bytes.
int16_t readBlock(const char* block, int64_t blockLength, CATT_STRU** structure, char** values,
                  LEGLONG* valuesLength) {
  if (block == nullptr) {
    if (structure != nullptr) *structure = nullptr;
    if (values != nullptr) *values = nullptr;
    if (valuesLength != nullptr) *valuesLength = 0;
    return 1;
  }
  const bool bounded = blockLength >= 0;
  if (bounded && blockLength < 8) {
    resetOutputs(structure, values, valuesLength);
    return 0;
  }
  const int32_t structSize = getI32(block);
  if (structSize < 0 || (bounded && 8 + static_cast<int64_t>(structSize) > blockLength)) {
    resetOutputs(structure, values, valuesLength);
    return 0;
  }
  const int32_t valuesSize = getI32(block + 4 + structSize);
  if (valuesSize < 0 ||
      (bounded && 8 + static_cast<int64_t>(structSize) + valuesSize > blockLength)) {
    resetOutputs(structure, values, valuesLength);
    return 0;
  }

  if (structure != nullptr) {
    delete *structure;
    *structure = new (std::nothrow) CATT_STRU;
    if (*structure == nullptr) return 0;
    if (structSize >= kSmallestLoadedStructure) (*structure)->Load(block + 4, structSize, 0);
  }
  if (values != nullptr) {
    if (*values != nullptr) platform::currentEnv()->release(*values);
    *values = nullptr;
    if (valuesLength != nullptr) *valuesLength = valuesSize;
    if (valuesSize > 0) {
      char* copy = static_cast<char*>(platform::currentEnv()->allocate(static_cast<size_t>(valuesSize)));
      if (copy == nullptr) {
        if (structure != nullptr) {
          delete *structure;
          *structure = nullptr;
        }
        if (valuesLength != nullptr) *valuesLength = 0;
        return 0;
      }
      std::memcpy(copy, block + 8 + structSize, static_cast<size_t>(valuesSize));
      *values = copy;
    }
  }
  return 1;
}

}  // namespace

LEGLONG MapLegend::sConvertAttToMem(CATT_STRU* structure, char* values, LEGLONG valuesLength,
                                    char** block) {
  platform::ResourceScope scope;
  if (block == nullptr) return 0;
  const int32_t structSize = structure != nullptr ? structure->CalSize() : 0;
  if (structSize < 0) return 0;
  int32_t recordSize = 0;
  if (structure != nullptr && values != nullptr && valuesLength != 0) {
    recordSize = structure->recordLength;
    if (valuesLength != recordSize || recordSize < 0) {
      DispMessage(kMsgSizeMismatch, PLATFORM_MB_OK);
      return 0;
    }
  }
  const int64_t total = static_cast<int64_t>(structSize) + recordSize + 8;
  if (total > std::numeric_limits<int32_t>::max()) return 0;

  // The new block is made before the old one goes, so that running out of
  // memory leaves the holder with the block it had.
  char* fresh = static_cast<char*>(platform::currentEnv()->allocate(static_cast<size_t>(total)));
  if (fresh == nullptr) return 0;
  std::memset(fresh, 0, static_cast<size_t>(total));
  putI32(fresh, structSize);
  if (structure != nullptr && structSize > 0) structure->Save(fresh + 4, structSize, 0);
  putI32(fresh + 4 + structSize, recordSize);
  if (recordSize > 0) std::memcpy(fresh + 8 + structSize, values, static_cast<size_t>(recordSize));

  if (*block != nullptr) platform::currentEnv()->release(*block);
  *block = fresh;
  return static_cast<int32_t>(total);
}

int16_t MapLegend::sConvertMemToAtt(char* block, CATT_STRU** structure, char** values,
                                    LEGLONG* valuesLength) {
  platform::ResourceScope scope;
  return readBlock(block, -1, structure, values, valuesLength);
}

int16_t MapLegend::ConvertMemToAttChecked(const char* block, int32_t blockLength,
                                          CATT_STRU** structure, char** values,
                                          LEGLONG* valuesLength) {
  platform::ResourceScope scope;
  if (block != nullptr && blockLength < 0) {
    resetOutputs(structure, values, valuesLength);
    return 0;
  }
  return readBlock(block, blockLength, structure, values, valuesLength);
}
