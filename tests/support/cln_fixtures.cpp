/*
 * Builds .CLN images in memory by appending fields to a growing byte vector. Small helpers each
 * produce one part of the layout, and buildFile joins them in file order. Item headers come before
 * the first record but carry its length and offset, so each record is built first and kept aside.
 * Fixtures can override the stored numbers, which lets a test describe a file whose headers
 * disagree with its contents.
 */
#include "support/cln_fixtures.h"

#include <algorithm>

namespace testsupport {

Bytes& Bytes::u8(unsigned v) {
  bytes_.push_back(static_cast<unsigned char>(v & 0xFF));
  return *this;
}
Bytes& Bytes::i16(int v) {
  const unsigned u = static_cast<unsigned>(v) & 0xFFFF;
  return u8(u).u8(u >> 8);
}
// Keeps the low 32 bits of the value, so -1 is stored as FF FF FF FF and 258 as 02 01 00 00.
Bytes& Bytes::i32(int64_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return u8(u).u8(u >> 8).u8(u >> 16).u8(u >> 24);
}
Bytes& Bytes::raw(const ByteVec& v) {
  bytes_.insert(bytes_.end(), v.begin(), v.end());
  return *this;
}
Bytes& Bytes::zeros(size_t n) {
  bytes_.insert(bytes_.end(), n, 0);
  return *this;
}
Bytes& Bytes::text(const std::string& s, size_t field) {
  // Longer text is cut to the field and then has no terminating zero; "roads" in a 33-byte field
  // is followed by 28 zeros.
  const size_t n = std::min(s.size(), field);
  bytes_.insert(bytes_.end(), s.begin(), s.begin() + static_cast<long>(n));
  return zeros(field - n);
}

ByteVec fileHeaderBytes() {
  return ByteVec{'Q', 'E', 'L', 'T', 0x60, 0x44, 0x32, 0x3E, 0x0D, 0x00, 0x00, 0x00};
}

ByteVec pattern(size_t n, unsigned seed) {
  ByteVec v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((seed + i) & 0xFF);
  return v;
}

ByteVec attributeBlock(const ByteVec& structure, const ByteVec& values) {
  Bytes b;
  b.i32(static_cast<int64_t>(structure.size())).raw(structure);
  b.i32(static_cast<int64_t>(values.size())).raw(values);
  return b.bytes();
}

ByteVec itemRecord(const FixtureItem& item) {
  Bytes b;
  b.raw(item.graphic);
  if (item.att.empty()) {
    // These are the two lengths S = 0 and L = 0, so a 94-byte graphic gives a 102-byte record.
    b.zeros(8);
  } else {
    b.raw(item.att);
  }
  return b.bytes();
}

ByteVec itemHeader(const FixtureItem& item, int32_t dataOffset, int32_t dataLength) {
  Bytes b;
  b.text(item.primary, 128).text(item.secondary, 128);
  b.u8(static_cast<unsigned char>(item.type));
  b.i32(dataOffset).i32(dataLength);
  b.u8(item.classCode);
  b.i32(item.code);
  ByteVec reserved = item.reserved;
  // Resizing cuts as well as pads, which keeps the header at 256 + 1 + 4 + 4 + 1 + 4 + 63 = 333
  // bytes.
  reserved.resize(63, 0);
  b.raw(reserved);
  return b.bytes();
}

ByteVec classRecord(const FixtureClass& cls, int32_t attLength) {
  Bytes b;
  b.i32(cls.classNo).text(cls.name, 33).i32(attLength);
  ByteVec extra = cls.extra;
  extra.resize(32, 0);
  b.raw(extra);
  return b.bytes();
}

ByteVec classHead(int32_t count) {
  Bytes b;
  b.i32(count).u8(0).u8(4).u8(0).u8(1).u8(1).zeros(32);
  return b.bytes();
}

ByteVec buildFile(const std::vector<FixtureItem>& items, const std::vector<FixtureClass>& classes) {
  Bytes b;
  b.raw(fileHeaderBytes()).i32(static_cast<int64_t>(items.size()));
  std::vector<ByteVec> records;
  int64_t offset = 0;
  for (const FixtureItem& item : items) {
    records.push_back(itemRecord(item));
    // -1 selects the real length, so -1 itself cannot be stored through a fixture.
    const int64_t length = item.dataLength != -1
                               ? item.dataLength
                               : static_cast<int64_t>(records.back().size());
    const int64_t at = item.dataOffset != -1 ? item.dataOffset : offset;
    b.raw(itemHeader(item, static_cast<int32_t>(at), static_cast<int32_t>(length)));
    // Offsets count from the first record, not from the start of the file. The real size is added
    // even when the stored length or offset was overridden, so later items still point at their
    // own records: after a 102-byte first record the second is at 102.
    offset += static_cast<int64_t>(records.back().size());
  }
  for (const ByteVec& r : records) b.raw(r);
  b.raw(classHead(static_cast<int32_t>(classes.size())));
  for (const FixtureClass& c : classes) {
    const int64_t att = c.attLength != -1 ? c.attLength : static_cast<int64_t>(c.block.size());
    b.raw(classRecord(c, static_cast<int32_t>(att)));
  }
  for (const FixtureClass& c : classes) b.raw(c.block);
  return b.bytes();
}

ByteVec emptyLegendFile() {
  Bytes b;
  b.raw(fileHeaderBytes());  // 0: header
  b.i32(0);                  // 12: no items
  b.raw(classHead(0));       // 16: class head, no classes
  return b.bytes();          // 57 bytes
}

// The graphic must be exactly 94 bytes, because the stored length 102 and the offsets noted below
// are fixed.
ByteVec onePointFile(const ByteVec& graphic94) {
  Bytes b;
  b.raw(fileHeaderBytes());  // 0
  b.i32(1);                  // 12: one item
  b.zeros(256);              // 16: both texts empty
  b.u8(1);                   // 272: clnType point
  b.i32(0);                  // 273: dataOffset 0
  b.i32(102);                // 277: dataLength 94 + 8
  b.u8(0).i32(0).zeros(63);  // 281: class code, item code, reserved
  b.raw(graphic94);          // 349: the point block
  b.i32(0).i32(0);           // 443: S = 0, L = 0
  b.raw(classHead(0));       // 451: class head
  return b.bytes();          // 492 bytes
}

// Overwrites in place and never grows the vector, so offset + 4 must not exceed its size.
void patchI32(ByteVec* bytes, size_t offset, int64_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) (*bytes)[offset + k] = static_cast<unsigned char>(u >> (8 * k));
}

}  // namespace testsupport
