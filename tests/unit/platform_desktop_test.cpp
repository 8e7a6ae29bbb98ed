// Resource context, string table, formatting and message boxes.
#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "support/legend_test.h"
#include "legendkit/platform_host.h"
#include "resources/string_table.h"
#include "support/scripted_ui.h"

namespace {

std::string hexOf(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

TEST(PlatformResourceContext, NestsAndNeverGoesNegative) {
  ASSERT_EQ(platform::resourceContextDepth(), 0);
  {
    platform::ResourceScope outer;
    EXPECT_EQ(platform::resourceContextDepth(), 1);
    {
      platform::ResourceScope inner;
      EXPECT_EQ(platform::resourceContextDepth(), 2);
    }
    EXPECT_EQ(platform::resourceContextDepth(), 1);
  }
  EXPECT_EQ(platform::resourceContextDepth(), 0);
  // An unmatched leave is ignored, so a later enter still shows.
  platform::leaveResourceContext();
  EXPECT_EQ(platform::resourceContextDepth(), 0);
  platform::enterResourceContext();
  EXPECT_EQ(platform::resourceContextDepth(), 1);
  platform::leaveResourceContext();
}

TEST(PlatformFormatString, ReplacesOnlyTheFirstPlaceholder) {
  struct Case {
    const char* pattern;
    const char* argument;
    const char* expected;
  };
  const Case cases[] = {
      {"file (%s)!", "ROADS.CLN", "file (ROADS.CLN)!"},
      {"%s", "", ""},
      {"no placeholder", "X", "no placeholder"},
      {"%s and %s", "A", "A and %s"},       // one argument only
      {"100%% of %s", "X", "100% of X"},    // "%%" is one "%"
      {"%s: 5%%", "X", "X: 5%"},
      {"%d %s %x", "X", "%d X %x"},         // other conversions stay literal
      {"trailing %", "X", "trailing %"},
      {"[%s]", "%s%%%d", "[%s%%%d]"},        // the argument is not interpreted
      {"[%s]", nullptr, "[]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::formatString(c.pattern, c.argument), c.expected) << c.pattern;
  }
  // Entry 7 with a name, as the question about unsaved changes shows it.
  EXPECT_EQ(platform::formatString(platform::loadString(7), "ROADS.CLN"),
            "图例文件 ROADS.CLN 已修改，是否保存?");
}

TEST(PlatformStringTable, EntriesAreExactUtf8AndUnknownIdsAreEmpty) {
  ASSERT_EQ(platform::currentCodePage(), "UTF-8");
  // 读取图例,打不开图例文件(%s)!
  EXPECT_EQ(hexOf(platform::loadString(1)),
            "e8afbbe58f96e59bbee4be8b2ce68993e4b88de5bc80e59bbee4be8be69687e4bbb62825732921");
  // 内部存储数组和索引数组大小不一致，索引保存失效! (full-width comma)
  EXPECT_EQ(hexOf(platform::loadString(11)),
            "e58685e983a8e5ad98e582a8e695b0e7bb84e5928ce7b4a2e5bc95e695b0e7bb84e5a4a7e5b08fe4b88d"
            "e4b880e887b4efbc8ce7b4a2e5bc95e4bf9de5ad98e5a4b1e6958821");
  // 图例文件(*.CLN)|*.CLN
  EXPECT_EQ(hexOf(platform::loadString(13)),
            "e59bbee4be8be69687e4bbb6282a2e434c4e297c2a2e434c4e");
  for (unsigned int id = resources::kFirstStringId; id <= resources::kLastStringId; ++id)
    EXPECT_FALSE(platform::loadString(id).empty()) << id;
  EXPECT_EQ(platform::loadString(0), "");
  EXPECT_EQ(platform::loadString(14), "");
  EXPECT_EQ(platform::loadString(0xFFFFFFFFu), "");
}

TEST(PlatformStringTable, ConvertedToALegacyCodePage) {
  testsupport::CodePageGuard guard;
  ASSERT_EQ(platformSetCodePage("GBK"), 1);
  std::string filter = platform::loadString(13);
  // 图 is CD BC and 例 is C0 FD in GBK; the ASCII part stays.
  EXPECT_EQ(hexOf(filter), "cdbcc0fdcec4bcfe282a2e434c4e297c2a2e434c4e");
  std::string back;
  ASSERT_TRUE(platform::decodeToUtf8(filter.data(), filter.size(), &back));
  EXPECT_EQ(back, resources::stringTableEntry(13));
  // Every entry has a GBK form that decodes back to the table's text.
  for (unsigned int id = resources::kFirstStringId; id <= resources::kLastStringId; ++id) {
    std::string text = platform::loadString(id);
    ASSERT_TRUE(platform::decodeToUtf8(text.data(), text.size(), &back)) << id;
    EXPECT_EQ(back, resources::stringTableEntry(id)) << id;
  }
}

struct Recorded {
  std::string text;
  unsigned int style = 0;
  int calls = 0;
};

int recordingHandler(void* context, const char* text, unsigned int style) {
  auto* r = static_cast<Recorded*>(context);
  r->text = text;
  r->style = style;
  ++r->calls;
  return PLATFORM_ID_YES;
}

TEST(PlatformMessageBox, InstalledHandlerAnswersUntilRemoved) {
  Recorded recorded;
  platformSetMessageBoxHandler(&recordingHandler, &recorded);
  // Through the current Env, as the library calls it.
  EXPECT_EQ(platform::currentEnv()->showMessageBox(0u, "保存?", PLATFORM_MB_YESNO_DEFNO),
            PLATFORM_ID_YES);
  EXPECT_EQ(recorded.text, "保存?");
  EXPECT_EQ(recorded.style, PLATFORM_MB_YESNO_DEFNO);
  EXPECT_EQ(platform::currentEnv()->showMessageBox(0u, nullptr, PLATFORM_MB_OK), PLATFORM_ID_YES);
  EXPECT_EQ(recorded.text, "");
  platformSetMessageBoxHandler(nullptr, &recorded);
  testing::internal::CaptureStderr();
  EXPECT_EQ(platform::currentEnv()->showMessageBox(0u, "x", PLATFORM_MB_YESNO_DEFNO), PLATFORM_ID_NO);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(recorded.calls, 2);
}

struct RecordedWithId {
  unsigned int id = 99;
  std::string text;
  int calls = 0;
};

int recordingIdHandler(void* context, unsigned int id, const char* text, unsigned int) {
  auto* r = static_cast<RecordedWithId*>(context);
  r->id = id;
  r->text = text;
  ++r->calls;
  return PLATFORM_ID_NO;
}

// The handler with identifiers and the plain one replace each other; the
// identifier given with the text reaches the first, and only the text the
// second.
TEST(PlatformMessageBox, HandlerWithIdentifierReplacesAndIsReplacedByPlainHandler) {
  RecordedWithId withId;
  Recorded plain;
  platformSetMessageBoxHandler(&recordingHandler, &plain);
  platformSetMessageHandler(&recordingIdHandler, &withId);
  EXPECT_EQ(platform::currentEnv()->showMessageBox(7u, "保存?", PLATFORM_MB_YESNO_DEFNO),
            PLATFORM_ID_NO);
  EXPECT_EQ(withId.id, 7u);
  EXPECT_EQ(withId.text, "保存?");
  EXPECT_EQ(platform::currentEnv()->showMessageBox(0u, nullptr, PLATFORM_MB_OK), PLATFORM_ID_NO);
  EXPECT_EQ(withId.id, 0u);
  EXPECT_EQ(withId.text, "");
  EXPECT_EQ(plain.calls, 0);

  platformSetMessageBoxHandler(&recordingHandler, &plain);
  EXPECT_EQ(platform::currentEnv()->showMessageBox(3u, "x", PLATFORM_MB_OK), PLATFORM_ID_YES);
  EXPECT_EQ(plain.calls, 1);
  EXPECT_EQ(withId.calls, 2);

  platformSetMessageHandler(nullptr, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(platform::currentEnv()->showMessageBox(3u, "y", PLATFORM_MB_OK), PLATFORM_ID_OK);
  const std::string shown = testing::internal::GetCapturedStderr();
#if !defined(_WIN32)
  // The default box of POSIX writes the text to standard error; Windows
  // shows its own box (answered at once where there is no desktop).
  EXPECT_NE(shown.find("y"), std::string::npos);
#endif
  EXPECT_EQ(plain.calls, 1);
  EXPECT_EQ(withId.calls, 2);
}

TEST(PlatformMessageBox, ScriptedBoxesRecordAndAnswerInOrder) {
  testsupport::ScriptedMessageBoxes boxes;
  boxes.answerNext(PLATFORM_ID_YES);
  EXPECT_EQ(platform::currentEnv()->showMessageBox(0u, "one", PLATFORM_MB_YESNO_DEFNO), PLATFORM_ID_YES);
  // Queue empty: the default buttons.
  EXPECT_EQ(platform::currentEnv()->showMessageBox(0u, "two", PLATFORM_MB_YESNO_DEFNO), PLATFORM_ID_NO);
  EXPECT_EQ(platform::currentEnv()->showMessageBox(0u, "three", PLATFORM_MB_OK), PLATFORM_ID_OK);
  ASSERT_EQ(boxes.boxes().size(), 3u);
  EXPECT_EQ(boxes.boxes()[0].text, "one");
  EXPECT_EQ(boxes.boxes()[2].text, "three");
  EXPECT_EQ(boxes.boxes()[2].style, PLATFORM_MB_OK);
  boxes.clear();
  EXPECT_TRUE(boxes.boxes().empty());
}

}  // namespace
