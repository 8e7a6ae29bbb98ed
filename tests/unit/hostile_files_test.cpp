// Hostile files: a sound legend with every kind of part, damaged in many
// seeded ways (bytes flipped, counts, offsets and lengths overwritten with
// boundary values, type bytes changed, the file cut short), then loaded
// and put through every reading operation, every sort, a save under
// another name and a load of what was saved. Under the sanitizers this
// shows that no damage makes the library read or write out of bounds; the
// checks below show that what it loads stays consistent and that what it
// saves loads back whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "legend/cln_format.h"
#include "legendkit/legend.h"
#include "platform/env.h"
#include "legendkit/attrkit.h"
#include "support/no_flush_env.h"
#include "support/attribute_fixtures.h"
#include "support/cln_fixtures.h"
#include "support/fault_env.h"
#include "support/legend_access.h"
#include "support/scripted_ui.h"

namespace {

using testsupport::ByteVec;
using testsupport::FixtureClass;
using testsupport::FixtureItem;

// Points, lines, regions and an item of another type, with and without
// attributes; classes with and without blocks.
ByteVec soundFile() {
  int32_t recordLength = 0;
  const ByteVec structure = testsupport::savedStructure(&recordLength);
  const ByteVec values(static_cast<size_t>(recordLength), 0x41);
  std::vector<FixtureItem> items;
  for (int i = 0; i < 6; ++i) {
    FixtureItem item;
    item.type = static_cast<signed char>(i % 3);
    item.graphic = testsupport::pattern(item.type == 1 ? 94 : item.type == 0 ? 67 : 63,
                                        static_cast<unsigned>(i));
    item.primary = "item " + std::to_string(5 - i);
    item.secondary = i % 2 ? "Abc" : "abc";
    item.code = i * 7 - 10;
    item.classCode = static_cast<unsigned>(200 - i);
    if (i % 2 == 0) item.att = testsupport::attributeBlock(structure, values);
    items.push_back(item);
  }
  FixtureItem other;
  other.type = 9;
  other.att = testsupport::attributeBlock(structure, values);
  items.push_back(other);
  FixtureClass withBlock;
  withBlock.classNo = 4;
  withBlock.name = "roads";
  withBlock.block = testsupport::attributeBlock(structure, values);
  FixtureClass plain;
  plain.classNo = 9;
  plain.name = "rivers";
  return testsupport::buildFile(items, {withBlock, plain});
}

// Offsets of the fields that a damaged file most likely gets wrong.
std::vector<size_t> fieldOffsets(const ByteVec& file, size_t items) {
  std::vector<size_t> offsets = {12};
  int64_t data = 0;
  for (size_t i = 0; i < items; ++i) {
    const size_t header = 16 + 333 * i;
    offsets.push_back(header + 257);  // dataOffset
    offsets.push_back(header + 261);  // dataLength
    data += clnformat::getI32(&file[header + 261]);
  }
  const size_t dataArea = 16 + 333 * items;
  for (size_t i = 0; i < items; ++i) {
    const size_t header = 16 + 333 * i;
    const int graphic = clnformat::graphicSize(static_cast<signed char>(file[header + 256]));
    const size_t record = dataArea + static_cast<size_t>(clnformat::getI32(&file[header + 257]));
    offsets.push_back(record + static_cast<size_t>(graphic));  // structure size
  }
  const size_t classHead = dataArea + static_cast<size_t>(data);
  offsets.push_back(classHead);            // class count
  offsets.push_back(classHead + 41 + 37);  // first class's attLength
  offsets.push_back(classHead + 41 + 73 + 37);
  return offsets;
}

ByteVec damage(const ByteVec& sound, const std::vector<size_t>& fields, std::mt19937& random) {
  ByteVec file = sound;
  const int64_t boundaries[] = {-1, 0, 1, 7, INT32_MIN, INT32_MAX,
                                static_cast<int64_t>(sound.size()),
                                static_cast<int64_t>(sound.size()) + 1, 28, 29, 333};
  const int damages = 1 + static_cast<int>(random() % 3);
  for (int d = 0; d < damages; ++d) {
    switch (random() % 4) {
      case 0: {  // a few bytes anywhere
        const int n = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < n; ++i) file[random() % file.size()] ^= static_cast<unsigned char>(1 + random() % 255);
        break;
      }
      case 1: {  // a count, offset or length
        const size_t at = fields[random() % fields.size()];
        if (at + 4 > file.size()) break;
        const int64_t value = random() % 3 == 0 ? static_cast<int32_t>(random())
                                                : boundaries[random() % std::size(boundaries)];
        testsupport::patchI32(&file, at, value);
        break;
      }
      case 2: {  // a type byte
        const size_t item = random() % 7;
        file[16 + 333 * item + 256] = static_cast<unsigned char>(random());
        break;
      }
      default:  // cut short
        file.resize(random() % file.size());
        break;
    }
  }
  return file;
}

// Reads everything the legend offers; returns the number of live items.
int readEverything(MapLegend& legend) {
  const int slots = legend.GetSizeCount(7);
  int live = 0;
  for (int p = -1; p <= slots; ++p) {
    if (legend.sIsDeletedCLN(p) == 0) ++live;
    legend.sGetCLNType(p);
    CLN_HEADINFO head;
    legend.sGetCLNHeadInfo(p, &head);
    LEGENDITEM item;
    legend.sGetCLNLegItem(p, &item);
    PNT_INFOstruct pnt;
    LIN_INFOstruct lin;
    REG_INFOstruct reg;
    legend.sGetCLNPntInfo(p, &pnt);
    legend.sGetCLNLinInfo(p, &lin);
    legend.sGetCLNRegInfo(p, &reg);
    CATT_STRU* structure = nullptr;
    char* values = nullptr;
    LEGLONG length = 0;
    legend.sGetCLNAttInfo(p, &structure, &values, &length);
    delete structure;
    attrkitFreeMemory(values);
    legend.sGetCLNCode(p);
    legend.sGetCLNClassCode(p);
  }
  for (int16_t type = 0; type < 3; ++type) legend.GetSortArray(type);
  LEGLONG liveClasses = 0;
  const int32_t entries = legend.sGetClassNum(&liveClasses);
  for (int32_t i = -1; i <= entries; ++i) {
    CATT_STRU* structure = nullptr;
    char* values = nullptr;
    LEGLONG length = 0;
    legend.sGetClassAttByIndex(i, &structure, &values, &length);
    delete structure;
    attrkitFreeMemory(values);
  }
  return live;
}

class HostileFilesTest : public testsupport::FileTest {
 protected:
  testsupport::NoFlushEnv env_;  // flushing is not what is looked at here
};

TEST_F(HostileFilesTest, DamagedFilesLoadConsistentlyAndSaveWhole) {
  const ByteVec sound = soundFile();
  const std::vector<size_t> fields = fieldOffsets(sound, 7);
  std::mt19937 random(20261222);
  testsupport::ScriptedMessageBoxes boxes;
  int saved = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::string path = put("damaged.cln", damage(sound, fields, random));
    std::unique_ptr<MapLegend> legend = open(path);

    const int live = readEverything(*legend);
    ASSERT_EQ(live, legend->GetLogCount(7)) << "round " << round;
    ASSERT_EQ(legend->GetLogCount(0) + legend->GetLogCount(1) + legend->GetLogCount(2),
              legend->GetLogCount(7) -
                  [&] {
                    int other = 0;
                    for (int p = 0; p < legend->GetSizeCount(7); ++p) {
                      const int16_t t = legend->sGetCLNType(p);  // -1 is a type too
                      if (legend->sIsDeletedCLN(p) == 0 && (t < 0 || t > 2)) ++other;
                    }
                    return other;
                  }())
        << "round " << round;
    for (int16_t key = 0; key <= 4; ++key) {
      ASSERT_EQ(legend->sSortCLN(key, static_cast<int16_t>(round % 2)), 1);
      ASSERT_EQ(legend->GetLogCount(7), live);
    }
    // A save stores the classes that are live and have a positive number.
    int32_t storedClasses = 0;
    for (int32_t i = 0; i < legend->sGetClassNum(nullptr); ++i) {
      classFixInfo fix;
      if (legend->sGetClassInfoByIndex(i, &fix) == 1 && fix.classNo > 0) ++storedClasses;
    }

    // A save either writes a legend that loads back whole, or fails and
    // leaves the legend marked as changed.
    legend->SetChangeFlag(1);
    boxes.clear();
    const std::string copy = dir_.file("saved.cln");
    save(*legend, copy);
    if (legend->GetChangeFlag() == 0) {
      ++saved;
      std::unique_ptr<MapLegend> again = open(copy);
      EXPECT_EQ(again->GetLogCount(7), live) << "round " << round;
      LEGLONG classesAgain = 0;
      again->sGetClassNum(&classesAgain);
      EXPECT_EQ(classesAgain, storedClasses) << "round " << round;
      EXPECT_EQ(readEverything(*again), live);
    } else {
      ASSERT_FALSE(boxes.boxes().empty()) << "round " << round << ": a failed save said nothing";
    }
    legend->SetChangeFlag(0);
    EXPECT_EQ(platform::resourceContextDepth(), 0);
  }
  // The damage leaves many files sound enough to be saved.
  EXPECT_GT(saved, 150);
}

// A file whose item lengths claim a data area far larger than the file:
// bringing the data area in for a save must be sized by what the file
// holds, not by the claim.
class LargestAllocationEnv : public testsupport::NoFlushEnv {
 public:
  void* allocate(size_t size) override {
    if (size > largest) largest = size;
    return testsupport::NoFlushEnv::allocate(size);
  }
  size_t largest = 0;
};

TEST_F(HostileFilesTest, ClaimedDataAreaDoesNotSizeTheCopy) {
  FixtureItem good;
  good.graphic = testsupport::pattern(94, 3);
  FixtureItem claim = good;
  claim.dataOffset = 0;
  claim.dataLength = 800000000;
  const ByteVec file = testsupport::buildFile({good, claim}, {});
  const std::string path = put("claim.cln", file);
  testsupport::ScriptedMessageBoxes boxes;
  std::unique_ptr<MapLegend> legend = open(path);
  ASSERT_EQ(legend->GetLogCount(7), 2);

  LargestAllocationEnv env;
  MapLegendTestAccess::readCLNFromFileToMem(*legend);
  EXPECT_LE(env.largest, file.size());
  // The sound item is lent from the copy; the one that claims too much is
  // not, and a save refuses to write it as a gap.
  EXPECT_NE(MapLegendTestAccess::clnArray(*legend)[0].dataBuffer, nullptr);
  EXPECT_EQ(MapLegendTestAccess::clnArray(*legend)[1].dataBuffer, nullptr);
  legend->SetChangeFlag(1);
  save(*legend, dir_.file("out.cln"));
  EXPECT_EQ(legend->GetChangeFlag(), 1);
  EXPECT_FALSE(testsupport::pathExists(dir_.file("out.cln")));
  legend->SetChangeFlag(0);
}

// Many item headers that all name one large record: a host that reads
// every item's attributes must not make each of them a private copy of the
// record, and a save must not write the record once per header. Only the
// first item at the record's offset can use it; the others overlap it and
// are unusable, like a record out of bounds.
TEST_F(HostileFilesTest, HeadersSharingOneRecordHoldAndWriteItOnce) {
  constexpr int kHeaders = 6000;
  constexpr size_t kValues = 357000 - 94 - 8;
  FixtureItem shared;
  shared.graphic = testsupport::pattern(94, 8);
  shared.att = testsupport::attributeBlock({}, ByteVec(kValues, 0x5A));
  const ByteVec record = testsupport::itemRecord(shared);
  testsupport::Bytes bytes;
  bytes.raw(testsupport::fileHeaderBytes()).i32(kHeaders);
  for (int i = 0; i < kHeaders; ++i) {
    bytes.raw(testsupport::itemHeader(shared, 0, static_cast<int32_t>(record.size())));
  }
  bytes.raw(record).raw(testsupport::classHead(0));
  const ByteVec file = bytes.bytes();
  ASSERT_GT(file.size(), 2300000u);
  const std::string path = put("shared.cln", file);

  testsupport::FaultEnv env;
  testsupport::ScriptedMessageBoxes boxes;
  std::unique_ptr<MapLegend> legend = open(path);
  ASSERT_EQ(legend->GetLogCount(7), kHeaders);
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_DAMAGED);
  const int64_t bound = 3 * static_cast<int64_t>(file.size());
  int readable = 0;
  for (int i = 0; i < kHeaders; ++i) {
    CATT_STRU* structure = nullptr;
    char* values = nullptr;
    LEGLONG length = 0;
    if (legend->sGetCLNAttInfo(i, &structure, &values, &length) == 1) {
      ++readable;
      EXPECT_EQ(length, static_cast<int32_t>(kValues));
    }
    delete structure;
    attrkitFreeMemory(values);
    ASSERT_LE(env.liveBytes(), bound) << "after reading item " << i;
  }
  EXPECT_EQ(readable, 1);
  EXPECT_LE(env.peakBytes(), bound);

  // The save refuses the unusable items like gaps: nothing is written.
  legend->SetDispMsgFlag(0);
  legend->SetChangeFlag(1);
  EXPECT_EQ(legend->Save(), 0);
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_DATA_UNREACHABLE);
  EXPECT_EQ(testsupport::readFileBytes(path).size(), file.size());
  EXPECT_LE(env.peakBytes(), bound);
  // Without them the legend saves, the record written once.
  for (int i = 1; i < kHeaders; ++i) ASSERT_EQ(legend->sDeleteCLN(i), 1);
  EXPECT_EQ(legend->Save(), 1);
  EXPECT_EQ(testsupport::readFileBytes(path).size(), 16 + 333 + record.size() + 41);
  legend->SetChangeFlag(0);
}

}  // namespace
