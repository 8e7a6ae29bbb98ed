// Loading a legend file: bookkeeping after a load, backup copy, messages
// 1 and 2, class table, and what a load reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "platform/env.h"
#include "support/cln_fixtures.h"
#include "support/fault_env.h"
#include "support/legend_access.h"
#include "support/scripted_ui.h"

namespace {

using Access = MapLegendTestAccess;
using testsupport::ByteVec;
using testsupport::FixtureClass;
using testsupport::FixtureItem;

const char kMessage2[] = "图例文件类型非法,无法打开!";

class LoadTest : public testsupport::FileTest {};

// After a load every type's array counts N entries, its own slots first;
// items appended later take the entries after them, beyond N only once
// those are used up.
TEST_F(LoadTest, SortArraysOfALoadCountEveryLoadedItem) {
  const signed char types[] = {CLN_LIN, CLN_PNT, 7, CLN_PNT, CLN_REG};
  std::vector<FixtureItem> items;
  for (signed char type : types) {
    FixtureItem item;
    item.type = type;
    item.graphic = testsupport::pattern(type == CLN_PNT ? 94 : type == CLN_LIN ? 67 : type == 7 ? 0 : 63, 1);
    items.push_back(item);
  }
  auto legend = open(put("five.cln", testsupport::buildFile(items, {})));
  struct Count {
    int16_t type;
    int size;
    int live;
  };
  for (const Count& c : {Count{CLN_PNT, 5, 2}, Count{CLN_LIN, 5, 1}, Count{CLN_REG, 5, 1},
                         Count{7, 5, 5}}) {
    EXPECT_EQ(legend->GetSizeCount(c.type), c.size) << c.type;
    EXPECT_EQ(legend->GetLogCount(c.type), c.live) << c.type;
  }
  const int32_t* points = legend->GetSortArray(CLN_PNT);
  ASSERT_NE(points, nullptr);
  EXPECT_EQ(std::vector<int32_t>(points, points + 3), (std::vector<int32_t>{2, 1, 3}));
  LEGENDITEM item = {};
  for (int k = 0; k < 4; ++k) ASSERT_EQ(legend->sAppendCLNPNT(&item, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(legend->GetSizeCount(CLN_PNT), 6);
  EXPECT_EQ(legend->GetSizeCount(CLN_LIN), 5);
  EXPECT_EQ(Access::clnArray(*legend)[8].sortIndex, 5);
  points = legend->GetSortArray(CLN_PNT);
  ASSERT_NE(points, nullptr);
  EXPECT_EQ(std::vector<int32_t>(points, points + 7), (std::vector<int32_t>{6, 1, 3, 5, 6, 7, 8}));
  legend->SetChangeFlag(0);
}

TEST_F(LoadTest, OnePointFileGivesTheBookkeepingOfTheLayout) {
  const ByteVec file = testsupport::onePointFile(testsupport::pattern(94, 10));
  const std::string path = put("roads.cln", file);
  testsupport::ScriptedMessageBoxes boxes;
  auto legend = open(path);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(Access::itemCount(*legend), 1);
  EXPECT_EQ(Access::loadedSlotCount(*legend), 1);
  EXPECT_EQ(Access::headerTableOffset(*legend), 16);
  EXPECT_EQ(Access::dataAreaOffset(*legend), 349);
  EXPECT_EQ(Access::dataAreaLength(*legend), 102);
  EXPECT_EQ(Access::orderArray(*legend), std::vector<int32_t>({0}));
  // Each type's array stores its own slots; the -1 entries up to N are
  // implied, and counted by GetSizeCount.
  EXPECT_EQ(Access::pntSortArray(*legend), std::vector<int32_t>({0}));
  EXPECT_TRUE(Access::linSortArray(*legend).empty());
  EXPECT_TRUE(Access::regSortArray(*legend).empty());
  EXPECT_TRUE(Access::otherSortArray(*legend).empty());
  for (int16_t type : {CLN_PNT, CLN_LIN, CLN_REG}) EXPECT_EQ(legend->GetSizeCount(type), 1);
  ASSERT_EQ(Access::clnArray(*legend).size(), 1u);
  const CLNSTRUCT& slot = Access::clnArray(*legend)[0];
  EXPECT_EQ(slot.isValid, 1);
  EXPECT_EQ(slot.dataBuffer, nullptr);
  EXPECT_EQ(slot.ownsData, 0);
  EXPECT_EQ(+slot.headInfo.dataLength, 102);
  EXPECT_TRUE(Access::classArray(*legend).empty());
  EXPECT_EQ(Access::changeFlag(*legend), 0);
  EXPECT_NE(Access::fileHandle(*legend), 0u);
  // The backup is a full copy beside the file.
  EXPECT_EQ(testsupport::readFileBytes(path + "~"), file);
}

TEST_F(LoadTest, MissingFileLeavesAnEmptyLegendBearingThePath) {
  testsupport::ScriptedMessageBoxes boxes;
  const std::string path = dir_.file("new.cln");
  auto legend = open(path);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(std::string(Access::fullPath(*legend)), path);
  EXPECT_EQ(Access::fileHandle(*legend), 0u);
  EXPECT_EQ(Access::itemCount(*legend), 0);
  EXPECT_FALSE(testsupport::pathExists(path + "~"));
}

TEST_F(LoadTest, TextFileIsRefusedWithMessage2AndStillBackedUp) {
  const ByteVec text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 'x', 'y'};
  const std::string path = put("roads.cln", text);
  testsupport::ScriptedMessageBoxes boxes;
  auto legend = open(path);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, kMessage2);
  EXPECT_EQ(boxes.boxes()[0].style, 0u);
  EXPECT_EQ(testsupport::readFileBytes(path + "~"), text);
  EXPECT_NE(Access::fileHandle(*legend), 0u);  // stays the legend's file
  EXPECT_EQ(Access::itemCount(*legend), 0);
  EXPECT_EQ(Access::dataAreaOffset(*legend), 0);
}

TEST_F(LoadTest, InvalidHeaderWithMessagesOffShowsNothing) {
  ByteVec bad = testsupport::emptyLegendFile();
  bad[0] = 'X';
  const std::string path = put("bad.cln", bad);
  testsupport::ScriptedMessageBoxes boxes;
  MapLegend legend;
  legend.SetDispMsgFlag(0);
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  legend.readlegend(name.data());
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(Access::itemCount(legend), 0);
}

TEST_F(LoadTest, FileThatCannotBeOpenedShowsMessage1WithTheUpperCasedName) {
  const std::string path = put("roads.cln", testsupport::emptyLegendFile());
  testsupport::ScriptedMessageBoxes boxes;
  testsupport::FaultEnv env;
  env.failOpenAt(1);
  auto legend = open(path);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "读取图例,打不开图例文件(ROADS.CLN)!");
  EXPECT_EQ(boxes.boxes()[0].style, 0u);
  EXPECT_EQ(Access::fileHandle(*legend), 0u);
  EXPECT_TRUE(testsupport::pathExists(path + "~"));  // the copy came first
}

TEST_F(LoadTest, BackupIsReplacedAtEveryLoad) {
  const std::string path = put("roads.cln", testsupport::emptyLegendFile());
  auto first = open(path);
  first.reset();
  const ByteVec second = testsupport::onePointFile(testsupport::pattern(94, 2));
  testsupport::writeFileBytes(path, second);
  auto again = open(path);
  EXPECT_EQ(testsupport::readFileBytes(path + "~"), second);
  EXPECT_EQ(Access::itemCount(*again), 1);
}

TEST_F(LoadTest, ClassBlocksAreReadFromAfterTheLastRecord) {
  FixtureClass a;
  a.classNo = 5;
  a.name = "water";
  a.block = testsupport::pattern(10, 40);
  a.extra = testsupport::pattern(32, 200);
  FixtureClass b;
  b.classNo = 6;
  const std::string path = put("c.cln", testsupport::buildFile({}, {a, b}));
  auto legend = open(path);
  const auto& classes = Access::classArray(*legend);
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(+classes[0].fix.classNo, 5);
  EXPECT_STREQ(classes[0].fix.className, "water");
  EXPECT_EQ(+classes[0].fix.attLength, 10);
  ASSERT_NE(+classes[0].attBlock, nullptr);
  EXPECT_EQ(ByteVec(classes[0].attBlock, classes[0].attBlock + 10), a.block);
  EXPECT_EQ(ByteVec(classes[0].fix.classExtra, classes[0].fix.classExtra + 32), a.extra);
  EXPECT_EQ(+classes[1].attBlock, nullptr);
  EXPECT_EQ(classes[1].deleted, 0);
  EXPECT_EQ(+Access::classHead(*legend).classCount, 2);
  EXPECT_EQ(Access::classHead(*legend).headByte5, 4);
}

TEST_F(LoadTest, ReadingTheSameFileAgainReplacesItemsAndClasses) {
  FixtureClass a;
  a.block = testsupport::pattern(12, 1);
  FixtureItem p;
  p.graphic = testsupport::pattern(94, 0);
  const std::string path = put("r.cln", testsupport::buildFile({p, p}, {a}));
  auto legend = open(path);
  legend->Read();
  EXPECT_EQ(Access::itemCount(*legend), 2);
  EXPECT_EQ(Access::clnArray(*legend).size(), 2u);
  EXPECT_EQ(Access::classArray(*legend).size(), 1u);
  EXPECT_EQ(std::string(Access::fullPath(*legend)), path);  // stands under its own path
  EXPECT_EQ(Access::changeFlag(*legend), 0);
}

TEST_F(LoadTest, LoadIntoALegendWithItemsButNoFileResetsThemFirst) {
  const std::string path = put("one.cln", testsupport::onePointFile(testsupport::pattern(94, 0)));
  MapLegend legend;
  LEGENDITEM item = {};
  item.clnType = CLN_LIN;
  ASSERT_EQ(legend.sAppendCLNLIN(&item, nullptr, nullptr, nullptr, 0), 1);
  ASSERT_EQ(legend.sAppendCLNLIN(&item, nullptr, nullptr, nullptr, 0), 1);
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  legend.readlegend(name.data());
  EXPECT_EQ(Access::itemCount(legend), 1);
  EXPECT_EQ(Access::clnArray(legend).size(), 1u);
  EXPECT_EQ(Access::linCount(legend), 0);
  EXPECT_EQ(Access::pntCount(legend), 1);
  EXPECT_EQ(+Access::clnArray(legend)[0].headInfo.clnType, CLN_PNT);
}

TEST_F(LoadTest, OtherTypesAndTrailingBytesLoad) {
  FixtureItem other;
  other.type = 7;
  other.att = testsupport::attributeBlock({}, {1, 2, 3});
  FixtureItem point;
  point.graphic = testsupport::pattern(94, 9);
  ByteVec file = testsupport::buildFile({other, point}, {});
  file.insert(file.end(), 100, 0xAB);
  auto legend = open(put("t.cln", file));
  EXPECT_EQ(Access::itemCount(*legend), 2);
  EXPECT_EQ(Access::otherCount(*legend), 1);
  EXPECT_EQ(Access::otherSortArray(*legend)[0], 0);
  EXPECT_EQ(Access::pntSortArray(*legend)[0], 1);
  EXPECT_EQ(Access::dataAreaLength(*legend), 11 + 102);
  EXPECT_TRUE(Access::classArray(*legend).empty());
}

// A load reads the header table in a few large reads, never the item data
// area, and allocates no block per item.
TEST_F(LoadTest, LargeLegendIsLoadedInFewReadsWithoutItsDataArea) {
  const int n = 7000;
  FixtureItem p;
  p.graphic = testsupport::pattern(94, 0);
  p.att = testsupport::attributeBlock({}, ByteVec(200, 5));
  const std::string path = put("big.cln", testsupport::buildFile(std::vector<FixtureItem>(n, p), {}));
  testsupport::FaultEnv env;
  auto legend = open(path);
  EXPECT_EQ(Access::itemCount(*legend), n);
  EXPECT_EQ(env.bytesRead(), 16 + 333LL * n + 41);
  EXPECT_LE(env.readCalls(), 8);
  EXPECT_EQ(env.allocationCalls(), 0);
  EXPECT_EQ(Access::pntCount(*legend), n);
  EXPECT_EQ(Access::orderArray(*legend)[n - 1], n - 1);
}

TEST_F(LoadTest, ClassBlockWithoutMemoryLeavesThatClassWithoutBlock) {
  FixtureClass a;
  a.block = testsupport::pattern(16, 1);
  FixtureClass b;
  b.classNo = 2;
  b.block = testsupport::pattern(8, 50);
  const std::string path = put("m.cln", testsupport::buildFile({}, {a, b}));
  testsupport::FaultEnv env;
  env.failAllocationAt(1);
  auto legend = open(path);
  const auto& classes = Access::classArray(*legend);
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(+classes[0].attBlock, nullptr);
  EXPECT_EQ(+classes[0].fix.attLength, 0);
  ASSERT_NE(+classes[1].attBlock, nullptr);  // read from its own offset
  EXPECT_EQ(ByteVec(classes[1].attBlock, classes[1].attBlock + 8), b.block);
}

}  // namespace
