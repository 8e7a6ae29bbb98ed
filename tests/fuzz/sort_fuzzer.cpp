// The fast sort of the order array against the literal exchange sort, on
// legends the input describes: every key and direction, with ties,
// deleted positions, items of other types, a scrambled order and texts
// that are not valid in the code page.
//
// Input: code page (1 byte), then items of 5 bytes or more each (type,
// primary text, secondary text, code, class code; a text is either one of
// a few near-equal texts or raw bytes from the input), a byte of deletion
// marks per item, then bytes that scramble the order.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "legendkit/legend.h"
#include "legendkit/platform_host.h"
#include "support/legend_access.h"
#include "support/literal_sort.h"

namespace {

using A = MapLegendTestAccess;

// Texts that tie or nearly tie in a case-insensitive collation.
const char* const kTexts[] = {"",  "a",  "A",   "ab", "AB",  "Ab", "b",          "B",
                              "abc", "\xc3\xa9", "E", "Z", "a b", "\xe9", "\xd5\xc5", "10", "9"};
constexpr unsigned kTextCount = sizeof kTexts / sizeof *kTexts;

void text(fuzzsupport::Input& input, char* field) {
  const uint8_t pick = input.u8();
  std::memset(field, 0, LEG_TEXT_SIZE);
  if (pick < 224) {
    std::strcpy(field, kTexts[pick % kTextCount]);
    return;
  }
  const fuzzsupport::Bytes raw = input.take(pick % 16);
  size_t n = 0;
  for (unsigned char c : raw) {
    if (c == 0) break;
    field[n++] = static_cast<char>(c);
  }
}

class Legend : public MapLegend {
 public:
  ~Legend() override { A::changeFlag(*this) = 0; }  // thrown away unsaved
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::setUpProcess();
  fuzzsupport::Input input(data, size);
  platformSetCodePage(input.u8() % 2 ? "GBK" : "UTF-8");

  Legend legend;
  legend.SetDispMsgFlag(0);
  const int count = input.u8() % 65;
  for (int k = 0; k < count; ++k) {
    LEGENDITEM item{};
    const uint8_t typeByte = input.u8();
    int type = typeByte % 4;
    if (type == 3) type = typeByte >= 128 ? static_cast<signed char>(input.u8()) : 7;
    text(input, item.primaryText);
    text(input, item.secondaryText);
    const uint8_t codeByte = input.u8();
    item.clnCode = codeByte < 240 ? codeByte % 5 - 2 : input.i32();
    item.classCode = input.u8();
    int16_t ok = 0;
    switch (type) {
      case CLN_PNT: ok = legend.sAppendCLNPNT(&item, nullptr, nullptr, nullptr, 0); break;
      case CLN_REG: ok = legend.sAppendCLNREG(&item, nullptr, nullptr, nullptr, 0); break;
      default: ok = legend.sAppendCLNLIN(&item, nullptr, nullptr, nullptr, 0); break;
    }
    FUZZ_CHECK(ok == 1, "append");
    // An item of another type, as a file may hold one.
    if (type != CLN_PNT && type != CLN_LIN && type != CLN_REG)
      A::clnArray(legend).back().headInfo.clnType = static_cast<signed char>(type);
  }
  for (int k = 0; k < count; k += 8) {
    const uint8_t marks = input.u8();
    for (int b = 0; b < 8 && k + b < count; ++b)
      if (marks & (1u << b)) legend.sDeleteCLN(k + b);
  }
  std::vector<int32_t>& order = A::orderArray(legend);
  for (size_t k = order.size(); k > 1 && !input.empty(); --k)
    std::swap(order[k - 1], order[input.u8() % k]);

  const std::vector<int32_t> before = order;
  for (int16_t key = 0; key <= 4; ++key) {
    for (int16_t ascending : {int16_t{1}, int16_t{0}}) {
      order = before;
      testsupport::literalSort(legend, key, ascending);
      const std::vector<int32_t> expected = order;
      order = before;
      FUZZ_CHECK(legend.sSortCLN(key, ascending) == 1, "sort refused");
      FUZZ_CHECK(order == expected,
                 "key " + std::to_string(key) + " ascending " + std::to_string(ascending));
    }
  }
  return 0;
}
