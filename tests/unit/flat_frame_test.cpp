// The frame of the flat exports seen from inside the process: an exception
// raised inside an operation stops at the export, which returns its
// failure result, leaves the resource context and keeps the legend usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <new>
#include <string>

#include "legendkit/Map_Leg.h"
#include "legendkit/legend.h"
#include "platform/env.h"
#include "legendkit/platform_host.h"
#include "legendkit/shellkit.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace {

// A legend whose writer runs out of memory while `failing` is set.
class FailingWriterLegend : public MapLegend {
 public:
  explicit FailingWriterLegend(char* path) : MapLegend(path) {}
  void savelegend(char* path) override {
    ++writes;
    if (failing) throw std::bad_alloc();
    MapLegend::savelegend(path);
  }
  bool failing = true;
  int writes = 0;
};

class FlatFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousSystemDirectory_ = getSystemInfo(0)->systemDirectory;
    ASSERT_EQ(shellkitSetSystemDirectory(dir_.path().c_str()), 1);
    path_ = dir_.file("roads.CLN");
    legend_ = new FailingWriterLegend(&path_[0]);
    LEGENDITEM item{};
    ASSERT_EQ(_LEGAppendCLNPNT(legend_, &item, nullptr, nullptr, nullptr, 0), 1);
  }
  void TearDown() override {
    if (legend_ != nullptr) {
      legend_->failing = false;
      _LEGSetChangeFlag(legend_, 0);
      EXPECT_EQ(_LEGDeleteLegend(legend_), 1);
    }
    shellkitSetSystemDirectory(previousSystemDirectory_.c_str());
  }

  testsupport::TempDir dir_;
  testsupport::ScriptedMessageBoxes boxes_;
  std::string previousSystemDirectory_;
  std::string path_;
  FailingWriterLegend* legend_ = nullptr;
};

TEST_F(FlatFrameTest, ExceptionInSaveBecomesFailureResult) {
  EXPECT_EQ(_LEGSaveLegend(legend_), 0);
  EXPECT_EQ(legend_->writes, 1);
  EXPECT_EQ(platform::resourceContextDepth(), 0);
  // Nothing was written and the legend still holds its item.
  EXPECT_FALSE(testsupport::pathExists(path_));
  EXPECT_EQ(_LEGGetLogCount(legend_, 7), 1);
  EXPECT_NE(_LEGGetChangeFlag(legend_), 0);

  legend_->failing = false;
  EXPECT_EQ(_LEGSaveLegend(legend_), 1);
  EXPECT_TRUE(testsupport::pathExists(path_));
}

TEST_F(FlatFrameTest, ExceptionWhileClosingKeepsTheLegend) {
  // The offer to save is accepted and the save throws: the close did not
  // succeed, so the legend is not destroyed and its handle stays valid.
  boxes_.answerNext(PLATFORM_ID_YES);
  EXPECT_EQ(_LEGDeleteLegend(legend_), 0);
  EXPECT_EQ(platform::resourceContextDepth(), 0);
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(_LEGGetLogCount(legend_, 7), 1);
  EXPECT_EQ(_LEGGetCLNType(legend_, 0), CLN_PNT);
}

TEST_F(FlatFrameTest, ContextIsLeftOnEveryWayOut) {
  LEGENDITEM item{};
  _LEGGetCLNLegItem(legend_, 0, &item);  // success
  _LEGGetCLNLegItem(legend_, 5, &item);  // refusal
  _LEGGetCLNLegItem(nullptr, 0, &item);  // null handle
  _LEGGetName(nullptr, nullptr);
  _LEGLoadLegend();  // dialog cancelled
  char longPath[300];
  std::fill(std::begin(longPath), std::end(longPath), 'x');
  longPath[299] = '\0';
  EXPECT_EQ(_LEGLoadALegend(longPath), nullptr);
  EXPECT_EQ(_LEGSetName(legend_, longPath), 0);
  EXPECT_EQ(platform::resourceContextDepth(), 0);
}

}  // namespace
