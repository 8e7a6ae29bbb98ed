// Platform services whose behaviour is that of the Win32 backend, in the
// ANSI code page of the process (these tests run once under code page
// 1252 and once under 936): drive letters and both separators, double-byte
// characters whose trail byte is '\', the comparison of lstrcmpiA with its
// sort keys, the headless message box, file attributes, replacing a file
// the library holds open, and the system directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "legendkit/platform_host.h"
#include "legendkit/shellkit.h"
#include "platform/env.h"
#include "support/temp_dir.h"
#include "win32/win32_api.h"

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

int sign(int v) { return (v > 0) - (v < 0); }

bool ansiIsGbk() { return GetACP() == 936; }

// Wine takes the ANSI code page from the Unix locale the run asks for
// (LC_ALL): 936 for zh_CN.UTF-8, 1252 for C.UTF-8. A missing locale must
// not turn the 936 run into a second 1252 run unseen.
TEST(Win32CodePage, IsTheAnsiCodePageTheRunAskedFor) {
  const char* locale = std::getenv("LC_ALL");
  ASSERT_NE(locale, nullptr) << "LC_ALL is not set";
  const bool chinese = std::strncmp(locale, "zh_CN", 5) == 0;
  ASSERT_EQ(GetACP(), chinese ? 936u : 1252u) << locale << " (is the locale generated?)";
  EXPECT_EQ(platform::currentCodePage(), chinese ? "GBK" : "windows-1252");
}

TEST(Win32CodePage, NamesAndNumbers) {
  const std::string before = platform::currentCodePage();
  struct Case {
    const char* name;
    int accepted;
  } cases[] = {{"GBK", 1},     {"cp936", 1},   {"936", 1},    {"windows-1252", 1},
               {"UTF-8", 1},   {"utf8", 1},    {"Big5", 1},   {"CP99999", 0},
               {"99999999", 0}, {"no-such", 0}, {"windows-", 0}, {"", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(platformSetCodePage(c.name), c.accepted) << c.name;
    if (c.accepted == 1) {
      EXPECT_EQ(platform::currentCodePage(), c.name);
    }
  }
  EXPECT_EQ(platformSetCodePage(nullptr), 0);
  // Back to the ANSI code page for the tests that follow.
  ASSERT_EQ(platformSetCodePage(ansiIsGbk() ? "936" : "1252"), 1);
  EXPECT_EQ(platformSetCodePage(ansiIsGbk() ? "GBK" : "windows-1252"), 1);
  EXPECT_EQ(platform::currentCodePage(), before);
}

TEST(Win32Paths, SplitsByWindowsRules) {
  struct Case {
    std::string path, drive, directory, baseName, extension;
  };
  std::vector<Case> cases = {
      {"E:\\maps\\roads.cln", "E:", "\\maps\\", "roads", ".cln"},
      {"e:/maps/roads.cln", "e:", "/maps/", "roads", ".cln"},  // either separator
      {"E:\\maps/a.b\\roads", "E:", "\\maps/a.b\\", "roads", ""},
      {"E:roads.cln", "E:", "", "roads", ".cln"},  // a drive's current directory
      {"\\\\srv\\share\\f.cln", "", "\\\\srv\\share\\", "f", ".cln"},
      {"roads.tar.gz", "", "", "roads.tar", ".gz"},
      {"C:\\.profile", "C:", "\\", "", ".profile"},  // the extension starts at the last dot
      {"C:\\maps\\", "C:", "\\maps\\", "", ""},
      {"1:\\x", "", "1:\\", "x", ""},  // no drive letter, so no drive
      {"", "", "", "", ""},
  };
  // "\x95\x5C" is one GBK character whose trail byte is '\'; in 1252 it
  // is two characters, the second a separator.
  if (ansiIsGbk()) {
    cases.push_back({"C:\\m\\\x95\x5C.cln", "C:", "\\m\\", "\x95\x5C", ".cln"});
    cases.push_back({"\x95\x5C\\x", "", "\x95\x5C\\", "x", ""});
  } else {
    cases.push_back({"C:\\m\\\x95\x5C.cln", "C:", "\\m\\\x95\x5C", "", ".cln"});
  }
  for (const Case& c : cases) {
    platform::PathParts parts = platform::splitPathParts(c.path.c_str());
    EXPECT_EQ(parts.drive, c.drive) << c.path;
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.baseName, c.baseName) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
  }
  EXPECT_EQ(platform::pathSeparator(), '\\');

  const std::string dbcs = "C:\\\x95\x5C";
  EXPECT_EQ(platform::withoutTrailingSeparators("C:\\maps\\/\\", 10), 7u);
  EXPECT_EQ(platform::withoutTrailingSeparators("\\", 1), 0u);
  EXPECT_EQ(platform::withoutTrailingSeparators(dbcs.c_str(), dbcs.size()),
            ansiIsGbk() ? dbcs.size() : dbcs.size() - 1);
}

// The texts of a table of tests/collation in the ANSI code page.
std::vector<std::string> tableTexts(const char* name) {
  std::vector<std::string> texts;
  std::ifstream in(std::string(LEGENDKIT_COLLATION_TABLES) + "/" + name);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line == "<empty>") line.clear();
    std::string encoded;
    if (platform::encodeFromUtf8(line, &encoded)) texts.push_back(encoded);
  }
  return texts;
}

// In the ANSI code page the comparison is lstrcmpiA itself, and the sort
// keys order every pair exactly as it does. The texts come from the
// collation tables, of the script of the code page.
TEST(Win32Text, CompareIsLstrcmpiAAndKeysOrderTheSame) {
  std::vector<std::string> texts = tableTexts(ansiIsGbk() ? "chinese.txt" : "western.txt");
  ASSERT_GE(texts.size(), 50u);
  for (const char* extra : {"roads", "ROADS", "a-b", "ab", "\x81", "\xFF\xFE", "a\x80z"})
    texts.push_back(extra);
  std::vector<std::string> keys(texts.size());
  for (size_t i = 0; i < texts.size(); ++i)
    ASSERT_TRUE(platform::collationKey(texts[i].c_str(), &keys[i])) << i;
  int differences = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    for (size_t j = 0; j < texts.size(); ++j) {
      const int expected = sign(lstrcmpiA(texts[i].c_str(), texts[j].c_str()));
      const int got = sign(platform::compareTextNoCase(texts[i].c_str(), texts[j].c_str()));
      const int byKey = sign(keys[i].compare(keys[j]));
      if (got != expected || byKey != expected) {
        if (++differences <= 20)
          ADD_FAILURE() << "pair " << i << "," << j << ": lstrcmpiA " << expected
                        << ", compare " << got << ", keys " << byKey;
      }
    }
  }
  EXPECT_EQ(differences, 0);
}

// In a code page other than the ANSI one the texts are converted and
// compared with the wide functions: still case-insensitive, and still
// keyed exactly as compared.
TEST(Win32Text, AnotherCodePageComparesAndKeysAlike) {
  const std::vector<std::string> utf8 = {
      "", "a", "A", "ab", "aB", "b", "Straße", "STRASSE", "Äpfel", "apfel", "co-op", "coop",
      "道路", "河流", "阿", "図", "\xEF\xBD\x81", "\xC3", "z"};
  const char* other = ansiIsGbk() ? "windows-1252" : "GBK";
  for (const char* codePage : {"UTF-8", other}) {
    ASSERT_EQ(platformSetCodePage(codePage), 1);
    std::vector<std::string> texts;
    for (const std::string& t : utf8) {
      std::string encoded;
      if (std::strcmp(codePage, "UTF-8") == 0) {
        texts.push_back(t);
      } else if (platform::encodeFromUtf8(t, &encoded)) {
        texts.push_back(encoded);
      }
    }
    std::vector<std::string> keys(texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
      ASSERT_TRUE(platform::collationKey(texts[i].c_str(), &keys[i])) << codePage << " " << i;
    for (size_t i = 0; i < texts.size(); ++i) {
      for (size_t j = 0; j < texts.size(); ++j) {
        EXPECT_EQ(sign(keys[i].compare(keys[j])),
                  sign(platform::compareTextNoCase(texts[i].c_str(), texts[j].c_str())))
            << codePage << " " << i << "," << j;
      }
    }
    EXPECT_EQ(platform::compareTextNoCase(texts[1].c_str(), texts[2].c_str()), 0) << codePage;
  }
  ASSERT_EQ(platformSetCodePage(ansiIsGbk() ? "GBK" : "windows-1252"), 1);
}

TEST(Win32Text, DoubleByteCharactersAreSteppedWhole) {
  if (!ansiIsGbk()) GTEST_SKIP() << "the ANSI code page has no double-byte characters";
  // 0x95 0x7C: a GBK character whose trail byte is '|'; 0x81 0x61 one
  // whose trail is 'a'.
  char filter[] = "\x95\x7C|*.CLN";
  EXPECT_EQ(platform::findCharacter(filter, '|'), filter + 2);
  char text[] = "a\x81\x61z";
  platform::upperAscii(text);
  EXPECT_STREQ(text, "A\x81\x61Z");
  // A lead byte before a byte that cannot follow it stands alone.
  char badPair[] = "\x81,";
  EXPECT_EQ(platform::findCharacter(badPair, ','), badPair + 1);
}

// No desktop here: the system box fails at once and the default button of
// the style answers, as a user pressing Enter would.
TEST(Win32MessageBox, HeadlessBoxAnswersItsDefaultButton) {
  platformSetMessageBoxHandler(nullptr, nullptr);
  Env* env = Env::Default();
  EXPECT_EQ(env->showMessageBox(0u, "notice", PLATFORM_MB_OK), PLATFORM_ID_OK);
  EXPECT_EQ(env->showMessageBox(7u, "question", PLATFORM_MB_YESNO_DEFNO), PLATFORM_ID_NO);
  EXPECT_EQ(env->showMessageBox(0u, "yes first", 4u), PLATFORM_ID_YES);
  EXPECT_EQ(env->showMessageBox(0u, "ok cancel, cancel default", 0x101u), 2);
}

TEST(Win32Files, ReplaceKeepsAttributesAndNeverReplacesAReadOnlyTarget) {
  TempDir dir;
  Env* env = Env::Default();
  const std::string target = dir.file("roads.cln");
  writeFileBytes(target, bytesOf("old"));
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), LK_FILE_ATTRIBUTE_HIDDEN | LK_FILE_ATTRIBUTE_ARCHIVE));

  std::string temp;
  FileHandle f = env->createTempBeside(target.c_str(), &temp);
  ASSERT_NE(f, kNoFile);
  EXPECT_EQ(fs::path(temp).parent_path(), fs::path(dir.path()));
  ASSERT_EQ(env->write(f, "new!", 4), 4);
  ASSERT_TRUE(env->sync(f));
  env->close(f);
  ASSERT_TRUE(env->replaceFile(temp.c_str(), target.c_str()));
  EXPECT_EQ(readFileBytes(target), bytesOf("new!"));
  EXPECT_FALSE(env->fileExists(temp.c_str()));
  EXPECT_EQ(GetFileAttributesA(target.c_str()) &
                (LK_FILE_ATTRIBUTE_HIDDEN | LK_FILE_ATTRIBUTE_ARCHIVE | LK_FILE_ATTRIBUTE_READONLY),
            LK_FILE_ATTRIBUTE_HIDDEN | LK_FILE_ATTRIBUTE_ARCHIVE);

  // A read-only target stays as it is, and so does the replacement.
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), LK_FILE_ATTRIBUTE_READONLY));
  f = env->createTempBeside(target.c_str(), &temp);
  ASSERT_NE(f, kNoFile);
  env->close(f);
  EXPECT_FALSE(env->replaceFile(temp.c_str(), target.c_str()));
  EXPECT_EQ(readFileBytes(target), bytesOf("new!"));
  EXPECT_TRUE(env->fileExists(temp.c_str()));
  // Copying onto it is refused as well.
  const std::string source = dir.file("source.cln");
  writeFileBytes(source, bytesOf("copy"));
  EXPECT_FALSE(env->copyFile(source.c_str(), target.c_str()));
  EXPECT_EQ(readFileBytes(target), bytesOf("new!"));
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), LK_FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(env->removeFile(temp.c_str()));

  // A target that does not exist yet gets normal attributes.
  const std::string fresh = dir.file("fresh.cln");
  f = env->createTempBeside(fresh.c_str(), &temp);
  ASSERT_NE(f, kNoFile);
  env->close(f);
  ASSERT_TRUE(env->replaceFile(temp.c_str(), fresh.c_str()));
  EXPECT_EQ(GetFileAttributesA(fresh.c_str()) & LK_FILE_ATTRIBUTE_HIDDEN, 0ul);
}

// Windows refuses to replace a file that is held open. The library holds
// its legend's file open while it saves it: the backend's own handles on
// the target are closed for the replace and opened again after it, on the
// new file, and on the old one when the replace fails.
TEST(Win32Files, ReplaceATargetTheBackendHoldsOpen) {
  TempDir dir;
  Env* env = Env::Default();
  const std::string target = dir.file("held.cln");
  writeFileBytes(target, bytesOf("old data"));
  FileHandle held = env->openReadWrite(target.c_str());
  ASSERT_NE(held, kNoFile);
  FileHandle reader = env->openReadOnly(target.c_str());
  ASSERT_NE(reader, kNoFile);

  std::string temp;
  FileHandle out = env->createTempBeside(target.c_str(), &temp);
  ASSERT_NE(out, kNoFile);
  ASSERT_EQ(env->write(out, "new", 3), 3);
  env->close(out);
  ASSERT_TRUE(env->replaceFile(temp.c_str(), target.c_str()));
  EXPECT_EQ(readFileBytes(target), bytesOf("new"));
  // Both handles go on, on the file the path now names.
  char buffer[16] = {};
  ASSERT_TRUE(env->seek(held, 0));
  EXPECT_EQ(env->read(held, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "new");
  ASSERT_TRUE(env->seek(reader, 0));
  EXPECT_EQ(env->read(reader, buffer, sizeof buffer), 3);
  EXPECT_EQ(env->write(reader, "x", 1), -1);  // still opened for reading only

  // A failed replace (a read-only target) leaves the handles on the old
  // file, usable.
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), LK_FILE_ATTRIBUTE_READONLY));
  out = env->createTempBeside(target.c_str(), &temp);
  ASSERT_NE(out, kNoFile);
  env->close(out);
  EXPECT_FALSE(env->replaceFile(temp.c_str(), target.c_str()));
  ASSERT_TRUE(env->seek(held, 1));
  EXPECT_EQ(env->read(held, buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "ew");
  env->close(held);
  env->close(reader);
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), LK_FILE_ATTRIBUTE_NORMAL));
  env->removeFile(temp.c_str());
}

// The temp file beside a target stays within the length the ANSI file
// functions take, whatever the length of the target's name.
TEST(Win32Files, TempBesideFitsTheLongestPaths) {
  TempDir dir;
  Env* env = Env::Default();
  const size_t room = 259 - dir.path().size() - 1;
  for (size_t length : {room - 20, room - 13, room - 12, room}) {
    SCOPED_TRACE(length);
    const std::string target = dir.file(std::string(length - 4, 'r') + ".CLN");
    ASSERT_EQ(target.size(), length + dir.path().size() + 1);
    writeFileBytes(target, bytesOf("old"));
    std::string temp;
    FileHandle f = env->createTempBeside(target.c_str(), &temp);
    ASSERT_NE(f, kNoFile);
    EXPECT_LT(temp.size(), 260u);
    EXPECT_EQ(fs::path(temp).parent_path(), fs::path(dir.path()));
    ASSERT_EQ(env->write(f, "new", 3), 3);
    env->close(f);
    ASSERT_TRUE(env->replaceFile(temp.c_str(), target.c_str()));
    EXPECT_EQ(readFileBytes(target), bytesOf("new"));
  }
}

TEST(Win32Files, IdentityNamesOneFileUnderEveryName) {
  TempDir dir;
  Env* env = Env::Default();
  const std::string path = dir.file("a.cln");
  writeFileBytes(path, bytesOf("abc"));
  std::error_code ec;
  fs::create_hard_link(path, dir.file("b.cln"), ec);
  ASSERT_FALSE(ec) << ec.message();
  platform::FileInfo byPath, byLink, byHandle, other;
  ASSERT_TRUE(env->pathInfo(path.c_str(), &byPath));
  ASSERT_TRUE(env->pathInfo((dir.path() + "/./b.cln").c_str(), &byLink));
  FileHandle f = env->openReadOnly(path.c_str());
  ASSERT_NE(f, kNoFile);
  ASSERT_TRUE(env->fileInfo(f, &byHandle));
  env->close(f);
  EXPECT_TRUE(byPath.regular);
  EXPECT_EQ(byPath.size, 3);
  EXPECT_EQ(byPath.linkCount, 2u);
  EXPECT_EQ(byLink.device, byPath.device);
  EXPECT_EQ(byLink.inode, byPath.inode);
  EXPECT_EQ(byHandle.inode, byPath.inode);
  writeFileBytes(dir.file("c.cln"), bytesOf("abc"));
  ASSERT_TRUE(env->pathInfo(dir.file("c.cln").c_str(), &other));
  EXPECT_NE(other.inode, byPath.inode);
  ASSERT_TRUE(env->pathInfo(dir.path().c_str(), &other));
  EXPECT_FALSE(other.regular);
  EXPECT_FALSE(env->pathInfo(dir.file("missing").c_str(), &other));
}

// The unnamed legend lives in the system directory until the host names
// another; asked in a fresh process, where nothing has set it yet.
TEST(Win32Shell, SystemDirectoryIsWindowsOwn) {
  char expected[300] = {};
  ASSERT_GT(GetSystemDirectoryA(expected, sizeof expected), 0u);
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  EXPECT_EXIT(
      {
        SHELL_SYSTEM_INFO* info = getSystemInfo(0);
        std::exit(info != nullptr && std::strcmp(info->systemDirectory, expected) == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(platform::defaultSystemDirectory(), expected);
}

}  // namespace

namespace {

// A chosen collation locale replaces the user's: Swedish puts "ä" after
// "z", and the keys follow it too. Unknown names change nothing.
TEST(Win32Text, ChosenCollationLocale) {
  EXPECT_FALSE(platform::setCollationLocale("xx_NOWHERE"));
  EXPECT_FALSE(platform::setCollationLocale("de/../x"));
  EXPECT_FALSE(platform::setCollationLocale(""));
  ASSERT_EQ(platformSetCodePage("UTF-8"), 1);
  EXPECT_LT(platform::compareTextNoCase("\xC3\xA4", "z"), 0);  // the user's: ä with a
  ASSERT_TRUE(platform::setCollationLocale("sv_SE.UTF-8"));
  EXPECT_GT(platform::compareTextNoCase("\xC3\xA4", "z"), 0);
  EXPECT_EQ(platform::compareTextNoCase("\xC3\x84", "\xC3\xA4"), 0);
  std::string ka, kz;
  ASSERT_TRUE(platform::collationKey("\xC3\xA4", &ka));
  ASSERT_TRUE(platform::collationKey("z", &kz));
  EXPECT_GT(ka.compare(kz), 0);
  ASSERT_TRUE(platform::setCollationLocale("de"));
  EXPECT_LT(platform::compareTextNoCase("\xC3\xA4", "z"), 0);
}

}  // namespace
