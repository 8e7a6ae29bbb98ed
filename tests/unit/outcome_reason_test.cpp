// The reason beside a failed outcome: why a file could not be written or
// opened, as the system said, through the member and the flat export.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "legendkit/Map_Leg.h"
#include "legendkit/legend.h"
#include "support/cln_fixtures.h"
#include "support/fault_env.h"
#include "support/legend_test.h"
#include "support/other_user.h"
#include "support/scripted_ui.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FaultEnv;

class OutcomeReasonTest : public testsupport::FileTest {
 protected:
  // A changed legend with one point, silenced, bearing no file.
  static void fill(MapLegend& legend) {
    legend.SetDispMsgFlag(0);
    ASSERT_EQ(legend.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0), 1);
  }
};

TEST_F(OutcomeReasonTest, FailedSaveTellsWhatStandsInTheWay) {
  const std::string folder = dir_.file("folder");
  fs::create_directory(folder);
  struct Case {
    std::string target;
    int32_t reason;
  };
  std::vector<Case> cases = {
      {dir_.file("missing") + "/roads.cln", LEG_REASON_NO_SUCH_FOLDER},
      {folder, LEG_REASON_IS_A_DIRECTORY},
  };
#ifndef _WIN32
  const std::string fifo = dir_.file("pipe.cln");
  ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
  cases.push_back({fifo, LEG_REASON_NOT_A_REGULAR_FILE});
#endif
  for (const Case& c : cases) {
    testsupport::ScratchLegend legend;
    fill(legend);
    save(legend, c.target);
    EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE) << c.target;
    EXPECT_EQ(legend.GetLastOutcomeReason(), c.reason) << c.target;
    EXPECT_EQ(_LEGGetLastOutcomeReason(&legend), c.reason) << c.target;
    // A save that then succeeds clears the reason with the outcome.
    save(legend, dir_.file("roads.cln"));
    EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_OK);
    EXPECT_EQ(legend.GetLastOutcomeReason(), LEG_REASON_NONE);
  }
  EXPECT_EQ(_LEGGetLastOutcomeReason(nullptr), LEG_REASON_NONE);
}

TEST_F(OutcomeReasonTest, FolderTheUserMayNotWrite) {
  const std::string folder = dir_.file("locked");
  fs::create_directory(folder);
  ASSERT_TRUE(testsupport::changeMode(folder, 0555));
  const std::string target = folder + "/roads.cln";
  LEGENDKIT_RUN_UNPRIVILEGED([&] {
    testsupport::ScratchLegend legend;
    fill(legend);
    save(legend, target);
    EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
    EXPECT_EQ(legend.GetLastOutcomeReason(), LEG_REASON_NO_PERMISSION);
  });
  testsupport::changeMode(folder, 0755);
}

TEST_F(OutcomeReasonTest, FileThatDoesNotOpenForTheLoad) {
  const std::string path = put("roads.cln", testsupport::emptyLegendFile());
  ASSERT_TRUE(testsupport::changeMode(path, 0444));
  LEGENDKIT_RUN_UNPRIVILEGED([&] {
    testsupport::ScratchLegend legend;
    legend.SetDispMsgFlag(0);
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    legend.readlegend(name.data());
    EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_CANNOT_OPEN);
    EXPECT_EQ(legend.GetLastOutcomeReason(), LEG_REASON_NO_PERMISSION);
  });
}

#ifndef _WIN32
// A folder opens for reading on POSIX but does not read: the read's cause
// is the reason.
TEST_F(OutcomeReasonTest, FolderGivenToTheLoad) {
  const std::string folder = dir_.file("roads.cln");
  fs::create_directory(folder);
  for (const int mode : {LEG_OPEN_READONLY, LEG_OPEN_READWRITE}) {
    std::vector<char> name(folder.begin(), folder.end());
    name.push_back('\0');
    MapLegend legend(name.data(), mode);
    EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_CANNOT_OPEN) << mode;
    EXPECT_EQ(legend.GetLastOutcomeReason(), LEG_REASON_IS_A_DIRECTORY) << mode;
  }
}
#endif

// The reason the system gives for a failed write reaches the outcome
// (ENOSPC here stands for any: the platform layer names it).
TEST_F(OutcomeReasonTest, FailedWriteGivesTheSystemsReason) {
  testsupport::ScratchLegend legend;
  fill(legend);
  {
    FaultEnv env;
    env.failWriteAt(1);
    env.failWithReason(LEG_REASON_DISK_FULL);
    save(legend, dir_.file("roads.cln"));
  }
  EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
  EXPECT_EQ(legend.GetLastOutcomeReason(), LEG_REASON_DISK_FULL);
  // An outcome that is its own reason carries none.
  legend.SetDispMsgFlag(0);
  legend.SetChangeFlag(0);  // nothing to offer for saving before the load
  std::string missing = dir_.file("missing.cln");
  legend.readlegend(&missing[0]);
  EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_NO_FILE);
  EXPECT_EQ(legend.GetLastOutcomeReason(), LEG_REASON_NONE);
}

}  // namespace
