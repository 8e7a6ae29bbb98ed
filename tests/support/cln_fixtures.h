// Hand-built byte images of .CLN files for tests. Everything here is
// written byte by byte from the file layout, independently of the code
// under test (no library routine builds or checks these bytes).
#ifndef LEGENDKIT_TESTS_SUPPORT_CLN_FIXTURES_H
#define LEGENDKIT_TESTS_SUPPORT_CLN_FIXTURES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "platform/env.h"
#include "legendkit/shellkit.h"
#include "support/legend_test.h"
#include "support/temp_dir.h"

namespace testsupport {

using ByteVec = std::vector<unsigned char>;

// A little-endian byte builder.
class Bytes {
 public:
  Bytes& u8(unsigned v);
  Bytes& i16(int v);
  Bytes& i32(int64_t v);
  Bytes& raw(const ByteVec& v);
  Bytes& zeros(size_t n);
  // `text` and zero bytes up to `field` bytes.
  Bytes& text(const std::string& s, size_t field);
  size_t size() const { return bytes_.size(); }
  const ByteVec& bytes() const { return bytes_; }

 private:
  ByteVec bytes_;
};

// The 12-byte header the library writes: "QELT" 60 44 32 3E 0D 00 00 00.
ByteVec fileHeaderBytes();

// A recognisable block of `n` bytes: seed, seed+1, ... (mod 256).
ByteVec pattern(size_t n, unsigned seed);

// An attribute block: i32 S, S structure bytes, i32 L, L value bytes.
ByteVec attributeBlock(const ByteVec& structure, const ByteVec& values);

struct FixtureItem {
  signed char type = 1;
  std::string primary;
  std::string secondary;
  unsigned classCode = 0;
  int32_t code = 0;
  ByteVec reserved;  // up to 63 bytes, zero-padded
  ByteVec graphic;   // the graphic block (94/67/63 bytes, none for others)
  ByteVec att;       // attribute block; empty means the smallest (8 zero bytes)
  // Record length and offset as stored; by default the real ones.
  int64_t dataLength = -1;
  int64_t dataOffset = -1;
};

struct FixtureClass {
  int32_t classNo = 1;
  std::string name;
  ByteVec extra;  // up to 32 bytes
  ByteVec block;  // attribute block, empty for none
  int64_t attLength = -1;  // stored attLength; by default block.size()
};

// One 333-byte item header.
ByteVec itemHeader(const FixtureItem& item, int32_t dataOffset, int32_t dataLength);
// The record of an item: graphic block then attribute block.
ByteVec itemRecord(const FixtureItem& item);
// A 73-byte class record.
ByteVec classRecord(const FixtureClass& cls, int32_t attLength);
// The 41-byte class head with its creation defaults (bytes 5, 7, 8 = 4, 1, 1).
ByteVec classHead(int32_t count);

// A whole file: header, count, headers, records in order without gaps,
// class head, class records, class blocks.
ByteVec buildFile(const std::vector<FixtureItem>& items, const std::vector<FixtureClass>& classes);

// The 57-byte empty legend and the 492-byte one-point legend, spelled out
// field by field.
ByteVec emptyLegendFile();
ByteVec onePointFile(const ByteVec& graphic94);

// Puts a little-endian i32 at `offset` of `bytes`.
void patchI32(ByteVec* bytes, size_t offset, int64_t v);

// Base of the file tests: a temporary directory that is also the shell's
// system directory (so the unnamed legend lives there), and a check that
// every operation left the resource context balanced.
class FileTest : public SystemDirectoryTest {
 protected:
  std::string put(const std::string& name, const ByteVec& bytes) {
    const std::string path = dir_.file(name);
    writeFileBytes(path, bytes);
    return path;
  }
  static std::unique_ptr<MapLegend> open(const std::string& path) {
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    return std::make_unique<MapLegend>(name.data());
  }
  static void save(MapLegend& legend, const std::string& path) {
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    legend.savelegend(name.data());
  }
};

}  // namespace testsupport

#endif  // LEGENDKIT_TESTS_SUPPORT_CLN_FIXTURES_H
