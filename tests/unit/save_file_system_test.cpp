// What a save may do to the file system: it never replaces a file that
// writing into it would have been refused, keeps links, owner, group and
// mode, and writes in place when a replace would change what the file is.
// The permission and owner cases run as an unprivileged user (the tests
// usually run as root, which every permission lets through); the link and
// mode cases run both as the current user and as the unprivileged one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "legendkit/legend.h"
#include "platform/env.h"
#include "support/cln_fixtures.h"
#include "support/other_user.h"
#include "support/scripted_ui.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ByteVec;
using testsupport::FixtureItem;
using testsupport::UserIds;
using testsupport::readFileBytes;

constexpr int32_t kNewCode = 4242;

std::vector<char> cPath(const std::string& path) {
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  return name;
}

std::unique_ptr<MapLegend> load(const std::string& path) {
  std::vector<char> name = cPath(path);
  return std::make_unique<MapLegend>(name.data());
}

int32_t codeIn(const std::string& path) {
  std::vector<char> name = cPath(path);
  MapLegend legend(name.data(), LEG_OPEN_READONLY);
  return legend.GetLogCount(7) > 0 ? legend.sGetCLNCode(0) : -1;
}

fs::file_status linkStatus(const std::string& path) { return fs::symlink_status(path); }

class SaveFileSystemTest : public testsupport::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    FixtureItem point;
    point.code = 7;
    point.graphic = testsupport::pattern(94, 5);
    FixtureItem line;
    line.type = CLN_LIN;
    line.graphic = testsupport::pattern(67, 6);
    original_ = testsupport::buildFile({point, line}, {});
    std::string reason;
    haveUser_ = testsupport::unprivilegedUser(&user_, &reason);
    ASSERT_TRUE(testsupport::changeMode(dir_.path(), 0755));
  }

  // A folder of the unprivileged user, which it may write.
  std::string userFolder(const std::string& name) {
    const std::string folder = dir_.file(name);
    fs::create_directory(folder);
    EXPECT_TRUE(testsupport::changeOwner(folder, user_));
    return folder;
  }
  // A file with the legend's bytes, the given owner and mode.
  std::string legendFile(const std::string& path, const UserIds& owner, unsigned mode) {
    testsupport::writeFileBytes(path, original_);
    EXPECT_TRUE(testsupport::changeOwner(path, owner));
    EXPECT_TRUE(testsupport::changeMode(path, mode));
    return path;
  }
  static UserIds root() { return UserIds{0, 0}; }

  ByteVec original_;
  UserIds user_;
  bool haveUser_ = false;
};

#define REQUIRE_OTHER_USER()                                                         \
  do {                                                                               \
    if (!testsupport::runningAsRoot())                                               \
      GTEST_SKIP() << "needs root to make files of another user; running unprivileged"; \
    if (!haveUser_) GTEST_SKIP() << "no unprivileged user to run as";                 \
  } while (0)

// Fault: a file this user may not write was replaced by the rename.
TEST_F(SaveFileSystemTest, FileTheUserMayNotWriteIsNeverReplaced) {
  REQUIRE_OTHER_USER();
  const std::string folder = userFolder("mine");
  const std::string locked = legendFile(folder + "/locked.cln", user_, 0444);
  const std::string others = legendFile(folder + "/others.cln", root(), 0644);
  const std::string source = legendFile(folder + "/source.cln", user_, 0644);
  LEGENDKIT_RUN_UNPRIVILEGED([&] {
    for (const std::string& target : {locked, others}) {
      testsupport::ScriptedMessageBoxes boxes;
      // Loaded (message 1: it does not open for writing), then edited.
      auto legend = load(target);
      EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANNOT_OPEN) << target;
      LEGENDITEM item = {};
      item.clnType = CLN_PNT;
      ASSERT_EQ(legend->sAppendCLNPNT(&item, nullptr, nullptr, nullptr, 0), 1);
      boxes.clear();
      EXPECT_EQ(legend->Save(), 0) << target;
      EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE) << target;
      ASSERT_EQ(boxes.boxes().size(), 1u) << target;
      EXPECT_EQ(boxes.boxes()[0].id, 3u) << target;
      EXPECT_NE(legend->GetChangeFlag(), 0) << target;
      EXPECT_EQ(testsupport::readFileBytes(target), original_) << target;
      legend->SetChangeFlag(0);

      // Another legend saved under its name: refused the same way.
      auto other = load(source);
      ASSERT_EQ(other->sSetCLNCode(0, kNewCode), 1);
      other->SetDispMsgFlag(0);
      std::vector<char> name = cPath(target);
      other->savelegend(name.data());
      EXPECT_EQ(other->GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE) << target;
      EXPECT_EQ(testsupport::readFileBytes(target), original_) << target;
      other->SetChangeFlag(0);
    }
    // A file made read-only after it was loaded is not replaced either.
    auto legend = load(source);
    ASSERT_EQ(legend->sSetCLNCode(0, kNewCode), 1);
    ASSERT_TRUE(testsupport::changeMode(source, 0444));
    legend->SetDispMsgFlag(0);
    EXPECT_EQ(legend->Save(), 0);
    EXPECT_EQ(testsupport::readFileBytes(source), original_);
    legend->SetChangeFlag(0);
  });
  UserIds owner;
  unsigned mode = 0;
  ASSERT_TRUE(testsupport::ownerOf(others, &owner, &mode));
  EXPECT_EQ(owner.uid, 0u);
  ASSERT_TRUE(testsupport::ownerOf(locked, &owner, &mode));
  EXPECT_EQ(mode, 0444u);
  // Nothing was left beside them but the load's backups.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "locked.cln" || name == "others.cln" || name == "source.cln" ||
                name == "locked.cln~" || name == "others.cln~" || name == "source.cln~")
        << name;
  }
}

// Fault: the link was replaced by a regular file and its target kept the
// old content.
TEST_F(SaveFileSystemTest, SymbolicLinkStaysALinkAndItsTargetIsSaved) {
  {
    // Windows gives symbolic links only to a user with the privilege, and
    // Wine makes none.
    std::error_code probe;
    fs::create_symlink("nowhere.cln", dir_.file("probe.cln"), probe);
    if (probe) GTEST_SKIP() << "no symbolic links here: " << probe.message();
    fs::remove(dir_.file("probe.cln"));
  }
  // One folder for the current user, one for the unprivileged one.
  auto makeFolder = [&](const std::string& name, bool forUser) {
    const std::string folder = forUser ? userFolder(name) : dir_.file(name);
    fs::create_directories(folder + "/sub");
    if (forUser) {
      EXPECT_TRUE(testsupport::changeOwner(folder + "/sub", user_));
    }
    return folder;
  };
  auto body = [&](const std::string& folder) {
    const std::string real = folder + "/sub/real.cln";
    testsupport::writeFileBytes(real, original_);
    fs::remove(folder + "/link.cln");
    fs::remove(folder + "/chain.cln");
    fs::create_symlink("sub/real.cln", folder + "/link.cln");
    fs::create_symlink("link.cln", folder + "/chain.cln");
    for (const char* name : {"/link.cln", "/chain.cln"}) {
      const std::string link = folder + name;
      auto legend = load(link);
      ASSERT_EQ(legend->sSetCLNCode(0, kNewCode), 1);
      EXPECT_EQ(legend->Save(), 1) << name;
      EXPECT_TRUE(fs::is_symlink(linkStatus(link))) << name;
      EXPECT_EQ(codeIn(real), kNewCode) << name;
      char saved[LEG_FULL_PATH_SIZE];
      legend->GetName(saved);
      EXPECT_EQ(std::string(saved), link) << name;
      // Saved again through the file it now holds open.
      ASSERT_EQ(legend->sSetCLNCode(0, 1), 1);
      EXPECT_EQ(legend->Save(), 1) << name;
      EXPECT_EQ(codeIn(real), 1) << name;
      testsupport::writeFileBytes(real, original_);
    }
    EXPECT_EQ(fs::read_symlink(folder + "/link.cln"), fs::path("sub/real.cln"));
    // A link whose target does not exist yet: the target is created.
    const std::string dangling = folder + "/dangling.cln";
    fs::remove(dangling);
    fs::remove(folder + "/sub/new.cln");
    fs::create_symlink("sub/new.cln", dangling);
    auto legend = load(dangling);
    EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_NO_FILE);
    LEGENDITEM item = {};
    item.clnType = CLN_PNT;
    item.clnCode = kNewCode;
    ASSERT_EQ(legend->sAppendCLNPNT(&item, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(legend->Save(), 1);
    EXPECT_TRUE(fs::is_symlink(linkStatus(dangling)));
    EXPECT_EQ(codeIn(folder + "/sub/new.cln"), kNewCode);
    // A loop of links is refused.
    fs::remove(folder + "/loop.cln");
    fs::create_symlink("loop.cln", folder + "/loop.cln");
    legend->SetDispMsgFlag(0);
    std::vector<char> loop = cPath(folder + "/loop.cln");
    legend->savelegend(loop.data());
    EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
    EXPECT_TRUE(fs::is_symlink(linkStatus(folder + "/loop.cln")));
  };
  body(makeFolder("links", false));
  if (haveUser_ && testsupport::runningAsRoot()) {
    const std::string folder = makeFolder("user-links", true);
    LEGENDKIT_RUN_UNPRIVILEGED([&] { body(folder); });
  }
}

// Fault: the file was split; the other names kept the old content.
TEST_F(SaveFileSystemTest, HardLinkedFileIsWrittenInPlace) {
  auto body = [&](const std::string& folder) {
    const std::string a = folder + "/a.cln";
    const std::string b = folder + "/b.cln";
    fs::remove(a);
    fs::remove(b);
    testsupport::writeFileBytes(a, original_);
    fs::create_hard_link(a, b);
    auto legend = load(a);
    ASSERT_EQ(legend->sSetCLNCode(0, kNewCode), 1);
    ASSERT_EQ(legend->sDeleteCLN(1), 1);  // the file gets shorter
    EXPECT_EQ(legend->Save(), 1);
    platform::FileInfo names;
    ASSERT_TRUE(platform::Env::Default()->pathInfo(a.c_str(), &names));
    EXPECT_EQ(names.linkCount, 2u);
    EXPECT_TRUE(fs::equivalent(a, b));
    EXPECT_EQ(codeIn(b), kNewCode);
    EXPECT_EQ(fs::file_size(b), 16u + 333u + 102u + 41u);
    // The legend goes on with the file it wrote.
    PNT_INFOstruct info;
    ASSERT_EQ(legend->sGetCLNPntInfo(0, &info), 1);
    EXPECT_EQ(ByteVec(info.bytes, info.bytes + 94), testsupport::pattern(94, 5));
  };
  fs::create_directory(dir_.file("hard"));
  body(dir_.file("hard"));
  if (haveUser_ && testsupport::runningAsRoot()) {
    const std::string folder = userFolder("user-hard");
    LEGENDKIT_RUN_UNPRIVILEGED([&] { body(folder); });
  }
}

// Owner, group and mode: kept by the replace when they can be given to
// the new file (root, or one's own file), else the file is written in place.
TEST_F(SaveFileSystemTest, OwnerGroupAndModeAreKept) {
  REQUIRE_OTHER_USER();
  const std::string folder = userFolder("owners");
  // Root saves a file of the other user: replaced, and given back to it.
  const std::string theirs = legendFile(folder + "/theirs.cln", user_, 0640);
  {
    auto legend = load(theirs);
    ASSERT_EQ(legend->sSetCLNCode(0, kNewCode), 1);
    EXPECT_EQ(legend->Save(), 1);
    UserIds owner;
    unsigned mode = 0;
    ASSERT_TRUE(testsupport::ownerOf(theirs, &owner, &mode));
    EXPECT_EQ(owner.uid, user_.uid);
    EXPECT_EQ(owner.gid, user_.gid);
    EXPECT_EQ(mode, 0640u);
    EXPECT_EQ(codeIn(theirs), kNewCode);
  }
  // The user saves root's file that it may write: written in place, so it
  // stays root's.
  const std::string roots = legendFile(folder + "/roots.cln", root(), 0666);
  const std::string own = legendFile(folder + "/own.cln", user_, 0600);
  // The user's own file in root's group, which the user cannot give to a
  // new file: written in place as well.
  const std::string rootGroup = legendFile(folder + "/group.cln", UserIds{user_.uid, 0}, 0664);
  LEGENDKIT_RUN_UNPRIVILEGED([&] {
    const fs::file_status before = fs::status(roots);
    auto legend = load(roots);
    ASSERT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_OK);
    ASSERT_EQ(legend->sSetCLNCode(0, kNewCode), 1);
    EXPECT_EQ(legend->Save(), 1);
    EXPECT_EQ(codeIn(roots), kNewCode);
    EXPECT_EQ(fs::status(roots).permissions(), before.permissions());
    auto grouped = load(rootGroup);
    ASSERT_EQ(grouped->sSetCLNCode(0, kNewCode), 1);
    EXPECT_EQ(grouped->Save(), 1);
    EXPECT_EQ(codeIn(rootGroup), kNewCode);
    // Its own file: replaced, mode kept.
    auto mine = load(own);
    ASSERT_EQ(mine->sSetCLNCode(0, kNewCode), 1);
    EXPECT_EQ(mine->Save(), 1);
    EXPECT_EQ(codeIn(own), kNewCode);
  });
  UserIds owner;
  unsigned mode = 0;
  ASSERT_TRUE(testsupport::ownerOf(roots, &owner, &mode));
  EXPECT_EQ(owner.uid, 0u);
  EXPECT_EQ(owner.gid, 0u);
  EXPECT_EQ(mode, 0666u);
  ASSERT_TRUE(testsupport::ownerOf(own, &owner, &mode));
  EXPECT_EQ(owner.uid, user_.uid);
  EXPECT_EQ(mode, 0600u);
  ASSERT_TRUE(testsupport::ownerOf(rootGroup, &owner, &mode));
  EXPECT_EQ(owner.uid, user_.uid);
  EXPECT_EQ(owner.gid, 0u);
  EXPECT_EQ(mode, 0664u);
}

// Fault: a writable file in a folder the user cannot write could be
// loaded but never saved.
TEST_F(SaveFileSystemTest, WritableFileInAFolderThatIsNotIsWrittenInPlace) {
  REQUIRE_OTHER_USER();
  const std::string folder = dir_.file("closed");
  fs::create_directory(folder);
  ASSERT_TRUE(testsupport::changeMode(folder, 0755));
  const std::string file = legendFile(folder + "/open.cln", user_, 0644);
  // The load's backup cannot be made there (a good load all the same,
  // which says so through its reason); the save keeps its journal in the
  // user's private folder under the temporary folder, and removes it.
  const std::string temporary = dir_.file("tmp");
  fs::create_directory(temporary);
  ASSERT_TRUE(testsupport::changeMode(temporary, 01777));
  testsupport::TemporaryFolderGuard temporaryFolder(temporary);
  LEGENDKIT_RUN_UNPRIVILEGED([&] {
    auto legend = load(file);
    ASSERT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_OK);
    ASSERT_EQ(legend->GetLastOutcomeReason(), LEG_REASON_NO_BACKUP);
    ASSERT_EQ(legend->sSetCLNCode(0, kNewCode), 1);
    ASSERT_EQ(legend->sDeleteCLN(1), 1);
    EXPECT_EQ(legend->Save(), 1);
    EXPECT_EQ(codeIn(file), kNewCode);
    EXPECT_EQ(fs::file_size(file), 16u + 333u + 102u + 41u);
    // A new file there cannot be made: message 3, result 0.
    legend->SetDispMsgFlag(0);
    std::vector<char> other = cPath(folder + "/new.cln");
    legend->savelegend(other.data());
    EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
  });
  EXPECT_FALSE(testsupport::pathExists(folder + "/new.cln"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  // Nothing of the legend is left in the temporary folder: its private
  // folder alone, the user's, closed to others, and empty.
  const std::string mine = temporary + "/legendkit-" + std::to_string(user_.uid);
  EXPECT_EQ(std::distance(fs::directory_iterator(temporary), fs::directory_iterator()), 1);
  UserIds owner;
  unsigned mode = 0;
  ASSERT_TRUE(testsupport::ownerOf(mine, &owner, &mode, false));
  EXPECT_EQ(owner.uid, user_.uid);
  EXPECT_EQ(mode, 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(mine), fs::directory_iterator()), 0);
}

// Fault: the copy kept for a rewrite in place went to a name in the
// temporary folder that another user could make first, and receive the
// legend there. Another user's file planted at every name the journal
// could take is never written: beside the file the journal goes to the
// private folder; a private folder that is not the user's (planted as a
// folder, a file or a link by another user) is not used, and with no
// place for a journal nothing is written.
TEST_F(SaveFileSystemTest, JournalNeverGoesIntoAnotherUsersFile) {
  REQUIRE_OTHER_USER();
  const std::string folder = dir_.file("closed");
  fs::create_directory(folder);
  ASSERT_TRUE(testsupport::changeMode(folder, 0755));
  const std::string file = legendFile(folder + "/open.cln", user_, 0644);
  const std::string temporary = dir_.file("tmp");
  fs::create_directory(temporary);
  ASSERT_TRUE(testsupport::changeMode(temporary, 01777));
  testsupport::TemporaryFolderGuard temporaryFolder(temporary);
  const std::string mine = temporary + "/legendkit-" + std::to_string(user_.uid);
  const ByteVec planted(64, 0x5A);
  // The name beside the file, from its identity.
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  char name[64];
  std::snprintf(name, sizeof name, ".legend-%llx-%llx.journal",
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  const std::string beside = folder + "/" + name;
  testsupport::writeFileBytes(beside, planted);
  ASSERT_TRUE(testsupport::changeMode(beside, 0666));
  const std::string victim = dir_.file("victim");
  struct Case {
    const char* what;
    std::function<void()> plant;  // at the private folder's name
    bool saved;
  };
  const Case cases[] = {
      {"nothing planted there", [] {}, true},
      {"a folder open to all", [&] {
         fs::create_directory(mine);
         ASSERT_TRUE(testsupport::changeMode(mine, 0777));
       }, false},
      {"a file", [&] {
         testsupport::writeFileBytes(mine, planted);
         ASSERT_TRUE(testsupport::changeMode(mine, 0666));
       }, false},
      {"a link to another user's folder", [&] {
         fs::create_directory(victim);
         ASSERT_TRUE(testsupport::changeMode(victim, 0777));
         fs::create_symlink(victim, mine);
       }, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(mine);
    fs::remove_all(victim);
    legendFile(file, user_, 0644);
    c.plant();
    LEGENDKIT_RUN_UNPRIVILEGED([&] {
      auto legend = load(file);
      ASSERT_EQ(legend->sSetCLNCode(0, kNewCode), 1);
      legend->SetDispMsgFlag(0);
      EXPECT_EQ(legend->Save(), c.saved ? 1 : 0) << c.what;
      EXPECT_EQ(codeIn(file), c.saved ? kNewCode : 7) << c.what;
      if (!c.saved) {
        EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE) << c.what;
        legend->SetChangeFlag(0);
      }
    });
    EXPECT_EQ(readFileBytes(beside), planted) << c.what;
    if (fs::is_regular_file(linkStatus(mine))) {
      EXPECT_EQ(readFileBytes(mine), planted) << c.what;
    }
    if (fs::is_directory(victim)) {
      EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 0)
          << c.what;
    }
    if (fs::is_directory(linkStatus(mine))) {
      EXPECT_EQ(std::distance(fs::directory_iterator(mine), fs::directory_iterator()), 0)
          << c.what;
    }
  }
}

// Fault: a readable file that cannot be opened for writing got no backup.
// It is backed up before the load is refused (message 1); a FIFO is not.
TEST_F(SaveFileSystemTest, ReadableFileThatDoesNotOpenForWritingIsBackedUp) {
  REQUIRE_OTHER_USER();
  const std::string folder = userFolder("mine");
  const std::string file = legendFile(folder + "/fixed.cln", user_, 0444);
  LEGENDKIT_RUN_UNPRIVILEGED([&] {
    testsupport::ScriptedMessageBoxes boxes;
    auto legend = load(file);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].id, 1u);
    EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANNOT_OPEN);
    EXPECT_EQ(legend->GetLastOutcomeReason(), LEG_REASON_NO_PERMISSION);
  });
  EXPECT_EQ(readFileBytes(file + "~"), original_);
}

// Something other than a file at the path is never replaced.
TEST_F(SaveFileSystemTest, DirectoryAtThePathIsNotReplaced) {
  const std::string folder = dir_.file("folder.cln");
  fs::create_directory(folder);
  auto legend = load(put("roads.cln", original_));
  legend->SetDispMsgFlag(0);
  std::vector<char> name = cPath(folder);
  legend->savelegend(name.data());
  EXPECT_EQ(legend->GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
  EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace
