// Path splitting and the code-page aware text operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/legend_test.h"
#include "legendkit/platform_host.h"

namespace {

TEST(PlatformText, UpperAsciiChangesOnlyLettersAToZ) {
  char text[] = "roads-1_x.cln \xC3\xA9\x7F{}";
  platform::upperAscii(text);
  EXPECT_STREQ(text, "ROADS-1_X.CLN \xC3\xA9\x7F{}");
  platform::upperAscii(nullptr);
}

TEST(PlatformText, UpperAsciiLeavesDoubleByteTrailsInGbk) {
  testsupport::CodePageGuard guard;
  ASSERT_EQ(platformSetCodePage("GBK"), 1);
  // 0x81 0x61 is one GBK character whose trail byte is 'a'.
  char text[] = "a\x81\x61z";
  platform::upperAscii(text);
  EXPECT_STREQ(text, "A\x81\x61Z");
}

TEST(PlatformText, FindCharacterStepsWholeCharacters) {
  char plain[] = "desc|*.CLN";
  EXPECT_EQ(platform::findCharacter(plain, '|'), plain + 4);
  EXPECT_EQ(platform::findCharacter(plain, '#'), nullptr);
  EXPECT_EQ(platform::findCharacter(plain, '\0'), plain + std::strlen(plain));
  EXPECT_EQ(platform::findCharacter(nullptr, '|'), nullptr);
  // In UTF-8 a stray lead byte does not swallow the '|' after it.
  char broken[] = "\xE5|x";
  EXPECT_EQ(platform::findCharacter(broken, '|'), broken + 1);

  testsupport::CodePageGuard guard;
  ASSERT_EQ(platformSetCodePage("GBK"), 1);
  // 0x81 0x7C is one GBK character; its trail byte is not a '|'.
  char gbk[] = "\x81\x7C|x";
  EXPECT_EQ(platform::findCharacter(gbk, '|'), gbk + 2);
  char onlyTrail[] = "\xCD\xBC\x81\x7C";
  EXPECT_EQ(platform::findCharacter(onlyTrail, '|'), nullptr);
  // A lead byte followed by a byte that cannot be its trail stands alone,
  // and so does one cut off by the end of the text.
  char badPair[] = "\x81,";
  EXPECT_EQ(platform::findCharacter(badPair, ','), badPair + 1);
  char cut[] = "x\x81";
  EXPECT_EQ(platform::findCharacter(cut, 'x'), cut);
  EXPECT_EQ(platform::findCharacter(cut, '|'), nullptr);
}

int sign(int v) { return (v > 0) - (v < 0); }

TEST(PlatformText, CompareIgnoresCaseAndOrders) {
  EXPECT_EQ(platform::compareTextNoCase("abc", "ABC"), 0);
  EXPECT_EQ(platform::compareTextNoCase("Roads.CLN", "rOADS.cln"), 0);
  EXPECT_LT(platform::compareTextNoCase("abc", "ABD"), 0);
  EXPECT_GT(platform::compareTextNoCase("ABD", "abc"), 0);
  EXPECT_LT(platform::compareTextNoCase("a", "ab"), 0);
  EXPECT_LT(platform::compareTextNoCase("", "a"), 0);
  EXPECT_EQ(platform::compareTextNoCase("", ""), 0);
  EXPECT_EQ(platform::compareTextNoCase(nullptr, ""), 0);
  // Collation order, not byte order: 'b' sorts before 'C' and 'é' with 'e'.
  EXPECT_LT(platform::compareTextNoCase("b", "C"), 0);
  EXPECT_LT(platform::compareTextNoCase("\xC3\xA9t\xC3\xA9", "f"), 0);
  EXPECT_NE(platform::compareTextNoCase("\xC3\xA9", "e"), 0);  // accents still count
}

// The order Windows' lstrcmpiA gives, in the root collation of the tests'
// C locale: each row lists texts from smaller to greater, "=" between two
// that compare equal.
TEST(PlatformText, CompareOrdersAsLstrcmpiA) {
#if defined(_WIN32)
  GTEST_SKIP() << "the Windows backend compares with the system itself; tests/unit/win32 "
                  "checks it against lstrcmpiA on the collation tables";
#endif
  const std::vector<std::vector<const char*>> chains = {
      // Case never counts; accents do, after the letters.
      {"a", "=", "A", "\xC3\xA1", "ab", "\xC3\xA1" "b", "b"},
      // Hyphens and apostrophes count only between texts otherwise equal:
      // then the later one comes first, an apostrophe before a hyphen.
      {"coop", "=", "coOp", "co-op", "cooperate"},
      {"ab", "ab-", "a'b", "a-b", "'ab", "-ab", "abc"},
      {"", "'", "'-", "-", "-'", "--", "a"},
      {"dont", "don't", "e"},
      {"a\x01" "b", "a'b"},  // controls are passed over as well, lightest of all
      // Ligatures and sharp s equal the letters they stand for.
      {"\xC3\x86", "=", "ae", "=", "AE", "af"},
      {"\xC5\x93", "=", "OE", "op"},
      {"stra\xC3\x9F" "e", "=", "STRASSE", "strat"},
      {"t", "th", "=", "\xC3\xBE", "tz", "\xE2\x84\xA2", "u"},  // thorn, trade mark
      {"d", "\xC3\xB0", "dz"},                              // eth is an accented d
      // Spaces and punctuation before digits, digits before letters, in
      // Windows' order of the symbols.
      {" ", "!", "#", "$", "(", ".", "_", "~", "\xC2\xA3", "+", "<", "\xC2\xB5", "0", "\xC2\xBD",
       "1", "a"},
      {"a b", "a.b", "a_b", "a1", "ab"},
      // Width counts after accents; full-width letters follow their own.
      {"a", "\xEF\xBD\x81", "\xC3\xA1", "b", "\xEF\xBC\xA2", "c"},
      // Latin, Greek, Cyrillic, kana, Han, then the parenthesised
      // ideographs and the iteration mark standing alone.
      {"z", "\xCE\xB1", "\xCF\x89", "\xD0\xB0", "\xD1\x8F", "\xE3\x81\x82", "\xE4\xB8\x80",
       "\xE3\x88\xA0", "\xE3\x80\x85"},
      // After a character the iteration mark repeats it.
      {"a", "a\xE3\x80\x85", "=", "aa", "ab"},
  };
  for (const auto& chain : chains) {
    const char* previous = nullptr;
    bool equal = false;
    for (const char* text : chain) {
      if (std::strcmp(text, "=") == 0 && previous != nullptr) {
        equal = true;
        continue;
      }
      if (previous != nullptr) {
        const int expected = equal ? 0 : -1;
        EXPECT_EQ(sign(platform::compareTextNoCase(previous, text)), expected)
            << "\"" << previous << "\" / \"" << text << "\"";
        EXPECT_EQ(sign(platform::compareTextNoCase(text, previous)), -expected)
            << "\"" << text << "\" / \"" << previous << "\"";
        std::string kp, kt;
        ASSERT_TRUE(platform::collationKey(previous, &kp));
        ASSERT_TRUE(platform::collationKey(text, &kt));
        EXPECT_EQ(sign(kp.compare(kt)), expected)
            << "keys of \"" << previous << "\" / \"" << text << "\"";
      }
      previous = text;
      equal = false;
    }
  }
}

TEST(PlatformText, CompareIsAConsistentPreorderWithInvalidBytes) {
  // Broken UTF-8 mixed with valid texts: every pair is antisymmetric and
  // every triple transitive, and broken bytes compare as one replacement
  // character.
  const std::vector<std::string> texts = {
      "", "a", "A", "ab", "b", "\xFF", "\xFE", "\xC3", "a\xFF", "a\x80z",
      "\xEF\xBF\xBD", "\xC3\xA9", "Z", "\xE5\x9B\xBE", "\xE5\x9B", "1",
  };
  EXPECT_EQ(platform::compareTextNoCase("\xFF", "\xFE"), 0);
  EXPECT_EQ(platform::compareTextNoCase("\xFF", "\xEF\xBF\xBD"), 0);
  size_t n = texts.size();
  std::vector<std::vector<int>> r(n, std::vector<int>(n));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      r[i][j] = sign(platform::compareTextNoCase(texts[i].c_str(), texts[j].c_str()));
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(r[i][i], 0) << i;
    for (size_t j = 0; j < n; ++j) {
      EXPECT_EQ(r[i][j], -r[j][i]) << i << "," << j;
      for (size_t k = 0; k < n; ++k) {
        if (r[i][j] <= 0 && r[j][k] <= 0) {
          EXPECT_LE(r[i][k], 0) << i << "," << j << "," << k;
        }
      }
    }
  }
}

// Sort keys order texts exactly as the comparison does, pair by pair, in
// UTF-8 and in GBK, broken bytes included.
TEST(PlatformText, CollationKeysOrderAsTheComparison) {
  const std::vector<std::string> texts = {
      "", "a", "A", "ab", "aB", "b", "B", "\xFF", "\xFE", "\xC3", "a\xFF", "a\x80z",
      "\xEF\xBF\xBD", "\xC3\xA9", "e", "E", "Z", "\xE5\x9B\xBE", "\xE5\x9B", "1", "a-b",
      "ab-", "\xA3\xC1", "\xA3\xE1", "\xA3\xC2", "\xB5\xC0\xC2\xB7", "\x81\x7C"};
  testsupport::CodePageGuard guard;
  for (const char* codePage : {"UTF-8", "GBK"}) {
    ASSERT_EQ(platformSetCodePage(codePage), 1);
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
  }
  std::string key = "stale";
  EXPECT_TRUE(platform::collationKey(nullptr, &key));  // null is the empty text
  std::string empty;
  ASSERT_TRUE(platform::collationKey("", &empty));
  EXPECT_EQ(key, empty);
  EXPECT_FALSE(platform::collationKey("a", nullptr));
}

TEST(PlatformText, CompareDecodesTheHostsCodePage) {
  testsupport::CodePageGuard guard;
  ASSERT_EQ(platformSetCodePage("GBK"), 1);
  // Full-width letters: A3 C1 is 'Ａ', A3 E1 'ａ', A3 C2 'Ｂ'. Undecoded they
  // would all be the same two replacement characters.
  EXPECT_EQ(platform::compareTextNoCase("\xA3\xC1", "\xA3\xE1"), 0);
  EXPECT_LT(platform::compareTextNoCase("\xA3\xC1", "\xA3\xC2"), 0);
  EXPECT_EQ(platform::compareTextNoCase("roads", "ROADS"), 0);
}

TEST(PlatformText, CodePageSelection) {
  testsupport::CodePageGuard guard;
  std::string before = platform::currentCodePage();
  EXPECT_EQ(before, "UTF-8");  // the C locale of the tests names none
  EXPECT_EQ(platformSetCodePage("no-such-code-page"), 0);
  EXPECT_EQ(platformSetCodePage(""), 0);
  EXPECT_EQ(platformSetCodePage(nullptr), 0);
  EXPECT_EQ(platform::currentCodePage(), before);
  EXPECT_EQ(platformSetCodePage("GBK"), 1);
  EXPECT_EQ(platform::currentCodePage(), "GBK");
  EXPECT_EQ(platformSetCodePage("utf8"), 1);
  EXPECT_EQ(platform::currentCodePage(), "utf8");
}

TEST(PlatformText, DecodeAndEncodeReportLoss) {
  std::string out;
  // UTF-8: valid text passes, a broken byte becomes U+FFFD and is reported.
  EXPECT_TRUE(platform::decodeToUtf8("\xE5\x9B\xBE", 3, &out));
  EXPECT_EQ(out, "\xE5\x9B\xBE");
  EXPECT_FALSE(platform::decodeToUtf8("a\xC3", 2, &out));
  EXPECT_EQ(out, "a\xEF\xBF\xBD");
  EXPECT_TRUE(platform::decodeToUtf8("", 0, &out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(platform::encodeFromUtf8("\xED\xA0\x80", &out));  // a lone surrogate

  testsupport::CodePageGuard guard;
  ASSERT_EQ(platformSetCodePage("GBK"), 1);
  EXPECT_TRUE(platform::decodeToUtf8("\xCD\xBC\xC0\xFD.CLN", 8, &out));
  EXPECT_EQ(out, "图例.CLN");
  EXPECT_TRUE(platform::encodeFromUtf8("图例.CLN", &out));
  EXPECT_EQ(out, "\xCD\xBC\xC0\xFD.CLN");
  // The length is honoured: an embedded zero is decoded, not an end.
  EXPECT_TRUE(platform::decodeToUtf8("a\0b", 3, &out));
  EXPECT_EQ(out, std::string("a\0b", 3));
  // A cut double-byte character and a character GBK lacks are reported.
  EXPECT_FALSE(platform::decodeToUtf8("\xCD\xBC\xC0", 3, &out));
  EXPECT_EQ(out.substr(0, 3), "图");
  EXPECT_FALSE(platform::encodeFromUtf8("\xF0\x9F\x98\x80", &out));  // U+1F600
  EXPECT_FALSE(platform::encodeFromUtf8("a\xFF", &out));
}

}  // namespace
