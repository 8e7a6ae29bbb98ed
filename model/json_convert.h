// The JSON form of a legend (docs/json-format.md) and its conversion to
// and from the model of legend_model.h.
#ifndef LEGENDMODEL_JSON_CONVERT_H
#define LEGENDMODEL_JSON_CONVERT_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "legend_model.h"

namespace platform {
class CodePage;
}  // namespace platform

namespace legendmodel {

using Json = nlohmann::ordered_json;

constexpr const char* kJsonFormatName = "legendkit-cln";
constexpr int kJsonFormatVersion = 1;

// Texts are decoded from the current code page.
Json modelToJson(const LegendModel& model);

// A refused value: its JSON pointer ("/items/3/code") and why.
struct JsonError {
  std::string path;
  std::string message;
  // The value is an entry for an item whose record could not be read
  // when the legend was exported (a caller may offer to leave such
  // entries out).
  bool unreadableEntry = false;
};

// An entry of "items" for an item whose data record could not be read
// when the legend was exported ({"position": P, "unreadable": "why", and
// the item's header}): it has no record to build an item from.
struct UnreadableEntry {
  std::string path;         // its JSON pointer
  std::string description;  // position, type, code and texts, as far as given
  std::string reason;       // the "unreadable" member
};

// The room of one .CLN file: its offsets are 32-bit.
constexpr int64_t kFileRoom = INT32_MAX;

// Reads the JSON form, texts encoded into the current code page. Checks
// every value, and the bytes the whole legend would take in a file
// against `room`, before any record is made; on failure names the first
// bad value, or the part that no longer fits. A caller may give less room
// than a file has, to bound what a document can make it hold.
//
// With ValueRecords::kDeferred the values records of attribute blocks are
// not made but left to buildLegend (AttributeBlock::writeValues), which
// writes them straight into the legend, so that a record is made once;
// `json` must then outlive the model.
//
// Entries for unreadable records are refused, unless `dropped` is given:
// then each is left out of the model and named there.
enum class ValueRecords { kNow, kDeferred };
bool modelFromJson(const Json& json, const LegendDefaults& defaults, LegendModel* model,
                   JsonError* error, int64_t room = kFileRoom,
                   ValueRecords records = ValueRecords::kNow,
                   std::vector<UnreadableEntry>* dropped = nullptr);

// The deepest nesting of arrays and objects a document may have: the JSON
// form of a legend nests a handful of levels, and a value nested deeper
// (before the reader sees it) would only cost stack and memory.
constexpr int kJsonMaxDepth = 32;

// Parses a JSON document, refusing one nested more than kJsonMaxDepth
// levels deep while it is read: the deep part is never built. Anything but
// kOk comes with why in *why (the parser's message without its exception
// prefix).
enum class JsonParse { kOk, kInvalid, kTooDeep };
JsonParse parseJson(const char* begin, const char* end, Json* json, std::string* why);

// The same in a code page of the caller's, whatever the current one is.
// With ValueRecords::kDeferred the code page must outlive the model too.
Json modelToJson(const LegendModel& model, const platform::CodePage& codePage);
bool modelFromJson(const Json& json, const LegendDefaults& defaults,
                   const platform::CodePage& codePage, LegendModel* model, JsonError* error,
                   int64_t room = kFileRoom, ValueRecords records = ValueRecords::kNow,
                   std::vector<UnreadableEntry>* dropped = nullptr);

// Single values of the form, for a caller that edits one part of a legend:
// a text field of `capacity` bytes (terminator included) as "text" or as
// an object with "text" or "hex" and "tail", and an attribute block as
// null, {"fields", "values"} or {"hex"}, exactly as the document holds
// them.
Json textFieldToJson(const char* field, size_t capacity, const platform::CodePage& codePage);
Json attributesToJson(const AttributeBlock& block, const platform::CodePage& codePage);
// The "values" member of that form for a values record of `size` bytes
// laid out by `fields` (a structured block's); null when the size is not
// the fields'. For a reader that decoded the structure once for many
// blocks.
Json attributeValuesToJson(const std::vector<AttributeField>& fields, const unsigned char* record,
                           size_t size, const platform::CodePage& codePage);
// The same "values" member written as JSON text (the bytes `dump()` of
// attributeValuesToJson gives, invalid UTF-8 replaced) at the end of
// `out`, with no tree built; false, and `out` as it was, when the size is
// not the fields'.
bool appendAttributeValuesJson(const std::vector<AttributeField>& fields,
                               const unsigned char* record, size_t size,
                               const platform::CodePage& codePage, std::string* out);
// Reads such a value back, checked as import checks it; on failure the
// error's path is relative to the value ("" for the value itself,
// "/values/2" ...). `holder` is what the block's holder takes in a file
// besides the block (an item's header and graphic block, a class record).
bool textFieldFromJson(const Json& json, char* field, size_t capacity,
                       const platform::CodePage& codePage, JsonError* error);
bool attributesFromJson(const Json& json, bool isClass, int64_t holder,
                        const platform::CodePage& codePage, AttributeBlock* block,
                        JsonError* error);

// The value of the top-level "codePage", or empty.
std::string jsonCodePage(const Json& json);

// Shortest decimal form of a float that reads back as the same float.
double shortestFloat(float value);

}  // namespace legendmodel

#endif  // LEGENDMODEL_JSON_CONVERT_H
