// The file dialog and the system directory of shellkit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "legendkit/shellkit.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each part ends with its own zero and an empty part ends the list, so strlen would see only the
// label; the handler test below gets exactly two parts back.
char kFilter[] = "legend files (*.CLN)\0*.CLN\0";  // the literal adds the final zero

TEST(ShellkitSelectFile, CancelsWithoutAHandler) {
  char path[260] = "initial.cln";
  // With no handler to answer, the call returns 0, the same result as a cancel, and the caller's
  // buffer keeps its text.
  EXPECT_EQ(selectFile(path, 0, 0, 0, SHELLKIT_SELECT_OPEN, kFilter, 0), 0);
  EXPECT_STREQ(path, "initial.cln");
  EXPECT_EQ(selectFile(nullptr, 0, 0, 0, SHELLKIT_SELECT_OPEN, kFilter, 0), 0);
}

TEST(ShellkitSelectFile, HandlerChoosesOrCancels) {
  // Answers are used up in the order they are queued: the first call gets the path, the second
  // cancels, and the third finds nothing left and returns 0 too.
  testsupport::ScriptedSelectFile dialog;
  dialog.answerNext("/maps/ROADS.CLN");
  dialog.cancelNext();

  char path[260] = "NONAME.CLN";
  EXPECT_NE(selectFile(path, 0, 0, 0, SHELLKIT_SELECT_SAVE, kFilter, 0), 0);
  EXPECT_STREQ(path, "/maps/ROADS.CLN");
  // The buffer is both input and output: it now holds the first answer, so this call passes that
  // on as its initial path, as the recorded calls show below.
  EXPECT_EQ(selectFile(path, 0, 0, 0, SHELLKIT_SELECT_OPEN, kFilter, 0), 0);
  EXPECT_STREQ(path, "/maps/ROADS.CLN");  // a cancel changes nothing
  EXPECT_EQ(selectFile(path, 0, 0, 0, SHELLKIT_SELECT_OPEN, nullptr, 0), 0);  // queue empty

  ASSERT_EQ(dialog.calls().size(), 3u);
  EXPECT_EQ(dialog.calls()[0].initialPath, "NONAME.CLN");
  EXPECT_EQ(dialog.calls()[0].mode, SHELLKIT_SELECT_SAVE);
  EXPECT_EQ(dialog.calls()[0].filterParts,
            (std::vector<std::string>{"legend files (*.CLN)", "*.CLN"}));
  EXPECT_EQ(dialog.calls()[1].initialPath, "/maps/ROADS.CLN");
  EXPECT_EQ(dialog.calls()[1].mode, SHELLKIT_SELECT_OPEN);
  EXPECT_TRUE(dialog.calls()[2].filterParts.empty());
}

TEST(ShellkitSelectFile, PathMustEndWithin260Bytes) {
  testsupport::ScriptedSelectFile dialog;
  std::string longest(259, 'p');
  dialog.answerNext(longest);                  // 259 bytes and the zero: fits
  dialog.answerNext(std::string(260, 'q'));    // no room for the zero
  char path[260];
  // An initial text without its zero is cut to what fits the buffer.
  std::memset(path, 'i', sizeof path);
  // All 260 bytes are 'i' with no zero among them, so the handler is given the first 259 as its
  // initial path.
  EXPECT_NE(selectFile(path, 0, 0, 0, SHELLKIT_SELECT_OPEN, kFilter, 0), 0);
  EXPECT_EQ(dialog.calls()[0].initialPath, std::string(259, 'i'));
  EXPECT_EQ(std::string(path), longest);
  // With its zero this answer needs 261 bytes; it is refused whole, not cut, and the caller sees
  // the same 0 as for a cancel.
  EXPECT_EQ(selectFile(path, 0, 0, 0, SHELLKIT_SELECT_OPEN, kFilter, 0), 0);
  EXPECT_EQ(std::string(path), longest);  // refused: the buffer is as it was
}

TEST(ShellkitSystemInfo, HostSetsTheDirectoryWithinTheLimit) {
  // The pointer is fetched once and read after each set below, so the setter has to change this
  // same structure in place.
  SHELL_SYSTEM_INFO* info = getSystemInfo(0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(shellkitSetSystemDirectory("/opt/suite/sys"), 1);
  EXPECT_STREQ(info->systemDirectory, "/opt/suite/sys");
  EXPECT_EQ(getSystemInfo(0), info);

  // The slash and MAX - 1 letters make exactly MAX characters, the longest directory accepted.
  std::string limit = "/" + std::string(SHELLKIT_SYSTEM_DIRECTORY_MAX - 1, 's');
  EXPECT_EQ(shellkitSetSystemDirectory(limit.c_str()), 1);
  EXPECT_EQ(std::string(info->systemDirectory), limit);
  std::string tooLong = limit + "x";  // 249 bytes
  EXPECT_EQ(shellkitSetSystemDirectory(tooLong.c_str()), 0);
  EXPECT_EQ(std::string(info->systemDirectory), limit);
  EXPECT_EQ(shellkitSetSystemDirectory(nullptr), 0);
  EXPECT_EQ(std::string(info->systemDirectory), limit);

  // Stored without a trailing separator.
  EXPECT_EQ(shellkitSetSystemDirectory("/opt/suite/"), 1);
  EXPECT_STREQ(info->systemDirectory, "/opt/suite");
  // The root is nothing but a separator, so it is stored as an empty text, yet the call still
  // succeeds.
  EXPECT_EQ(shellkitSetSystemDirectory("/"), 1);
  EXPECT_STREQ(info->systemDirectory, "");
}

}  // namespace
