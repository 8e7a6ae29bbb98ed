// Running out of memory inside the legend object, the messages, the class
// table, the platform layer and shellkit: every allocation of an operation
// fails in turn, and the operation reports failure through its result
// instead of letting std::bad_alloc escape to the caller.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "platform/env.h"
#include "legendkit/platform_host.h"
#include "legendkit/attrkit.h"
#include "legendkit/shellkit.h"
#include "support/legend_access.h"
#include "support/legend_test.h"
#include "support/temp_dir.h"
#include "item_new_failure.h"

namespace {

using Access = MapLegendTestAccess;

// Counts boxes without allocating, so that it never takes the failing
// allocation itself.
int countingBox(void* context, const char*, unsigned int style) {
  ++*static_cast<int*>(context);
  return style == PLATFORM_MB_YESNO_DEFNO ? PLATFORM_ID_NO : PLATFORM_ID_OK;
}

class BoxCounter {
 public:
  BoxCounter() { platformSetMessageBoxHandler(countingBox, &count); }
  ~BoxCounter() { platformSetMessageBoxHandler(nullptr, nullptr); }
  int count = 0;
};

// Runs `operation` with the 1st, 2nd, ... allocation failing until it
// completes without reaching the armed one; `check` then judges what the
// round left, with allocations working again. The operation must take no
// memory of its own beyond what the library takes. Returns the number of
// rounds in which an allocation failed.
int failEachAllocation(const std::function<void()>& operation,
                       const std::function<void()>& check) {
  int failedRounds = 0;
  for (int n = 1; n < 200; ++n) {
    newfailure::arm(n);
    bool threw = false;
    try {
      operation();
    } catch (...) {
      threw = true;
    }
    const int calls = newfailure::calls;
    newfailure::disarm();
    EXPECT_FALSE(threw) << "allocation " << n << " escaped";
    EXPECT_EQ(platform::resourceContextDepth(), 0) << "allocation " << n;
    if (!threw) check();
    if (calls < n) break;  // the operation finished before the armed one
    ++failedRounds;
  }
  return failedRounds;
}

class FoundationMemoryTest : public testsupport::SystemDirectoryTest {};

TEST_F(FoundationMemoryTest, ConstructionAndRenamingGiveAUsableLegend) {
  // Long enough that every copy of the path needs memory of its own.
  const std::string path = dir_.file("a-legend-with-a-rather-long-name.cln");
  const std::string other = dir_.file("another-legend-with-a-long-name.cln");
  BoxCounter boxes;
  char taken[LEG_FULL_PATH_SIZE];
  char renamedTo[LEG_FULL_PATH_SIZE];
  int16_t renamed = 0;
  const int rounds = failEachAllocation(
      [&] {
        taken[0] = renamedTo[0] = '\0';
        MapLegend legend(const_cast<char*>(path.c_str()));
        legend.GetName(taken);
        renamed = legend.SetName(const_cast<char*>(other.c_str()));
        legend.GetName(renamedTo);
        legend.SetChangeFlag(0);
      },
      [&] {
        // Either the path was taken or the legend fell back to the
        // unnamed one; a refused renaming leaves the name as it was.
        EXPECT_TRUE(taken == path || taken == unnamedPath()) << taken;
        EXPECT_EQ(renamed == 1 ? other : std::string(taken), std::string(renamedTo));
      });
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(boxes.count, 0);
}

TEST_F(FoundationMemoryTest, MessagesWithoutMemoryShowNothingOrTheirText) {
  MapLegend legend;
  BoxCounter boxes;
  int answer = 0;
  const int rounds = failEachAllocation(
      [&] { answer = Access::dispMessage(legend, 7u, PLATFORM_MB_YESNO_DEFNO); },
      [&] { EXPECT_TRUE(answer == PLATFORM_ID_NO || answer == PLATFORM_ID_OK) << answer; });
  EXPECT_GT(rounds, 0);
}

// Lookups by number answer as a walk of the table would, whichever
// allocation fails while the table changes under them: adds refused for a
// number a live entry has, renumbering, repeated numbers, deletions,
// re-adds.
TEST_F(FoundationMemoryTest, LookupsByNumberStayRightWhateverAllocationFails) {
  MapLegend legend;
  legend.SetDispMsgFlag(0);
  auto walk = [&legend](int32_t number) {
    const std::vector<classInfo>& table = Access::classArray(legend);
    for (size_t i = 0; i < table.size(); ++i)
      if (table[i].deleted == 0 && table[i].fix.classNo == number) return static_cast<int32_t>(i);
    return -1;
  };
  int32_t found[24] = {};
  const int rounds = failEachAllocation(
      [&] {
        legend.sClearClassArray();
        classInfo entry;
        std::memset(&entry, 0, sizeof entry);
        for (int i = 0; i < 40; ++i) {
          entry.fix.classNo = i % 13 + 1;
          legend.sAddOneClass(&entry);
        }
        classFixInfo fix;
        std::memset(&fix, 0, sizeof fix);
        fix.classNo = 20;  // a number the table does not have yet
        legend.sSetClassInfoByIndex(1, &fix);
        fix.classNo = 5;
        legend.sSetClassInfoByIndex(2, &fix);  // 5 at index 2 and at 4
        legend.sDeleteClass(5);
        legend.sDeleteClassByIndex(0);
        entry.fix.classNo = 1;
        legend.sAddOneClass(&entry);
        for (int32_t n = 0; n < 24; ++n) found[n] = legend.sSearchClassIndex(n);
      },
      [&] {
        for (int32_t n = 0; n < 24; ++n) {
          EXPECT_EQ(found[n], walk(n)) << "number " << n;
          EXPECT_EQ(legend.sSearchClassIndex(n), walk(n)) << "number " << n;
        }
      });
  EXPECT_GT(rounds, 0);
  legend.SetChangeFlag(0);
}

TEST_F(FoundationMemoryTest, FailedNewClassLeavesTheTableAsItWas) {
  MapLegend legend;
  BoxCounter boxes;
  CATT_STRU structure;
  ASSERT_GE(structure.addField("population", ATT_TYPE_LONG, 4), 0);
  char values[8] = {};
  classFixInfo fix;
  std::memset(&fix, 0, sizeof fix);
  fix.classNo = 3;
  std::strcpy(fix.className, "towns");
  int32_t added = 0;
  const int rounds = failEachAllocation(
      [&] {
        legend.SetChangeFlag(5);
        // A values length that differs from the record length: the new
        // class is refused and message 12 is due.
        added = legend.sAddNewClass(&fix, &structure, values, 8);
      },
      [&] {
        EXPECT_EQ(added, -1);
        EXPECT_EQ(legend.sGetClassNum(nullptr), 0);
        EXPECT_EQ(legend.GetChangeFlag(), 5);
      });
  EXPECT_GT(rounds, 0);
  legend.SetChangeFlag(0);
}

TEST(FoundationMemory, PlatformAndShellServicesReportFailure) {
  testsupport::TempDir dir;
  platform::Env* env = platform::Env::Default();
  const std::string source = dir.file("source-of-the-copy.cln");
  const std::string target = dir.file("target-of-the-copy.cln");
  testsupport::writeFileBytes(source, {1, 2, 3});
  testsupport::CodePageGuard codePage;
  ASSERT_EQ(platformSetCodePage("GBK"), 1);
  const std::string system = getSystemInfo(0)->systemDirectory;
  const std::string longDirectory = dir.path() + "/a-system-directory-of-some-length";
  const std::string text = "\xc4\xe3\xba\xc3 a text long enough to need memory of its own";

  bool ok = false;
  failEachAllocation([&] { ok = env->copyFile(source.c_str(), target.c_str()); },
                     [&] {
                       if (ok) {
                         EXPECT_EQ(testsupport::readFileBytes(target),
                                   (std::vector<unsigned char>{1, 2, 3}));
                       }
                     });
  std::string temp;
  platform::FileHandle f = platform::kNoFile;
  failEachAllocation([&] { f = env->createTempBeside(target.c_str(), &temp); },
                     [&] {
                       if (f != platform::kNoFile) {
                         env->close(f);
                         EXPECT_TRUE(env->removeFile(temp.c_str()));
                       }
                     });
  std::string utf8, back;
  failEachAllocation(
      [&] {
        utf8.clear();
        back.clear();
        ok = platform::decodeToUtf8(text.data(), text.size(), &utf8) &&
             platform::encodeFromUtf8(utf8, &back);
      },
      [&] {
        if (ok) {
          EXPECT_EQ(back, text);
        }
      });
  // ICU knows this long alias of EUC-JP.
  const char* const longName = "Extended_UNIX_Code_Packed_Format_for_Japanese";
  int set = 0;
  failEachAllocation([&] { set = platformSetCodePage(longName); },
                     [&] {
                       EXPECT_EQ(set == 1, platform::currentCodePage() == longName);
                       ASSERT_EQ(platformSetCodePage("GBK"), 1);
                     });
  failEachAllocation([&] { set = shellkitSetSystemDirectory(longDirectory.c_str()); },
                     [&] {
                       EXPECT_EQ(set == 1, getSystemInfo(0)->systemDirectory == longDirectory);
                       ASSERT_EQ(shellkitSetSystemDirectory(system.c_str()), 1);
                     });
}

}  // namespace
