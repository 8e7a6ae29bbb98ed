// Text helpers of the model layer: hex, legacy code-page texts, texts
// made safe to show.
#ifndef LEGENDMODEL_TEXT_UTIL_H
#define LEGENDMODEL_TEXT_UTIL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class CodePage;
}  // namespace platform

namespace legendmodel {

using Bytes = std::vector<unsigned char>;

// Lower-case hex of the bytes, two digits per byte.
std::string toHex(const unsigned char* data, size_t size);
inline std::string toHex(const Bytes& bytes) { return toHex(bytes.data(), bytes.size()); }
// Parses hex (either case, even length, nothing else). False on bad input.
bool fromHex(const std::string& hex, Bytes* out);

bool allZero(const unsigned char* data, size_t size);

// Copies the bytes to `to`. An empty vector may have no storage at all
// (a null data()), which memcpy must never be given, even for 0 bytes.
void copyBytes(void* to, const Bytes& from);

// Decodes 8-bit text of the current code page to UTF-8, but only when the
// result encodes back to exactly the same bytes: a text that comes back
// through exportText/importText is byte-identical or not decoded at all.
bool decodeExact(const unsigned char* data, size_t size, std::string* utf8);
// Encodes UTF-8 into the current code page; false when a character has no
// representation there or the input is not valid UTF-8.
bool encodeExact(const std::string& utf8, std::string* bytes);
// The same in a code page of the caller's, whatever the current one is.
bool decodeExact(const platform::CodePage& codePage, const unsigned char* data, size_t size,
                 std::string* utf8);
bool encodeExact(const platform::CodePage& codePage, const std::string& utf8,
                 std::string* bytes);
// For display only: decodes whatever decodes, with replacement characters
// for the rest, and control characters made visible.
std::string displayText(const unsigned char* data, size_t size);
std::string displayText(const std::string& text);

// For a name shown on a terminal: control characters are written as
// escapes (\n, \r, \t, \xHH, \u0085) and bytes that are not UTF-8 as
// \xHH, so that a name can neither break a line nor garble the terminal;
// the rest stays as it is.
std::string escapeForTerminal(const std::string& text);

// The name of `names` that `word` is most likely a slip for: the same
// letters in another case or order, or at most two edits away. Empty when
// none is that near.
std::string nearestName(const std::string& word, const std::vector<std::string>& names);

// True when the text is valid UTF-8.
bool isValidUtf8(const std::string& text);

// The UTF-8 character at utf8[*offset] (*offset < utf8.size()), with
// *offset stepped past it; a broken sequence gives -1 and is stepped over
// by at least one byte.
int32_t nextUtf8Character(const std::string& utf8, size_t* offset);

}  // namespace legendmodel

#endif  // LEGENDMODEL_TEXT_UTIL_H
