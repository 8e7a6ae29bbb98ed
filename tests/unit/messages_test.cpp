// Message boxes through DispMessage and the message flag.
#include <gtest/gtest.h>

#include <string>

#include "legendkit/legend.h"
#include "platform/env.h"
#include "legendkit/platform_host.h"
#include "legendkit/shellkit.h"
#include "support/legend_access.h"
#include "support/legend_test.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace {

using Access = MapLegendTestAccess;

// DispMessage is driven in its text form and its identifier form. The scripted boxes hand out
// queued answers in order and record what was shown, so a test can compare both the returned
// button and the text and style that reached the host.
class MessagesTest : public testsupport::SystemDirectoryTest {};

TEST_F(MessagesTest, TextFormShowsTheTextInTheGivenStyleAndReturnsTheButton) {
  testsupport::ScriptedMessageBoxes boxes;
  MapLegend legend;
  boxes.answerNext(PLATFORM_ID_OK);
  boxes.answerNext(PLATFORM_ID_YES);
  boxes.answerNext(PLATFORM_ID_NO);
  EXPECT_EQ(Access::dispMessage(legend, "notice text", PLATFORM_MB_OK), PLATFORM_ID_OK);
  EXPECT_EQ(Access::dispMessage(legend, "question text", PLATFORM_MB_YESNO_DEFNO), PLATFORM_ID_YES);
  // The style is given as a bare number here: 260 is what PLATFORM_MB_YESNO_DEFNO comes to, so
  // both spellings must be recorded alike.
  EXPECT_EQ(Access::dispMessage(legend, "again", 260u), PLATFORM_ID_NO);
  ASSERT_EQ(boxes.boxes().size(), 3u);
  EXPECT_EQ(boxes.boxes()[0].text, "notice text");
  EXPECT_EQ(boxes.boxes()[0].style, 0u);
  EXPECT_EQ(boxes.boxes()[1].text, "question text");
  EXPECT_EQ(boxes.boxes()[1].style, 260u);
  EXPECT_EQ(boxes.boxes()[2].style, 260u);
  // Every resource context entered while a message was shown must have been left again.
  EXPECT_EQ(platform::resourceContextDepth(), 0);
}

TEST_F(MessagesTest, IdentifierFormShowsTheStringTableEntry) {
  testsupport::ScriptedMessageBoxes boxes;
  MapLegend legend;
  boxes.answerNext(PLATFORM_ID_YES);
  EXPECT_EQ(Access::dispMessage(legend, 8u, PLATFORM_MB_OK), PLATFORM_ID_YES);
  // The single queued answer went to the box before, so this one gets No, the default button of
  // its style.
  EXPECT_EQ(Access::dispMessage(legend, 9u, PLATFORM_MB_YESNO_DEFNO), PLATFORM_ID_NO);
  ASSERT_EQ(boxes.boxes().size(), 2u);
  EXPECT_EQ(boxes.boxes()[0].text, "属性结构和属性内容的大小不匹配!");
  EXPECT_EQ(boxes.boxes()[0].style, 0u);
  EXPECT_EQ(boxes.boxes()[1].text, "新顺序不正确!");
  EXPECT_EQ(boxes.boxes()[1].style, 260u);
}

TEST_F(MessagesTest, MessageFlagZeroSilencesBothFormsAndAnswersOne) {
  struct Case {
    int16_t flag;
    bool shown;
  } cases[] = {{0, false}, {1, true}, {2, true}, {-1, true}};
  // Zero alone silences: -1 and 2 show the boxes just as 1 does.
  for (const Case& c : cases) {
    SCOPED_TRACE("flag " + std::to_string(c.flag));
    testsupport::ScriptedMessageBoxes boxes;
    MapLegend legend;
    legend.SetDispMsgFlag(c.flag);
    boxes.answerNext(PLATFORM_ID_NO);
    boxes.answerNext(PLATFORM_ID_NO);
    const int byText = Access::dispMessage(legend, "text", PLATFORM_MB_YESNO_DEFNO);
    const int byId = Access::dispMessage(legend, 7u, PLATFORM_MB_YESNO_DEFNO);
    // No is queued so that a box really shown cannot be mistaken for the silent answer 1.
    EXPECT_EQ(byText, c.shown ? PLATFORM_ID_NO : 1);
    EXPECT_EQ(byId, c.shown ? PLATFORM_ID_NO : 1);
    EXPECT_EQ(boxes.boxes().size(), c.shown ? 2u : 0u);
    EXPECT_EQ(platform::resourceContextDepth(), 0);
  }
}

}  // namespace
