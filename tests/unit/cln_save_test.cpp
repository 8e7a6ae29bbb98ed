// Saving: every byte written compared with files built independently,
// item order and message 11, the class table, the state after a save.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "legendkit/attrkit.h"
#include "support/cln_fixtures.h"
#include "support/legend_access.h"
#include "support/scripted_ui.h"

namespace {

using Access = MapLegendTestAccess;
using testsupport::ByteVec;
using testsupport::FixtureClass;
using testsupport::FixtureItem;

// The wording speaks of arrays differing in size, but the tests below also expect it for orders of
// the right length that hold a wrong entry.
const char kMessage11[] = "内部存储数组和索引数组大小不一致，索引保存失效!";

// CalSize fixes the buffer length before Save fills it, so the structure must have all its fields
// by the time this is called.
ByteVec savedForm(CATT_STRU& s) {
  ByteVec bytes(static_cast<size_t>(s.CalSize()));
  s.Save(reinterpret_cast<char*>(bytes.data()), static_cast<int32_t>(bytes.size()), 0);
  return bytes;
}

// The three members describe one legend: file_ is the byte image of items_ and classes_. Tests
// load file_, change the legend, then build the expected file from the fixture entries that should
// remain, so an index into items_ is also the slot number after loading.
class SaveTest : public testsupport::FileTest {
 protected:
  // Three items of the three types with attributes, and three classes.
  void SetUp() override {
    FileTest::SetUp();
    CATT_STRU s;
    // The one field is 12 bytes wide, which is why each value block built on this structure holds
    // exactly 12 bytes.
    s.addField("NAME", ATT_TYPE_STRING, 12);
    const ByteVec structure = savedForm(s);
    FixtureItem p, l, r;
    p.primary = "well";
    p.secondary = "point";
    p.code = -7;
    p.classCode = 3;
    p.reserved = testsupport::pattern(63, 77);
    p.graphic = testsupport::pattern(94, 1);
    p.att = testsupport::attributeBlock(structure, ByteVec(12, 'w'));
    // The point keeps the fixture's default type; line is 0 and region is 2. Each type has its own
    // graphic size: 94 bytes for a point, 67 for a line, 63 for a region.
    l.type = 0;
    l.primary = "road";
    l.graphic = testsupport::pattern(67, 2);
    r.type = 2;
    r.primary = "lake";
    r.graphic = testsupport::pattern(63, 3);
    // Structure without values. Together with the point (structure and values) and the line (no
    // attributes), this covers the three forms an attribute part can take.
    r.att = testsupport::attributeBlock(structure, {});
    FixtureClass a, b;
    a.classNo = 4;
    a.name = "four";
    a.extra = testsupport::pattern(32, 9);
    a.block = testsupport::attributeBlock(structure, ByteVec(12, 'c'));
    b.classNo = 8;
    b.name = "eight";
    items_ = {p, l, r};
    classes_ = {a, b};
    file_ = testsupport::buildFile(items_, classes_);
  }
  std::vector<FixtureItem> items_;
  std::vector<FixtureClass> classes_;
  ByteVec file_;
};

TEST_F(SaveTest, EmptyLegendIsThe57ByteFileAndReplacesALongerOne) {
  // The old content is longer than the 57 bytes to be written, so a save that failed to cut the
  // file would leave 0xCC bytes at the end.
  const std::string path = put("empty.cln", ByteVec(500, 0xCC));
  MapLegend legend;
  save(legend, path);
  EXPECT_EQ(testsupport::readFileBytes(path), testsupport::emptyLegendFile());
}

TEST_F(SaveTest, OneAppendedPointIsThe492ByteFile) {
  const ByteVec graphic = testsupport::pattern(94, 33);
  MapLegend legend;
  LEGENDITEM item = {};
  item.clnType = CLN_PNT;
  PNT_INFOstruct info;
  std::memcpy(info.bytes, graphic.data(), 94);
  ASSERT_EQ(legend.sAppendCLNPNT(&item, &info, nullptr, nullptr, 0), 1);
  const std::string path = dir_.file("one.cln");
  save(legend, path);
  EXPECT_EQ(testsupport::readFileBytes(path), testsupport::onePointFile(graphic));
  EXPECT_EQ(Access::changeFlag(legend), 0);
  EXPECT_EQ(std::string(Access::fullPath(legend)), path);
  // The stored file name is upper-cased, while the full path checked above keeps its case.
  EXPECT_STREQ(Access::fileName(legend), "ONE.CLN");
  EXPECT_NE(Access::fileHandle(legend), 0u);
}

TEST_F(SaveTest, LoadedLegendSavesByteForByteAndItemsReturnToTheFile) {
  const std::string path = put("all.cln", file_);
  auto legend = open(path);
  // The target is the file the legend was loaded from, so record data still held only there has to
  // be read before it is overwritten.
  save(*legend, path);
  EXPECT_EQ(testsupport::readFileBytes(path), file_);
  // The item headers start at byte 16 and take 333 bytes each, so with three items the data area
  // begins at 1015.
  EXPECT_EQ(Access::dataAreaOffset(*legend), 16 + 3 * 333);
  EXPECT_EQ(Access::dataAreaCopy(*legend), nullptr);
  for (const CLNSTRUCT& slot : Access::clnArray(*legend)) {
    EXPECT_EQ(slot.dataBuffer, nullptr);
  }
  // No slot holds a buffer any more, so this read has to fetch the line's 67 bytes from the saved
  // file.
  char graphic[67];
  ASSERT_EQ(Access::getCLNGraphicInfo(*legend, 1, graphic), 1);
  EXPECT_EQ(ByteVec(graphic, graphic + 67), items_[1].graphic);
}

TEST_F(SaveTest, LegendBuiltInMemoryWithAttributesAndClasses) {
  CATT_STRU s;
  s.addField("NAME", ATT_TYPE_STRING, 12);
  MapLegend legend;
  LEGENDITEM item = {};
  std::strcpy(item.primaryText, "well");
  std::strcpy(item.secondaryText, "point");
  item.clnType = CLN_PNT;
  item.classCode = 3;
  item.clnCode = -7;
  PNT_INFOstruct pnt;
  std::memcpy(pnt.bytes, items_[0].graphic.data(), 94);
  char values[12];
  std::memset(values, 'w', sizeof values);
  ASSERT_EQ(legend.sAppendCLNPNT(&item, &pnt, &s, values, 12), 1);
  // Clears the point's secondary text, class code and item code, which the line in file_ does not
  // have.
  std::memset(&item, 0, sizeof item);
  std::strcpy(item.primaryText, "road");
  item.clnType = CLN_LIN;
  LIN_INFOstruct lin;
  std::memcpy(lin.bytes, items_[1].graphic.data(), 67);
  ASSERT_EQ(legend.sAppendCLNLIN(&item, &lin, nullptr, nullptr, 0), 1);
  // The item is reused without clearing; "lake" is as long as "road", so no old letters stay
  // behind it.
  std::strcpy(item.primaryText, "lake");
  item.clnType = CLN_REG;
  REG_INFOstruct reg;
  std::memcpy(reg.bytes, items_[2].graphic.data(), 63);
  ASSERT_EQ(legend.sAppendCLNREG(&item, &reg, &s, nullptr, 0), 1);
  // The reserved bytes of a header are carried, not set by any operation.
  std::memcpy(Access::clnArray(legend)[0].headInfo.reserved, items_[0].reserved.data(), 63);
  classFixInfo fix = {};
  fix.classNo = 4;
  std::strcpy(fix.className, "four");
  std::memcpy(fix.classExtra, classes_[0].extra.data(), 32);
  std::memset(values, 'c', sizeof values);
  // The result is the index of the new class, so 0 is success here and the second class gives 1.
  ASSERT_EQ(legend.sAddNewClass(&fix, &s, values, 12), 0);
  std::memset(&fix, 0, sizeof fix);
  fix.classNo = 8;
  std::strcpy(fix.className, "eight");
  classInfo plain = {};
  plain.fix = fix;
  ASSERT_EQ(legend.sAddOneClass(&plain), 1);
  const std::string path = dir_.file("built.cln");
  save(legend, path);
  EXPECT_EQ(testsupport::readFileBytes(path), file_);
}

TEST_F(SaveTest, DeletedItemIsLeftOutAndOffsetsCloseUp) {
  auto legend = open(put("three.cln", file_));
  ASSERT_EQ(legend->sDeleteCLN(1), 1);
  const std::string out = dir_.file("two.cln");
  save(*legend, out);
  EXPECT_EQ(testsupport::readFileBytes(out), testsupport::buildFile({items_[0], items_[2]}, classes_));
  // The first record starts at offset 0, so the next live one starts at the first one's length.
  // The unary plus passes a copied value instead of a reference to the field.
  EXPECT_EQ(+Access::clnArray(*legend)[2].headInfo.dataOffset,
            +Access::clnArray(*legend)[0].headInfo.dataLength);
  EXPECT_EQ(Access::itemCount(*legend), 2);
}

TEST_F(SaveTest, ItemsGoInPositionOrder) {
  auto legend = open(put("o.cln", file_));
  ASSERT_EQ(legend->sExchangeCLN(0, 2), 1);
  const std::string out = dir_.file("swapped.cln");
  save(*legend, out);
  EXPECT_EQ(testsupport::readFileBytes(out),
            testsupport::buildFile({items_[2], items_[1], items_[0]}, classes_));
}

// An order that does not name every live slot once: message 11, whatever
// the message flag, and all live items in slot order.
TEST_F(SaveTest, BrokenOrderShowsMessage11AndSavesEveryItemInSlotOrder) {
  // A gap (-1), a slot named twice, and a slot number past the end. Each order has three entries
  // for three items, so comparing sizes alone would not detect them.
  const std::vector<std::vector<int32_t>> orders = {{2, -1, 0}, {2, 2, 0}, {0, 7, 1}};
  for (const auto& order : orders) {
    auto legend = open(put("b.cln", file_));
    legend->SetDispMsgFlag(0);
    Access::orderArray(*legend) = order;
    // Created after the load, so that only boxes shown by the save are recorded.
    testsupport::ScriptedMessageBoxes boxes;
    const std::string out = dir_.file("slot.cln");
    save(*legend, out);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, kMessage11);
    EXPECT_EQ(boxes.boxes()[0].style, 0u);
    EXPECT_EQ(testsupport::readFileBytes(out), file_);
    EXPECT_EQ(Access::changeFlag(*legend), 0);
    EXPECT_EQ(Access::orderArray(*legend), order);  // not changed
  }
}

// The order names a deleted slot (as many entries as live items): the
// live items go in slot order, and what the deleted slot still holds, even
// a length no record could have, neither counts nor stops the save. The
// records after it move up, and the slots learn their new places.
TEST_F(SaveTest, BrokenOrderNamingADeletedSlotSavesTheLiveItemsOnly) {
  auto legend = open(put("d.cln", file_));
  ASSERT_EQ(legend->sDeleteCLN(1), 1);
  std::vector<CLNSTRUCT>& slots = Access::clnArray(*legend);
  ASSERT_EQ(slots.size(), 3u);
  ASSERT_EQ(slots[1].isValid, 0);
  slots[1].headInfo.dataOffset = 1 << 30;
  slots[1].headInfo.dataLength = -5;
  // Two entries for two live items, but slot 1 is deleted and live slot 2 is not named.
  Access::orderArray(*legend) = {0, 1};
  testsupport::ScriptedMessageBoxes boxes;
  const std::string out = dir_.file("live.cln");
  save(*legend, out);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, kMessage11);
  EXPECT_EQ(testsupport::readFileBytes(out), testsupport::buildFile({items_[0], items_[2]}, classes_));
  EXPECT_EQ(Access::changeFlag(*legend), 0);
  EXPECT_EQ(+slots[0].headInfo.dataOffset, 0);
  EXPECT_EQ(+slots[2].headInfo.dataOffset, +slots[0].headInfo.dataLength);
  // Counting the deleted slot's length of -5 would make this sum five too small.
  EXPECT_EQ(Access::dataAreaLength(*legend),
            slots[0].headInfo.dataLength + slots[2].headInfo.dataLength);
}

TEST_F(SaveTest, DeletedAndUnnumberedClassesAreNotWrittenAndBlocklessOnesCarryLength0) {
  MapLegend legend;
  classInfo entry = {};
  entry.fix.classNo = 1;
  ASSERT_EQ(legend.sAddOneClass(&entry), 0);
  entry.fix.classNo = 2;
  ASSERT_EQ(legend.sAddOneClass(&entry), 1);
  entry.fix.classNo = 3;
  ASSERT_EQ(legend.sAddOneClass(&entry), 2);
  // The argument is a class number, not an index. The entry stays in the array, so index 2 below
  // still means class 3.
  ASSERT_EQ(legend.sDeleteClass(2), 1);
  classFixInfo fix = {};
  fix.classNo = 0;
  // Number 0 makes the third entry unnumbered, which keeps it out of the file.
  ASSERT_EQ(legend.sSetClassInfoByIndex(2, &fix), 1);
  Access::classArray(legend)[0].fix.attLength = 20;  // no block behind it
  const std::string out = dir_.file("c.cln");
  save(legend, out);
  FixtureClass one;
  one.classNo = 1;
  EXPECT_EQ(testsupport::readFileBytes(out), testsupport::buildFile({}, {one}));
  // The file gets length 0 for this class, but the 20 in memory is left as it was.
  EXPECT_EQ(+Access::classArray(legend)[0].fix.attLength, 20);
  // The class head counts the classes written, one of the three entries in the array.
  EXPECT_EQ(+Access::classHead(legend).classCount, 1);
}

TEST_F(SaveTest, SaveIntoAMissingFolderShowsMessage3AndWritesNothing) {
  auto legend = open(put("keep.cln", file_));
  // Set beforehand because a successful save clears it; finding it still 1 shows that the failed
  // save left the legend marked as changed.
  legend->SetChangeFlag(1);
  testsupport::ScriptedMessageBoxes boxes;
  const std::string out = dir_.path() + "/no/such/dir/roads.cln";
  save(*legend, out);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "保存图例,打不开图例文件(ROADS.CLN)!");
  EXPECT_FALSE(testsupport::pathExists(out));
  EXPECT_EQ(Access::changeFlag(*legend), 1);
  // The message names the target that could not be opened, but the legend keeps the name of the
  // file it was loaded from.
  EXPECT_STREQ(Access::fileName(*legend), "KEEP.CLN");
}

TEST_F(SaveTest, SavingUnderAnotherNameLeavesTheOldFileAndMovesTheLegend) {
  const std::string oldPath = put("old.cln", file_);
  auto legend = open(oldPath);
  ASSERT_EQ(legend->sDeleteCLN(0), 1);
  const std::string newPath = dir_.file("new.cln");
  save(*legend, newPath);
  EXPECT_EQ(testsupport::readFileBytes(oldPath), file_);
  EXPECT_EQ(testsupport::readFileBytes(newPath),
            testsupport::buildFile({items_[1], items_[2]}, classes_));
  EXPECT_EQ(std::string(Access::fullPath(*legend)), newPath);
  // Items in the file state now read from the new file.
  char graphic[63];
  // The index is a slot number, still 2 although only two items remain. The record's place has
  // moved in the new file, so a stale offset would return other bytes.
  ASSERT_EQ(Access::getCLNGraphicInfo(*legend, 2, graphic), 1);
  EXPECT_EQ(ByteVec(graphic, graphic + 63), items_[2].graphic);
}

}  // namespace
