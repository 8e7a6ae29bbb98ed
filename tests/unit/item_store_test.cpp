// The item data store: finding slots, the three data states, graphic
// reads straight from the file, bringing records in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "support/cln_fixtures.h"
#include "support/fault_env.h"
#include "support/legend_access.h"

namespace {

using Access = MapLegendTestAccess;
using testsupport::ByteVec;
using testsupport::FixtureItem;

class StoreTest : public testsupport::FileTest {
 protected:
  // Point, line, region, each with a distinct graphic and attribute block.
  void SetUp() override {
    FileTest::SetUp();
    FixtureItem p, l, r;
    p.graphic = testsupport::pattern(94, 1);
    p.att = testsupport::attributeBlock({}, ByteVec(6, 0x11));
    l.type = 0;
    l.graphic = testsupport::pattern(67, 2);
    r.type = 2;
    r.graphic = testsupport::pattern(63, 3);
    items_ = {p, l, r};
    file_ = testsupport::buildFile(items_, {});
    path_ = put("store.cln", file_);
  }
  std::vector<FixtureItem> items_;
  ByteVec file_;
  std::string path_;
};

TEST_F(StoreTest, FindItemRefusesOutOfRangeAndDeletedPositions) {
  auto legend = open(path_);
  ASSERT_EQ(legend->sDeleteCLN(1), 1);
  EXPECT_EQ(Access::findCLNItem(*legend, -1), nullptr);
  EXPECT_EQ(Access::findCLNItem(*legend, 3), nullptr);
  EXPECT_EQ(Access::findCLNItem(*legend, 1), nullptr);
  EXPECT_EQ(Access::findCLNItem(*legend, 2), &Access::clnArray(*legend)[2]);
  // A corrupt order entry naming no slot finds nothing.
  Access::orderArray(*legend)[0] = 99;
  EXPECT_EQ(Access::findCLNItem(*legend, 0), nullptr);
}

TEST_F(StoreTest, GraphicReadOfAnItemInTheFileReadsGBytesEachTimeAndAllocatesNothing) {
  auto legend = open(path_);
  testsupport::FaultEnv env;
  char buffer[94];
  for (int round = 1; round <= 2; ++round) {
    std::memset(buffer, 0, sizeof buffer);
    ASSERT_EQ(Access::getCLNGraphicInfo(*legend, 0, buffer), 1);
    EXPECT_EQ(ByteVec(buffer, buffer + 94), items_[0].graphic);
    EXPECT_EQ(env.readCalls(), round);
    EXPECT_EQ(env.bytesRead(), 94 * round);
  }
  EXPECT_EQ(env.allocationCalls(), 0);
  EXPECT_EQ(Access::clnArray(*legend)[0].dataBuffer, nullptr);
  char line[67];
  ASSERT_EQ(Access::getCLNGraphicInfo(*legend, 1, line), 1);
  EXPECT_EQ(ByteVec(line, line + 67), items_[1].graphic);
  EXPECT_EQ(Access::getCLNGraphicInfo(*legend, 0, nullptr), 0);
}

TEST_F(StoreTest, ReplacingAGraphicBringsTheRecordInAndChangesOnlyItsFirstBytes) {
  auto legend = open(path_);
  const ByteVec graphic = testsupport::pattern(63, 100);
  ASSERT_EQ(Access::setCLNGraphicInfo(*legend, 2, reinterpret_cast<char*>(
                                                      const_cast<unsigned char*>(graphic.data()))),
            1);
  const CLNSTRUCT& slot = Access::clnArray(*legend)[2];
  ASSERT_NE(slot.dataBuffer, nullptr);
  EXPECT_EQ(slot.ownsData, 1);
  ByteVec expected = graphic;
  expected.insert(expected.end(), 8, 0);
  EXPECT_EQ(ByteVec(slot.dataBuffer, slot.dataBuffer + 71), expected);
  EXPECT_EQ(Access::changeFlag(*legend), 1);
  EXPECT_EQ(testsupport::readFileBytes(path_), file_);  // the file waits for a save
  char back[63];
  ASSERT_EQ(Access::getCLNGraphicInfo(*legend, 2, back), 1);
  EXPECT_EQ(ByteVec(back, back + 63), graphic);
}

TEST_F(StoreTest, BringingARecordInNeedsALengthAndMemory) {
  FixtureItem empty;
  empty.type = 7;
  empty.dataLength = 0;
  FixtureItem point = items_[0];
  auto legend = open(put("z.cln", testsupport::buildFile({point, empty}, {})));
  EXPECT_EQ(Access::getCLNBufferFromFile(*legend, 1), 0);  // dataLength 0
  testsupport::FaultEnv env;
  env.failAllocationAt(1);
  EXPECT_EQ(Access::getCLNBufferFromFile(*legend, 0), 0);
  EXPECT_EQ(Access::clnArray(*legend)[0].dataBuffer, nullptr);
  ASSERT_EQ(Access::getCLNBufferFromFile(*legend, 0), 1);
  const CLNSTRUCT& slot = Access::clnArray(*legend)[0];
  EXPECT_EQ(ByteVec(slot.dataBuffer, slot.dataBuffer + 94), point.graphic);
  EXPECT_EQ(env.liveAllocations(), 1);
}

TEST_F(StoreTest, AllDataIsLentFromOneCopyOfTheArea) {
  auto legend = open(path_);
  ASSERT_EQ(Access::getCLNBufferFromFile(*legend, 1), 1);  // an own block stays
  char* own = Access::clnArray(*legend)[1].dataBuffer;
  testsupport::FaultEnv env;
  Access::readCLNFromFileToMem(*legend);
  EXPECT_EQ(env.readCalls(), 1);
  char* copy = Access::dataAreaCopy(*legend);
  ASSERT_NE(copy, nullptr);
  const auto& slots = Access::clnArray(*legend);
  EXPECT_EQ(slots[0].dataBuffer, copy);
  EXPECT_EQ(slots[0].ownsData, 0);
  EXPECT_EQ(slots[1].dataBuffer, own);
  EXPECT_EQ(slots[1].ownsData, 1);
  EXPECT_EQ(slots[2].dataBuffer, copy + 108 + 75);
  EXPECT_EQ(ByteVec(copy, copy + 94), items_[0].graphic);
}

TEST_F(StoreTest, LegendWithoutFileHoldsOwnBlocksAndLendsNothing) {
  MapLegend legend;
  LEGENDITEM item = {};
  item.clnType = CLN_REG;
  ASSERT_EQ(legend.sAppendCLNREG(&item, nullptr, nullptr, nullptr, 0), 1);
  Access::readCLNFromFileToMem(legend);
  EXPECT_EQ(Access::dataAreaCopy(legend), nullptr);
  EXPECT_EQ(Access::clnArray(legend)[0].ownsData, 1);
  EXPECT_EQ(Access::getCLNBufferFromFile(legend, 0), 0);  // no file
  char graphic[63];
  ASSERT_EQ(Access::getCLNGraphicInfo(legend, 0, graphic), 1);
  EXPECT_EQ(std::memcmp(graphic, &Access::defRegInfo(legend), 63), 0);
}

// A record shorter than its type's graphic block is never over-read or
// overrun (ASan would see it).
TEST_F(StoreTest, RecordShorterThanItsGraphicBlockIsRefused) {
  FixtureItem p = items_[0];
  p.graphic.resize(40);
  p.att.clear();
  auto legend = open(put("short.cln", testsupport::buildFile({p}, {})));
  ASSERT_EQ(+Access::clnArray(*legend)[0].headInfo.dataLength, 48);
  char buffer[94] = {};
  EXPECT_EQ(Access::getCLNGraphicInfo(*legend, 0, buffer), 0);
  ASSERT_EQ(Access::getCLNBufferFromFile(*legend, 0), 1);
  EXPECT_EQ(Access::getCLNGraphicInfo(*legend, 0, buffer), 0);
  EXPECT_EQ(Access::setCLNGraphicInfo(*legend, 0, buffer), 0);
  EXPECT_EQ(Access::changeFlag(*legend), 0);
}

}  // namespace

// Records read one after another (attributes item by item) come through a
// read-ahead window: the same bytes as read one by one, in a few reads;
// a file cut short under the legend still gives no record it does not
// hold; and a save leaves nothing of the old file to be served.
class ReadAheadTest : public testsupport::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    for (int k = 0; k < 600; ++k) {
      FixtureItem item;
      item.type = static_cast<signed char>(k % 3);
      item.graphic = testsupport::pattern(k % 3 == 1 ? 94 : k % 3 == 0 ? 67 : 63,
                                          static_cast<unsigned>(k));
      item.att = testsupport::attributeBlock({}, testsupport::pattern(300 + k % 7, k * 3u));
      items_.push_back(item);
    }
    path_ = put("many.cln", testsupport::buildFile(items_, {}));
  }
  static ByteVec record(MapLegend& legend, int position) {
    const CLNSTRUCT& slot =
        Access::clnArray(legend)[static_cast<size_t>(Access::orderArray(legend)[position])];
    return ByteVec(slot.dataBuffer, slot.dataBuffer + slot.headInfo.dataLength);
  }
  std::vector<FixtureItem> items_;
  std::string path_;
};

TEST_F(ReadAheadTest, RecordsInOrderComeFromFewReadsWithTheirOwnBytes) {
  auto legend = open(path_);
  testsupport::FaultEnv env;
  for (int p = 0; p < 600; ++p) {
    ASSERT_EQ(Access::getCLNBufferFromFile(*legend, p), 1) << p;
    EXPECT_EQ(record(*legend, p), testsupport::itemRecord(items_[static_cast<size_t>(p)])) << p;
  }
  // 600 records of about 700 bytes: the first alone, the rest in windows.
  EXPECT_LE(env.readCalls(), 4);
  // Out of order: each record alone, still its own bytes.
  auto again = open(path_);
  for (int p : {599, 3, 300, 2, 450}) {
    ASSERT_EQ(Access::getCLNBufferFromFile(*again, p), 1);
    EXPECT_EQ(record(*again, p), testsupport::itemRecord(items_[static_cast<size_t>(p)]));
  }
}

TEST_F(ReadAheadTest, AFileCutShortGivesOnlyWhatItHolds) {
  auto legend = open(path_);
  ASSERT_EQ(Access::getCLNBufferFromFile(*legend, 0), 1);
  // Cut the file (the same file, not a new one) in the middle of record 100.
  const int64_t cut = Access::dataAreaOffset(*legend) +
                      Access::clnArray(*legend)[100].headInfo.dataOffset + 50;
  std::filesystem::resize_file(path_, static_cast<std::uintmax_t>(cut));
  for (int p = 1; p < 600; ++p) {
    const int16_t got = Access::getCLNBufferFromFile(*legend, p);
    EXPECT_EQ(got, p < 100 ? 1 : 0) << p;
    if (got == 1)
      EXPECT_EQ(record(*legend, p), testsupport::itemRecord(items_[static_cast<size_t>(p)]));
    else
      EXPECT_EQ(Access::clnArray(*legend)[static_cast<size_t>(p)].dataBuffer, nullptr);
  }
}

TEST_F(ReadAheadTest, NothingReadAheadOutlivesASave) {
  auto legend = open(path_);
  for (int p = 0; p < 10; ++p) ASSERT_EQ(Access::getCLNBufferFromFile(*legend, p), 1);
  // Item 0 goes: every later record moves in the new file.
  ASSERT_EQ(legend->sDeleteCLN(0), 1);
  save(*legend, path_);
  ASSERT_EQ(legend->GetChangeFlag(), 0);
  for (int p = 10; p < 600; ++p) {
    ASSERT_EQ(Access::getCLNBufferFromFile(*legend, p), 1) << p;
    EXPECT_EQ(record(*legend, p), testsupport::itemRecord(items_[static_cast<size_t>(p)])) << p;
  }
}

// Attributes read item by item come straight from the window: the right
// values, a few reads, and the records stay in the file, so that reading
// every item's attributes does not pull the data area into memory. A read
// out of order brings its record in as before; a save moves the records,
// and what the window held of the old file is not served after it; a
// file cut short under the legend gives only the attributes it holds.
TEST_F(ReadAheadTest, AttributesReadInOrderComeFromTheWindowAndStayInTheFile) {
  auto legend = open(path_);
  auto values = [&](MapLegend& l, int position, int item) {
    CATT_STRU* structure = nullptr;
    char* bytes = nullptr;
    LEGLONG length = -1;
    if (l.sGetCLNAttInfo(position, &structure, &bytes, &length) != 1) {
      EXPECT_EQ(structure, nullptr);
      EXPECT_EQ(bytes, nullptr);
      return false;
    }
    EXPECT_NE(structure, nullptr);
    const ByteVec got(bytes, bytes + length);
    delete structure;
    attrkitFreeMemory(bytes);
    EXPECT_EQ(got, testsupport::pattern(300 + item % 7, static_cast<unsigned>(item) * 3u))
        << position;
    return true;
  };
  auto inMemory = [&](MapLegend& l) {
    int n = 0;
    for (const CLNSTRUCT& slot : Access::clnArray(l)) n += slot.dataBuffer != nullptr ? 1 : 0;
    return n;
  };
  {
    testsupport::FaultEnv env;
    for (int p = 0; p < 600; ++p) ASSERT_TRUE(values(*legend, p, p));
    EXPECT_LE(env.readCalls(), 4);
    // The first record, read alone, and the window.
    EXPECT_EQ(env.liveAllocations(), 2);
  }
  EXPECT_EQ(inMemory(*legend), 1);
  for (int p : {599, 3, 300, 2, 450}) ASSERT_TRUE(values(*legend, p, p));

  ASSERT_EQ(legend->sDeleteCLN(0), 1);
  save(*legend, path_);
  for (int p = 1; p < 600; ++p) ASSERT_TRUE(values(*legend, p, p));

  // The saved file holds items 1 to 599 at positions 0 to 598.
  auto cut = open(path_);
  ASSERT_TRUE(values(*cut, 0, 1));
  const int64_t end = Access::dataAreaOffset(*cut) +
                      Access::clnArray(*cut)[100].headInfo.dataOffset + 50;
  std::filesystem::resize_file(path_, static_cast<std::uintmax_t>(end));
  for (int p = 1; p < 599; ++p) EXPECT_EQ(values(*cut, p, p + 1), p < 100) << p;
}

// A window that cannot be had or filled: the record is read alone, or
// fails alone, and the records after it come as before.
TEST_F(ReadAheadTest, AFailedWindowFailsOnlyItsRecord) {
  auto legend = open(path_);
  testsupport::FaultEnv env;
  ASSERT_EQ(Access::getCLNBufferFromFile(*legend, 0), 1);
  env.failAllocationAt(2);  // the window's bytes, after the record's block
  ASSERT_EQ(Access::getCLNBufferFromFile(*legend, 1), 1);
  EXPECT_EQ(record(*legend, 1), testsupport::itemRecord(items_[1]));
  env.failReadAt(1);  // the read that fills the window
  EXPECT_EQ(Access::getCLNBufferFromFile(*legend, 2), 0);
  EXPECT_EQ(Access::clnArray(*legend)[2].dataBuffer, nullptr);
  EXPECT_EQ(env.liveAllocations(), 3);  // records 0 and 1, the window
  for (int p = 2; p < 20; ++p) {
    ASSERT_EQ(Access::getCLNBufferFromFile(*legend, p), 1) << p;
    EXPECT_EQ(record(*legend, p), testsupport::itemRecord(items_[static_cast<size_t>(p)]));
  }
}
