// Loading a legend file: bookkeeping after a load, backup copy, messages
// 1 and 2, class table, and what a load reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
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

// Compared byte for byte with the text of the box, so the punctuation counts: the comma and the
// exclamation mark here are the ASCII ones.
const char kMessage2[] = "图例文件类型非法,无法打开!";

// Adds nothing to FileTest; it names the group and brings put, open and dir_ into reach. A test
// writes its bytes with put, loads them through open or readlegend, and reads the legend's private
// state through Access. Scripted boxes and a FaultEnv have to exist before the load they are meant
// to observe.
class LoadTest : public testsupport::FileTest {};

// After a load every type's array holds N entries, its own slots first,
// then -1 up to N; items appended later come after those N entries.
TEST_F(LoadTest, SortArraysOfALoadCountEveryLoadedItem) {
  // The types are mixed so that a slot number differs from its place in the type's array: the
  // points sit in slots 1 and 3 but are listed at 0 and 1.
  const signed char types[] = {CLN_LIN, CLN_PNT, 7, CLN_PNT, CLN_REG};
  std::vector<FixtureItem> items;
  for (signed char type : types) {
    FixtureItem item;
    item.type = type;
    // The graphic block's size depends on the type: 94 bytes for a point, 67 for a line, 63 for a
    // region, and none for type 7.
    item.graphic = testsupport::pattern(type == CLN_PNT ? 94 : type == CLN_LIN ? 67 : type == 7 ? 0 : 63, 1);
    items.push_back(item);
  }
  auto legend = open(put("five.cln", testsupport::buildFile(items, {})));
  // Each slot knows where its type's array lists it.
  for (size_t slot = 0; slot < 5; ++slot) {
    const CLNSTRUCT& s = Access::clnArray(*legend)[slot];
    // A type that is neither point, line nor region is listed in the "other" array, which here
    // takes slot 2.
    const std::vector<int32_t>& array = types[slot] == CLN_PNT   ? Access::pntSortArray(*legend)
                                        : types[slot] == CLN_LIN ? Access::linSortArray(*legend)
                                        : types[slot] == CLN_REG ? Access::regSortArray(*legend)
                                                                 : Access::otherSortArray(*legend);
    // Both bounds are asserted, not just expected, because the next check indexes the array with
    // this value.
    ASSERT_GE(s.sortIndex, 0) << slot;
    ASSERT_LT(static_cast<size_t>(s.sortIndex), array.size()) << slot;
    EXPECT_EQ(array[static_cast<size_t>(s.sortIndex)], static_cast<int32_t>(slot)) << slot;
  }
  struct Count {
    int16_t type;
    int size;
    int live;
  };
  // The size is 5 for each type because a load gives every array N entries, whatever the type's
  // own share. Asking for 7 counts the live items of all types: 5, although only one item here has
  // type 7.
  for (const Count& c : {Count{CLN_PNT, 5, 2}, Count{CLN_LIN, 5, 1}, Count{CLN_REG, 5, 1},
                         Count{7, 5, 5}}) {
    EXPECT_EQ(legend->GetSizeCount(c.type), c.size) << c.type;
    EXPECT_EQ(legend->GetLogCount(c.type), c.live) << c.type;
  }
  const int32_t* points = legend->GetSortArray(CLN_PNT);
  ASSERT_NE(points, nullptr);
  // GetSortArray puts the number of live entries first and the slots after it: 2, then slots 1 and
  // 3.
  EXPECT_EQ(std::vector<int32_t>(points, points + 3), (std::vector<int32_t>{2, 1, 3}));
  LEGENDITEM item = {};
  for (int k = 0; k < 4; ++k) ASSERT_EQ(legend->sAppendCLNPNT(&item, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(legend->GetSizeCount(CLN_PNT), 9);
  EXPECT_EQ(legend->GetSizeCount(CLN_LIN), 5);
  // The two loaded points are followed by three -1 entries up to N = 5, and the four new slots 5
  // to 8 come after those, which makes 9. The line array got nothing and stays at 5.
  EXPECT_EQ(Access::pntSortArray(*legend), (std::vector<int32_t>{1, 3, -1, -1, -1, 5, 6, 7, 8}));
  EXPECT_EQ(Access::clnArray(*legend)[8].sortIndex, 8);
  points = legend->GetSortArray(CLN_PNT);
  ASSERT_NE(points, nullptr);
  // The list handed out leaves the -1 entries away, so its count is 6 where the array holds 9. It
  // is fetched anew after the appends instead of reusing the earlier pointer.
  EXPECT_EQ(std::vector<int32_t>(points, points + 7), (std::vector<int32_t>{6, 1, 3, 5, 6, 7, 8}));
  // The appends count as changes; clearing the flag lets the legend go out of scope as an
  // unchanged one.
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
  // 16 bytes of file header with the item count, plus one item header of 333 bytes: 16 + 333 =
  // 349.
  EXPECT_EQ(Access::dataAreaOffset(*legend), 349);
  // 94 bytes of graphic and an attribute block of 8 bytes that holds no values.
  EXPECT_EQ(Access::dataAreaLength(*legend), 102);
  EXPECT_EQ(Access::orderArray(*legend), std::vector<int32_t>({0}));
  // Each type's array holds N entries: its own slots, then -1.
  EXPECT_EQ(Access::pntSortArray(*legend), std::vector<int32_t>({0}));
  EXPECT_EQ(Access::linSortArray(*legend), std::vector<int32_t>({-1}));
  EXPECT_EQ(Access::regSortArray(*legend), std::vector<int32_t>({-1}));
  EXPECT_EQ(Access::otherSortArray(*legend), std::vector<int32_t>({-1}));
  for (int16_t type : {CLN_PNT, CLN_LIN, CLN_REG}) EXPECT_EQ(legend->GetSizeCount(type), 1);
  ASSERT_EQ(Access::clnArray(*legend).size(), 1u);
  const CLNSTRUCT& slot = Access::clnArray(*legend)[0];
  EXPECT_EQ(slot.isValid, 1);
  // A load leaves the item's data in the file: the slot knows its length, 102, but has no buffer
  // and owns none.
  EXPECT_EQ(slot.dataBuffer, nullptr);
  EXPECT_EQ(slot.ownsData, 0);
  // The unary plus hands the macro a copy of the value, so no reference is bound to the struct's
  // field.
  EXPECT_EQ(+slot.headInfo.dataLength, 102);
  EXPECT_TRUE(Access::classArray(*legend).empty());
  EXPECT_EQ(Access::changeFlag(*legend), 0);
  EXPECT_NE(Access::fileHandle(*legend), 0u);
  // The backup is a full copy beside the file.
  EXPECT_EQ(testsupport::readFileBytes(path + "~"), file);
}

// A legend with nothing open takes over the path even though no file is there, silently and
// without a handle. There is nothing to copy, so no backup appears either.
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
  // The backup is made whatever the content turns out to be, so even a refused file has its copy.
  EXPECT_EQ(testsupport::readFileBytes(path + "~"), text);
  EXPECT_NE(Access::fileHandle(*legend), 0u);  // stays the legend's file
  EXPECT_EQ(Access::itemCount(*legend), 0);
  EXPECT_EQ(Access::dataAreaOffset(*legend), 0);
}

TEST_F(LoadTest, InvalidHeaderWithMessagesOffShowsNothing) {
  // One wrong byte at the start of an otherwise sound empty legend is enough to have it refused.
  ByteVec bad = testsupport::emptyLegendFile();
  bad[0] = 'X';
  const std::string path = put("bad.cln", bad);
  testsupport::ScriptedMessageBoxes boxes;
  MapLegend legend;
  // The flag has to be off before the load, so this test builds the legend itself and calls
  // readlegend instead of using open.
  legend.SetDispMsgFlag(0);
  // readlegend is given a writable, null-terminated buffer, hence the copy of the path with a '\0'
  // added.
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
  // The message carries the bare file name in capitals, without its directory, though the file on
  // disk is roads.cln.
  EXPECT_EQ(boxes.boxes()[0].text, "读取图例,打不开图例文件(ROADS.CLN)!");
  EXPECT_EQ(boxes.boxes()[0].style, 0u);
  EXPECT_EQ(Access::fileHandle(*legend), 0u);
  // A file that reads but does not open for writing is backed up all the
  // same, before the load is refused.
  EXPECT_EQ(testsupport::readFileBytes(path + "~"), testsupport::emptyLegendFile());
}

TEST_F(LoadTest, BackupIsReplacedAtEveryLoad) {
  const std::string path = put("roads.cln", testsupport::emptyLegendFile());
  auto first = open(path);
  // The first legend is gone before the file is rewritten, so the second load starts from a file
  // nobody holds open.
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
  // Without items the class head follows the file header at 16. It takes 41 bytes and each class
  // record 73, so the records start at 57 and 130 and the block of the first class at 203.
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
  // A class whose length is 0 gets a null block, not an empty one.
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
  // A second read of the same file starts over instead of adding: with appending there would be 4
  // items and 2 classes.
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
  // Both appended lines are gone from the counters as well as from the slot array; the point from
  // the file takes slot 0.
  EXPECT_EQ(Access::linCount(legend), 0);
  EXPECT_EQ(Access::pntCount(legend), 1);
  EXPECT_EQ(+Access::clnArray(legend)[0].headInfo.clnType, CLN_PNT);
}

// A load of another path that is there closes the open legend first:
// message 7 offers to save its changes, then the legend is closed, and
// only then is the file read, with the message of its outcome. A load of a
// path that is missing or will not open does not happen: the legend keeps
// its name, its items and its changes, and nothing is written.
TEST_F(LoadTest, LoadOfAnotherPathClosesTheOpenLegendOnlyWhenTheFileIsThere) {
  struct Case {
    const char* name;
    ByteVec content;  // empty: no file
    bool failOpen;
    // The messages expected, in the order they appear.
    std::vector<std::string> texts;
    int32_t outcome;
    // Whether the legend of a.cln is closed by the attempt; the checks on items, name and change
    // flag all follow from it.
    bool closed;
  };
  // Unlike the other messages, this one has a full-width comma.
  const std::string question = "图例文件 A.CLN 已修改，是否保存?";
  const Case cases[] = {
      {"missing", {}, false, {}, LEG_OUTCOME_NO_FILE, false},
      {"will not open", testsupport::emptyLegendFile(), true, {"读取图例,打不开图例文件(B.CLN)!"},
       LEG_OUTCOME_CANNOT_OPEN, false},
      {"not a legend", ByteVec{'n', 'o'}, false, {question, kMessage2}, LEG_OUTCOME_NOT_A_LEGEND,
       true},
  };
  for (const Case& c : cases) {
    const ByteVec original = testsupport::onePointFile(testsupport::pattern(94, 3));
    const std::string a = put("a.cln", original);
    const std::string b = dir_.file("b.cln");
    // The cases share one directory, so a b.cln left by an earlier case is removed; afterwards it
    // exists only if this case has content for it.
    std::remove(b.c_str());
    if (!c.content.empty()) put("b.cln", c.content);
    auto legend = open(a);
    // An edit that is never saved: it marks the legend changed and, as code 7, shows later whether
    // the legend was kept.
    ASSERT_EQ(legend->sSetCLNCode(0, 7), 1);
    testsupport::ScriptedMessageBoxes boxes;
    // Only the last case gets as far as the question. No drops the edit, so a.cln must keep its
    // original bytes there too.
    boxes.answerNext(PLATFORM_ID_NO);
    std::unique_ptr<testsupport::FaultEnv> env;
    if (c.failOpen) {
      // Created after a.cln was opened, so that the first open it counts, and fails, belongs to
      // the load of b.cln.
      env = std::make_unique<testsupport::FaultEnv>();
      env->failOpenAt(1);
    }
    std::vector<char> name(b.begin(), b.end());
    name.push_back('\0');
    legend->readlegend(name.data());
    // The fault ends here, before the files are read back for the checks.
    env.reset();
    std::vector<std::string> texts;
    for (const auto& box : boxes.boxes()) texts.push_back(box.text);
    EXPECT_EQ(texts, c.texts) << c.name;
    EXPECT_EQ(legend->GetLastOutcome(), c.outcome) << c.name;
    EXPECT_EQ(Access::itemCount(*legend), c.closed ? 0 : 1) << c.name;
    // A closed legend falls back to the default name when the new file is refused; it does not
    // take the name B.CLN.
    EXPECT_STREQ(Access::fileName(*legend), c.closed ? "NONAME.CLN" : "A.CLN") << c.name;
    EXPECT_EQ(legend->GetChangeFlag() != 0, !c.closed) << c.name;
    if (!c.closed) {
      EXPECT_EQ(legend->sGetCLNCode(0), 7) << c.name;
    }
    EXPECT_EQ(testsupport::readFileBytes(a), original) << c.name;
    EXPECT_EQ(testsupport::pathExists(b), !c.content.empty()) << c.name;
    legend->SetChangeFlag(0);
  }
}

// A changed legend without a file is offered for saving before a load, as
// one with a file is: Yes saves it (here under a name chosen in the
// dialog), and the file is loaded after.
TEST_F(LoadTest, ChangedLegendWithoutAFileIsOfferedForSavingFirst) {
  const std::string other = put("other.cln", testsupport::onePointFile(testsupport::pattern(94, 5)));
  MapLegend legend;
  LEGENDITEM item = {};
  for (int k = 0; k < 3; ++k) ASSERT_EQ(legend.sAppendCLNLIN(&item, nullptr, nullptr, nullptr, 0), 1);
  testsupport::ScriptedMessageBoxes boxes;
  testsupport::ScriptedSelectFile dialog;
  boxes.answerNext(PLATFORM_ID_YES);
  // The name is chosen without an extension; the save adds .CLN, as the reopening below shows.
  dialog.answerNext(dir_.file("kept"));
  std::vector<char> name(other.begin(), other.end());
  name.push_back('\0');
  legend.readlegend(name.data());
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].id, 7u);
  EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_OK);
  // Asking for 7 counts all live items: 1 means that only the loaded point is left and none of the
  // three lines.
  EXPECT_EQ(legend.GetLogCount(7), 1);
  EXPECT_EQ(legend.GetLogCount(CLN_PNT), 1);
  auto kept = open(dir_.file("kept.CLN"));
  EXPECT_EQ(kept->GetLogCount(CLN_LIN), 3);
}

TEST_F(LoadTest, OtherTypesAndTrailingBytesLoad) {
  FixtureItem other;
  other.type = 7;
  other.att = testsupport::attributeBlock({}, {1, 2, 3});
  FixtureItem point;
  point.graphic = testsupport::pattern(94, 9);
  ByteVec file = testsupport::buildFile({other, point}, {});
  // The 100 bytes follow everything buildFile wrote, so they lie behind the class section.
  file.insert(file.end(), 100, 0xAB);
  auto legend = open(put("t.cln", file));
  EXPECT_EQ(Access::itemCount(*legend), 2);
  EXPECT_EQ(Access::otherCount(*legend), 1);
  EXPECT_EQ(Access::otherSortArray(*legend)[0], 0);
  EXPECT_EQ(Access::pntSortArray(*legend)[0], 1);
  // The first record has no graphic, only 8 + 3 bytes of attributes; the second has 94 + 8. The
  // area ends with the last record, so the trailing bytes are not counted.
  EXPECT_EQ(Access::dataAreaLength(*legend), 11 + 102);
  EXPECT_TRUE(Access::classArray(*legend).empty());
}

// A load reads the header table in a few large reads, never the item data
// area, and allocates no block per item.
TEST_F(LoadTest, LargeLegendIsLoadedInFewReadsWithoutItsDataArea) {
  const int n = 7000;
  FixtureItem p;
  // Each record takes 94 + 8 + 200 = 302 bytes, so the data area that must stay unread is
  // 2,114,000 bytes long.
  p.graphic = testsupport::pattern(94, 0);
  p.att = testsupport::attributeBlock({}, ByteVec(200, 5));
  const std::string path = put("big.cln", testsupport::buildFile(std::vector<FixtureItem>(n, p), {}));
  testsupport::FaultEnv env;
  auto legend = open(path);
  EXPECT_EQ(Access::itemCount(*legend), n);
  // File header, 7000 item headers and the class head: 2,331,057 bytes. The backup copy is not
  // part of this figure, or it would be larger by the whole file.
  EXPECT_EQ(env.bytesRead(), 16 + 333LL * n + 41);
  EXPECT_LE(env.readCalls(), 8);
  // The legend's own arrays hold 7000 entries by now, so this counter does not see the memory of
  // containers, only blocks requested through the environment.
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
  // The first block requested is that of class a; the one for class b succeeds.
  env.failAllocationAt(1);
  auto legend = open(path);
  const auto& classes = Access::classArray(*legend);
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(+classes[0].attBlock, nullptr);
  // The length is set to 0 along with the missing block, so that the two agree. The position of
  // the next block must still count the 16 bytes from the file: the blocks lie at 203 and 219, and
  // advancing by the cleared length would read class b's block from 203.
  EXPECT_EQ(+classes[0].fix.attLength, 0);
  ASSERT_NE(+classes[1].attBlock, nullptr);  // read from its own offset
  EXPECT_EQ(ByteVec(classes[1].attBlock, classes[1].attBlock + 8), b.block);
}

}  // namespace
