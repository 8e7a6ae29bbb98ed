// Code pages named by the caller: conversions that never pass through the
// current code page, also while another thread changes it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "legendkit/platform_host.h"
#include "platform/env.h"
#include "support/legend_test.h"

namespace {

const char kGbkWell[] = "\xCB\xAE\xBE\xAE";    // 水井 in GBK
const char kUtf8Well[] = "\xE6\xB0\xB4\xE4\xBA\x95";  // 水井 in UTF-8

TEST(PlatformCodePage, ConvertsInItsOwnCodePageWhateverTheCurrentOne) {
  testsupport::CodePageGuard guard;
  ASSERT_EQ(platformSetCodePage("UTF-8"), 1);
  std::unique_ptr<platform::CodePage> gbk = platform::CodePage::open("GBK");
  ASSERT_NE(gbk, nullptr);
  EXPECT_EQ(gbk->name(), "GBK");
  std::string text;
  EXPECT_TRUE(gbk->decode(kGbkWell, 4, &text));
  EXPECT_EQ(text, kUtf8Well);
  std::string bytes;
  EXPECT_TRUE(gbk->encode(kUtf8Well, &bytes));
  EXPECT_EQ(bytes, kGbkWell);
  // The current code page is still UTF-8: it reads the GBK bytes as broken.
  EXPECT_FALSE(platform::CodePage::current().decode(kGbkWell, 4, &text));
  EXPECT_EQ(platform::CodePage::current().name(), "UTF-8");
}

TEST(PlatformCodePage, ReportsLossAndRefusesUnknownNames) {
  EXPECT_EQ(platform::CodePage::open("NO-SUCH-CODE-PAGE"), nullptr);
  EXPECT_EQ(platform::CodePage::open(""), nullptr);
  std::unique_ptr<platform::CodePage> gbk = platform::CodePage::open("GBK");
  std::unique_ptr<platform::CodePage> utf8 = platform::CodePage::open("UTF-8");
  ASSERT_NE(gbk, nullptr);
  ASSERT_NE(utf8, nullptr);
  std::string out;
  EXPECT_FALSE(gbk->encode("\xF0\x9F\x98\x80", &out));  // an emoji: not in GBK
  EXPECT_FALSE(gbk->encode("\xE6\xB0", &out));          // broken UTF-8
  EXPECT_FALSE(utf8->decode("\xE6\xB0", 2, &out));
  EXPECT_FALSE(utf8->encode("\xFF", &out));
  EXPECT_TRUE(utf8->decode(kUtf8Well, 6, &out));
  EXPECT_EQ(out, kUtf8Well);
  EXPECT_TRUE(gbk->decode(nullptr, 0, &out));
  EXPECT_EQ(out, "");
}

TEST(PlatformCodePage, CurrentFollowsTheHostsChoice) {
  testsupport::CodePageGuard guard;
  ASSERT_EQ(platformSetCodePage("GBK"), 1);
  std::string text;
  EXPECT_TRUE(platform::CodePage::current().decode(kGbkWell, 4, &text));
  EXPECT_EQ(text, kUtf8Well);
  EXPECT_EQ(platform::CodePage::current().name(), "GBK");
}

TEST(PlatformCodePage, ThreadsOfTwoCodePagesGetTheirOwnTexts) {
  testsupport::CodePageGuard guard;
  std::unique_ptr<platform::CodePage> gbk = platform::CodePage::open("GBK");
  std::unique_ptr<platform::CodePage> utf8 = platform::CodePage::open("UTF-8");
  ASSERT_NE(gbk, nullptr);
  ASSERT_NE(utf8, nullptr);
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  const auto read = [&wrong](const platform::CodePage* page, const char* bytes, size_t size) {
    for (int i = 0; i < 2000; ++i) {
      std::string text;
      if (!page->decode(bytes, size, &text) || text != kUtf8Well) ++wrong;
    }
  };
  // The current code page changes all the while: it must not matter.
  std::thread flipper([&done] {
    while (!done) {
      platformSetCodePage("GBK");
      platformSetCodePage("UTF-8");
    }
  });
  std::thread a(read, gbk.get(), kGbkWell, 4);
  std::thread b(read, utf8.get(), kUtf8Well, 6);
  std::thread c(read, gbk.get(), kGbkWell, 4);
  a.join();
  b.join();
  c.join();
  done = true;
  flipper.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
