// The attribute structure CATT_STRU and its saved form.
//
// Saved form (all integers little-endian, no gaps):
//
//   offset  size  field
//   0       4     magic, the bytes 'L' 'K' 'A' 'S'
//   4       2     format version, 1
//   6       2     reserved, 0
//   8       4     total size of the saved form in bytes, header included
//   12      4     number of fields N
//   16      4     record length: the sum of the field byte lengths
//   20      4     reserved, 0
//   24      4     CRC-32 (IEEE, reflected, as zlib computes it) over bytes
//                 0 to 23 followed by bytes 28 to the end
//   28      ...   N field entries, one after another:
//                   1 byte   name length n, 1 to ATT_FIELD_NAME_MAX
//                   n bytes  name, no zero byte among them
//                   1 byte   type code (ATT_TYPE_*)
//                   4 bytes  byte length of the field in the record
//
// The header alone is 28 bytes, so an empty structure saves to exactly
// 28 bytes and any structure with a field to at least 35. Load takes a
// block only when it is exactly such a form of exactly the given size:
// tag, version, reserved words, sizes, counts, every field entry, the sum
// of the lengths and the checksum must all agree. Anything else leaves
// the structure empty.
//
// The record written is the one the fields give; a recordLength that a
// host changed by hand is not saved.
#include "legendkit/attrkit.h"

#include <cstring>
#include <exception>
#include <limits>
#include <atomic>
#include <mutex>
#include <new>

#include <zlib.h>

#include "../platform/env.h"
#include "../platform/thread_slot.h"
#include "../platform/unload.h"

namespace {

constexpr unsigned char kMagic[4] = {'L', 'K', 'A', 'S'};
constexpr uint16_t kVersion = 1;
constexpr int32_t kHeaderSize = 28;
constexpr int32_t kChecksumOffset = 24;
constexpr int32_t kMinFieldEntry = 1 + 1 + 1 + 4;

// Checksum of a saved form of `size` bytes, skipping its checksum field.
uint32_t formChecksum(const unsigned char* form, int32_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, form, static_cast<uInt>(kChecksumOffset));
  crc = crc32(crc, form + kHeaderSize, static_cast<uInt>(size - kHeaderSize));
  return static_cast<uint32_t>(crc);
}

void putU16(unsigned char* at, uint16_t v) {
  at[0] = static_cast<unsigned char>(v & 0xFFu);
  at[1] = static_cast<unsigned char>(v >> 8);
}

void putU32(unsigned char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFFu);
}

uint16_t getU16(const unsigned char* at) {
  return static_cast<uint16_t>(at[0] | (static_cast<uint16_t>(at[1]) << 8));
}

uint32_t getU32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

int32_t getI32(const unsigned char* at) {
  const uint32_t v = getU32(at);
  int32_t out;
  std::memcpy(&out, &v, sizeof out);
  return out;
}

// The width a numeric type demands, 0 for the types of any length.
int32_t fixedWidth(int32_t type) {
  switch (type) {
    case ATT_TYPE_BYTE: return 1;
    case ATT_TYPE_SHORT: return 2;
    case ATT_TYPE_LONG: return 4;
    case ATT_TYPE_FLOAT: return 4;
    case ATT_TYPE_DOUBLE: return 8;
    default: return 0;
  }
}

bool validType(int32_t type) { return type >= ATT_TYPE_STRING && type <= ATT_TYPE_BINARY; }

bool validLength(int32_t type, int32_t byteLength) {
  if (byteLength <= 0) return false;
  const int32_t width = fixedWidth(type);
  return width == 0 || byteLength == width;
}

}  // namespace

// Sum of the field lengths: the last entry's offset plus its length.
int64_t CATT_STRU::fieldBytes(const std::vector<Field>& fields) {
  if (fields.empty()) return 0;
  return static_cast<int64_t>(fields.back().offset) + fields.back().byteLength;
}

namespace {

// Forms up to this size are remembered (see Load).
constexpr int32_t kRememberedForm = 1024;

// What Load remembers on a thread: the last form accepted, the structure
// it gave, and a spare copy of that structure's fields, taken back from a
// structure destroyed with exactly those fields. The items of a legend
// mostly share one structure, so a host that reads them one after another
// and destroys each structure it is given hands the fields back for the
// next: no copy and no allocation for them. The spare is empty or equal to
// last's fields.
//
// Each thread's cache is made by its first Load and kept in a per-thread
// slot of the platform, which gives it back when the thread ends and, for
// every thread, when the module is unloaded.
struct FormCache {
  FormCache() = default;
  FormCache(const FormCache&) = delete;
  FormCache& operator=(const FormCache&) = delete;
  std::vector<unsigned char> lastBytes;
  CATT_STRU last;
  CATT_STRU spare;
};

void releaseFormCache(void* value) {
  FormCache* cache = static_cast<FormCache*>(value);
  // The fields go first, so that the structures' destructors find none and
  // look for no cache: this may run while the slot itself is being
  // deleted, or on one thread for another thread's cache.
  cache->last.clear();
  cache->spare.clear();
  delete cache;
}

std::atomic<platform::ThreadSlot*> g_cacheSlot{nullptr};
// Set when no slot could be had, so that Load does not ask again each time.
std::atomic<bool> g_noCacheSlot{false};

void deleteCacheSlot() {
  platform::deleteThreadSlot(g_cacheSlot.exchange(nullptr, std::memory_order_acq_rel));
}

// The slot of the caches, made on first use; null when the system has
// none to give or the module could not promise to delete it when it is
// unloaded (a thread ending later would call into code that is gone): Load
// then remembers nothing.
platform::ThreadSlot* cacheSlot() {
  platform::ThreadSlot* slot = g_cacheSlot.load(std::memory_order_acquire);
  if (slot != nullptr || g_noCacheSlot.load(std::memory_order_relaxed)) return slot;
  static std::mutex making;
  std::lock_guard<std::mutex> guard(making);
  slot = g_cacheSlot.load(std::memory_order_acquire);
  if (slot != nullptr || g_noCacheSlot.load(std::memory_order_relaxed)) return slot;
  slot = platform::newThreadSlot(releaseFormCache);
  if (slot == nullptr || !platform::atModuleUnload(deleteCacheSlot)) {
    platform::deleteThreadSlot(slot);
    g_noCacheSlot.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  g_cacheSlot.store(slot, std::memory_order_release);
  return slot;
}

// The calling thread's cache, or null before its first Load.
FormCache* currentFormCache() {
  platform::ThreadSlot* slot = g_cacheSlot.load(std::memory_order_acquire);
  return slot != nullptr ? static_cast<FormCache*>(platform::threadSlotValue(slot)) : nullptr;
}

// The calling thread's cache, made when it has none; null when it cannot
// be made or kept.
FormCache* formCacheForLoad() {
  platform::ThreadSlot* slot = cacheSlot();
  if (slot == nullptr) return nullptr;
  FormCache* cache = static_cast<FormCache*>(platform::threadSlotValue(slot));
  if (cache != nullptr) return cache;
  cache = new (std::nothrow) FormCache;
  if (cache == nullptr) return nullptr;
  if (!platform::setThreadSlotValue(slot, cache)) {
    delete cache;
    return nullptr;
  }
  return cache;
}

}  // namespace

CATT_STRU::CATT_STRU() : recordLength(0) {}

CATT_STRU::~CATT_STRU() {
  if (fields_.empty()) return;
  FormCache* cache = currentFormCache();
  if (cache == nullptr || this == &cache->last || this == &cache->spare) return;
  if (!cache->spare.fields_.empty()) return;
  const std::vector<Field>& known = cache->last.fields_;
  if (fields_.size() != known.size()) return;
  for (size_t i = 0; i < known.size(); ++i) {
    const Field& a = fields_[i];
    const Field& b = known[i];
    if (a.type != b.type || a.byteLength != b.byteLength || a.offset != b.offset ||
        a.savedEnd != b.savedEnd || a.name != b.name)
      return;
  }
  cache->spare.fields_.swap(fields_);
}

int32_t CATT_STRU::CalSize() {
  // Each entry keeps the running size: adding a field or asking for the
  // size costs the same whatever the number of fields.
  return fields_.empty() ? kHeaderSize : fields_.back().savedEnd;
}

int32_t CATT_STRU::Save(char* block, int32_t size, int32_t /*flag*/) {
  const int32_t total = CATT_STRU::CalSize();
  if (block == nullptr || size < total) return 0;
  unsigned char* out = reinterpret_cast<unsigned char*>(block);
  const int64_t record = fieldBytes(fields_);

  std::memcpy(out, kMagic, sizeof kMagic);
  putU16(out + 4, kVersion);
  putU16(out + 6, 0);
  putU32(out + 8, static_cast<uint32_t>(total));
  putU32(out + 12, static_cast<uint32_t>(fields_.size()));
  putU32(out + 16, static_cast<uint32_t>(record));
  putU32(out + 20, 0);
  putU32(out + kChecksumOffset, 0);
  size_t at = kHeaderSize;
  for (const Field& f : fields_) {
    out[at++] = static_cast<unsigned char>(f.name.size());
    std::memcpy(out + at, f.name.data(), f.name.size());
    at += f.name.size();
    out[at++] = static_cast<unsigned char>(f.type);
    putU32(out + at, static_cast<uint32_t>(f.byteLength));
    at += 4;
  }
  putU32(out + kChecksumOffset, formChecksum(out, total));
  return total;
}

int32_t CATT_STRU::Load(const char* block, int32_t size, int32_t /*flag*/) {
  // A form byte for byte equal to the last one accepted on this thread is
  // accepted again with the same fields (see FormCache), so its checks and
  // its checksum need not be made again.
  // Without a cache (none could be made) every form is checked in full.
  FormCache* cache = formCacheForLoad();
  const bool ours = cache != nullptr && (this == &cache->last || this == &cache->spare);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(block);
  if (cache != nullptr && block != nullptr && size >= kHeaderSize && size <= kRememberedForm &&
      static_cast<size_t>(size) == cache->lastBytes.size() && !ours &&
      std::memcmp(in, cache->lastBytes.data(), cache->lastBytes.size()) == 0) {
    const CATT_STRU& last = cache->last;
    if (fields_.empty() && !cache->spare.fields_.empty()) {
      fields_.swap(cache->spare.fields_);
    } else {
      try {
        fields_ = last.fields_;
      } catch (const std::bad_alloc&) {
        clear();
        return 0;
      }
    }
    recordLength = last.recordLength;
    return 1;
  }
  clear();
  if (block == nullptr || size < kHeaderSize) return 0;
  if (std::memcmp(in, kMagic, sizeof kMagic) != 0) return 0;
  if (getU16(in + 4) != kVersion || getU16(in + 6) != 0 || getU32(in + 20) != 0) return 0;
  if (getI32(in + 8) != size) return 0;
  const int32_t count = getI32(in + 12);
  const int32_t record = getI32(in + 16);
  if (count < 0 || count > (size - kHeaderSize) / kMinFieldEntry || record < 0) return 0;
  if (getU32(in + kChecksumOffset) != formChecksum(in, size)) return 0;

  std::vector<Field> parsed;
  try {
    parsed.reserve(static_cast<size_t>(count));
    int64_t at = kHeaderSize;
    int64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (at + 1 > size) return 0;
      const int32_t nameLength = in[at++];
      if (nameLength < 1 || nameLength > ATT_FIELD_NAME_MAX) return 0;
      if (at + nameLength + 1 + 4 > size) return 0;
      const char* name = block + at;
      if (std::memchr(name, '\0', static_cast<size_t>(nameLength)) != nullptr) return 0;
      at += nameLength;
      const int32_t type = in[at++];
      const int32_t length = getI32(in + at);
      at += 4;
      if (!validType(type) || !validLength(type, length)) return 0;
      sum += length;
      if (sum > std::numeric_limits<int32_t>::max()) return 0;
      parsed.push_back(Field{std::string(name, static_cast<size_t>(nameLength)), type, length,
                             static_cast<int32_t>(sum - length), static_cast<int32_t>(at)});
    }
    if (at != size || sum != record) return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  fields_.swap(parsed);
  recordLength = record;
  if (cache != nullptr && size <= kRememberedForm && !ours) {
    cache->lastBytes.clear();
    cache->spare.clear();
    try {
      cache->last.fields_ = fields_;
      cache->last.recordLength = record;
      cache->lastBytes.assign(in, in + size);
    } catch (const std::bad_alloc&) {
      // Not remembered: the next equal form is checked in full.
      cache->lastBytes.clear();
    }
  }
  return 1;
}

int32_t CATT_STRU::addField(const char* name, int32_t type, int32_t byteLength) {
  if (name == nullptr) return -1;
  const size_t nameLength = std::strlen(name);
  if (nameLength < 1 || nameLength > ATT_FIELD_NAME_MAX) return -1;
  if (!validType(type) || !validLength(type, byteLength)) return -1;
  // Keep the record length and the saved size within 32 bits.
  const int64_t maxValue = std::numeric_limits<int32_t>::max();
  const int64_t record = fieldBytes(fields_);
  if (record + byteLength > maxValue) return -1;
  const int64_t savedEnd =
      static_cast<int64_t>(CATT_STRU::CalSize()) + 1 + static_cast<int64_t>(nameLength) + 1 + 4;
  if (savedEnd > maxValue) return -1;
  try {
    fields_.push_back(Field{std::string(name, nameLength), type, byteLength,
                            static_cast<int32_t>(record), static_cast<int32_t>(savedEnd)});
  } catch (const std::exception&) {
    return -1;
  }
  recordLength = static_cast<int32_t>(record + byteLength);
  return static_cast<int32_t>(fields_.size() - 1);
}

int32_t CATT_STRU::fieldCount() const { return static_cast<int32_t>(fields_.size()); }

bool CATT_STRU::field(int32_t index, std::string* name, int32_t* type, int32_t* byteLength,
                      int32_t* offset) const {
  if (index < 0 || static_cast<size_t>(index) >= fields_.size()) return false;
  const Field& f = fields_[static_cast<size_t>(index)];
  if (name != nullptr) *name = f.name;
  if (type != nullptr) *type = f.type;
  if (byteLength != nullptr) *byteLength = f.byteLength;
  if (offset != nullptr) *offset = f.offset;
  return true;
}

void CATT_STRU::clear() {
  fields_.clear();
  recordLength = 0;
}

extern "C" {

CATT_STRU* attrkitCreateStructure(void) { return new (std::nothrow) CATT_STRU; }

void attrkitDestroyStructure(CATT_STRU* structure) { delete structure; }

int32_t attrkitAddField(CATT_STRU* structure, const char* name, int32_t type,
                        int32_t byteLength) {
  if (structure == nullptr) return -1;
  return structure->addField(name, type, byteLength);
}

int32_t attrkitFieldCount(const CATT_STRU* structure) {
  return structure != nullptr ? structure->fieldCount() : 0;
}

int32_t attrkitGetField(const CATT_STRU* structure, int32_t index, char* nameBuffer,
                        int32_t nameCapacity, int32_t* type, int32_t* byteLength,
                        int32_t* offset) {
  if (structure == nullptr) return 0;
  std::string name;
  int32_t fieldType = 0, fieldLength = 0, fieldOffset = 0;
  try {
    if (!structure->field(index, &name, &fieldType, &fieldLength, &fieldOffset)) return 0;
  } catch (const std::exception&) {
    return 0;
  }
  if (nameBuffer != nullptr && nameCapacity > 0) {
    size_t n = name.size();
    if (n > static_cast<size_t>(nameCapacity) - 1) n = static_cast<size_t>(nameCapacity) - 1;
    std::memcpy(nameBuffer, name.data(), n);
    nameBuffer[n] = '\0';
  }
  if (type != nullptr) *type = fieldType;
  if (byteLength != nullptr) *byteLength = fieldLength;
  if (offset != nullptr) *offset = fieldOffset;
  return 1;
}

int32_t attrkitRecordLength(const CATT_STRU* structure) {
  return structure != nullptr ? structure->recordLength : 0;
}

void attrkitFreeMemory(void* memory) {
  if (memory != nullptr) platform::currentEnv()->release(memory);
}

}  // extern "C"
