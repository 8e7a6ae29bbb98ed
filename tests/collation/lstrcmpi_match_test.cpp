// compareTextNoCase and its sort keys against Windows' lstrcmpiA: every
// pair of each table must be ordered as lstrcmpiA ordered it under Wine
// (collation.lstrcmpi_reference writes those orders), in the same code
// page and locale. The few pairs that still differ are listed below with
// the reason; a listed pair that no longer differs fails too, so that the
// list stays true.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "legendkit/platform_host.h"
#include "platform/env.h"

namespace {

struct KnownDifference {
  const char* a;  // UTF-8, as in the table
  const char* b;  // null: every pair with a that differs
  const char* reason;
};

// The western table (code page 1252, en_US): no pair differs.
const KnownDifference kWesternDifferences[] = {
    {nullptr, nullptr, nullptr},
};

// The Chinese table (code page 936, zh_CN).
const KnownDifference kChineseDifferences[] = {
    {"\u6328", "\u5509",
     "both are read ai: within one syllable lstrcmpiA keeps its own order of the characters, "
     "ICU's pinyin order another"},
    {"\u4ED4", nullptr, "read zi by lstrcmpiA and zai by ICU's pinyin order"},
};

int sign(int v) { return (v > 0) - (v < 0); }

// The texts of a table, as the Win32 program reads them.
std::vector<std::string> readTable(const std::string& path) {
  std::vector<std::string> texts;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty() || line.rfind("# ", 0) == 0) continue;
    texts.push_back(line == "<empty>" ? std::string() : line);
  }
  return texts;
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

struct Reference {
  int codePage = 0;
  std::vector<std::string> texts;  // in the code page, as Windows converted them
  std::vector<std::string> rows;   // rows[i][j]: '<', '=' or '>' for lstrcmpiA(i, j)
};

bool readReference(const std::string& path, Reference* ref) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, value;
    size_t index = 0;
    fields >> kind;
    if (kind == "acp") {
      fields >> ref->codePage;
    } else if (kind == "text" && fields >> index && index == ref->texts.size()) {
      fields >> value;
      ref->texts.push_back(fromHex(value));
    } else if (kind == "row" && fields >> index && index == ref->rows.size()) {
      fields >> value;
      ref->rows.push_back(value);
    } else {
      return false;
    }
  }
  return true;
}

char symbol(int r) { return r < 0 ? '<' : (r > 0 ? '>' : '='); }

void checkTable(const char* table, const char* codePage, int windowsCodePage,
                const KnownDifference* known, size_t knownCount) {
  const std::string referencePath = std::string(COLLATION_WORK) + "/" + table + ".lstrcmpi";
  Reference ref;
  if (!readReference(referencePath, &ref)) {
    if (std::getenv("CI") != nullptr)
      FAIL() << "no lstrcmpiA orders in " << referencePath
             << " (collation.lstrcmpi_reference did not run: mingw or Wine missing?)";
    GTEST_SKIP() << "no lstrcmpiA orders in " << referencePath
                 << ": the cross compiler or Wine is missing";
  }
  const std::vector<std::string> table8 =
      readTable(std::string(COLLATION_TABLES) + "/" + table + ".txt");
  ASSERT_EQ(ref.codePage, windowsCodePage);
  ASSERT_EQ(ref.texts.size(), table8.size());
  ASSERT_EQ(ref.rows.size(), table8.size());

  ASSERT_EQ(platformSetCodePage(codePage), 1);
  const size_t n = table8.size();
  // Both sides convert the table from UTF-8; the bytes must agree before
  // the orders can be compared.
  for (size_t i = 0; i < n; ++i) {
    std::string local;
    ASSERT_TRUE(platform::encodeFromUtf8(table8[i], &local)) << table8[i];
    ASSERT_EQ(local, ref.texts[i]) << "\"" << table8[i] << "\" converts differently";
    ASSERT_EQ(ref.rows[i].size(), n);
  }

  // Which listed difference covers a pair, or -1.
  auto listedAs = [&](const std::string& x, const std::string& y) {
    for (size_t k = 0; k < knownCount; ++k) {
      if (known[k].a == nullptr) continue;
      const std::string a = known[k].a;
      if (known[k].b == nullptr ? (x == a || y == a)
                                : ((x == a && y == known[k].b) || (y == a && x == known[k].b)))
        return static_cast<int>(k);
    }
    return -1;
  };
  std::vector<bool> seen(knownCount, false);

  std::vector<std::string> keys(n);
  for (size_t i = 0; i < n; ++i)
    ASSERT_TRUE(platform::collationKey(ref.texts[i].c_str(), &keys[i]));
  size_t differing = 0;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      const int ours =
          sign(platform::compareTextNoCase(ref.texts[i].c_str(), ref.texts[j].c_str()));
      EXPECT_EQ(sign(keys[i].compare(keys[j])), ours) << table8[i] << " / " << table8[j];
      const char theirs = ref.rows[i][j];
      EXPECT_EQ(ref.rows[j][i], symbol(theirs == '<' ? 1 : (theirs == '>' ? -1 : 0)))
          << "lstrcmpiA is not antisymmetric on " << table8[i] << " / " << table8[j];
      if (symbol(ours) == theirs) continue;
      ++differing;
      const int k = listedAs(table8[i], table8[j]);
      if (k >= 0) {
        seen[static_cast<size_t>(k)] = true;
        continue;
      }
      ADD_FAILURE() << "\"" << table8[i] << "\" " << symbol(ours) << " \"" << table8[j]
                    << "\" here, " << theirs << " with lstrcmpiA";
    }
  }
  for (size_t k = 0; k < knownCount; ++k) {
    if (known[k].a == nullptr) continue;
    EXPECT_TRUE(seen[k]) << "\"" << known[k].a << "\" is listed as a difference ("
                         << known[k].reason << ") but orders as lstrcmpiA does";
  }
  std::printf("%zu of %zu pairs ordered differently from lstrcmpiA\n", differing, n * (n - 1) / 2);
}

TEST(LstrcmpiOrder, western) {
  checkTable("western", "windows-1252", 1252, kWesternDifferences,
             sizeof kWesternDifferences / sizeof kWesternDifferences[0]);
}

TEST(LstrcmpiOrder, chinese) {
  checkTable("chinese", "windows-936", 936, kChineseDifferences,
             sizeof kChineseDifferences / sizeof kChineseDifferences[0]);
}

}  // namespace
