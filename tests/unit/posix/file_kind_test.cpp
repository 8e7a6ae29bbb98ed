// What a path names, asked without opening it, and absolute paths by text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file_kind.h"
#include "support/temp_dir.h"

namespace {

using platform::FileKind;
using platform::fileKind;
using testsupport::TempDir;

// A failure is recorded with the reason from why, but the test goes on with whatever out holds, so
// a mismatch at the caller may follow.
std::string absolute(const std::string& path) {
  std::string out, why;
  EXPECT_TRUE(platform::absolutePath(path.c_str(), &out, &why)) << why;
  return out;
}

TEST(FileKind, KindsWithoutOpening) {
  TempDir dir;
  const std::string file = dir.file("a.CLN"), fifo = dir.file("fifo"), link = dir.file("link");
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link's text is relative, so it resolves in the temp directory, where nothing called
  // "nowhere" is made.
  ASSERT_EQ(::symlink("nowhere", link.c_str()), 0);
  // A FIFO nobody writes to would block an open: asked, it answers.
  EXPECT_EQ(fileKind(fifo.c_str(), true, nullptr), FileKind::kOther);
  EXPECT_EQ(fileKind(file.c_str(), true, nullptr), FileKind::kRegular);
  EXPECT_EQ(fileKind(dir.path().c_str(), true, nullptr), FileKind::kDirectory);
  EXPECT_EQ(fileKind("/dev/zero", true, nullptr), FileKind::kOther);
  EXPECT_EQ(fileKind(dir.file("none").c_str(), true, nullptr), FileKind::kMissing);
  // Going below a regular file fails with ENOTDIR, not ENOENT; both have to count as missing.
  EXPECT_EQ(fileKind((file + "/below").c_str(), true, nullptr), FileKind::kMissing);
  // A link to nothing: missing when followed, the link itself otherwise.
  EXPECT_EQ(fileKind(link.c_str(), true, nullptr), FileKind::kMissing);
  EXPECT_EQ(fileKind(link.c_str(), false, nullptr), FileKind::kOther);
  std::string why;
  // A 5000-byte name exceeds the system's limit, so the lookup fails without telling whether
  // anything is there: unknown, not missing, with the reason in why.
  EXPECT_EQ(fileKind((dir.path() + "/" + std::string(5000, 'n')).c_str(), true, &why), FileKind::kUnknown);
  EXPECT_EQ(why, "file name too long");
}

TEST(FileKind, NullDevice) {
  TempDir dir;
  const std::string link = dir.file("null");
  ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
  EXPECT_TRUE(platform::isNullDevice("/dev/null"));
  EXPECT_TRUE(platform::isNullDevice(link.c_str()));
  // Being a character device is not enough.
  EXPECT_FALSE(platform::isNullDevice("/dev/zero"));
  EXPECT_FALSE(platform::isNullDevice(dir.path().c_str()));
  EXPECT_FALSE(platform::isNullDevice(dir.file("none").c_str()));
}

// A final slash survives, a final "/." does not, and ".." stops at the root: in "/a/../../b" the
// first ".." removes a, the second finds nothing to remove, leaving "/b".
TEST(FileKind, AbsolutePathsByText) {
  const struct {
    const char* path;
    const char* absolute;
  } cases[] = {
      {"/a/b/../c", "/a/c"},   {"/a/./b//c", "/a/b/c"}, {"/a/b/", "/a/b/"},
      {"/..", "/"},            {"/a/..", "/"},          {"/", "/"},
      {"//a///b", "/a/b"},     {"/a/b/.", "/a/b"},      {"/a/../../b", "/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(absolute(c.path), c.absolute) << c.path;
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  // With the root as working directory, here already is the slash, so it is dropped to avoid
  // "//x/z.CLN".
  EXPECT_EQ(absolute("x/./y/../z.CLN"), (here == "/" ? "" : here) + "/x/z.CLN");
  EXPECT_EQ(absolute(""), here == "/" ? "/" : here + "/");
}

}  // namespace
