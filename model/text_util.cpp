/*
 * Turns bytes into hex, code-page bytes into UTF-8 and back, and texts into forms fit to show. The
 * exact conversions work on a local result, convert it back and compare, and touch the caller's
 * output only when both agree. The display functions refuse nothing: they walk the text one UTF-8
 * character at a time and replace or escape what cannot be shown. A separate search finds the name
 * closest to a mistyped word.
 */
#include "text_util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/env.h"

namespace legendmodel {

std::string toHex(const unsigned char* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High half first: 0xAF gives "af".
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

namespace {
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Builds the bytes aside, so *out is unchanged when a bad digit turns up late. An empty text
// succeeds and gives no bytes.
bool fromHex(const std::string& hex, Bytes* out) {
  if (hex.size() % 2 != 0) return false;
  Bytes bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexDigit(hex[i]);
    int lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "3f" gives 3 * 16 + 15 = 63.
    bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  *out = std::move(bytes);
  return true;
}

// True for a size of 0.
bool allZero(const unsigned char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

void copyBytes(void* to, const Bytes& from) {
  if (!from.empty()) std::memcpy(to, from.data(), from.size());
}

bool decodeExact(const platform::CodePage& codePage, const unsigned char* data, size_t size,
                 std::string* utf8) {
  std::string decoded;
  if (!codePage.decode(reinterpret_cast<const char*>(data), size, &decoded)) return false;
  std::string back;
  if (!codePage.encode(decoded, &back)) return false;
  // Some code pages have two byte forms for one character. The form that does not come back from
  // encoding is refused here, since saving the text would change the file's bytes.
  if (back.size() != size || back.compare(0, size, reinterpret_cast<const char*>(data), size) != 0)
    return false;
  *utf8 = std::move(decoded);
  return true;
}

bool decodeExact(const unsigned char* data, size_t size, std::string* utf8) {
  return decodeExact(platform::CodePage::current(), data, size, utf8);
}

bool isValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    if (platform::nextUtf8Character(text.data(), text.size(), &i) < 0) return false;
  }
  return true;
}

bool encodeExact(const platform::CodePage& codePage, const std::string& utf8,
                 std::string* bytes) {
  // Checked first, so the result does not depend on what a converter does with broken UTF-8.
  if (!isValidUtf8(utf8)) return false;
  std::string encoded;
  if (!codePage.encode(utf8, &encoded)) return false;
  // A converter may map several characters to one byte sequence; only a
  // text that decodes back to itself is taken.
  std::string back;
  if (!codePage.decode(encoded.data(), encoded.size(), &back) || back != utf8) return false;
  *bytes = std::move(encoded);
  return true;
}

bool encodeExact(const std::string& utf8, std::string* bytes) {
  return encodeExact(platform::CodePage::current(), utf8, bytes);
}

std::string displayText(const std::string& text) {
  // Control characters would break a table line: show them as U+FFFD.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    int32_t c = platform::nextUtf8Character(text.data(), text.size(), &i);
    // A broken sequence becomes one replacement character per step of the reader, however many
    // bytes that step passed over.
    if (c < 0 || platform::isControlCharacter(c)) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text, start, i - start);
    }
  }
  return out;
}

std::string displayText(const unsigned char* data, size_t size) {
  std::string decoded;
  platform::decodeToUtf8(reinterpret_cast<const char*>(data), size, &decoded);
  return displayText(decoded);
}

std::string escapeForTerminal(const std::string& text) {
  std::string out;
  char buffer[12];
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const int32_t c = platform::nextUtf8Character(text.data(), text.size(), &i);
    if (c < 0) {
      // One step may pass over several broken bytes; each is written as its own escape so that
      // none is lost.
      for (size_t k = start; k < i; ++k) {
        std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(text[k]));
        out += buffer;
      }
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (platform::isControlCharacter(c)) {
      std::snprintf(buffer, sizeof buffer, c < 0x80 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(c));
      out += buffer;
    } else {
      out.append(text, start, i - start);
    }
  }
  return out;
}

namespace {

// Edit distance (insertions, deletions, substitutions) of two words.
size_t editDistance(const std::string& a, const std::string& b) {
  // After round i, row[j] is the distance between the first i bytes of `a` and the first j of `b`.
  // One row is enough, because `diagonal` and `above` save the old values that the next step
  // needs.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The three choices are to drop a byte of `a`, to insert one of `b`, or to match or
      // substitute. "lin" and "line" end at 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    // Touches A to Z alone, so the bytes of longer UTF-8 characters stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string nearestName(const std::string& word, const std::vector<std::string>& names) {
  std::string best;
  // One more than the largest distance accepted. As the comparison below is strict, the first of
  // equally near names wins.
  size_t bestDistance = 3;
  const std::string lowerWord = lowerAscii(word);
  for (const std::string& name : names) {
    const std::string lowerName = lowerAscii(name);
    std::string a = lowerWord, b = lowerName;
    // Words with the same letters are equal once sorted: "piont" and "point" both give "inopt" and
    // count as 1, where the edit distance would be 2.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    // Another case costs nothing, other letters in the same word one.
    const size_t d = lowerWord == lowerName ? 0 : a == b ? 1 : editDistance(word, name);
    if (d < bestDistance) {
      bestDistance = d;
      best = name;
    }
  }
  return best;
}

int32_t nextUtf8Character(const std::string& utf8, size_t* offset) {
  return platform::nextUtf8Character(utf8.data(), utf8.size(), offset);
}

}  // namespace legendmodel
