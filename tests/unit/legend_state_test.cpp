// The state a legend keeps outside its object: each legend finds its own,
// however many are alive and in whatever order they go, and nothing is
// left behind when they are destroyed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "legend/legend_state.h"
#include "legendkit/legend.h"

namespace {

TEST(LegendStateTest, EachLegendKeepsItsOwnStateThroughGrowthAndRemovals) {
  const std::size_t before = legend_state::attachedCount();
  // More legends than the table's static room, so it grows into the heap,
  // destroyed in a shuffled order so that removals shift later entries.
  std::vector<std::unique_ptr<MapLegend>> legends;
  for (int i = 0; i < 700; ++i) {
    legends.push_back(std::make_unique<MapLegend>(
        nullptr, i % 3 == 0 ? LEG_OPEN_READONLY : LEG_OPEN_READWRITE));
  }
  EXPECT_EQ(legend_state::attachedCount(), before + legends.size());
  std::mt19937 random(7);
  std::shuffle(legends.begin(), legends.end(), random);
  std::vector<int32_t> expected;
  for (auto& legend : legends) expected.push_back(legend->GetOpenMode());
  for (std::size_t i = 0; i < legends.size(); i += 2) legends[i].reset();
  for (std::size_t i = 1; i < legends.size(); i += 2) {
    EXPECT_EQ(legends[i]->GetOpenMode(), expected[i]) << i;
    EXPECT_EQ(legends[i]->GetLastOutcome(), LEG_OUTCOME_NONE) << i;
  }
  legends.clear();
  EXPECT_EQ(legend_state::attachedCount(), before);
}

TEST(LegendStateTest, ALegendMadeAtAFreedAddressStartsFresh) {
  alignas(MapLegend) unsigned char storage[sizeof(MapLegend)];
  auto* first = new (storage) MapLegend(nullptr, LEG_OPEN_READONLY);
  EXPECT_EQ(first->GetOpenMode(), LEG_OPEN_READONLY);
  first->~MapLegend();
  auto* second = new (storage) MapLegend();
  EXPECT_EQ(second->GetOpenMode(), LEG_OPEN_READWRITE);
  EXPECT_EQ(second->GetLastOutcome(), LEG_OUTCOME_NONE);
  second->~MapLegend();
}

}  // namespace
