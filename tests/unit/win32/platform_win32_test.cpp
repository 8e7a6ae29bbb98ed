// Platform services whose behaviour is that of the Win32 backend, in the
// ANSI code page of the process (these tests run once under code page
// 1252 and once under 936): drive letters and both separators, double-byte
// characters whose trail byte is '\', the comparison of lstrcmpiA with its
// sort keys, the headless message box, file attributes, replacing a file
// held open, and the system directory.
#include <gtest/gtest.h>
#include <process.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "legendkit/legend.h"
#include "legendkit/platform_host.h"
#include "legendkit/shellkit.h"
#include "platform/env.h"
#include "platform/win32/win32_env.h"
#include "resources/string_table.h"
#include "support/cln_fixtures.h"
#include "support/fault_env.h"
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

std::wstring utf16(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  std::wstring wide(utf8.size(), L'\0');
  const int n = MultiByteToWideChar(LK_CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    &wide[0], static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return wide;
}

std::vector<std::wstring> g_shownBoxes;

int recordBox(const wchar_t* text, unsigned int) {
  g_shownBoxes.push_back(text);
  return 0;  // not shown: the default button answers
}

struct HandledMessage {
  unsigned int id;
  std::string text;
};

int recordHandled(void* context, unsigned int id, const char* text, unsigned int) {
  static_cast<std::vector<HandledMessage>*>(context)->push_back({id, text});
  return PLATFORM_ID_OK;
}

// The system box shows the string table's own UTF-16 text, its argument
// (a file name in the code page) put in, whatever the code page, also one
// without the table's Chinese characters; a free text is converted from
// the code page. A host's handler still gets the texts in the code page.
TEST(Win32MessageBox, SystemBoxShowsTheTableTextInAnyCodePage) {
  TempDir dir;
  testsupport::CodePageGuard codePage;
  const std::string path = dir.file("roads.cln");
  writeFileBytes(path, testsupport::onePointFile(testsupport::pattern(94, 2)));
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  std::string unwritable = dir.file("missing") + "\\roads.cln";
  std::string pattern3 = resources::stringTableEntry(3);
  const std::wstring expected3 = utf16(pattern3.replace(pattern3.find("%s"), 2, "ROADS.CLN"));
  platformSetMessageBoxHandler(nullptr, nullptr);
  platform::win32::setSystemMessageBox(&recordBox);
  for (const char* page : {"1252", "936", "UTF-8"}) {
    SCOPED_TRACE(page);
    ASSERT_EQ(platformSetCodePage(page), 1);
    g_shownBoxes.clear();
    MapLegend legend(name.data());
    ASSERT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_OK);
    legend.savelegend(&unwritable[0]);
    EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
    Env* env = Env::Default();
    EXPECT_EQ(env->showMessageBox(11u, platform::loadString(11).c_str(), PLATFORM_MB_OK),
              PLATFORM_ID_OK);
    std::string free;
    ASSERT_TRUE(platform::encodeFromUtf8("caf\xC3\xA9 %s 100%%", &free));
    env->showMessageBox(0u, free.c_str(), PLATFORM_MB_OK);
    ASSERT_EQ(g_shownBoxes.size(), 3u);
    EXPECT_TRUE(g_shownBoxes[0] == expected3);
    EXPECT_TRUE(g_shownBoxes[1] == utf16(resources::stringTableEntry(11)));
    EXPECT_TRUE(g_shownBoxes[2] == L"caf\u00E9 %s 100%%");
  }
  // With a handler: the code page's text, and no system box.
  ASSERT_EQ(platformSetCodePage("1252"), 1);
  std::vector<HandledMessage> handled;
  platformSetMessageHandler(&recordHandled, &handled);
  g_shownBoxes.clear();
  {
    MapLegend legend(name.data());
    legend.savelegend(&unwritable[0]);
  }
  platformSetMessageHandler(nullptr, nullptr);
  platform::win32::setSystemMessageBox(nullptr);
  EXPECT_TRUE(g_shownBoxes.empty());
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].id, 3u);
  EXPECT_EQ(handled[0].text, platform::formatString(platform::loadString(3), "ROADS.CLN"));
  EXPECT_NE(handled[0].text.find('?'), std::string::npos);  // Chinese has no form in 1252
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

// A file held open is replaced all the same, and every handle on it
// stays on the version it opened, as a POSIX descriptor stays on its
// inode; the old file goes when the last of them closes. A handle of
// someone else that does not share deletion keeps the file as it is.
TEST(Win32Files, ReplaceATargetHeldOpen) {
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
  EXPECT_FALSE(env->fileExists(temp.c_str()));
  char buffer[16] = {};
  ASSERT_TRUE(env->seek(held, 0));
  EXPECT_EQ(env->read(held, buffer, sizeof buffer), 8);
  EXPECT_EQ(std::string(buffer, 8), "old data");
  EXPECT_EQ(env->readAt(reader, 4, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "data");
  EXPECT_EQ(env->write(reader, "x", 1), -1);  // still opened for reading only
  // The file the path now names can be replaced again while the old one
  // is still held, and opened as usual.
  FileHandle second = env->openReadOnly(target.c_str());
  ASSERT_NE(second, kNoFile);
  out = env->createTempBeside(target.c_str(), &temp);
  ASSERT_NE(out, kNoFile);
  ASSERT_EQ(env->write(out, "newer", 5), 5);
  env->close(out);
  ASSERT_TRUE(env->replaceFile(temp.c_str(), target.c_str()));
  EXPECT_EQ(readFileBytes(target), bytesOf("newer"));
  EXPECT_EQ(env->readAt(second, 0, buffer, sizeof buffer), 3);
  EXPECT_EQ(env->readAt(held, 0, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "old");
  env->close(held);
  env->close(reader);
  env->close(second);
  EXPECT_EQ(dir.entryCount(), 1u);  // the old versions are gone

  // A handle that does not share deletion: nothing is replaced.
  void* foreign = CreateFileA(target.c_str(), LK_GENERIC_READ, LK_FILE_SHARE_READ, nullptr,
                              LK_OPEN_EXISTING, LK_FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(foreign, LK_INVALID_HANDLE_VALUE);
  out = env->createTempBeside(target.c_str(), &temp);
  ASSERT_NE(out, kNoFile);
  ASSERT_EQ(env->write(out, "lost", 4), 4);
  env->close(out);
  EXPECT_FALSE(env->replaceFile(temp.c_str(), target.c_str()));
  CloseHandle(foreign);
  EXPECT_EQ(readFileBytes(target), bytesOf("newer"));
  EXPECT_TRUE(env->fileExists(temp.c_str()));

  // The next open of the file removes the new file that nobody holds any
  // more (a save that failed and died would leave it).
  held = env->openReadOnly(target.c_str());
  ASSERT_NE(held, kNoFile);
  EXPECT_FALSE(env->fileExists(temp.c_str()));
  EXPECT_EQ(dir.entryCount(), 1u);

  // The held target moved aside, but the new file cannot take its name
  // (something holds it without sharing deletion): the old file is put
  // back as it was, attributes and all.
  out = env->createTempBeside(target.c_str(), &temp);
  ASSERT_NE(out, kNoFile);
  ASSERT_EQ(env->write(out, "lost", 4), 4);
  env->close(out);
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), LK_FILE_ATTRIBUTE_ARCHIVE));
  foreign = CreateFileA(temp.c_str(), LK_GENERIC_READ, LK_FILE_SHARE_READ, nullptr,
                        LK_OPEN_EXISTING, LK_FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(foreign, LK_INVALID_HANDLE_VALUE);
  EXPECT_FALSE(env->replaceFile(temp.c_str(), target.c_str()));
  CloseHandle(foreign);
  env->close(held);
  EXPECT_EQ(readFileBytes(target), bytesOf("newer"));
  EXPECT_EQ(GetFileAttributesA(target.c_str()) & (LK_FILE_ATTRIBUTE_HIDDEN | LK_FILE_ATTRIBUTE_ARCHIVE),
            LK_FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(env->removeFile(temp.c_str()));
  EXPECT_EQ(dir.entryCount(), 1u);
}

// A file marked read-only is written by no path of the library, also in a
// process that the system would let write it (Wine run as root): it opens
// for reading only, a legend loaded before it was marked cannot save over
// it (in place, since it cannot be replaced), and a read-write load fails
// as it does on Windows.
TEST(Win32Files, ReadOnlyAttributeKeepsTheFileAsItIs) {
  TempDir dir;
  Env* env = Env::Default();
  const std::string path = dir.file("marked.cln");
  const std::vector<unsigned char> file = testsupport::onePointFile(testsupport::pattern(94, 5));
  writeFileBytes(path, file);
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  MapLegend legend(name.data());
  ASSERT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_OK);
  legend.SetDispMsgFlag(0);
  ASSERT_EQ(legend.sSetCLNCode(0, 4321), 1);
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), LK_FILE_ATTRIBUTE_READONLY));

  EXPECT_EQ(env->openReadWrite(path.c_str()), kNoFile);
  EXPECT_EQ(env->createFile(path.c_str()), kNoFile);
  FileHandle reader = env->openReadOnly(path.c_str());
  EXPECT_NE(reader, kNoFile);
  env->close(reader);
  EXPECT_FALSE(env->replaceable(path.c_str()));

  EXPECT_EQ(legend.Save(), 0);
  EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
  EXPECT_EQ(legend.GetLastOutcomeReason(), LEG_REASON_NO_PERMISSION);
  EXPECT_NE(legend.GetChangeFlag(), 0);
  EXPECT_EQ(readFileBytes(path), file);
  EXPECT_EQ(GetFileAttributesA(path.c_str()) & LK_FILE_ATTRIBUTE_READONLY,
            LK_FILE_ATTRIBUTE_READONLY);

  MapLegend again(name.data());
  EXPECT_EQ(again.GetLastOutcome(), LEG_OUTCOME_CANNOT_OPEN);
  EXPECT_EQ(again.GetLastOutcomeReason(), LEG_REASON_NO_PERMISSION);
  MapLegend viewer(name.data(), LEG_OPEN_READONLY);
  EXPECT_EQ(viewer.GetLastOutcome(), LEG_OUTCOME_OK);
  EXPECT_EQ(viewer.GetLogCount(7), 1);

  legend.SetChangeFlag(0);
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), LK_FILE_ATTRIBUTE_NORMAL));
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

// What is not a file is refused for what it is, in both modes of a load
// and by a save: a folder as a directory; the devices, by their own names
// or through the device namespace, in any folder and with any extension,
// as what is not a regular file. None is opened as an empty legend.
TEST(Win32Files, LoadsOfWhatIsNoFileSayWhatItIs) {
  TempDir dir;
  const std::string folder = dir.file("maps.CLN");
  ASSERT_TRUE(fs::create_directory(folder));
  const struct {
    std::string path;
    int32_t reason;
  } cases[] = {
      {folder, LEG_REASON_IS_A_DIRECTORY},
      {dir.path(), LEG_REASON_IS_A_DIRECTORY},
      {"NUL", LEG_REASON_NOT_A_REGULAR_FILE},
      {"nul.cln", LEG_REASON_NOT_A_REGULAR_FILE},
      {"aux.cln", LEG_REASON_NOT_A_REGULAR_FILE},
      {dir.file("com1.CLN"), LEG_REASON_NOT_A_REGULAR_FILE},
      {dir.file("LPT9 .cln"), LEG_REASON_NOT_A_REGULAR_FILE},
      {"CON", LEG_REASON_NOT_A_REGULAR_FILE},
      {"CONOUT$", LEG_REASON_NOT_A_REGULAR_FILE},
      {"\\\\.\\NUL", LEG_REASON_NOT_A_REGULAR_FILE},
      {"\\\\.\\COM1", LEG_REASON_NOT_A_REGULAR_FILE},
  };
  for (const auto& c : cases) {
    for (int mode : {LEG_OPEN_READWRITE, LEG_OPEN_READONLY}) {
      SCOPED_TRACE(c.path + (mode == LEG_OPEN_READONLY ? " read-only" : " read-write"));
      std::vector<char> name(c.path.begin(), c.path.end());
      name.push_back('\0');
      MapLegend legend(name.data(), mode);
      EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_CANNOT_OPEN);
      EXPECT_EQ(legend.GetLastOutcomeReason(), c.reason);
      EXPECT_EQ(legend.GetLogCount(-1), 0);
    }
  }
  // Ordinary names that only begin like a device are files.
  for (const char* plain : {"console.cln", "com10.cln", "nully.cln", "com1x.cln"}) {
    SCOPED_TRACE(plain);
    const std::string path = dir.file(plain);
    writeFileBytes(path, testsupport::onePointFile(testsupport::pattern(94, 3)));
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    MapLegend legend(name.data());
    EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_OK);
    EXPECT_EQ(legend.GetLogCount(-1), 1);
  }
  // A save to a device writes nothing there and says why.
  MapLegend legend;
  legend.SetDispMsgFlag(0);
  char device[] = "\\\\.\\NUL";
  legend.savelegend(device);
  EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
  EXPECT_EQ(legend.GetLastOutcomeReason(), LEG_REASON_NOT_A_REGULAR_FILE);
}

// A legend of `count` point items whose codes start at `first`.
std::vector<unsigned char> pointsFile(int count, int32_t first) {
  std::vector<testsupport::FixtureItem> items(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    items[static_cast<size_t>(i)].code = first + i;
    items[static_cast<size_t>(i)].graphic = testsupport::pattern(94, i);
  }
  return testsupport::buildFile(items, {});
}

std::vector<char> nameOf(const std::string& path) {
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  return name;
}

// Notes, at every replace, whether anything of this process still holds
// the target open: an open that shares nothing succeeds only when nothing
// does.
class HolderAtReplace : public platform::EnvWrapper {
 public:
  HolderAtReplace() : platform::EnvWrapper(Env::Default()) {
    previous_ = platform::setCurrentEnv(this);
  }
  ~HolderAtReplace() override { platform::setCurrentEnv(previous_); }
  bool replaceFile(const char* source, const char* target) override {
    void* probe = CreateFileA(target, LK_GENERIC_READ, 0, nullptr, LK_OPEN_EXISTING,
                              LK_FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == LK_INVALID_HANDLE_VALUE) {
      ++held;
    } else {
      CloseHandle(probe);
    }
    ++replaces;
    return EnvWrapper::replaceFile(source, target);
  }
  int held = 0;
  int replaces = 0;

 private:
  Env* previous_;
};

// A loaded legend lets go of its own file before the new one takes its
// name, so that the replace is one step whenever no other program holds
// the file; it reads its records from the new file afterwards, and when
// the replace fails it has its old file back.
TEST(Win32Replace, SavingLegendLetsGoOfItsFileFirst) {
  TempDir dir;
  const std::string path = dir.file("own.cln");
  writeFileBytes(path, pointsFile(3, 100));
  std::vector<char> name = nameOf(path);
  MapLegend legend(name.data());
  ASSERT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_OK);
  legend.SetDispMsgFlag(0);
  ASSERT_EQ(legend.sSetCLNCode(1, 7), 1);
  {
    HolderAtReplace env;
    EXPECT_EQ(legend.Save(), 1);
    EXPECT_EQ(env.replaces, 1);
    EXPECT_EQ(env.held, 0);
  }
  std::vector<testsupport::FixtureItem> items(3);
  for (int i = 0; i < 3; ++i) {
    items[static_cast<size_t>(i)].code = i == 1 ? 7 : 100 + i;
    items[static_cast<size_t>(i)].graphic = testsupport::pattern(94, i);
  }
  EXPECT_EQ(readFileBytes(path), testsupport::buildFile(items, {}));
  PNT_INFOstruct graphic;
  ASSERT_EQ(legend.sGetCLNPntInfo(2, &graphic), 1);
  EXPECT_EQ(std::memcmp(&graphic, testsupport::pattern(94, 2).data(), sizeof graphic), 0);

  // A replace that fails: the legend opens its old file again and still
  // reads its records from there.
  ASSERT_EQ(legend.sSetCLNCode(0, 8), 1);
  {
    testsupport::FaultEnv env;
    env.failReplaceAt(1);
    EXPECT_EQ(legend.Save(), 0);
  }
  EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_CANNOT_WRITE);
  EXPECT_EQ(readFileBytes(path), testsupport::buildFile(items, {}));
  ASSERT_EQ(legend.sGetCLNPntInfo(2, &graphic), 1);
  EXPECT_EQ(std::memcmp(&graphic, testsupport::pattern(94, 2).data(), sizeof graphic), 0);
  EXPECT_EQ(legend.Save(), 1);
  items[0].code = 8;
  EXPECT_EQ(readFileBytes(path), testsupport::buildFile(items, {}));
  EXPECT_EQ(dir.entryCount(), 2u);  // the file and its backup
}

// Another process loads the file over and over while this one saves it,
// with a viewer holding the file, so that every replace takes two steps:
// the name names a whole version at every moment, and no load finds it
// missing.
TEST(Win32Replace, LoaderInAnotherProcessAlwaysFindsAWholeVersion) {
  TempDir dir;
  const std::string path = dir.file("shared.cln");
  constexpr int kItems = 40;
  writeFileBytes(path, pointsFile(kItems, 0));
  std::vector<char> name = nameOf(path);
  MapLegend viewer(name.data(), LEG_OPEN_READONLY);
  ASSERT_EQ(viewer.GetLastOutcome(), LEG_OUTCOME_OK);
  MapLegend legend(name.data());
  ASSERT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_OK);
  legend.SetDispMsgFlag(0);

  const std::string child = LEGENDKIT_LOAD_IN_A_LOOP;
  const intptr_t process = _spawnl(_P_NOWAIT, child.c_str(), child.c_str(), path.c_str(), "300",
                                   std::to_string(kItems).c_str(), nullptr);
  ASSERT_NE(process, -1) << child;
  // The saves start once the loader runs, and go on until it is done.
  for (int i = 0; i < 4000 && !testsupport::pathExists(path + ".READY"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int saves = 0;
  while (saves < 2000 && !testsupport::pathExists(path + ".DONE")) {
    ASSERT_EQ(legend.sSetCLNCode(saves % kItems, saves), 1);
    ASSERT_EQ(legend.Save(), 1) << "save " << saves << ": outcome " << legend.GetLastOutcome();
    ++saves;
  }
  int status = -1;
  ASSERT_NE(_cwait(&status, process, 0), -1);
  EXPECT_EQ(status, 0) << "the loader found no whole legend in some loads (" << saves << " saves)";
  EXPECT_GT(saves, 0);
  // The viewer still reads the version it loaded.
  EXPECT_EQ(viewer.GetLogCount(-1), kItems);
  LEGENDITEM item;
  ASSERT_EQ(viewer.sGetCLNLegItem(kItems - 1, &item), 1);
  EXPECT_EQ(item.clnCode, kItems - 1);
}

// What a save that died between the two steps of a replace leaves: no
// file at the name, the old file aside, the new one beside it. A load
// puts the old one back (a whole version, the last that was committed)
// and removes what the save left; a save first puts it back, then
// replaces it. While something holds the old file (a saver at work), a
// load waits for the name to come back before it does so.
TEST(Win32Replace, ReplaceCutShortBetweenItsStepsIsPutBack) {
  TempDir dir;
  const std::string path = dir.file("cut.cln");
  const std::vector<unsigned char> committed = pointsFile(5, 10);
  const std::vector<unsigned char> unfinished = pointsFile(6, 20);
  // Names as a save gives them (the system's own temp file beside the
  // file, and the same letters for the old file moved aside).
  auto saversName = [&](const char* suffix) {
    std::string made;
    const FileHandle f = Env::Default()->createTempBeside(path.c_str(), &made);
    EXPECT_NE(f, kNoFile);
    Env::Default()->close(f);
    fs::remove(made);
    return made.substr(0, made.size() - 4) + suffix;
  };
  const std::string aside = saversName(".old");
  const std::string temp = saversName(".tmp");
  const std::string busy = saversName(".tmp");
  auto dieBetweenTheSteps = [&]() {
    writeFileBytes(aside, committed);
    writeFileBytes(temp, unfinished);
    ASSERT_FALSE(testsupport::pathExists(path));
  };
  std::vector<char> name = nameOf(path);
  for (int mode : {LEG_OPEN_READWRITE, LEG_OPEN_READONLY}) {
    SCOPED_TRACE(mode);
    dieBetweenTheSteps();
    MapLegend legend(name.data(), mode);
    EXPECT_EQ(legend.GetLastOutcome(), LEG_OUTCOME_OK);
    EXPECT_EQ(legend.GetLogCount(-1), 5);
    EXPECT_EQ(readFileBytes(path), committed);
    EXPECT_FALSE(testsupport::pathExists(aside));
    EXPECT_FALSE(testsupport::pathExists(temp));
    legend.SetChangeFlag(0);
    legend.CloseLegend();
    fs::remove(path);
    fs::remove(path + "~");
  }

  // A save of another legend to the name.
  const std::string other = dir.file("other.cln");
  writeFileBytes(other, pointsFile(2, 30));
  std::vector<char> otherName = nameOf(other);
  MapLegend saver(otherName.data());
  saver.SetDispMsgFlag(0);
  dieBetweenTheSteps();
  saver.savelegend(name.data());
  EXPECT_EQ(saver.GetLastOutcome(), LEG_OUTCOME_OK);
  EXPECT_EQ(readFileBytes(path), pointsFile(2, 30));
  EXPECT_FALSE(testsupport::pathExists(aside));
  EXPECT_FALSE(testsupport::pathExists(temp));
  saver.CloseLegend();
  fs::remove(path);

  // The old file held, as by a saver at work that never comes back: the
  // load waits, then puts it back all the same.
  dieBetweenTheSteps();
  void* holder = CreateFileA(aside.c_str(), LK_GENERIC_READ, 7ul /* share everything */, nullptr,
                             LK_OPEN_EXISTING, LK_FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, LK_INVALID_HANDLE_VALUE);
  MapLegend waiting(name.data(), LEG_OPEN_READONLY);
  CloseHandle(holder);
  EXPECT_EQ(waiting.GetLastOutcome(), LEG_OUTCOME_OK);
  EXPECT_EQ(waiting.GetLogCount(-1), 5);
  EXPECT_EQ(readFileBytes(path), committed);

  // Leftovers of a save that finished (a delete refused) beside a file
  // that is there go with the next load; those that someone holds stay.
  waiting.CloseLegend();
  writeFileBytes(aside, committed);
  writeFileBytes(temp, unfinished);
  writeFileBytes(busy, unfinished);
  holder = CreateFileA(busy.c_str(), LK_GENERIC_READ, 7ul, nullptr, LK_OPEN_EXISTING,
                       LK_FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, LK_INVALID_HANDLE_VALUE);
  MapLegend after(name.data());
  EXPECT_EQ(after.GetLastOutcome(), LEG_OUTCOME_OK);
  EXPECT_FALSE(testsupport::pathExists(aside));
  EXPECT_FALSE(testsupport::pathExists(temp));
  EXPECT_TRUE(testsupport::pathExists(busy));
  CloseHandle(holder);
  // Files of other names are never touched.
  EXPECT_TRUE(testsupport::pathExists(other));
  after.CloseLegend();

  // Nor are the user's files that only look like what a save leaves: not
  // put back at the name, not removed.
  const std::string dated = path + ".20240101.old";
  const std::string lookalike = path + ".abcdefgh.tmp";
  fs::rename(path, dated);
  writeFileBytes(lookalike, unfinished);
  MapLegend none(name.data());
  EXPECT_EQ(none.GetLastOutcome(), LEG_OUTCOME_NO_FILE);
  EXPECT_FALSE(testsupport::pathExists(path));
  writeFileBytes(path, committed);
  MapLegend loaded(name.data());
  EXPECT_EQ(loaded.GetLastOutcome(), LEG_OUTCOME_OK);
  EXPECT_EQ(readFileBytes(dated), committed);
  EXPECT_EQ(readFileBytes(lookalike), unfinished);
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
