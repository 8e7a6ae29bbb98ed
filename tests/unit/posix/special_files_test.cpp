// A FIFO, a device or a directory at a legend's path: every way of loading
// refuses it at once as a file that cannot be opened (message 1), before a
// byte is read, and makes no backup of it. Each load runs in a child
// process with an alarm, so a load that blocks fails the test instead of
// hanging the suite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "legendkit/Map_Leg.h"
#include "legendkit/legend.h"
#include "support/cln_fixtures.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace {

constexpr unsigned kSecondsBeforeHang = 10;

// How a host loads the legend at a path; the legend is handed to `check`.
struct Way {
  const char* name;
  std::function<MapLegend*(char* path)> load;
};

const Way kWays[] = {
    {"constructor", [](char* path) { return new MapLegend(path); }},
    {"constructor, read-only", [](char* path) { return new MapLegend(path, LEG_OPEN_READONLY); }},
    {"_LEGLoadALegend", [](char* path) { return _LEGLoadALegend(path); }},
    {"_LEGLoadALegendReadOnly", [](char* path) { return _LEGLoadALegendReadOnly(path); }},
};

// Runs in the child: loads, and exits 0 only when the load refused the
// path with message 1 naming it and the reason given, left no file open
// and made no backup.
[[noreturn]] void loadAndExit(const Way& way, const std::string& path, const char* upperName,
                              int32_t reason) {
  alarm(kSecondsBeforeHang);
  testsupport::ScriptedMessageBoxes boxes;
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  MapLegend* legend = way.load(name.data());
  bool ok = legend != nullptr && legend->GetLastOutcome() == LEG_OUTCOME_CANNOT_OPEN &&
            legend->GetLastOutcomeReason() == reason && legend->GetLogCount(7) == 0 && boxes.boxes().size() == 1 &&
            boxes.boxes()[0].id == 1u &&
            boxes.boxes()[0].text ==
                std::string("读取图例,打不开图例文件(") + upperName + ")!" &&
            !testsupport::pathExists(path + "~");
  if (legend != nullptr) ok = _LEGDeleteLegend(legend) == 1 && ok;
  std::fflush(nullptr);
  _exit(ok ? 0 : 1);
}

class SpecialFilesTest : public testsupport::FileTest {};

TEST_F(SpecialFilesTest, FifoDeviceOrDirectoryIsRefusedAtOnce) {
  const std::string fifo = dir_.file("fifo.cln");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A device behind a name of the test's own, so that no backup could
  // ever land beside the device itself.
  const std::string device = dir_.file("zero.cln");
  ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
  const std::string folder = dir_.file("folder.cln");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // A loop of symbolic links, at the file and in a folder of the path.
  const std::string loop = dir_.file("a.cln");
  ASSERT_EQ(symlink("b.cln", loop.c_str()), 0);
  ASSERT_EQ(symlink("a.cln", dir_.file("b.cln").c_str()), 0);
  const std::string inLoop = loop + "/in.cln";
  struct Target {
    std::string path;
    const char* upperName;
    int32_t reason;
  };
  const Target targets[] = {{fifo, "FIFO.CLN", LEG_REASON_NOT_A_REGULAR_FILE},
                            {device, "ZERO.CLN", LEG_REASON_NOT_A_REGULAR_FILE},
                            {folder, "FOLDER.CLN", LEG_REASON_IS_A_DIRECTORY},
                            {loop, "A.CLN", LEG_REASON_NOT_A_REGULAR_FILE},
                            {inLoop, "IN.CLN", LEG_REASON_NOT_A_REGULAR_FILE}};
  for (const Target& target : targets) {
    for (const Way& way : kWays) {
      EXPECT_EXIT(loadAndExit(way, target.path, target.upperName, target.reason),
                  ::testing::ExitedWithCode(0), "")
          << way.name << " of " << target.path;
    }
  }
  // The FIFO is still a FIFO: nothing was written over it.
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A save to a loop of symbolic links writes nothing and says why: the
// path is no regular file (not a disk that is full, not a missing file).
TEST_F(SpecialFilesTest, SaveToALoopOfLinksIsRefused) {
  const std::string loop = dir_.file("a.cln");
  ASSERT_EQ(symlink("b.cln", loop.c_str()), 0);
  ASSERT_EQ(symlink("a.cln", dir_.file("b.cln").c_str()), 0);
  for (const std::string& path : {loop, loop + "/in.cln"}) {
    MapLegend legend;
    legend.SetDispMsgFlag(0);
    LEGENDITEM item = {};
    ASSERT_EQ(legend.sAppendCLNPNT(&item, nullptr, nullptr, nullptr, 0), 1);
    save(legend, path);
    EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE) << path;
    EXPECT_EQ(legend.GetLastOutcomeReason(), LEG_REASON_NOT_A_REGULAR_FILE) << path;
    EXPECT_NE(legend.GetChangeFlag(), 0) << path;
    legend.SetChangeFlag(0);
  }
  // Nothing was made: only the two links are there.
  EXPECT_EQ(dir_.entryCount(), 2u);
}

// The legend's own path turned into a FIFO: Read() refuses it at once and
// the legend keeps what it holds.
TEST_F(SpecialFilesTest, ReadOfOwnPathThatBecameAFifoKeepsTheLegend) {
  const std::string path = put("own.cln", testsupport::onePointFile(testsupport::pattern(94, 1)));
  EXPECT_EXIT(
      {
        alarm(kSecondsBeforeHang);
        std::vector<char> name(path.begin(), path.end());
        name.push_back('\0');
        MapLegend legend(name.data());
        bool ok = legend.GetLogCount(7) == 1 && legend.sSetCLNCode(0, 9) == 1;
        std::remove(path.c_str());
        ok = ok && mkfifo(path.c_str(), 0600) == 0;
        testsupport::ScriptedMessageBoxes boxes;
        legend.Read();
        ok = ok && legend.GetLastOutcome() == LEG_OUTCOME_CANNOT_OPEN &&
             boxes.boxes().size() == 1 && boxes.boxes()[0].id == 1u &&
             legend.sGetCLNCode(0) == 9 && legend.GetChangeFlag() != 0;
        legend.SetChangeFlag(0);
        std::fflush(nullptr);
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
