// The model layer's file services: memory files served through the
// library's Env, the temporary files of saves told to a watch, files read
// and replaced whole, and path parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "legendkit/legend.h"
#include "memory_files.h"
#include "platform/env.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

namespace {

using legendmodel::MemoryFiles;
using legendmodel::ReadOutcome;

// Binary mode keeps the bytes free of line-end translation. A file that does not open gives an
// empty string, so a caller cannot tell it from an empty file here.
std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the caller's next step. An existing file is overwritten.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Saves a legend of one point item to `path`; true when the save
// succeeded.
bool saveOnePoint(const std::string& path) {
  MapLegend legend;
  legend.SetDispMsgFlag(0);
  LEGENDITEM item{};
  std::snprintf(item.primaryText, sizeof item.primaryText, "%s", "Well");
  legend.sAppendCLNPNT(&item, nullptr, nullptr, nullptr, 0);
  // savelegend takes a writable char pointer, so the path is copied; the range copy brings no
  // terminator, hence the added zero.
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  legend.savelegend(name.data());
  // Taken right after the save, before another call on the legend.
  const bool saved = legend.GetLastOutcome() == LEG_OUTCOME_OK;
  // Clears the changed mark even after a failed save, so the legend goes out of scope as
  // unchanged.
  legend.SetChangeFlag(0);
  return saved;
}

// Records what the memory files tell of the temporary files on the disk.
class RecordingWatch final : public legendmodel::TemporaryFileWatch {
 public:
  // Runs `make` itself and hands its result on. A path is recorded only when the file was made,
  // since a failed attempt leaves nothing that would have to be settled.
  bool create(const std::function<bool(std::string* path)>& make) override {
    std::string path;
    const bool made = make(&path);
    if (made) created.push_back(path);
    return made;
  }
  // Keeps a copy of the text, so the pointer need not outlive the call.
  void settled(const char* path) override { settledPaths.push_back(path); }
  std::vector<std::string> created;
  std::vector<std::string> settledPaths;
};

TEST(MemoryFilesTest, ALegendSavedToAMemoryPathLoadsBackAndNeverTouchesTheDisk) {
  // Must exist before the save: saveOnePoint gets nothing but a path, and this scope is what makes
  // memory paths work.
  MemoryFiles memory;
  const std::string path = MemoryFiles::pathOf("out.CLN");
  ASSERT_TRUE(MemoryFiles::isMemoryPath(path.c_str()));
  ASSERT_TRUE(saveOnePoint(path));
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(memory.fileBytes(path, &bytes));
  EXPECT_GT(bytes.size(), 16u);
  // The failed lookup must leave `bytes` alone, because the saved legend in it is put under the
  // copy's name next.
  EXPECT_FALSE(memory.fileBytes(MemoryFiles::pathOf("other.CLN"), &bytes));

  // A copy put under another memory name loads as a legend.
  memory.putFile(MemoryFiles::pathOf("copy.CLN"), bytes);
  std::vector<char> name;
  const std::string copy = MemoryFiles::pathOf("copy.CLN");
  name.assign(copy.begin(), copy.end());
  name.push_back('\0');
  MapLegend loaded(name.data(), LEG_OPEN_READONLY);
  EXPECT_EQ(loaded.GetLogCount(-1), 1);
  LEGENDITEM item{};
  ASSERT_EQ(loaded.sGetCLNLegItem(0, &item), 1);
  EXPECT_STREQ(item.primaryText, "Well");
}

TEST(MemoryFilesTest, ScopesNestAndPutTheEnvBeforeThemBack) {
  // Taken before any scope exists, for the comparison at the end.
  platform::Env* before = platform::currentEnv();
  const std::string path = MemoryFiles::pathOf("inner.CLN");
  {
    MemoryFiles outer;
    {
      MemoryFiles inner;
      EXPECT_EQ(MemoryFiles::current(), &inner);
      inner.putFile(path, {1, 2, 3});
      std::vector<unsigned char> bytes;
      // A limit of -1 means no limit.
      EXPECT_EQ(legendmodel::readWholeFile(path, -1, &bytes), ReadOutcome::kRead);
      EXPECT_EQ(bytes, (std::vector<unsigned char>{1, 2, 3}));
    }
    EXPECT_EQ(MemoryFiles::current(), &outer);
    // The inner scope's files went with it.
    std::vector<unsigned char> bytes;
    // The path is the one read above with success; only the scope has changed.
    EXPECT_EQ(legendmodel::readWholeFile(path, -1, &bytes), ReadOutcome::kCannotOpen);
  }
  EXPECT_EQ(MemoryFiles::current(), nullptr);
  EXPECT_EQ(platform::currentEnv(), before);
}

TEST(MemoryFilesTest, TemporaryFilesOfASaveOnTheDiskAreToldAndSettled) {
  testsupport::TempDir dir;
  MemoryFiles memory;
  RecordingWatch watch;
  // Set before the save, so that its first temporary file is already told.
  memory.watchTemporaryFiles(&watch);
  // An ordinary disk path, saved while the memory scope is active: such paths still reach the
  // disk.
  const std::string target = dir.file("SAVED.CLN");
  ASSERT_TRUE(saveOnePoint(target));
  // Every temporary file made was settled again (renamed into place or
  // removed), and none is left beside the target.
  ASSERT_FALSE(watch.created.empty());
  for (const std::string& temp : watch.created) {
    EXPECT_NE(std::find(watch.settledPaths.begin(), watch.settledPaths.end(), temp),
              watch.settledPaths.end())
        << temp;
    EXPECT_FALSE(platform::currentEnv()->fileExists(temp.c_str())) << temp;
  }
  EXPECT_GT(contentOf(target).size(), 16u);

  // A save into memory makes no temporary file on the disk.
  watch.created.clear();
  // Only `created` was emptied; `settledPaths` still holds the entries of the first save.
  ASSERT_TRUE(saveOnePoint(MemoryFiles::pathOf("memory.CLN")));
  EXPECT_TRUE(watch.created.empty());
}

TEST(ModelFilesTest, ReadWholeFileRefusesWhatItCannotReadWhole) {
  testsupport::TempDir dir;
  const std::string path = dir.file("doc.json");
  writeFile(path, "0123456789");
  // The file has 10 bytes, so a limit of 10 still reads it and 9 refuses it. The refusal reports
  // the full size of 10, while a missing file leaves the size at -1.
  struct Case {
    std::string path;
    int64_t limit;
    ReadOutcome outcome;
    int64_t size;
  } cases[] = {
      {path, -1, ReadOutcome::kRead, 10},
      {path, 10, ReadOutcome::kRead, 10},
      {path, 9, ReadOutcome::kTooLarge, 10},
      {dir.file("missing.json"), -1, ReadOutcome::kCannotOpen, -1},
  };
  for (const Case& c : cases) {
    std::string bytes;
    int64_t size = -1;
    EXPECT_EQ(legendmodel::readWholeFile(c.path, c.limit, &bytes, &size), c.outcome) << c.limit;
    EXPECT_EQ(size, c.size) << c.limit;
    // A refused read hands over no partial bytes.
    EXPECT_EQ(bytes, c.outcome == ReadOutcome::kRead ? "0123456789" : "") << c.limit;
  }
  // Put in place after the table, so only the last read meets the fault: the file opens, its first
  // read fails, and the outcome differs from that of a file that does not open.
  testsupport::FaultEnv faults;
  faults.failReadAt(1);
  std::vector<unsigned char> bytes;
  EXPECT_EQ(legendmodel::readWholeFile(path, -1, &bytes), ReadOutcome::kCannotRead);
}

TEST(ModelFilesTest, AFailedReplaceLeavesTheFileAsItWasAndNoTemporaryFile) {
  testsupport::TempDir dir;
  const std::string path = dir.file("out.json");
  writeFile(path, "old");
  ASSERT_TRUE(legendmodel::replaceWithBytes(path, "new bytes"));
  EXPECT_EQ(contentOf(path), "new bytes");

  const char* steps[] = {"write", "sync", "replace"};
  for (const char* step : steps) {
    // A new one each round, so the count starts again at 1 and no fault carries over to the next
    // step.
    testsupport::FaultEnv faults;
    if (std::string(step) == "write") faults.failWriteAt(1);
    if (std::string(step) == "sync") faults.failSyncAt(1);
    if (std::string(step) == "replace") faults.failReplaceAt(1);
    EXPECT_FALSE(legendmodel::replaceWithBytes(path, "lost")) << step;
    // The replacement before the loop succeeded, so each failed round must still find its bytes,
    // not "old" or "lost".
    EXPECT_EQ(contentOf(path), "new bytes") << step;
    // Asked before the folder is listed, so a file this call left behind would show up there too.
    EXPECT_TRUE(legendmodel::canCreateBeside(path)) << step;
  }
  // Only the file itself is left in its folder.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"out.json"});
}

TEST(ModelFilesTest, IdentityTellsTwoNamesOfOneFileFromTwoFiles) {
  testsupport::TempDir dir;
  const std::string sep(1, platform::pathSeparator());
  // Both files hold the same byte, so equal content cannot pass for identity.
  writeFile(dir.file("a"), "x");
  writeFile(dir.file("b"), "x");
  legendmodel::FileIdentity a, again, b;
  ASSERT_TRUE(legendmodel::fileIdentity(dir.file("a"), &a));
  // Reaches the first file through a "." step, which makes the path text differ.
  ASSERT_TRUE(legendmodel::fileIdentity(dir.path() + sep + "." + sep + "a", &again));
  ASSERT_TRUE(legendmodel::fileIdentity(dir.file("b"), &b));
  EXPECT_TRUE(legendmodel::sameFile(a, again));
  EXPECT_FALSE(legendmodel::sameFile(a, b));
  EXPECT_FALSE(legendmodel::fileIdentity(dir.file("missing"), &b));
}

TEST(ModelFilesTest, PathParts) {
  const std::string sep(1, platform::pathSeparator());
  const std::string json = ".json";
  // A null extension keeps the file's own. With ".json", "roads.CLN" becomes "roads.json" and the
  // bare "roads" gains the ending. Folders in the file's path are dropped, and separators ending
  // the target folder shrink to one.
  struct Case {
    std::string folder, file;
    const std::string* extension;
    std::string expected;
  } cases[] = {
      {"out", "maps" + sep + "roads.CLN", nullptr, "out" + sep + "roads.CLN"},
      {"out" + sep + sep, "roads.CLN", &json, "out" + sep + "roads.json"},
      {"out", "roads", &json, "out" + sep + "roads.json"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(legendmodel::pathInFolder(c.folder, c.file, c.extension), c.expected) << c.file;
  EXPECT_EQ(legendmodel::fileNameOf("maps" + sep + "NONAME.CLN"), "NONAME.CLN");
  EXPECT_EQ(legendmodel::parentFolder(sep + "a" + sep + "b" + sep + "c"), sep + "a" + sep + "b");
  // A parent that is the root stays a separator instead of becoming empty.
  EXPECT_EQ(legendmodel::parentFolder(sep + "x"), sep);
}

}  // namespace
