// What the fuzz targets share: a scratch directory of the process, quiet
// message boxes, a reader of the input's bytes, snapshots of what a legend
// hands out, and the one way a target reports a broken promise.
#ifndef LEGENDKIT_TESTS_FUZZ_FUZZ_SUPPORT_H
#define LEGENDKIT_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "legendkit/legend.h"

namespace fuzzsupport {

using Bytes = std::vector<unsigned char>;

// Aborts the run with the message: libFuzzer records the input as a crash.
[[noreturn]] void fail(const char* what, const std::string& detail = std::string());
#define FUZZ_CHECK(condition, detail)                                  \
  do {                                                                 \
    if (!(condition)) ::fuzzsupport::fail(#condition, (detail));       \
  } while (0)

// Once per process: message boxes answered without a word (OK to a
// notice, No to the question), the code page UTF-8.
void setUpProcess();

// A directory of this process for the files of one input; emptied by
// every call to fresh().
class Scratch {
 public:
  static Scratch& instance();
  // Removes everything in the directory and returns its path.
  const std::string& fresh();
  std::string file(const char* name) const { return path_ + "/" + name; }
  // The names in the directory, sorted.
  std::vector<std::string> names() const;

 private:
  Scratch();
  std::string path_;
};

// Takes bytes from the front of the input; past its end every read gives 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  int32_t i32() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(u8()) << (8 * k);
    return static_cast<int32_t>(v);
  }
  // Up to n bytes.
  Bytes take(size_t n);
  // Everything that is left.
  Bytes rest();
  bool empty() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void writeFile(const std::string& path, const Bytes& bytes);
// False when the file cannot be read.
bool readFile(const std::string& path, Bytes* bytes);

// Everything the public getters hand out for one live item, the record's
// place in the file left out, with what they handed out released.
struct ItemView {
  CLN_HEADINFO head{};  // dataOffset zeroed
  int16_t type = 0;
  LEGENDITEM item{};
  int32_t code = 0;
  unsigned char classCode = 0;
  int16_t graphicResult = 0;
  Bytes graphic;
  int16_t attResult = 0;
  Bytes structureForm;  // the structure's saved form
  Bytes values;
  bool operator==(const ItemView& other) const;
};
// The view of the item at a position (live or not: the getters' answers
// for a deleted position are part of the view).
ItemView viewItem(MapLegend& legend, int position);
// The live items, in order.
std::vector<ItemView> liveItems(MapLegend& legend);

// The class table as the class getters show it.
struct ClassView {
  classFixInfo fix{};
  Bytes block;
  int16_t attResult = 0;
  Bytes structureForm;
  Bytes values;
  bool operator==(const ClassView& other) const;
};
std::vector<ClassView> liveClasses(MapLegend& legend);

// Calls every getter on every position (and the positions just outside),
// every class getter on every index, and releases what they hand out.
void readEverything(MapLegend& legend);

}  // namespace fuzzsupport

#endif  // LEGENDKIT_TESTS_FUZZ_FUZZ_SUPPORT_H
