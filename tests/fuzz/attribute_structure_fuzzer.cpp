// The saved form of an attribute structure: Load on arbitrary bytes, and
// Save then Load of whatever loaded or was built must give an equal
// structure, saved to the very same bytes.
//
// Input: one byte of flags, then the bytes. Flag 1: the target first
// writes the block's true size and checksum into it, so that the search
// reaches the field entries instead of stopping at the checksum. Flag 2:
// the bytes describe fields to add instead (name length, name, type,
// 4-byte length, again and again), and the structure they build is saved
// and loaded.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "legendkit/attrkit.h"

namespace {

using fuzzsupport::Bytes;

constexpr int32_t kHeader = 28;

void putU32(unsigned char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Size at 8, CRC-32 at 24 over everything but its own four bytes.
void sealForm(Bytes* form) {
  if (form->size() < static_cast<size_t>(kHeader)) return;
  putU32(form->data() + 8, static_cast<uint32_t>(form->size()));
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, form->data(), 24);
  crc = crc32(crc, form->data() + kHeader, static_cast<uInt>(form->size() - kHeader));
  putU32(form->data() + 24, static_cast<uint32_t>(crc));
}

Bytes saved(CATT_STRU& s) {
  const int32_t size = s.CalSize();
  FUZZ_CHECK(size >= kHeader, std::to_string(size));
  Bytes form(static_cast<size_t>(size) + 1, 0xEE);
  FUZZ_CHECK(s.Save(reinterpret_cast<char*>(form.data()), size, 0) == size, "Save");
  FUZZ_CHECK(form[static_cast<size_t>(size)] == 0xEE, "Save wrote beyond its size");
  form.pop_back();
  // A block one byte too small is refused.
  Bytes small(static_cast<size_t>(size) - 1);
  FUZZ_CHECK(s.Save(reinterpret_cast<char*>(small.data()), size - 1, 0) == 0, "short block");
  return form;
}

bool sameFields(const CATT_STRU& a, const CATT_STRU& b) {
  if (a.fieldCount() != b.fieldCount() || a.recordLength != b.recordLength) return false;
  for (int32_t i = 0; i < a.fieldCount(); ++i) {
    std::string an, bn;
    int32_t at = 0, bt = 0, al = 0, bl = 0, ao = 0, bo = 0;
    a.field(i, &an, &at, &al, &ao);
    b.field(i, &bn, &bt, &bl, &bo);
    if (an != bn || at != bt || al != bl || ao != bo) return false;
  }
  return true;
}

// Save, load the saved form into a fresh structure: equal, and saved
// again to the same bytes.
void roundTrip(CATT_STRU& s) {
  const Bytes form = saved(s);
  CATT_STRU back;
  FUZZ_CHECK(back.Load(reinterpret_cast<const char*>(form.data()),
                       static_cast<int32_t>(form.size()), 0) == 1,
             "a saved form does not load");
  FUZZ_CHECK(sameFields(s, back), "the loaded structure differs");
  FUZZ_CHECK(saved(back) == form, "saved twice, two forms");
  // Loading over a structure that has fields replaces them all.
  FUZZ_CHECK(s.Load(reinterpret_cast<const char*>(form.data()), static_cast<int32_t>(form.size()),
                    0) == 1 && sameFields(s, back), "a reload over fields");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Input input(data, size);
  const uint8_t flags = input.u8();
  if (flags & 2) {
    CATT_STRU s;
    while (!input.empty()) {
      const size_t nameLength = input.u8() % 70;
      const Bytes nameBytes = input.take(nameLength);
      const std::string name(nameBytes.begin(), nameBytes.end());
      const int32_t type = input.u8() % 9 - 1;
      const int32_t length = input.i32();
      const int32_t before = s.fieldCount();
      const int32_t record = s.recordLength;
      const int32_t index = s.addField(name.c_str(), type, length);
      if (index < 0) {
        FUZZ_CHECK(s.fieldCount() == before && s.recordLength == record, "a refused field stays");
      } else {
        FUZZ_CHECK(index == before && s.recordLength == record + length, "an added field");
      }
    }
    roundTrip(s);
    return 0;
  }
  Bytes block = input.rest();
  if (flags & 1) sealForm(&block);
  CATT_STRU s;
  s.addField("previous", ATT_TYPE_LONG, 4);  // a load replaces or clears it
  const int32_t loaded = s.Load(reinterpret_cast<const char*>(block.data()),
                                static_cast<int32_t>(block.size()), 0);
  if (loaded != 1) {
    FUZZ_CHECK(loaded == 0, std::to_string(loaded));
    FUZZ_CHECK(s.fieldCount() == 0 && s.recordLength == 0 && s.CalSize() == kHeader,
               "a refused block leaves the structure empty");
    return 0;
  }
  // What loads is exactly a saved form: saving gives it back byte for byte.
  FUZZ_CHECK(saved(s) == block, "a loaded block saves to other bytes");
  roundTrip(s);
  return 0;
}
