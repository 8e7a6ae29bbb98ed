// The conversions of code pages 936 and 1252 against Windows' own: every
// one- and two-byte sequence decodes, and every UTF-16 character encodes,
// exactly as MultiByteToWideChar and WideCharToMultiByte did it under Wine
// (codepages.windows_tables writes their tables), under each name a host
// may give the code page: the same characters, and refused where Windows
// refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "legendkit/platform_host.h"
#include "platform/env.h"
#include "support/legend_test.h"

namespace {

struct WindowsTable {
  std::map<std::string, std::string> decoded;  // bytes (hex) -> UTF-16 units (hex)
  std::map<uint32_t, std::string> encoded;     // UTF-16 unit -> bytes (hex)
};

bool readTable(const std::string& path, WindowsTable* table) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  bool ended = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, from, to;
    fields >> kind >> from >> to;
    if (kind == "d") {
      table->decoded[from] = to;
    } else if (kind == "e") {
      table->encoded[static_cast<uint32_t>(std::stoul(from, nullptr, 16))] = to;
    } else if (kind == "end") {
      ended = true;
    }
  }
  return ended;
}

std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

void appendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16 units written as hex, four digits each, in UTF-8.
std::string utf8OfUnits(const std::string& units) {
  std::vector<uint32_t> u;
  for (size_t i = 0; i + 4 <= units.size(); i += 4)
    u.push_back(static_cast<uint32_t>(std::stoul(units.substr(i, 4), nullptr, 16)));
  std::string out;
  for (size_t i = 0; i < u.size(); ++i) {
    if (u[i] >= 0xD800 && u[i] < 0xDC00 && i + 1 < u.size()) {
      appendUtf8(0x10000 + ((u[i] - 0xD800) << 10) + (u[i + 1] - 0xDC00), &out);
      ++i;
    } else {
      appendUtf8(u[i], &out);
    }
  }
  return out;
}

// Counts where `page` converts otherwise than Windows' table, and reports
// the first few.
int differencesFrom(const WindowsTable& table, const platform::CodePage& page) {
  int differences = 0;
  auto differ = [&](const std::string& what) {
    if (++differences <= 20) ADD_FAILURE() << what;
  };
  // Every byte, and every pair that starts with a byte of the upper half.
  std::vector<std::string> sequences;
  for (int first = 1; first < 256; ++first) {
    sequences.push_back(std::string(1, static_cast<char>(first)));
    if (first < 0x80) continue;
    for (int second = 1; second < 256; ++second)
      sequences.push_back({static_cast<char>(first), static_cast<char>(second)});
  }
  for (const std::string& bytes : sequences) {
    std::string utf8;
    const bool exact = page.decode(bytes.data(), bytes.size(), &utf8);
    const auto windows = table.decoded.find(hex(bytes));
    if (windows == table.decoded.end()) {
      if (exact) differ("decodes " + hex(bytes) + ", which Windows refuses");
    } else if (!exact || utf8 != utf8OfUnits(windows->second)) {
      differ("decodes " + hex(bytes) + (exact ? " otherwise" : " not") + " than Windows (" +
             windows->second + ")");
    }
  }
  for (uint32_t unit = 1; unit < 0x10000; ++unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    std::string utf8, bytes;
    appendUtf8(unit, &utf8);
    const bool exact = page.encode(utf8, &bytes);
    const auto windows = table.encoded.find(unit);
    std::ostringstream what;
    what << "U+" << std::hex << unit;
    if (windows == table.encoded.end()) {
      if (exact) differ("encodes " + what.str() + " as " + hex(bytes) + ", Windows has none");
    } else if (!exact || hex(bytes) != windows->second) {
      differ("encodes " + what.str() + (exact ? " as " + hex(bytes) : " not") +
             ", Windows as " + windows->second);
    }
  }
  return differences;
}

// Under each name: as the current code page, and as a code page of the
// caller's (CodePage::open), which must be the same converter.
void compareWithWindows(const char* tableName, const std::vector<const char*>& names,
                        size_t atLeast) {
  WindowsTable table;
  const std::string path = std::string(CODEPAGE_WORK) + "/" + tableName + ".table";
  if (!readTable(path, &table)) GTEST_SKIP() << "no complete table at " << path;
  ASSERT_GE(table.decoded.size(), atLeast);
  ASSERT_GE(table.encoded.size(), atLeast);
  testsupport::CodePageGuard guard;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(platformSetCodePage(name), 1);
    EXPECT_EQ(differencesFrom(table, platform::CodePage::current()), 0) << "current code page";
    std::unique_ptr<platform::CodePage> page = platform::CodePage::open(name);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(differencesFrom(table, *page), 0) << "CodePage::open";
  }
}

TEST(CodePageMatch, Chinese936) {
  compareWithWindows("cp936", {"GBK", "936", "CP936", "gbk"}, 20000);
}

TEST(CodePageMatch, Western1252) {
  compareWithWindows("cp1252", {"windows-1252", "1252", "CP1252"}, 200);
}

}  // namespace
