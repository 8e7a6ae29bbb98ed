// Reading and replacing the parts of an item: type, header, description,
// graphic blocks, attributes, codes; the change flag after every edit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "platform/env.h"
#include "support/fault_env.h"
#include "support/legend_access.h"
#include "support/legend_test.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace {

using A = MapLegendTestAccess;

// A legend that is left unchanged when a test ends, so that destruction
// offers no save.
using Legend = testsupport::ScratchLegend;

// Field widths 10 and 4 add up to a record length of 14, so the values that go with this structure
// must be exactly 14 bytes long. A failed ASSERT leaves this helper but not the test that called
// it, which then goes on with a half-built structure.
void twoFields(CATT_STRU* s) {
  ASSERT_GE(s->addField("name", ATT_TYPE_STRING, 10), 0);
  ASSERT_GE(s->addField("count", ATT_TYPE_LONG, 4), 0);
  ASSERT_EQ(s->recordLength, 14);
}

// Writes the low byte first, the byte order of the sizes inside a record: 40 becomes 28 00 00 00
// and -5 becomes FB FF FF FF in hex. Going through uint32_t keeps the shifts free of sign
// extension, and writing byte by byte lets the target sit at an unaligned offset.
void putI32(char* at, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) at[k] = static_cast<char>((u >> (8 * k)) & 0xFF);
}

// Replaces the slot's record with these bytes (an own block).
void setRecord(MapLegend& legend, size_t slot, const std::vector<char>& bytes) {
  // Indexed by slot and not by position. The two agree in the fixture because its items are
  // appended in order and not moved afterwards.
  CLNSTRUCT& s = A::clnArray(legend)[slot];
  platform::currentEnv()->release(s.dataBuffer);
  s.dataBuffer = static_cast<char*>(platform::currentEnv()->allocate(bytes.size()));
  std::memcpy(s.dataBuffer, bytes.data(), bytes.size());
  s.ownsData = 1;
  // The length has to follow the new block, since reads check the sizes inside the record against
  // it. The bytes were copied, so the caller may go on changing its vector.
  s.headInfo.dataLength = static_cast<int32_t>(bytes.size());
}

// Deleting position 3 leaves a hole and does not shorten the order, so an item appended by a test
// lands at position 4, in slot 4.
class AccessorTest : public ::testing::Test {
 protected:
  // Position 0 a point, 1 a line, 2 a region, 3 a deleted point.
  void SetUp() override {
    legend.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0);
    legend.sAppendCLNLIN(nullptr, nullptr, nullptr, nullptr, 0);
    legend.sAppendCLNREG(nullptr, nullptr, nullptr, nullptr, 0);
    legend.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0);
    legend.sDeleteCLN(3);
    // The appends and the delete above all mark the legend changed; clearing the flag here lets a
    // test attribute a later change to its own calls.
    A::changeFlag(legend) = 0;
  }
  Legend legend;
};

// A deleted position and one outside the range give the same answer, -1.
TEST_F(AccessorTest, TypeOfPositions) {
  EXPECT_EQ(legend.sGetCLNType(0), CLN_PNT);
  EXPECT_EQ(legend.sGetCLNType(1), CLN_LIN);
  EXPECT_EQ(legend.sGetCLNType(2), CLN_REG);
  EXPECT_EQ(legend.sGetCLNType(3), -1);
  EXPECT_EQ(legend.sGetCLNType(-1), -1);
  EXPECT_EQ(legend.sGetCLNType(4), -1);
  // 200 does not fit a signed char and is stored as 200 - 256 = -56. The getter hands the stored
  // value back with its sign and does not reject a type it has no constant for.
  A::clnArray(legend)[2].headInfo.clnType = static_cast<signed char>(200);
  EXPECT_EQ(legend.sGetCLNType(2), -56);
}

TEST_F(AccessorTest, HeaderAndDescription) {
  CLN_HEADINFO head;
  EXPECT_EQ(legend.sGetCLNHeadInfo(0, nullptr), 0);
  EXPECT_EQ(legend.sGetCLNHeadInfo(3, &head), 0);
  ASSERT_EQ(legend.sGetCLNHeadInfo(1, &head), 1);
  // Compares the whole header byte by byte, so a field left out of the copy would show as well.
  EXPECT_EQ(std::memcmp(&head, &A::clnArray(legend)[1].headInfo, sizeof head), 0);

  LEGENDITEM item;
  // Fills the reserved bytes with something other than zero, so the check further down can tell
  // that the setter clears them in the slot instead of copying them from the caller.
  std::memset(&item, 0x66, sizeof item);
  std::strcpy(item.primaryText, "River");
  std::strcpy(item.secondaryText, "Blue");
  item.clnType = CLN_PNT;  // another type: ignored
  item.classCode = 9;
  item.clnCode = -123456;
  CLNSTRUCT& slot = A::clnArray(legend)[1];
  // A marker value. Offset and length describe where the record lies, so replacing the description
  // must leave both alone.
  slot.headInfo.dataOffset = 777;
  const int32_t length = slot.headInfo.dataLength;
  ASSERT_EQ(legend.sSetCLNLegItem(1, item), 1);
  EXPECT_NE(A::changeFlag(legend), 0);
  EXPECT_EQ(slot.headInfo.clnType, CLN_LIN);
  // The unary plus passes a copy of the value. The macro takes its arguments by reference and
  // would otherwise bind directly to the header field.
  EXPECT_EQ(+slot.headInfo.dataOffset, 777);
  EXPECT_EQ(+slot.headInfo.dataLength, length);
  for (unsigned char b : slot.headInfo.reserved) ASSERT_EQ(b, 0);

  LEGENDITEM back;
  // Another fill pattern, for the opposite direction: the getter writes texts, codes and type but
  // leaves the reserved bytes of the caller's item as they were, so 0x77 must survive.
  std::memset(&back, 0x77, sizeof back);
  ASSERT_EQ(legend.sGetCLNLegItem(1, &back), 1);
  EXPECT_STREQ(back.primaryText, "River");
  EXPECT_STREQ(back.secondaryText, "Blue");
  EXPECT_EQ(back.classCode, 9);
  EXPECT_EQ(+back.clnCode, -123456);
  // The type comes from the slot. The CLN_PNT passed to the setter above has left no trace.
  EXPECT_EQ(back.clnType, CLN_LIN);
  for (unsigned char b : back.reserved) ASSERT_EQ(b, 0x77);
  EXPECT_EQ(legend.sGetCLNLegItem(1, nullptr), 0);
  EXPECT_EQ(legend.sGetCLNLegItem(3, &back), 0);
  EXPECT_EQ(legend.sSetCLNLegItem(3, item), 0);
}

TEST_F(AccessorTest, GraphicBlocksByType) {
  // Position 3 deleted; position 4 an item of another type.
  legend.sAppendCLNLIN(nullptr, nullptr, nullptr, nullptr, 0);
  // Only the type in the header is changed; 7 matches none of the three graphic block kinds, so
  // all six calls must refuse this item.
  A::clnArray(legend)[4].headInfo.clnType = 7;
  A::changeFlag(legend) = 0;
  struct Case {
    int position;
    int16_t pnt, lin, reg;
  };
  // Each row gives a position and the results expected from the point, line and region functions,
  // in that order. A row holds at most one 1, because an item accepts only the block of its own
  // type. Positions -1 and 9 are out of range.
  const Case cases[] = {{0, 1, 0, 0}, {1, 0, 1, 0}, {2, 0, 0, 1}, {3, 0, 0, 0}, {4, 0, 0, 0},
                        {-1, 0, 0, 0}, {9, 0, 0, 0}};
  // 94 bytes is the size of the largest block, so this one buffer also serves the comparisons over
  // 67 and 63 bytes.
  const std::vector<unsigned char> untouched(94, 0xEE);
  for (const Case& c : cases) {
    PNT_INFOstruct p;
    LIN_INFOstruct l;
    REG_INFOstruct r;
    std::memset(&p, 0xEE, sizeof p);
    std::memset(&l, 0xEE, sizeof l);
    std::memset(&r, 0xEE, sizeof r);
    EXPECT_EQ(legend.sGetCLNPntInfo(c.position, &p), c.pnt) << c.position;
    EXPECT_EQ(legend.sGetCLNLinInfo(c.position, &l), c.lin) << c.position;
    EXPECT_EQ(legend.sGetCLNRegInfo(c.position, &r), c.reg) << c.position;
    // A refused read leaves the target as it was.
    EXPECT_EQ(std::memcmp(&p, c.pnt ? A::defPntInfo(legend).bytes : untouched.data(), 94), 0);
    // The items were appended without a graphic block, so a successful read yields the legend's
    // default block. This holds because each position occurs once in the table and is read before
    // the setters below overwrite it.
    EXPECT_EQ(std::memcmp(&l, c.lin ? A::defLinInfo(legend).bytes : untouched.data(), 67), 0);
    EXPECT_EQ(std::memcmp(&r, c.reg ? A::defRegInfo(legend).bytes : untouched.data(), 63), 0);

    std::memset(&p, 0x01, sizeof p);
    std::memset(&l, 0x02, sizeof l);
    std::memset(&r, 0x03, sizeof r);
    EXPECT_EQ(legend.sSetCLNPntInfo(c.position, p), c.pnt) << c.position;
    EXPECT_EQ(legend.sSetCLNLinInfo(c.position, l), c.lin) << c.position;
    EXPECT_EQ(legend.sSetCLNRegInfo(c.position, r), c.reg) << c.position;
    // One flag covers three setter calls: it must be set if one of them was accepted and stay
    // clear if all three refused.
    EXPECT_EQ(A::changeFlag(legend) != 0, c.pnt + c.lin + c.reg > 0) << c.position;
    A::changeFlag(legend) = 0;
  }
  EXPECT_EQ(legend.sGetCLNPntInfo(0, nullptr), 0);
  // The new blocks replaced only the graphic part of the records.
  const CLNSTRUCT& line = A::clnArray(legend)[1];
  // 67 bytes of line block plus the 8 bytes of an empty attribute block.
  EXPECT_EQ(+line.headInfo.dataLength, 75);
  EXPECT_EQ(std::memcmp(line.dataBuffer, std::vector<char>(67, 0x02).data(), 67), 0);
  // These eight zeros are the two 4-byte sizes, structure and values, both 0.
  EXPECT_EQ(std::memcmp(line.dataBuffer + 67, std::vector<char>(8, 0).data(), 8), 0);
  PNT_INFOstruct p;
  ASSERT_EQ(legend.sGetCLNPntInfo(0, &p), 1);
  // Checks the last byte of the 94, so a replacement that stops short of the end would be noticed.
  EXPECT_EQ(p.bytes[93], 0x01);
}

// The list includes -1 and both ends of the int32_t range: the setter takes them all as ordinary
// codes and reserves none as an error mark.
TEST_F(AccessorTest, Codes) {
  for (int32_t code : {-1, INT32_MIN, INT32_MAX, 0, 77}) {
    A::changeFlag(legend) = 0;
    EXPECT_EQ(legend.sSetCLNCode(2, code), 1);
    EXPECT_NE(A::changeFlag(legend), 0);
    EXPECT_EQ(legend.sGetCLNCode(2), code);
  }
  A::changeFlag(legend) = 0;
  EXPECT_EQ(legend.sSetCLNCode(3, 5), 0);
  // A deleted position reads as code 0, which is also a valid code. A caller that must tell the
  // two apart has to ask sIsDeletedCLN.
  EXPECT_EQ(legend.sGetCLNCode(3), 0);
  EXPECT_EQ(legend.sSetCLNClassCode(0, 255), 1);
  // 255 must come back as 255 and not as -1, so the class code is read as an unsigned byte.
  EXPECT_EQ(legend.sGetCLNClassCode(0), 255);
  EXPECT_EQ(legend.sSetCLNClassCode(3, 1), 0);
  EXPECT_EQ(legend.sGetCLNClassCode(3), 0);
}

TEST_F(AccessorTest, AttributesRoundTrip) {
  CATT_STRU structure;
  twoFields(&structure);
  const int32_t s = structure.CalSize();
  // A structure part of 28 bytes or fewer is read back as an empty structure, so the round trip
  // below means something only if the saved size is larger.
  ASSERT_GT(s, 28);
  char values[14];
  // Gives 'a' to 'n', fourteen different bytes, so shifted or truncated values cannot compare
  // equal.
  for (int k = 0; k < 14; ++k) values[k] = static_cast<char>('a' + k);
  ASSERT_EQ(legend.sSetCLNAttInfo(0, &structure, values, 14), 1);
  EXPECT_NE(A::changeFlag(legend), 0);
  const CLNSTRUCT& slot = A::clnArray(legend)[0];
  // The record is laid out as the graphic block (94), the structure size (4), the structure (s),
  // the values length (4) and the values (14). The 8 stands for the two size words.
  EXPECT_EQ(+slot.headInfo.dataLength, 94 + 8 + s + 14);
  // The graphic block stays in front.
  EXPECT_EQ(std::memcmp(slot.dataBuffer, A::defPntInfo(legend).bytes, 94), 0);

  CATT_STRU* out = nullptr;
  char* outValues = nullptr;
  LEGLONG outLength = -1;
  // On success both results belong to the caller: the structure is given back with delete, the
  // values with attrkitFreeMemory.
  ASSERT_EQ(legend.sGetCLNAttInfo(0, &out, &outValues, &outLength), 1);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->fieldCount(), 2);
  std::string name;
  int32_t type = 0, width = 0;
  // Field numbers start at 0, so this is the second field added.
  ASSERT_TRUE(out->field(1, &name, &type, &width, nullptr));
  EXPECT_EQ(name, "count");
  EXPECT_EQ(type, ATT_TYPE_LONG);
  EXPECT_EQ(out->recordLength, 14);
  EXPECT_EQ(outLength, 14);
  ASSERT_NE(outValues, nullptr);
  EXPECT_EQ(std::memcmp(outValues, values, 14), 0);
  delete out;
  attrkitFreeMemory(outValues);

  // A structure without values: the structure alone.
  ASSERT_EQ(legend.sSetCLNAttInfo(0, &structure, nullptr, 0), 1);
  // The size word of the missing values stays in the record as 0; only the 14 value bytes are
  // gone.
  EXPECT_EQ(+slot.headInfo.dataLength, 94 + 8 + s);
  outValues = reinterpret_cast<char*>(&outLength);  // overwritten, not freed
  ASSERT_EQ(legend.sGetCLNAttInfo(0, &out, &outValues, &outLength), 1);
  EXPECT_EQ(out->fieldCount(), 2);
  EXPECT_EQ(outValues, nullptr);
  EXPECT_EQ(outLength, 0);
  delete out;

  // All out-pointers null.
  EXPECT_EQ(legend.sGetCLNAttInfo(0, nullptr, nullptr, nullptr), 1);
  // The values length alone is not written without a values out-pointer.
  outLength = 99;
  EXPECT_EQ(legend.sGetCLNAttInfo(0, nullptr, nullptr, &outLength), 1);
  // The length is reported together with the values or not at all, so 99 must survive.
  EXPECT_EQ(outLength, 99);
  EXPECT_EQ(legend.sGetCLNAttInfo(3, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(legend.sSetCLNAttInfo(3, &structure, nullptr, 0), 0);
}

TEST_F(AccessorTest, AttributesWithoutStructureOrWithWrongLength) {
  CATT_STRU structure;
  twoFields(&structure);
  char values[14] = {};
  ASSERT_EQ(legend.sSetCLNAttInfo(1, &structure, values, 14), 1);
  // Kept to show that the refused call below leaves the stored attributes in place.
  const int32_t withAttributes = A::clnArray(legend)[1].headInfo.dataLength;

  testsupport::ScriptedMessageBoxes boxes;
  A::changeFlag(legend) = 0;
  // 15 bytes do not match the record length of 14. The setter refuses with message 8 and changes
  // nothing, unlike the append functions, which still add the item with an empty attribute block.
  EXPECT_EQ(legend.sSetCLNAttInfo(1, &structure, values, 15), 0);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, platform::loadString(8));
  EXPECT_EQ(+A::clnArray(legend)[1].headInfo.dataLength, withAttributes);
  EXPECT_EQ(A::changeFlag(legend), 0);

  // No structure: an empty attribute block whatever values come along.
  ASSERT_EQ(legend.sSetCLNAttInfo(1, nullptr, values, 14), 1);
  EXPECT_EQ(+A::clnArray(legend)[1].headInfo.dataLength, 75);
  CATT_STRU* out = nullptr;
  // Non-null and non-zero starting values, so that the null and 0 expected below must have been
  // written by the call.
  char* outValues = values;
  LEGLONG outLength = 5;
  ASSERT_EQ(legend.sGetCLNAttInfo(1, &out, &outValues, &outLength), 1);
  // An empty attribute block still produces a structure object, one with no fields, and the caller
  // has to delete it.
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->fieldCount(), 0);
  EXPECT_EQ(outValues, nullptr);
  EXPECT_EQ(outLength, 0);
  delete out;
}

// An item of another type has no graphic block: its attribute block starts
// at offset 0 of its record.
TEST_F(AccessorTest, OtherTypeAttributesFromOffsetZero) {
  A::clnArray(legend)[2].headInfo.clnType = 7;
  // With no graphic block in front, the 11 bytes are the structure size 0 at offset 0, the values
  // length 3 at offset 4 and "xyz" at offset 8.
  std::vector<char> record(11, 0);
  putI32(record.data(), 0);
  putI32(record.data() + 4, 3);
  std::memcpy(record.data() + 8, "xyz", 3);
  setRecord(legend, 2, record);
  char* outValues = nullptr;
  LEGLONG outLength = 0;
  ASSERT_EQ(legend.sGetCLNAttInfo(2, nullptr, &outValues, &outLength), 1);
  ASSERT_EQ(outLength, 3);
  EXPECT_EQ(std::string(outValues, 3), "xyz");
  attrkitFreeMemory(outValues);
}

// Sizes inside a record are checked against its data length.
TEST_F(AccessorTest, DamagedAttributeBlocksAreRefused) {
  struct Case {
    const char* what;
    std::vector<int32_t> words;  // S, then L (omitted: the record ends early)
    int32_t extra;               // bytes after the words
  };
  // Each row breaks one check. In "S past the end" the structure claims 40 bytes but only 14
  // follow; in "L past the end" 9 are claimed and 8 follow. In "huge L", adding an offset to
  // INT32_MAX would overflow a 32-bit sum, so the length has to be compared with the room that is
  // left.
  const Case cases[] = {
      {"no room for S", {}, 2},
      {"negative S", {-1, 0}, 0},
      {"S past the end", {40, 0}, 10},
      {"no room for L", {0}, 2},
      {"negative L", {0, -5}, 0},
      {"L past the end", {0, 9}, 8},
      {"huge L", {0, INT32_MAX}, 4},
  };
  for (const Case& c : cases) {
    // The damage must lie behind the graphic block, because slot 0 holds a point and its attribute
    // block starts at offset 94.
    std::vector<char> record(94, 0);
    for (int32_t w : c.words) {
      record.resize(record.size() + 4);
      // The address is taken after the resize, which may have moved the vector's storage.
      putI32(record.data() + record.size() - 4, w);
    }
    record.resize(record.size() + static_cast<size_t>(c.extra), 'v');
    setRecord(legend, 0, record);
    // The legend's address is only a recognizable non-null marker and is not dereferenced. A
    // damaged record must leave the out-parameters alone, whereas a failed allocation resets them,
    // as AttributeAllocationFailures shows.
    CATT_STRU* untouched = reinterpret_cast<CATT_STRU*>(&legend);
    char* untouchedValues = reinterpret_cast<char*>(&legend);
    LEGLONG length = 42;
    EXPECT_EQ(legend.sGetCLNAttInfo(0, &untouched, &untouchedValues, &length), 0) << c.what;
    EXPECT_EQ(untouched, reinterpret_cast<CATT_STRU*>(&legend)) << c.what;
    EXPECT_EQ(untouchedValues, reinterpret_cast<char*>(&legend)) << c.what;
    EXPECT_EQ(length, 42) << c.what;
  }
}

// A structure part that does not load (saved by another attribute
// component) still gives the values back: the structure is handed out as
// Load left it, with result 1.
TEST_F(AccessorTest, StructurePartThatDoesNotLoad) {
  std::vector<char> record(94, 0);
  // The new bytes are filled with 'q'. The structure size goes to offset 94, its 40 bytes to 98,
  // the values length to 138 and the two value bytes to 142, which makes 144 bytes in all.
  record.resize(94 + 4 + 40 + 4 + 2, 'q');
  putI32(record.data() + 94, 40);
  putI32(record.data() + 94 + 44, 2);
  setRecord(legend, 0, record);
  {
    CATT_STRU probe;
    ASSERT_NE(probe.Load(record.data() + 98, 40, 0), 1);  // the part really does not load
  }
  // Set up after the record is in place, so the live count checked below covers what the read
  // itself allocates and not the item's record.
  testsupport::FaultEnv env;
  CATT_STRU* out = nullptr;
  char* outValues = nullptr;
  LEGLONG outLength = 7;
  EXPECT_EQ(legend.sGetCLNAttInfo(0, &out, &outValues, &outLength), 1);
  EXPECT_NE(out, nullptr);
  ASSERT_NE(outValues, nullptr);
  EXPECT_EQ(outLength, 2);
  EXPECT_EQ(std::string(outValues, 2), "qq");
  delete out;
  attrkitFreeMemory(outValues);
  EXPECT_EQ(env.liveAllocations(), 0);
  // A part of 28 bytes or fewer is an empty structure and is not loaded.
  putI32(record.data() + 94, 28);
  // Cut down to a 28-byte structure part: its size word at 94, the part at 98 and the values
  // length, 0, at 126, for 130 bytes in all.
  record.resize(94 + 4 + 28 + 4);
  putI32(record.data() + 94 + 32, 0);
  setRecord(legend, 0, record);
  ASSERT_EQ(legend.sGetCLNAttInfo(0, &out, nullptr, nullptr), 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->fieldCount(), 0);
  delete out;
}

TEST_F(AccessorTest, AttributeAllocationFailures) {
  CATT_STRU structure;
  twoFields(&structure);
  // Thirteen characters and the terminating zero fill the 14 bytes the structure asks for.
  char values[14] = "0123456789abc";
  ASSERT_EQ(legend.sSetCLNAttInfo(2, &structure, values, 14), 1);
  CLNSTRUCT& slot = A::clnArray(legend)[2];
  // Both the bytes and the address are kept, since a failed replacement must leave the very same
  // block in the slot and not just an equal one.
  const std::vector<char> before(slot.dataBuffer, slot.dataBuffer + slot.headInfo.dataLength);
  const char* beforeBuffer = slot.dataBuffer;
  CATT_STRU other;
  // One field of 4 bytes matches the four values below, so the refusal can only come from the
  // failed allocation and not from a length mismatch.
  ASSERT_GE(other.addField("id", ATT_TYPE_LONG, 4), 0);
  char four[4] = {1, 2, 3, 4};

  testsupport::FaultEnv env;
  A::changeFlag(legend) = 0;
  env.failAllocationAt(1);
  // Replacing: the new record cannot be had, so the item keeps the old one.
  EXPECT_EQ(legend.sSetCLNAttInfo(2, &other, four, 4), 0);
  EXPECT_EQ(slot.dataBuffer, beforeBuffer);
  EXPECT_EQ(std::vector<char>(slot.dataBuffer, slot.dataBuffer + slot.headInfo.dataLength), before);
  EXPECT_EQ(A::changeFlag(legend), 0);

  // Reading: the values copy cannot be had, so nothing is handed out.
  env.failAllocationAt(1);
  // All three results start out set, so the test sees that the failing read resets them. A
  // structure created before the values could not be copied must not reach the caller.
  CATT_STRU* out = &structure;
  char* outValues = values;
  LEGLONG outLength = 14;
  EXPECT_EQ(legend.sGetCLNAttInfo(2, &out, &outValues, &outLength), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outValues, nullptr);
  EXPECT_EQ(outLength, 0);
  EXPECT_EQ(env.liveAllocations(), 0);
}

// An item loaded from a file holds no record in memory until its
// attributes are read or replaced.
TEST_F(AccessorTest, RecordBroughtInFromTheFile) {
  CATT_STRU structure;
  twoFields(&structure);
  const int32_t s = structure.CalSize();
  std::vector<char> record(67, 0x5C);
  // Behind the 67-byte graphic block come the structure size at 67, the structure at 71, the
  // values length at 71 + s and the values at 75 + s.
  record.resize(67 + 8 + static_cast<size_t>(s) + 14);
  putI32(record.data() + 67, s);
  structure.Save(record.data() + 71, s, 0);
  putI32(record.data() + 71 + s, 14);
  std::memcpy(record.data() + 75 + s, "ABCDEFGHIJKLMN", 14);
  testsupport::TempDir dir;
  std::vector<unsigned char> file(16 + record.size(), 0);  // 16 bytes, then the record
  std::memcpy(file.data() + 16, record.data(), record.size());
  testsupport::writeFileBytes(dir.file("items.bin"), file);

  CLNSTRUCT& slot = A::clnArray(legend)[1];
  // Puts the slot into the state of an item that is known from a file but not yet read: no buffer,
  // nothing owned, only offset and length.
  platform::currentEnv()->release(slot.dataBuffer);
  slot.dataBuffer = nullptr;
  slot.ownsData = 0;
  // Counted from the start of the data area and not of the file: with the area at 16, as set
  // below, offset 0 means file byte 16.
  slot.headInfo.dataOffset = 0;
  slot.headInfo.dataLength = static_cast<int32_t>(record.size());

  // No file open: nothing can be brought in.
  EXPECT_EQ(legend.sGetCLNAttInfo(1, nullptr, nullptr, nullptr), 0);
  // Even dropping the attributes needs the old record, because its graphic block must be carried
  // over into the new one. Without a file the setter therefore fails and leaves the slot unloaded.
  EXPECT_EQ(legend.sSetCLNAttInfo(1, nullptr, nullptr, 0), 0);
  EXPECT_EQ(slot.dataBuffer, nullptr);

  A::fileHandle(legend) = platform::currentEnv()->openReadWrite(dir.file("items.bin").c_str());
  ASSERT_NE(A::fileHandle(legend), platform::kNoFile);
  A::dataAreaOffset(legend) = 16;
  A::dataAreaLength(legend) = static_cast<int32_t>(record.size());
  A::headerTableOffset(legend) = 16;
  char* outValues = nullptr;
  LEGLONG outLength = 0;
  ASSERT_EQ(legend.sGetCLNAttInfo(1, nullptr, &outValues, &outLength), 1);
  EXPECT_EQ(std::string(outValues, static_cast<size_t>(outLength)), "ABCDEFGHIJKLMN");
  attrkitFreeMemory(outValues);
  ASSERT_NE(slot.dataBuffer, nullptr);
  // After the read the slot keeps the record and owns it.
  EXPECT_EQ(slot.ownsData, 1);
  // Replacing the attributes keeps the graphic block read from the file.
  ASSERT_EQ(legend.sSetCLNAttInfo(1, nullptr, nullptr, 0), 1);
  EXPECT_EQ(+slot.headInfo.dataLength, 75);
  EXPECT_EQ(std::memcmp(slot.dataBuffer, std::vector<char>(67, 0x5C).data(), 67), 0);

  platform::currentEnv()->close(A::fileHandle(legend));
  // The legend belongs to the fixture and outlives this test body, so it must not be left holding
  // a handle that is already closed.
  A::fileHandle(legend) = platform::kNoFile;
}

// Which operations mark the legend changed, and which leave it alone.
TEST(ItemChangeFlag, AfterEachKindOfEdit) {
  CATT_STRU structure;
  twoFields(&structure);
  char values[14] = {};
  int16_t order[] = {3, 2, 1, 0};
  // Names position 0 twice and position 2 not at all, so it is no permutation and must be refused
  // as a whole.
  int16_t badOrder[] = {3, 0, 0, 1};
  LEGENDITEM item{};
  PNT_INFOstruct pnt{};
  CLN_HEADINFO head;
  LEGENDITEM got;
  // The operations capture the locals above by reference, so those must stay in scope until the
  // loop at the end has run.
  struct Case {
    const char* what;
    std::function<void(MapLegend&)> op;
    bool changes;
  };
  // The flag follows the effect and not the call: operations that are refused, find no item or
  // have the same source and target leave it clear. Position 3 is the deleted item, 4 lies past
  // the end, and the mismatch row passes 3 value bytes where 14 are needed.
  const std::vector<Case> cases = {
      {"append", [&](MapLegend& l) { l.sAppendCLNLIN(nullptr, nullptr, nullptr, nullptr, 0); },
       true},
      {"insert",
       [&](MapLegend& l) { l.sInsertCLNREG(0, nullptr, nullptr, nullptr, nullptr, 0); }, true},
      {"delete", [&](MapLegend& l) { l.sDeleteCLN(0); }, true},
      {"delete nothing", [&](MapLegend& l) { l.sDeleteCLN(3); }, false},
      {"clear", [&](MapLegend& l) { l.sClearAllCLNs(); }, true},
      {"move", [&](MapLegend& l) { l.sMoveCLN(0, 2); }, true},
      {"move in place", [&](MapLegend& l) { l.sMoveCLN(1, 1); }, false},
      {"move bad source", [&](MapLegend& l) { l.sMoveCLN(4, 1); }, false},
      {"exchange", [&](MapLegend& l) { l.sExchangeCLN(0, 1); }, true},
      {"exchange in place", [&](MapLegend& l) { l.sExchangeCLN(1, 1); }, false},
      {"relink", [&](MapLegend& l) { l.sRelink(order); }, true},
      {"relink refused", [&](MapLegend& l) { l.sRelink(badOrder); }, false},
      {"sort", [&](MapLegend& l) { l.sSortCLN(2, 0); }, true},
      {"sort bad key", [&](MapLegend& l) { l.sSortCLN(5, 1); }, false},
      {"set description", [&](MapLegend& l) { l.sSetCLNLegItem(0, item); }, true},
      {"set description of nothing", [&](MapLegend& l) { l.sSetCLNLegItem(3, item); }, false},
      {"set graphic", [&](MapLegend& l) { l.sSetCLNPntInfo(0, pnt); }, true},
      {"set graphic wrong type", [&](MapLegend& l) { l.sSetCLNPntInfo(1, pnt); }, false},
      {"set attributes", [&](MapLegend& l) { l.sSetCLNAttInfo(0, &structure, values, 14); },
       true},
      {"set attributes mismatch",
       [&](MapLegend& l) { l.sSetCLNAttInfo(0, &structure, values, 3); }, false},
      {"set code", [&](MapLegend& l) { l.sSetCLNCode(1, 9); }, true},
      {"set code of nothing", [&](MapLegend& l) { l.sSetCLNCode(3, 9); }, false},
      {"set class code", [&](MapLegend& l) { l.sSetCLNClassCode(1, 9); }, true},
      {"getters",
       [&](MapLegend& l) {
         l.sGetCLNType(0);
         l.sGetCLNHeadInfo(0, &head);
         l.sGetCLNLegItem(0, &got);
         l.sGetCLNPntInfo(0, &pnt);
         l.sGetCLNAttInfo(0, nullptr, nullptr, nullptr);
         l.sGetCLNCode(0);
         l.sGetCLNClassCode(0);
         l.sIsDeletedCLN(0);
         l.GetSizeCount(1);
         l.GetLogCount(1);
         l.GetSortArray(1);
       },
       false},
  };
  for (const Case& c : cases) {
    // Positions 0 point, 1 line, 2 region, 3 deleted.
    Legend l;
    // No scripted message boxes are installed here, and a row such as the attribute mismatch would
    // raise message 8, so messages are switched off first.
    l.SetDispMsgFlag(0);
    l.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0);
    l.sAppendCLNLIN(nullptr, nullptr, nullptr, nullptr, 0);
    l.sAppendCLNREG(nullptr, nullptr, nullptr, nullptr, 0);
    l.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0);
    l.sDeleteCLN(3);
    // Building the table has set the flag; it must be clear so that only the operation under test
    // can set it.
    A::changeFlag(l) = 0;
    c.op(l);
    EXPECT_EQ(A::changeFlag(l) != 0, c.changes) << c.what;
  }
}

// Operations that call into the attribute structure do so inside the
// library's resource context, and leave it on every way out.
class DepthProbe : public CATT_STRU {
 public:
  // The library asks for the structure's size while it writes attributes, which makes this
  // override a place to look at the context depth from inside a call. It still returns the base
  // result, so the record is built with the right size.
  int32_t CalSize() override {
    depths.push_back(platform::resourceContextDepth());
    return CATT_STRU::CalSize();
  }
  std::vector<int> depths;
};

TEST_F(AccessorTest, ResourceContextEnteredAndLeft) {
  // The depth is compared with this starting value and not with 0, so the test does not depend on
  // what is entered around it.
  const int outside = platform::resourceContextDepth();
  DepthProbe probe;
  twoFields(&probe);
  char values[14] = {};
  legend.SetDispMsgFlag(0);
  legend.sSetCLNAttInfo(0, &probe, values, 14);
  legend.sSetCLNAttInfo(0, &probe, values, 2);  // refused
  legend.sAppendCLNPNT(nullptr, nullptr, &probe, values, 14);
  legend.sInsertCLNLIN(0, nullptr, nullptr, &probe, values, 14);
  // Four calls above pass the probe, the refused one included, and four depths are expected.
  // Without this check the loop below would pass on an empty list.
  ASSERT_EQ(probe.depths.size(), 4u);
  for (int d : probe.depths) EXPECT_GT(d, outside);
  legend.sGetCLNAttInfo(0, nullptr, nullptr, nullptr);
  legend.sGetCLNAttInfo(99, nullptr, nullptr, nullptr);
  int16_t bad[] = {1, 0};
  legend.sRelink(bad);
  legend.sSortCLN(0, 1);
  legend.GetSortArray(1);
  // One unmatched enter on a success, refusal or out-of-range path above would leave the depth
  // different from its starting value.
  EXPECT_EQ(platform::resourceContextDepth(), outside);
}

}  // namespace
