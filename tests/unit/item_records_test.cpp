// Item code bytes and the conversions between descriptions and headers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "legendkit/legend.h"
#include "support/legend_access.h"
#include "support/legend_test.h"

namespace {

// A legend that is left unchanged when a test ends, so that destruction
// offers no save.
using Legend = testsupport::ScratchLegend;

// Checks the four code bytes of an item and the conversions between LEGENDITEM and CLN_HEADINFO in
// both directions. Targets are filled with a known byte before most conversions, so that the
// checks can tell a field that was written from one that was left alone. The class code is copied
// from header to description but not back, and texts are cut to fit their fields. None of this may
// mark the legend as changed where the flag is checked.
TEST(ItemCode, BytesAndNumbers) {
  Legend legend;
  struct Case {
    int32_t code;
    unsigned char bytes[4];
  };
  // The bytes run from the lowest to the highest, with negative codes in two's complement:
  // 0x12345678 is stored as 78 56 34 12.
  const Case cases[] = {
      {1, {0x01, 0x00, 0x00, 0x00}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {INT32_MAX, {0xFF, 0xFF, 0xFF, 0x7F}},
      {INT32_MIN, {0x00, 0x00, 0x00, 0x80}},
      {0x12345678, {0x78, 0x56, 0x34, 0x12}},
  };
  for (const Case& c : cases) {
    // Filled with 9, so that the zero bytes of a code such as 1 must really be written.
    char written[4] = {9, 9, 9, 9};
    EXPECT_EQ(legend.GetCLNCodeChar(written, c.code), 1);
    EXPECT_EQ(std::memcmp(written, c.bytes, 4), 0) << c.code;
    EXPECT_EQ(legend.GetCLNCodeNum(reinterpret_cast<const char*>(c.bytes)), c.code);
  }
  // A null source reads as 0, the same result as a stored code of 0.
  EXPECT_EQ(legend.GetCLNCodeNum(nullptr), 0);
  EXPECT_EQ(legend.GetCLNCodeChar(nullptr, 5), 0);
  EXPECT_EQ(legend.GetChangeFlag(), 0);
}

// The texts are copied with strcpy, so they must fit their fields with the terminator. Bytes not
// set here keep the value 0x5A.
LEGENDITEM description(const char* primary, const char* secondary, signed char type,
                       unsigned char classCode, int32_t code) {
  LEGENDITEM item;
  std::memset(&item, 0x5A, sizeof item);
  std::strcpy(item.primaryText, primary);
  std::strcpy(item.secondaryText, secondary);
  item.clnType = type;
  item.classCode = classCode;
  item.clnCode = code;
  return item;
}

TEST(ItemConversion, DescriptionToHeaderKeepsStoredFields) {
  Legend legend;
  CLN_HEADINFO head;
  std::memset(&head, 0x33, sizeof head);
  head.classCode = 17;
  head.dataOffset = 1234;
  head.dataLength = 102;
  const CLN_HEADINFO before = head;

  // The description carries class code 99, but the header must keep its own 17, along with its
  // data offset and length.
  EXPECT_EQ(legend.sConvertLegItemToHeadInfo(description("Road", "Main", CLN_LIN, 99, -7),
                                             &head),
            1);
  EXPECT_STREQ(head.primaryText, "Road");
  EXPECT_STREQ(head.secondaryText, "Main");
  EXPECT_EQ(head.clnType, CLN_LIN);
  EXPECT_EQ(legend.GetCLNCodeNum(head.clnCode), -7);
  EXPECT_EQ(head.classCode, 17);
  // The plus passes a plain value, so EXPECT_EQ does not take a reference to the field itself.
  EXPECT_EQ(+head.dataOffset, 1234);
  EXPECT_EQ(+head.dataLength, 102);
  EXPECT_EQ(std::memcmp(head.reserved, before.reserved, sizeof head.reserved), 0);
  // Bytes behind the terminators keep what the target held.
  EXPECT_EQ(head.primaryText[5], 0x33);
  EXPECT_EQ(head.secondaryText[127], 0x33);
  EXPECT_EQ(legend.sConvertLegItemToHeadInfo(description("", "", 0, 0, 0), nullptr), 0);
  EXPECT_EQ(legend.GetChangeFlag(), 0);
}

TEST(ItemConversion, HeaderToDescriptionAndBack) {
  Legend legend;
  CLN_HEADINFO head;
  std::memset(&head, 0, sizeof head);
  std::strcpy(head.primaryText, "Lake");
  std::strcpy(head.secondaryText, "Water");
  head.clnType = CLN_REG;
  head.classCode = 250;
  legend.GetCLNCodeChar(head.clnCode, INT32_MIN);

  LEGENDITEM item;
  std::memset(&item, 0x44, sizeof item);
  EXPECT_EQ(legend.sConvertHeadInfoToLegItem(head, &item), 1);
  EXPECT_STREQ(item.primaryText, "Lake");
  EXPECT_STREQ(item.secondaryText, "Water");
  EXPECT_EQ(item.clnType, CLN_REG);
  // In this direction the class code is copied; the way back below leaves the 3 already in the
  // header.
  EXPECT_EQ(item.classCode, 250);
  EXPECT_EQ(+item.clnCode, INT32_MIN);
  // The conversion does not write the reserved bytes, so they still hold the fill.
  for (unsigned char b : item.reserved) ASSERT_EQ(b, 0x44);

  CLN_HEADINFO back;
  std::memset(&back, 0, sizeof back);
  back.classCode = 3;
  EXPECT_EQ(legend.sConvertLegItemToHeadInfo(item, &back), 1);
  EXPECT_STREQ(back.primaryText, "Lake");
  EXPECT_STREQ(back.secondaryText, "Water");
  EXPECT_EQ(back.clnType, CLN_REG);
  EXPECT_EQ(legend.GetCLNCodeNum(back.clnCode), INT32_MIN);
  EXPECT_EQ(back.classCode, 3);
  EXPECT_EQ(legend.sConvertHeadInfoToLegItem(head, nullptr), 0);
}

TEST(ItemConversion, TextsAreBoundedToTheirField) {
  Legend legend;
  // A text of 127 bytes plus its terminator converts whole.
  const std::string longest(127, 'q');
  CLN_HEADINFO head;
  std::memset(&head, 0, sizeof head);
  // 128 bytes take in the terminator that c_str() supplies behind the 127 letters.
  std::memcpy(head.primaryText, longest.c_str(), 128);
  std::strcpy(head.secondaryText, "s");
  LEGENDITEM item;
  std::memset(&item, 0x11, sizeof item);
  ASSERT_EQ(legend.sConvertHeadInfoToLegItem(head, &item), 1);
  EXPECT_EQ(std::string(item.primaryText), longest);
  // The text "s" uses bytes 0 and 1, so byte 2 shows that the rest of the field is not cleared.
  EXPECT_EQ(item.secondaryText[2], 0x11);

  // A source without a terminator in its 128 bytes is cut at 127; the
  // neighbouring field is not touched.
  std::memset(head.primaryText, 'z', sizeof head.primaryText);
  std::memset(head.secondaryText, 'y', sizeof head.secondaryText);
  std::memset(&item, 0x11, sizeof item);
  ASSERT_EQ(legend.sConvertHeadInfoToLegItem(head, &item), 1);
  EXPECT_EQ(std::string(item.primaryText), std::string(127, 'z'));
  EXPECT_EQ(std::string(item.secondaryText), std::string(127, 'y'));
  // The type is still right although neither text before the cut had a terminator to stop the
  // copying.
  EXPECT_EQ(item.clnType, head.clnType);

  CLN_HEADINFO target;
  std::memset(&target, 0x22, sizeof target);
  LEGENDITEM unterminated = description("", "", 1, 0, 0);
  std::memset(unterminated.primaryText, 'p', sizeof unterminated.primaryText);
  std::memset(unterminated.secondaryText, 's', sizeof unterminated.secondaryText);
  ASSERT_EQ(legend.sConvertLegItemToHeadInfo(unterminated, &target), 1);
  EXPECT_EQ(std::string(target.primaryText), std::string(127, 'p'));
  EXPECT_EQ(std::string(target.secondaryText), std::string(127, 's'));
  // Four fill bytes of 0x22 read as one number, so the offset was not written by the conversion or
  // by an overlong text.
  EXPECT_EQ(+target.dataOffset, 0x22222222);
}

}  // namespace
