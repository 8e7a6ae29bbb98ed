// Several legends on one file: each keeps reading the version of the file
// it loaded, whoever saves the file meanwhile, in this process or in
// another, and each save writes that legend's own version.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "legendkit/Map_Leg.h"
#include "legendkit/legend.h"
#include "support/cln_fixtures.h"

namespace {

using testsupport::ByteVec;
using testsupport::FixtureItem;

constexpr unsigned kSeeds[] = {11, 40, 77};

class SharedLegendFileTest : public testsupport::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    std::vector<FixtureItem> items;
    for (unsigned seed : kSeeds) {
      FixtureItem point;
      point.primary = "Point " + std::to_string(seed);
      point.code = static_cast<int32_t>(seed);
      point.graphic = testsupport::pattern(94, seed);
      point.att = testsupport::attributeBlock({}, testsupport::pattern(20 + seed, seed + 1));
      items.push_back(point);
    }
    path_ = put("shared.cln", testsupport::buildFile(items, {}));
  }

  // Checks that `legend` holds the three points of the fixture from
  // `first` on, with their graphic blocks intact.
  static void expectFixturePoints(MapLegend& legend, int first, const char* where) {
    SCOPED_TRACE(where);
    for (int i = 0; i < 3; ++i) {
      PNT_INFOstruct info;
      ASSERT_EQ(legend.sGetCLNPntInfo(first + i, &info), 1) << i;
      EXPECT_EQ(ByteVec(info.bytes, info.bytes + 94), testsupport::pattern(94, kSeeds[i])) << i;
      EXPECT_EQ(legend.sGetCLNCode(first + i), static_cast<int32_t>(kSeeds[i])) << i;
    }
  }

  static void insertTwoPoints(MapLegend& legend) {
    for (unsigned seed : {200u, 220u}) {
      LEGENDITEM item = {};
      std::strcpy(item.primaryText, "Inserted");
      item.clnCode = static_cast<int32_t>(seed);
      PNT_INFOstruct info;
      const ByteVec bytes = testsupport::pattern(94, seed);
      std::memcpy(info.bytes, bytes.data(), bytes.size());
      ASSERT_EQ(legend.sInsertCLNPNT(0, &item, &info, nullptr, nullptr, 0), 1);
    }
  }

  static void rename(MapLegend& legend, int position, const char* name) {
    LEGENDITEM item;
    ASSERT_EQ(legend.sGetCLNLegItem(position, &item), 1);
    std::strcpy(item.primaryText, name);
    ASSERT_EQ(legend.sSetCLNLegItem(position, item), 1);
  }

  static std::string primaryText(MapLegend& legend, int position) {
    LEGENDITEM item;
    if (legend.sGetCLNLegItem(position, &item) != 1) return "(none)";
    return item.primaryText;
  }

  std::string path_;
};

// A saves a version with two more items; B, loaded before, saves its own:
// each reads its own records throughout, and the file holds B's version.
TEST_F(SharedLegendFileTest, TwoEditorsSaveInTurnEachTheirOwnVersion) {
  auto a = open(path_);
  auto b = open(path_);
  a->SetDispMsgFlag(0);
  b->SetDispMsgFlag(0);
  insertTwoPoints(*a);
  ASSERT_EQ(a->Save(), 1);
  EXPECT_EQ(a->GetLastOutcome(), LEG_OUTCOME_OK);
  expectFixturePoints(*b, 0, "B after A's save");

  rename(*b, 0, "Renamed");
  ASSERT_EQ(b->Save(), 1);
  EXPECT_EQ(b->GetLastOutcome(), LEG_OUTCOME_OK);
  expectFixturePoints(*a, 2, "A after B's save");
  EXPECT_EQ(a->GetLogCount(7), 5);

  auto reloaded = open(path_);
  ASSERT_EQ(reloaded->GetLogCount(7), 3);
  expectFixturePoints(*reloaded, 0, "the file B saved");
  EXPECT_EQ(primaryText(*reloaded, 0), "Renamed");
}

// A read-only viewer (the flat read-only load) beside an editor: after the
// editor's save the viewer still reads the items it loaded.
TEST_F(SharedLegendFileTest, ViewerKeepsReadingWhatItLoadedAfterAnEditorSaves) {
  std::vector<char> name(path_.begin(), path_.end());
  name.push_back('\0');
  MapLegend* viewer = _LEGLoadALegendReadOnly(name.data());
  ASSERT_NE(viewer, nullptr);
  auto editor = open(path_);
  editor->SetDispMsgFlag(0);
  insertTwoPoints(*editor);
  ASSERT_EQ(editor->sDeleteCLN(3), 1);
  ASSERT_EQ(editor->Save(), 1);

  for (int i = 0; i < 3; ++i) {
    PNT_INFOstruct info;
    ASSERT_EQ(_LEGGetCLNPntInfo(viewer, i, &info), 1) << i;
    EXPECT_EQ(ByteVec(info.bytes, info.bytes + 94), testsupport::pattern(94, kSeeds[i])) << i;
    CATT_STRU* structure = nullptr;
    char* values = nullptr;
    int32_t length = 0;
    ASSERT_EQ(_LEGGetCLNAttInfo(viewer, i, &structure, &values, &length), 1) << i;
    EXPECT_EQ(ByteVec(values, values + length), testsupport::pattern(20 + kSeeds[i], kSeeds[i] + 1))
        << i;
    delete structure;
    attrkitFreeMemory(values);
  }
  EXPECT_EQ(_LEGDeleteLegend(viewer), 1);
  auto reloaded = open(path_);
  EXPECT_EQ(reloaded->GetLogCount(7), 4);
}

#ifdef LEGENDKIT_RENAME_AND_SAVE
// Two instances of a host on one legend: another process loads the file
// this one holds, changes it and saves; then this one saves its own
// version over it.
TEST_F(SharedLegendFileTest, AnotherProcessSavesTheFileThisOneHolds) {
  auto held = open(path_);
  held->SetDispMsgFlag(0);
  expectFixturePoints(*held, 0, "loaded");

  const std::string command =
      std::string(LEGENDKIT_RENAME_AND_SAVE) + " \"" + path_ + "\" Elsewhere";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  {
    auto reloaded = open(path_);
    EXPECT_EQ(primaryText(*reloaded, 0), "Elsewhere");
    expectFixturePoints(*reloaded, 0, "the file the other process saved");
  }

  expectFixturePoints(*held, 0, "held, after the other process saved");
  rename(*held, 1, "Here");
  ASSERT_EQ(held->Save(), 1);
  EXPECT_EQ(held->GetLastOutcome(), LEG_OUTCOME_OK);
  auto reloaded = open(path_);
  EXPECT_EQ(primaryText(*reloaded, 0), "Point 11");
  EXPECT_EQ(primaryText(*reloaded, 1), "Here");
  expectFixturePoints(*reloaded, 0, "the file this process saved");
}
#endif

}  // namespace
