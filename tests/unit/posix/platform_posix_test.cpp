// Platform services whose behaviour is that of the POSIX backend: file
// descriptors, permission bits, directory entry lengths, POSIX path rules,
// the message box without a desktop and the working directory as the
// system directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "legendkit/legend.h"
#include "legendkit/platform_host.h"
#include "legendkit/shellkit.h"
#include "platform/env.h"
#include "support/cln_fixtures.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::Env;
using platform::FileHandle;
using platform::kNoFile;
using testsupport::readFileBytes;
using testsupport::TempDir;
using testsupport::writeFileBytes;

std::vector<unsigned char> bytesOf(const std::string& s) {
  return std::vector<unsigned char>(s.begin(), s.end());
}

// Ends a death-test child, which exits without unwinding, after removing
// the directory it made.
[[noreturn]] void exitRemoving(const testsupport::TempDir& dir, bool ok) {
  std::error_code ec;
  fs::current_path("/", ec);
  fs::remove_all(dir.path(), ec);
  std::exit(ok ? 0 : 1);
}

// With standard input closed, the next file the process opens gets
// descriptor 0; its handle must still not be "no file".
TEST(PlatformFiles, HandleIsNeverZeroWhenDescriptorZeroIsFree) {
  TempDir dir;
  std::string path = dir.file("first.bin");
  writeFileBytes(path, bytesOf("xyz"));
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  EXPECT_EXIT(
      {
        std::fclose(stdin);
        Env* env = Env::Default();
        FileHandle f = env->openReadWrite(path.c_str());
        char buf[3] = {};
        bool ok = f != kNoFile && env->read(f, buf, 3) == 3 && buf[0] == 'x' && buf[2] == 'z';
        env->close(f);
        // The child exits without unwinding: remove its directory here.
        std::error_code ec;
        fs::remove_all(dir.path(), ec);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A target whose file name is as long as a directory entry may be still
// gets a temp file beside it, and the replace puts the new data there.
TEST(PlatformFiles, TempBesideWorksForTheLongestFileNames) {
  TempDir dir;
  Env* env = Env::Default();
  for (size_t length : {240u, 241u, 242u, 250u, 255u}) {
    SCOPED_TRACE(length);
    std::string target = dir.file(std::string(length - 4, 'r') + ".CLN");
    writeFileBytes(target, bytesOf("old"));
    std::string temp;
    FileHandle f = env->createTempBeside(target.c_str(), &temp);
    ASSERT_NE(f, kNoFile);
    EXPECT_EQ(fs::path(temp).parent_path(), fs::path(dir.path()));
    ASSERT_EQ(env->write(f, "new", 3), 3);
    env->close(f);
    ASSERT_TRUE(env->replaceFile(temp.c_str(), target.c_str()));
    EXPECT_EQ(readFileBytes(target), bytesOf("new"));
  }
}

TEST(PlatformFiles, ReplaceKeepsPermissionBitsAndFailureLeavesTarget) {
  TempDir dir;
  Env* env = Env::Default();
  std::string target = dir.file("roads.cln");
  writeFileBytes(target, bytesOf("old"));
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  std::string temp;
  FileHandle f = env->createTempBeside(target.c_str(), &temp);
  ASSERT_NE(f, kNoFile);
  ASSERT_EQ(env->write(f, "new!", 4), 4);
  ASSERT_TRUE(env->sync(f));
  env->close(f);
  ASSERT_TRUE(env->replaceFile(temp.c_str(), target.c_str()));
  EXPECT_EQ(readFileBytes(target), bytesOf("new!"));
  EXPECT_FALSE(env->fileExists(temp.c_str()));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A failed replace (no such source) leaves the target as it was.
  EXPECT_FALSE(env->replaceFile(dir.file("gone.tmp").c_str(), target.c_str()));
  EXPECT_EQ(readFileBytes(target), bytesOf("new!"));

  // Replacing a target that does not exist yet just moves the file there.
  std::string fresh = dir.file("fresh.cln");
  f = env->createTempBeside(fresh.c_str(), &temp);
  ASSERT_NE(f, kNoFile);
  env->close(f);
  EXPECT_TRUE(env->replaceFile(temp.c_str(), fresh.c_str()));
  EXPECT_TRUE(env->fileExists(fresh.c_str()));
  EXPECT_FALSE(env->fileExists(temp.c_str()));
}

TEST(PlatformPaths, SplitsByPosixRules) {
  struct Case {
    const char* path;
    const char* directory;
    const char* baseName;
    const char* extension;
  };
  const Case cases[] = {
      {"/maps/roads.cln", "/maps/", "roads", ".cln"},
      {"roads.cln", "", "roads", ".cln"},
      {"/maps/roads", "/maps/", "roads", ""},
      {"/a.b/roads", "/a.b/", "roads", ""},       // a dot in a directory is no extension
      {"/a/b.tar.gz", "/a/", "b.tar", ".gz"},
      {"/home/.profile", "/home/", ".profile", ""},  // leading dot file
      {"..cfg", "", "..cfg", ""},
      {"x/..", "x/", "..", ""},
      {"name.", "", "name", "."},
      {"/maps/", "/maps/", "", ""},
      {"//srv//share/f.cln", "//srv//share/", "f", ".cln"},  // separators kept as given
      {"/", "/", "", ""},
      {"", "", "", ""},
      {"/地图/道路.cln", "/地图/", "道路", ".cln"},
  };
  for (const Case& c : cases) {
    platform::PathParts parts = platform::splitPathParts(c.path);
    EXPECT_EQ(parts.drive, "") << c.path;
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.baseName, c.baseName) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
  }
  platform::PathParts none = platform::splitPathParts(nullptr);
  EXPECT_TRUE(none.directory.empty() && none.baseName.empty() && none.extension.empty());
  EXPECT_EQ(platform::pathSeparator(), '/');
}

TEST(PlatformMessageBox, DefaultHandlerWritesTextAndAnswersDefaultButton) {
  platform::Env* env = platform::Env::Default();
  testing::internal::CaptureStderr();
  int notice = env->showMessageBox(0u, "notice text", PLATFORM_MB_OK);
  int question = env->showMessageBox(0u, "question text", PLATFORM_MB_YESNO_DEFNO);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(notice, PLATFORM_ID_OK);
  EXPECT_EQ(question, PLATFORM_ID_NO);
  EXPECT_NE(err.find("notice text"), std::string::npos);
  EXPECT_NE(err.find("question text"), std::string::npos);
  // A Yes/No box whose first button is the default answers Yes.
  testing::internal::CaptureStderr();
  EXPECT_EQ(env->showMessageBox(0u, "q", 4u), PLATFORM_ID_YES);
  testing::internal::GetCapturedStderr();
}

TEST(ShellkitSystemInfo, DefaultsToTheWorkingDirectory) {
  testsupport::TempDir dir;
  // Each child starts a fresh process, so the directory is found at its
  // first use there.
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  std::string expected = fs::canonical(dir.path()).string();
  EXPECT_EXIT(
      {
        fs::current_path(dir.path());
        SHELL_SYSTEM_INFO* info = getSystemInfo(0);
        bool ok = info != nullptr && expected == info->systemDirectory &&
                  getSystemInfo(0) == info;
        exitRemoving(dir, ok);
      },
      ::testing::ExitedWithCode(0), "");

  // A working directory too long for the record is named ".".
  fs::path deep = dir.path();
  while (deep.string().size() <= SHELLKIT_SYSTEM_DIRECTORY_MAX) deep /= std::string(60, 'd');
  fs::create_directories(deep);
  EXPECT_EXIT(
      {
        fs::current_path(deep);
        exitRemoving(dir, std::strcmp(getSystemInfo(0)->systemDirectory, ".") == 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A copy (the load's backup) never writes through what stands at the
// target's path unless it is a plain file of its own: a link planted there
// would otherwise carry the legend's bytes over the file it names.
TEST(PlatformFiles, CopyNeverWritesThroughALinkOrAFifoAtTheTarget) {
  TempDir dir;
  Env* env = Env::Default();
  const std::string source = dir.file("roads.cln");
  const std::string victim = dir.file("victim");
  writeFileBytes(source, bytesOf("legend"));
  writeFileBytes(victim, bytesOf("precious"));

  const std::string symlinked = dir.file("roads.cln~");
  fs::create_symlink(victim, symlinked);
  EXPECT_FALSE(env->copyFile(source.c_str(), symlinked.c_str()));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(symlinked)));

  const std::string hardLinked = dir.file("other.cln~");
  fs::create_hard_link(victim, hardLinked);
  EXPECT_FALSE(env->copyFile(source.c_str(), hardLinked.c_str()));
  EXPECT_EQ(readFileBytes(victim), bytesOf("precious"));

  // A FIFO without a reader: refused at once, not waited on.
  const std::string fifo = dir.file("fifo.cln~");
  if (std::system(("mkfifo '" + fifo + "'").c_str()) == 0) {
    EXPECT_FALSE(env->copyFile(source.c_str(), fifo.c_str()));
  }

  // The load writes no backup through the link: its backup is renamed
  // into place over the link, which the file the link named survives.
  std::vector<char> name(source.begin(), source.end());
  name.push_back('\0');
  const testsupport::ByteVec empty = testsupport::buildFile({}, {});
  writeFileBytes(source, empty);
  {
    MapLegend legend(name.data());
    EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_OK);
    EXPECT_EQ(legend.GetLastOutcomeReason(), LEG_REASON_NONE);
  }
  EXPECT_EQ(readFileBytes(victim), bytesOf("precious"));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(symlinked)));
  EXPECT_EQ(readFileBytes(symlinked), empty);

  // A plain file of its own is replaced as before.
  const std::string plain = dir.file("plain.cln~");
  writeFileBytes(plain, bytesOf("an older and longer backup"));
  EXPECT_TRUE(env->copyFile(source.c_str(), plain.c_str()));
  EXPECT_EQ(readFileBytes(plain), empty);
}

}  // namespace

namespace {

// The names of Windows' code pages 936 and 1252 convert with Windows' own
// tables (tests/codepages checks every sequence against Windows itself):
// here the few points where ICU's usual converters differ from them.
TEST(PlatformCodePages, WindowsNamesGiveWindowsTables) {
  const std::string before = platform::currentCodePage();
  struct Case {
    const char* name;
    std::string bytes;
    bool decodes;
    const char* utf8;  // when it decodes
  } cases[] = {
      {"GBK", "\xFF", false, nullptr},  // ICU's table alone has it, as U+F8F5
      {"936", "\xFF", false, nullptr},
      {"936", "\x80", true, "\xE2\x82\xAC"},
      {"cp936", "\xB5\xD8\xCD\xBC", true, "\xE5\x9C\xB0\xE5\x9B\xBE"},
      {"GB2312", "\x81\x40", true, "\xE4\xB8\x82"},  // a GBK character, as on Windows
      {"1252", "\x80", true, "\xE2\x82\xAC"},
      {"LATIN1", "\x80", true, "\xE2\x82\xAC"},  // Windows' 1252, not ISO 8859-1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(platformSetCodePage(c.name), 1);
    std::string utf8;
    EXPECT_EQ(platform::decodeToUtf8(c.bytes.data(), c.bytes.size(), &utf8), c.decodes);
    if (c.decodes) {
      EXPECT_EQ(utf8, c.utf8);
    }
  }
  ASSERT_EQ(platformSetCodePage("GBK"), 1);
  std::string bytes;
  EXPECT_FALSE(platform::encodeFromUtf8("\xEF\xA3\xB5", &bytes));  // U+F8F5
  EXPECT_NE(bytes, "\xFF");
  ASSERT_EQ(platformSetCodePage(before.c_str()), 1);
}

}  // namespace
