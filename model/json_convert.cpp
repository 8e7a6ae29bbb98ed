/*
 * Turns a legend held in memory into a JSON tree and builds a legend back from such a tree. On the
 * way out the class head, items and classes are walked in order, and bytes that cannot be given as
 * text or as a finite number fall back to hex. On the way in the text is parsed with a bound on
 * its nesting, then the tree is checked piece by piece. A bad value is reported by throwing a
 * Refusal with its path, which the public functions turn into a JsonError and a false result. One
 * Room, shared by the items and classes of a document, counts down the bytes they would take in a
 * file; the values records are made after that count is complete.
 */
#include "json_convert.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "legend/byte_order.h"
#include "legend/cln_format.h"
#include "platform/env.h"
#include "value_codec.h"

namespace legendmodel {

namespace {

using clnformat::getI16;
using clnformat::getI32;
using clnformat::putI16;
using clnformat::putI32;

// ---- Graphic block fields: the ones the default blocks set, by type.
enum class FieldKind { kU8, kI16, kI32, kF32 };
// One named spot in a graphic block. The key repeats kind and offset, and is both the JSON member
// name written and the name looked up on reading, so changing a key changes the document format.
struct GraphicField {
  const char* key;
  int offset;
  FieldKind kind;
};
// Offsets are packed, not aligned (a float sits at 13), and the tables leave gaps: for a line,
// bytes 2, 3 and 12 belong to no field. Those bytes reach the JSON only through the "hex" member
// beside the fields.
const GraphicField kLineFields[] = {{"i16@0", 0, FieldKind::kI16},  {"i32@4", 4, FieldKind::kI32},
                                    {"f32@8", 8, FieldKind::kF32},  {"f32@13", 13, FieldKind::kF32},
                                    {"f32@17", 17, FieldKind::kF32}, {"i32@21", 21, FieldKind::kI32}};
const GraphicField kPointFields[] = {{"u8@0", 0, FieldKind::kU8},   {"i32@2", 2, FieldKind::kI32},
                                     {"f32@6", 6, FieldKind::kF32},  {"f32@10", 10, FieldKind::kF32},
                                     {"f32@18", 18, FieldKind::kF32}, {"i32@44", 44, FieldKind::kI32}};
const GraphicField kRegionFields[] = {{"i32@0", 0, FieldKind::kI32},  {"i16@4", 4, FieldKind::kI16},
                                      {"f32@6", 6, FieldKind::kF32},  {"f32@10", 10, FieldKind::kF32},
                                      {"i32@14", 14, FieldKind::kI32}};

template <size_t N>
std::vector<GraphicField> asVector(const GraphicField (&fields)[N]) {
  return std::vector<GraphicField>(fields, fields + N);
}

// A type without a table gives an empty list: graphicToJson then writes an empty "fields" object,
// and graphicFromJson refuses each key it finds there.
std::vector<GraphicField> graphicFields(int type) {
  switch (type) {
    case CLN_LIN: return asVector(kLineFields);
    case CLN_PNT: return asVector(kPointFields);
    case CLN_REG: return asVector(kRegionFields);
    default: return {};
  }
}

using byteorder::getF32;
using byteorder::getF64;
using byteorder::putF32;
using byteorder::putF64;

// Hex of the bytes with the zero bytes at the end left out.
std::string trimmedHex(const unsigned char* data, size_t size) {
  while (size > 0 && data[size - 1] == 0) --size;
  // The bytes 01 00 02 00 00 give "010002", and a run of zeros gives an empty string. Nothing is
  // lost as long as the reader knows the field's size and zeroes it first, as fixedHex and
  // textFromJson do.
  return toHex(data, size);
}

// Null for a type code without a name; attributeBlockJson tests for that before it uses the
// result.
const char* attTypeName(int32_t type) { return fieldTypeName(type); }

// Negative for a name that is not known, which attributesFromJson takes as its sign to refuse the
// field.
int32_t attTypeFromName(const std::string& name) { return fieldTypeFromName(name); }

// The shape valueFromJson takes for a field of whatever type, so a value that has no plain JSON
// form can still be read back byte for byte.
Json hexObject(const unsigned char* data, size_t size) {
  Json j = Json::object();
  j["hex"] = toHex(data, size);
  return j;
}

// ---- Model to JSON.

Json textFieldJson(const char* field, size_t capacity, const platform::CodePage& cp) {
  // Picks the simplest form that keeps the field's bytes: a plain string when the text decodes and
  // only zeros follow it, otherwise an object with "text" or "hex" and, if needed, "tail".
  // textFromJson accepts these same forms, so the two must change together.
  const auto* bytes = reinterpret_cast<const unsigned char*>(field);
  const void* nul = std::memchr(field, 0, capacity);
  if (nul == nullptr) return hexObject(bytes, capacity);  // no terminator
  const size_t length = static_cast<size_t>(static_cast<const char*>(nul) - field);
  // Bytes behind the terminator are kept when they are not zero. In a field of 8 bytes holding
  // 'a', 'b', 0, 0, 'x', 0, 0, 0 the length is 2, the 5 bytes from index 3 on are looked at, and
  // the tail is "0078".
  const std::string tail = trimmedHex(bytes + length + 1, capacity - length - 1);
  std::string text;
  // Text is used only if the code page can decode it exactly; otherwise the same bytes go out as
  // hex, so that reading them back cannot change them.
  const bool decoded = decodeExact(cp, bytes, length, &text);
  if (decoded && tail.empty()) return Json(text);
  Json j = Json::object();
  if (decoded) {
    j["text"] = text;
  } else {
    j["hex"] = toHex(bytes, length);
  }
  if (!tail.empty()) j["tail"] = tail;
  return j;
}

Json floatToJson(float f) {
  // Infinities and NaN become null. graphicFromJson skips a null member and keeps the bytes from
  // "hex", so such a value survives the round trip.
  if (!std::isfinite(f)) return Json();
  return Json(shortestFloat(f));
}

Json valueToJson(const AttributeField& field, const unsigned char* p, const platform::CodePage& cp) {
  // Text, integers and finite reals become plain JSON values; whatever readValue returns as bytes,
  // and a real that is not finite, becomes a hex object over the whole field.
  // appendAttributeValuesJson makes the same choices as text, so a change here belongs there too.
  const FieldValue value = readValue(field, p, &cp);
  switch (value.kind) {
    case FieldValue::Kind::kText: return Json(value.bytes);
    case FieldValue::Kind::kInteger: return Json(value.integer);
    // JSON has no infinities and no NaN: those keep their bytes.
    case FieldValue::Kind::kReal:
      return std::isfinite(value.real) ? Json(value.real) : hexObject(p, static_cast<size_t>(field.length));
    case FieldValue::Kind::kBytes: break;
  }
  return hexObject(p, static_cast<size_t>(field.length));
}

// The values of a record laid out by the fields; null when its size is
// not theirs.
Json valuesArrayJson(const std::vector<AttributeField>& fields, const unsigned char* record,
                     size_t size, const platform::CodePage& cp) {
  size_t recordLength = 0;
  for (const AttributeField& f : fields) recordLength += static_cast<size_t>(f.length);
  // Fields lie one behind the other without padding, so a record of another size would put the
  // offsets below past its end or leave bytes unexplained.
  if (size != recordLength) return Json();
  Json values = Json::array();
  size_t offset = 0;
  for (const AttributeField& f : fields) {
    values.push_back(valueToJson(f, record + offset, cp));
    offset += static_cast<size_t>(f.length);
  }
  return values;
}

Json attributeBlockJson(const AttributeBlock& block, const platform::CodePage& cp) {
  switch (block.kind) {
    // Null stands for "no block": attributesFromJson reads a null the same way as a missing
    // member.
    case AttributeBlock::Kind::kNone: return Json();
    case AttributeBlock::Kind::kRaw: {
      Json j = Json::object();
      j["hex"] = toHex(block.raw);
      // The note tells a person why the block is raw. On reading it is an accepted member, but its
      // text is not put back into the block.
      if (!block.rawReason.empty()) j["note"] = block.rawReason;
      return j;
    }
    case AttributeBlock::Kind::kStructured: break;
  }
  Json j = Json::object();
  Json fields = Json::array();
  for (const AttributeField& f : block.fields) {
    Json jf = Json::object();
    std::string name;
    // A name that does not decode exactly is given as "nameHex" instead; the reader wants exactly
    // one of the two members.
    if (!decodeExact(cp, reinterpret_cast<const unsigned char*>(f.name.data()), f.name.size(),
                     &name)) {
      jf["nameHex"] = toHex(reinterpret_cast<const unsigned char*>(f.name.data()), f.name.size());
    } else {
      jf["name"] = name;
    }
    jf["type"] = attTypeName(f.type) != nullptr ? attTypeName(f.type) : "binary";
    jf["length"] = f.length;
    fields.push_back(std::move(jf));
  }
  j["fields"] = std::move(fields);
  Bytes record;
  // The block may hold its values as a function still to be run (see deferValues), so the record
  // is asked for through blockValues instead of being read from the block. If that fails, or the
  // record does not match the fields, "values" is left out and the structure is still written.
  if (block.hasValues && blockValues(block, &record)) {
    Json values = valuesArrayJson(block.fields, record.data(), record.size(), cp);
    if (!values.is_null()) j["values"] = std::move(values);
  }
  return j;
}

// Reads at fixed offsets without testing the length, so a block passed in must reach the end of
// its table's last field: 25 bytes for a line, 48 for a point, 18 for a region. The caller leaves
// out empty blocks.
Json graphicToJson(int type, const Bytes& graphic) {
  Json j = Json::object();
  Json fields = Json::object();
  for (const GraphicField& f : graphicFields(type)) {
    const unsigned char* p = graphic.data() + f.offset;
    switch (f.kind) {
      case FieldKind::kU8: fields[f.key] = static_cast<int>(p[0]); break;
      case FieldKind::kI16: fields[f.key] = static_cast<int>(getI16(p)); break;
      case FieldKind::kI32: fields[f.key] = getI32(p); break;
      case FieldKind::kF32: fields[f.key] = floatToJson(getF32(p)); break;
    }
  }
  j["fields"] = std::move(fields);
  // The whole block goes out beside its named fields. On reading, the hex is applied first and the
  // fields over it, so someone can edit a field and leave the hex as it is.
  j["hex"] = toHex(graphic);
  return j;
}

Json typeToJson(signed char type) {
  // The three named types are written as words, the rest as their signed number; typeFromJson
  // takes both.
  if (type == CLN_LIN || type == CLN_PNT || type == CLN_REG) return Json(typeName(type));
  return Json(static_cast<int>(type));
}

// The members of an item's header: type, texts, codes, reserved bytes.
void headToJson(const CLN_HEADINFO& head, Json* j, const platform::CodePage& cp) {
  (*j)["type"] = typeToJson(head.clnType);
  (*j)["primaryText"] = textFieldJson(head.primaryText, LEG_TEXT_SIZE, cp);
  (*j)["secondaryText"] = textFieldJson(head.secondaryText, LEG_TEXT_SIZE, cp);
  (*j)["code"] = getI32(reinterpret_cast<const unsigned char*>(head.clnCode));
  (*j)["classCode"] = head.classCode;
  // Left out when there is nothing but zeros, since fixedHex fills the bytes with zeros when the
  // member is missing.
  if (!allZero(head.reserved, sizeof head.reserved))
    (*j)["reserved"] = trimmedHex(head.reserved, sizeof head.reserved);
}

}  // namespace

namespace {

// The double a decimal of to_chars reads back as; the C library's strtod
// would read it in the process's locale, which a host may have set to
// one whose decimal mark is a comma.
double readDecimal(const char* first, const char* last) {
  // from_chars leaves `d` alone when it fails, so text that is not a number would give 0. Both
  // callers pass just what to_chars has written.
  double d = 0;
  std::from_chars(first, last, d);
  return d;
}

}  // namespace

double shortestFloat(float value) {
  // The first of %.6g to %.9g that reads back as the same float. For most
  // floats that is the shortest decimal that reads back, which to_chars
  // finds in one pass (attribute reads decode many of them); when that
  // has fewer than 6 digits, the 6 digits of %.6g are what is meant.
  char buffer[64];
  // Infinities and NaN have no decimal to look for and go straight to the plain widening at the
  // end.
  if (std::isfinite(value)) {
    const std::to_chars_result end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (end.ec == std::errc()) {
      int digits = 0;
      // Counts the digits before the exponent, without sign and point: "-1.234567e+01" counts 7.
      for (const char* c = buffer; c != end.ptr && *c != 'e'; ++c) digits += *c >= '0' && *c <= '9';
      if (digits >= 6) return readDecimal(buffer, end.ptr);
    }
    // Reached when the shortest form has fewer than 6 digits. For 0.1f it is "1e-01", and
    // precision 6 gives "0.1", so the result is the double 0.1 and not 0.10000000149. The choice
    // shows for the smallest positive float: its shortest form is "1e-45", but the result is
    // 1.4013e-45.
    for (int precision = 6; precision <= 9; ++precision) {
      const std::to_chars_result g = std::to_chars(buffer, buffer + sizeof buffer,
                                                   static_cast<double>(value),
                                                   std::chars_format::general, precision);
      if (g.ec != std::errc()) break;
      const double d = readDecimal(buffer, g.ptr);
      // -0.0f and 0.0f compare equal, so the sign is compared as well; otherwise a zero could come
      // back with the wrong sign.
      if (static_cast<float>(d) == value && std::signbit(static_cast<float>(d)) == std::signbit(value))
        return d;
    }
  }
  return static_cast<double>(value);
}

Json modelToJson(const LegendModel& model) { return modelToJson(model, platform::CodePage::current()); }

// Members that hold nothing but zeros are left out, and whatever is written here must be a member
// that modelFromJson's expectObject lists allow, or an exported document would be refused on
// import.
Json modelToJson(const LegendModel& model, const platform::CodePage& cp) {
  Json root = Json::object();
  root["format"] = kJsonFormatName;
  root["version"] = kJsonFormatVersion;
  // The name comes from the model, while the texts below are decoded with `cp`. The caller must
  // pass the page the model names, or the document states one page and shows texts read in
  // another.
  root["codePage"] = model.codePage;

  Json head = Json::object();
  head["byte4"] = model.classHead.headByte4;
  head["byte5"] = model.classHead.headByte5;
  head["byte6"] = model.classHead.headByte6;
  head["byte7"] = model.classHead.headByte7;
  head["byte8"] = model.classHead.headByte8;
  if (!allZero(model.classHead.headReserved, sizeof model.classHead.headReserved))
    head["reserved"] = trimmedHex(model.classHead.headReserved, sizeof model.classHead.headReserved);
  root["classHead"] = std::move(head);

  Json items = Json::array();
  // Entries for unreadable records stand where their items stood.
  size_t lost = 0;
  // Writes the entries whose `before` is at most `index` and remembers where it stopped. With
  // `before` values 0, 2, 2 and three items, one entry comes ahead of item 0 and two ahead of item
  // 2. The list must be sorted by `before`: the loop stops at the first larger one, and those
  // behind it would come out late.
  const auto unreadableBefore = [&](size_t index) {
    for (; lost < model.unreadable.size() && model.unreadable[lost].before <= index; ++lost) {
      const UnreadableItem& u = model.unreadable[lost];
      Json j = Json::object();
      j["position"] = u.position;
      j["unreadable"] = u.reason;
      headToJson(u.head, &j, cp);
      const int32_t offset = u.head.dataOffset, length = u.head.dataLength;
      j["dataOffset"] = offset;
      j["dataLength"] = length;
      items.push_back(std::move(j));
    }
  };
  for (size_t index = 0; index < model.items.size(); ++index) {
    unreadableBefore(index);
    const ItemModel& item = model.items[index];
    Json j = Json::object();
    headToJson(item.head, &j, cp);
    // An item kept as one whole record has just "record"; the reader refuses that member next to
    // "graphic" or "attributes".
    if (item.wholeRecord) {
      j["record"] = hexObject(item.record.data(), item.record.size());
    } else {
      // The graphic block is left out when empty, because the reader refuses "graphic" for a type
      // that has none. "attributes" is written even without a block, then as null.
      if (!item.graphic.empty()) j["graphic"] = graphicToJson(item.head.clnType, item.graphic);
      j["attributes"] = attributeBlockJson(item.attributes, cp);
    }
    items.push_back(std::move(j));
  }
  // Entries that stood behind the last item, or in a legend without readable items, have no item
  // to be written ahead of and are put out here.
  unreadableBefore(model.items.size());
  root["items"] = std::move(items);

  Json classes = Json::array();
  for (const ClassModel& cls : model.classes) {
    Json j = Json::object();
    j["number"] = cls.fix.classNo;
    j["name"] = textFieldJson(cls.fix.className, LEG_CLASS_NAME_SIZE, cp);
    if (!allZero(cls.fix.classExtra, sizeof cls.fix.classExtra))
      j["extra"] = trimmedHex(cls.fix.classExtra, sizeof cls.fix.classExtra);
    j["attributes"] = attributeBlockJson(cls.attributes, cp);
    classes.push_back(std::move(j));
  }
  root["classes"] = std::move(classes);
  return root;
}

// Gives an empty string when the document is not an object, names no page, or names it with
// something other than a string. modelFromJson works with the page it is handed and not the one
// named here, so a caller that wants the document's own page asks for it first.
std::string jsonCodePage(const Json& json) {
  if (json.is_object()) {
    auto it = json.find("codePage");
    if (it != json.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string();
}

namespace {

// Builds the document as nlohmann's own parser does, but counts the arrays
// and objects around each one that starts: once one is too deep, nothing
// more is built, and the rest of the text is still read, so that a syntax
// error after it is reported as such. (nlohmann's parser with a callback
// does the same counting, but looks through the whole enclosing array each
// time an object in it ends, which makes a long array of objects take
// quadratic time.)
class DepthLimitedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // The tree is built straight into `*json`, which must outlive the builder. The `true` makes dom_
  // throw on a syntax error, and parseJson relies on that to get the message.
  explicit DepthLimitedBuilder(Json* json) : dom_(*json, true) {}
  bool tooDeep() const { return tooDeep_; }

  // sax_parse stops as soon as a handler returns false. Returning true without building lets the
  // parser run on to the end of the text, which is how a later syntax error is still found.
  bool null() { return tooDeep_ || dom_.null(); }
  bool boolean(bool value) { return tooDeep_ || dom_.boolean(value); }
  bool number_integer(number_integer_t value) { return tooDeep_ || dom_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return tooDeep_ || dom_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) {
    return tooDeep_ || dom_.number_float(value, text);
  }
  bool string(string_t& value) { return tooDeep_ || dom_.string(value); }
  bool binary(binary_t& value) { return tooDeep_ || dom_.binary(value); }
  bool key(string_t& value) { return tooDeep_ || dom_.key(value); }
  // The opening is counted before dom_ hears of it, so the array or object that crosses the limit
  // is not begun in the tree.
  bool start_object(std::size_t elements) {
    if (!open()) return true;
    return dom_.start_object(elements);
  }
  // Once the limit is passed, closings are neither counted nor passed on, because their openings
  // may not have been either. The tree then stays half built, and parseJson must throw it away.
  bool end_object() { return tooDeep_ || (--depth_, dom_.end_object()); }
  bool start_array(std::size_t elements) {
    if (!open()) return true;
    return dom_.start_array(elements);
  }
  bool end_array() { return tooDeep_ || (--depth_, dom_.end_array()); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    // A syntax error is passed on even after the limit was passed, so a text that is both too deep
    // and malformed counts as invalid.
    return dom_.parse_error(position, token, ex);  // throws `ex`
  }

 private:
  // Counts one more array or object; false once the nesting is too deep.
  bool open() {
    if (tooDeep_) return false;
    // Exactly kJsonMaxDepth levels may be open at once; the next one sets tooDeep_, and nothing
    // sets it back.
    if (depth_ >= kJsonMaxDepth) {
      tooDeep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  // This class comes from nlohmann's `detail` namespace, which is not part of its public
  // interface, so a new release of the library may call for changes here.
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;  // arrays and objects open around the next value
  bool tooDeep_ = false;
};

}  // namespace

// Syntax is judged before depth. With kInvalid `*json` keeps its old value, with kTooDeep it
// becomes null, and `*why` is set in both cases but left alone on success.
JsonParse parseJson(const char* begin, const char* end, Json* json, std::string* why) {
  Json built;
  DepthLimitedBuilder builder(&built);
  try {
    Json::sax_parse(begin, end, &builder);
  } catch (const Json::exception& e) {
    // nlohmann's messages begin with "[json.exception.parse_error.101] ".
    std::string what = e.what();
    // The prefix is cut only if the message starts with a bracket, and up to the first "] "; a
    // message of another form is kept whole.
    const size_t prefix = what.compare(0, 1, "[") == 0 ? what.find("] ") : std::string::npos;
    *why = prefix == std::string::npos ? what : what.substr(prefix + 2);
    return JsonParse::kInvalid;
  }
  // What was built is incomplete at this point, so it is dropped and the caller gets null instead
  // of part of a tree.
  if (builder.tooDeep()) {
    *json = Json();
    *why = "arrays and objects nested more than " + std::to_string(kJsonMaxDepth) +
           " levels deep (the JSON form of a legend nests a few)";
    return JsonParse::kTooDeep;
  }
  *json = std::move(built);
  return JsonParse::kOk;
}

// ---- JSON to model.

namespace {

// Thrown by the checking helpers and caught in the public functions, so the helpers between them
// need no error results. `path` is a JSON Pointer to the offending value; `unreadableEntry` tells
// an entry that export wrote for an unreadable record apart from a plain mistake.
struct Refusal {
  std::string path;
  std::string message;
  bool unreadableEntry = false;
};

// Because it cannot return, code after a failed check may count on the check: `required`, for one,
// follows its pointer right after refusing null.
[[noreturn]] void refuse(const std::string& path, const std::string& message) {
  throw Refusal{path, message, false};
}

// Extends a JSON Pointer by one member name, escaping the two characters that mean something in
// it. The key "a/b~c" below "/items/2" gives "/items/2/a~1b~0c". The document itself is the empty
// path.
std::string child(const std::string& path, const std::string& key) {
  std::string escaped;
  for (char c : key) {
    if (c == '~') {
      escaped += "~0";
    } else if (c == '/') {
      escaped += "~1";
    } else {
      escaped += c;
    }
  }
  return path + "/" + escaped;
}
std::string child(const std::string& path, size_t index) { return path + "/" + std::to_string(index); }

// What is left of the room one .CLN file gives a legend: its offsets are
// 32-bit, so the header, the item tables and records, the class records
// and their blocks all fit in INT32_MAX bytes. Every part is counted
// before it is made, so that sizes declared in a small document never
// size more than a file could hold.
class Room {
 public:
  // The fixed part of a legend without items is taken off at the start, so the holders later count
  // just what they add to it.
  explicit Room(int64_t room) : room_(room), left_(room - clnformat::kEmptyLegendSize) {}
  // Compares with what is left instead of adding to a running total, so a huge size cannot
  // overflow a sum. A negative size does not fit either.
  bool fits(int64_t bytes) const { return bytes >= 0 && bytes <= left_; }
  void take(const std::string& path, int64_t bytes) {
    if (!fits(bytes)) {
      // The wording depends on which limit was hit: the file format's own, or a smaller one set by
      // the caller.
      refuse(path, room_ >= kFileRoom ? "the legend would not fit a .CLN file (at most " +
                                            std::to_string(INT32_MAX) + " bytes)"
                                      : "the legend would take more than the " +
                                            std::to_string(room_) + " bytes allowed");
    }
    left_ -= bytes;
  }

 private:
  // The limit as it was given, kept for the message; `left_` is what shrinks.
  int64_t room_;
  int64_t left_;
};

const char* kindName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::number_float: return "a fractional number";
    default: return "a number";
  }
}

// Refuses unknown members instead of passing over them, so a misspelt optional member is not
// silently replaced by its default. A new member has to be added to the list at the matching call,
// or documents that hold it are refused.
void expectObject(const Json& j, const std::string& path, std::initializer_list<const char*> allowed) {
  if (!j.is_object()) refuse(path, std::string("must be an object, not ") + kindName(j));
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool known = false;
    for (const char* a : allowed) known = known || it.key() == a;
    if (!known) {
      const std::string suggestion =
          nearestName(it.key(), std::vector<std::string>(allowed.begin(), allowed.end()));
      refuse(child(path, it.key()),
             suggestion.empty() ? std::string("unknown member")
                                : "unknown member; did you mean '" + suggestion + "'?");
    }
  }
}

// Null means that the member is missing; a member that is present with the value null gives a
// pointer to that null. Callers that treat both alike test for both.
const Json* member(const Json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// The reference points into the document, so it is good only as long as `j` is.
const Json& required(const Json& j, const std::string& path, const char* key) {
  const Json* m = member(j, key);
  if (m == nullptr) refuse(child(path, key), "missing");
  return *m;
}

// Returns an integer between `low` and `high` inclusive or refuses. Callers depend on this for
// their narrowing casts, so the bounds they pass must fit the type they cast to.
int64_t integer(const Json& j, const std::string& path, int64_t low, int64_t high) {
  if (j.is_number_float()) {
    // A whole number written with an exponent or a decimal point (1e9,
    // 1E2, 100.0), or an integer too large for 64 bits, which the parser
    // keeps as a float: said as what it is.
    const double d = j.get<double>();
    // For a 32-bit range, 1e9 is in range and is told to drop the exponent, while 1e10 is called
    // out of range. 1.5 is not whole and falls through to the message about its kind.
    if (std::isfinite(d) && std::floor(d) == d) {
      if (d < static_cast<double>(low) || d > static_cast<double>(high))
        refuse(path, "out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
      refuse(path, "must be written as an integer, without a decimal point or exponent");
    }
  }
  if (!j.is_number_integer())
    refuse(path, std::string("must be an integer, not ") + kindName(j));
  bool inRange;
  int64_t v = 0;
  if (j.is_number_unsigned()) {
    const uint64_t u = j.get<uint64_t>();
    // The parser stores integers without a minus sign as unsigned, up to 64 bits, so they are
    // compared unsigned first: 2^63 must not turn negative in a cast. A negative `low` would
    // become a huge number as unsigned, hence the `low <= 0` test. `high` must not be negative
    // here.
    inRange = u <= static_cast<uint64_t>(high) && (low <= 0 || u >= static_cast<uint64_t>(low));
    v = inRange ? static_cast<int64_t>(u) : 0;
  } else {
    v = j.get<int64_t>();
    inRange = v >= low && v <= high;
  }
  if (!inRange)
    refuse(path, "out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
  return v;
}

double number(const Json& j, const std::string& path) {
  // Integers are accepted too, so 3 may stand for 3.0 in a float or double field.
  if (!j.is_number()) refuse(path, std::string("must be a number, not ") + kindName(j));
  return j.get<double>();
}

float float32(const Json& j, const std::string& path) {
  const double d = number(j, path);
  // Written as a negated comparison so that a NaN, which compares false, is refused as well. A
  // double beyond FLT_MAX, such as 1e39, has to be stopped before the cast below, whose result
  // would be undefined.
  if (!(std::fabs(d) <= static_cast<double>(FLT_MAX)))
    refuse(path, "out of range for a 32-bit float");
  return static_cast<float>(d);
}

// `maxSize` is an upper bound; fewer bytes pass. Callers that need an exact size compare it
// themselves.
Bytes hexString(const Json& j, const std::string& path, size_t maxSize) {
  if (!j.is_string()) refuse(path, std::string("must be a hex string, not ") + kindName(j));
  Bytes bytes;
  if (!fromHex(j.get<std::string>(), &bytes))
    refuse(path, "is not hex (pairs of the digits 0-9, a-f)");
  if (bytes.size() > maxSize)
    refuse(path, "holds " + std::to_string(bytes.size()) + " bytes; at most " +
                     std::to_string(maxSize) + " fit");
  return bytes;
}

std::string encodedText(const Json& j, const std::string& path, const platform::CodePage& cp) {
  if (!j.is_string()) refuse(path, std::string("must be a string, not ") + kindName(j));
  const std::string utf8 = j.get<std::string>();
  if (utf8.find('\0') != std::string::npos) refuse(path, "contains a zero character");
  std::string bytes;
  // A character missing from the code page is an error and is not replaced by a similar one, so a
  // text that is accepted is stored as it was written.
  if (!encodeExact(cp, utf8, &bytes))
    refuse(path, "cannot be written in code page " + cp.name());
  return bytes;
}

// A text field of `capacity` bytes (terminator included).
void textFromJson(const Json& j, const std::string& path, char* field, size_t capacity,
                  const platform::CodePage& cp) {
  // The zeros put down here serve as the terminator and as the bytes behind it, so the copies
  // below need not write either.
  std::memset(field, 0, capacity);
  if (j.is_string()) {
    const std::string bytes = encodedText(j, path, cp);
    if (bytes.size() > capacity - 1)
      refuse(path, "is " + std::to_string(bytes.size()) + " bytes in code page " +
                       cp.name() + "; at most " + std::to_string(capacity - 1) +
                       " fit");
    std::memcpy(field, bytes.data(), bytes.size());
    return;
  }
  expectObject(j, path, {"text", "hex", "tail"});
  const Json* text = member(j, "text");
  const Json* hex = member(j, "hex");
  // True when both members are there or neither is.
  if ((text == nullptr) == (hex == nullptr)) refuse(path, "needs exactly one of \"text\" and \"hex\"");
  Bytes bytes;
  if (text != nullptr) {
    const std::string encoded = encodedText(*text, child(path, "text"), cp);
    bytes.assign(encoded.begin(), encoded.end());
  } else {
    // Hex may fill the whole capacity, because textFieldJson writes a field without a terminator
    // that way; a plain text has to leave one byte free.
    bytes = hexString(*hex, child(path, "hex"), capacity);
    for (unsigned char b : bytes) {
      // The field ends at its first zero byte, so what follows one has to be given as "tail".
      if (b == 0) refuse(child(path, "hex"), "holds a zero byte (the text ends at its first one)");
    }
  }
  const Json* tail = member(j, "tail");
  if (bytes.size() == capacity) {
    // A field without a terminator: only as hex, with nothing behind it.
    if (text != nullptr || tail != nullptr)
      refuse(path, "a text of " + std::to_string(capacity) +
                       " bytes leaves no room for its terminator");
  } else if (bytes.size() > capacity - 1) {
    refuse(child(path, text != nullptr ? "text" : "hex"),
           "is " + std::to_string(bytes.size()) + " bytes; at most " +
               std::to_string(capacity - 1) + " fit");
  }
  copyBytes(field, bytes);
  if (tail != nullptr) {
    // With a capacity of 8 and a text of 2 bytes, the terminator sits at index 2, the tail starts
    // at index 3 and has room for 5 bytes.
    const size_t room = capacity - bytes.size() - 1;
    const Bytes tailBytes = hexString(*tail, child(path, "tail"), capacity);
    if (tailBytes.size() > room)
      refuse(child(path, "tail"), "holds " + std::to_string(tailBytes.size()) +
                                      " bytes; only " + std::to_string(room) +
                                      " fit behind the text");
    copyBytes(field + bytes.size() + 1, tailBytes);
  }
}

// The counterpart of trimmedHex: a missing member gives zeros, and hex shorter than the field
// leaves the remaining bytes zero.
void fixedHex(const Json* j, const std::string& path, unsigned char* field, size_t size) {
  std::memset(field, 0, size);
  if (j == nullptr) return;
  copyBytes(field, hexString(*j, path, size));
}

// Reads one value into the field's bytes at `p`; with a null `p` only
// checks it (the record is made once the whole legend is known to fit).
void valueFromJson(const Json& j, const std::string& path, const AttributeField& field,
                   unsigned char* p, const platform::CodePage& cp) {
  const size_t n = static_cast<size_t>(field.length);
  if (j.is_object()) {
    // The hex form is taken for a field of whatever type, and it must name exactly the field's
    // bytes: four digits for a field of length 2.
    expectObject(j, path, {"hex"});
    const Bytes bytes = hexString(required(j, path, "hex"), child(path, "hex"), n);
    if (bytes.size() != n)
      refuse(child(path, "hex"), "must hold exactly " + std::to_string(n) + " bytes");
    if (p != nullptr) copyBytes(p, bytes);
    return;
  }
  int64_t low = 0, high = 0;
  // Covers the integer types: integerRange supplies the bounds of the type, so a value too large
  // for its field is refused instead of being cut down when stored.
  if (integerRange(field.type, &low, &high)) {
    const int64_t v = integer(j, path, low, high);
    if (p != nullptr) putInteger(field, v, p);
    return;
  }
  switch (field.type) {
    case ATT_TYPE_STRING: {
      const std::string bytes = encodedText(j, path, cp);
      // Unlike the texts of an item's header, a string value may fill its field to the last byte:
      // 10 bytes are accepted in a field of length 10.
      if (bytes.size() > n)
        refuse(path, "is " + std::to_string(bytes.size()) + " bytes; the field holds " +
                         std::to_string(n));
      if (p != nullptr) putText(field, bytes, p);
      return;
    }
    case ATT_TYPE_FLOAT: {
      // Checked against the range of a float even when there is nothing to write, so that the
      // checking pass refuses whatever the writing pass would.
      const float v = float32(j, path);
      if (p != nullptr) putReal(field, v, p);
      return;
    }
    case ATT_TYPE_DOUBLE: {
      const double v = number(j, path);
      if (p != nullptr) putReal(field, v, p);
      return;
    }
    default: refuse(path, "a binary value must be given as {\"hex\": ...}");
  }
}

// Writes checked values into a zeroed record of the fields' length.
void writeValues(const Json& values, const std::string& path,
                 const std::vector<AttributeField>& fields, unsigned char* record,
                 const platform::CodePage& cp) {
  // Values and fields are paired by position. The two lists must be equally long, which
  // attributesFromJson has checked; this loop does not test it again.
  size_t offset = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    valueFromJson(values[i], child(path, i), fields[i], record + offset, cp);
    offset += static_cast<size_t>(fields[i].length);
  }
}

size_t recordLengthOf(const std::vector<AttributeField>& fields) {
  size_t length = 0;
  for (const AttributeField& f : fields) length += static_cast<size_t>(f.length);
  return length;
}

// Makes the values record of a block whose values were checked: the
// record the structure declares, each value in its field.
void fillValues(const Json& values, const std::string& path, AttributeBlock* block,
                const platform::CodePage& cp) {
  // The record starts out as zeros, so bytes that a value does not write have a defined content.
  // `block->fields` must be complete by now, since it gives both the size and the offsets.
  block->values.assign(recordLengthOf(block->fields), 0);
  writeValues(values, path, block->fields, block->values.data(), cp);
  block->hasValues = !block->values.empty();
}

// The same, left for whoever makes the record: the values stay in the
// document (which must outlive the block) until then.
// The code page must outlive the block too.
void deferValues(const Json& values, const std::string& path, AttributeBlock* block,
                 const platform::CodePage& cp) {
  // The size is known from the fields alone, so whoever writes the file can plan for the record
  // before it exists.
  block->valuesSize = recordLengthOf(block->fields);
  block->hasValues = block->valuesSize > 0;
  const Json* source = &values;
  // The fields are copied into the function because the block is moved on into the caller's model,
  // where a reference to this one would be left dangling. The document and the code page are held
  // as bare pointers.
  std::vector<AttributeField> fields = block->fields;
  const platform::CodePage* page = &cp;
  // The buffer handed in must hold valuesSize bytes and start out zeroed.
  block->writeValues = [source, path, fields, page](unsigned char* record) {
    try {
      writeValues(*source, path, fields, record, *page);
      return true;
    } catch (const Refusal&) {
      return false;  // checked already: cannot happen
    }
  };
}

// The number of hex digits of a value given as {"hex": ...}, else 0. 
size_t hexDigitsOf(const Json& value) {
  // An empty "hex" also gives 0 and so passes the quick length check; valueFromJson refuses it
  // afterwards, because a field has at least one byte.
  const Json* hex = value.is_object() ? member(value, "hex") : nullptr;
  if (hex == nullptr || !hex->is_string()) return 0;
  return hex->get_ref<const std::string&>().size();
}

// `holder` is what the block's holder takes in the file besides the block
// (an item's header and graphic block, a class record); both are taken
// from `room`.
//
// The values record is not made here: `*pendingValues` is set to the
// values to put in it once every part of the legend has been counted.
AttributeBlock attributesFromJson(const Json* j, const std::string& path, bool isClass,
                                  int64_t holder, Room* room, const Json** pendingValues,
                                  const platform::CodePage& cp) {
  *pendingValues = nullptr;
  // There are three outcomes: no block, a raw block from "hex", or a structured one from "fields"
  // with or without "values". Each path takes its bytes from `room` exactly once, holder included,
  // so the caller must not count the holder again.
  AttributeBlock block;
  if (j == nullptr || j->is_null()) {
    // Without a block an item is still charged 8 bytes beyond its holder, and a class nothing.
    room->take(path, holder + (isClass ? 0 : 8));
    return block;
  }
  expectObject(*j, path, {"fields", "values", "hex", "note"});
  if (const Json* hex = member(*j, "hex")) {
    // Raw bytes and a described structure would be two competing sources for one block, so a
    // document may give just one of them.
    if (member(*j, "fields") != nullptr || member(*j, "values") != nullptr)
      refuse(path, "holds either \"hex\" or \"fields\", not both");
    block.kind = AttributeBlock::Kind::kRaw;
    block.raw = hexString(*hex, child(path, "hex"), static_cast<size_t>(INT32_MAX) / 2);
    // An item's empty block is a record that ends with its graphic block,
    // as a file may hold and export writes it.
    room->take(path, holder + static_cast<int64_t>(block.raw.size()));
    return block;
  }
  if (const Json* note = member(*j, "note")) {
    if (!note->is_string()) refuse(child(path, "note"), "must be a string");
  }
  block.kind = AttributeBlock::Kind::kStructured;
  const std::string fieldsPath = child(path, "fields");
  const Json& fields = required(*j, path, "fields");
  if (!fields.is_array()) refuse(fieldsPath, std::string("must be an array, not ") + kindName(fields));
  // Receives the same fields as the block, one by one. It judges whether each length suits its
  // type, and in the end supplies the structure's size and the record length for the count.
  CATT_STRU probe;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string fp = child(fieldsPath, i);
    const Json& f = fields[i];
    expectObject(f, fp, {"name", "nameHex", "type", "length"});
    AttributeField field;
    const Json* name = member(f, "name");
    const Json* nameHex = member(f, "nameHex");
    if ((name == nullptr) == (nameHex == nullptr))
      refuse(fp, "needs exactly one of \"name\" and \"nameHex\"");
    if (name != nullptr) {
      field.name = encodedText(*name, child(fp, "name"), cp);
    } else {
      const Bytes bytes = hexString(*nameHex, child(fp, "nameHex"), ATT_FIELD_NAME_MAX);
      field.name.assign(bytes.begin(), bytes.end());
    }
    // Checked after both branches because each can bring its own trouble: hex can hold zero bytes,
    // and an encoded text can be empty or too long. It also has to come before addField, which
    // gets the name as a C string and would see it end at a zero byte.
    if (field.name.empty() || field.name.size() > ATT_FIELD_NAME_MAX ||
        field.name.find('\0') != std::string::npos)
      refuse(child(fp, name != nullptr ? "name" : "nameHex"),
             "a field name is 1 to " + std::to_string(ATT_FIELD_NAME_MAX) +
                 " bytes without a zero byte");
    // Names are how every reader finds a field: two of one name would
    // leave the second out of reach.
    for (size_t k = 0; k < block.fields.size(); ++k)
      if (block.fields[k].name == field.name)
        refuse(child(fp, name != nullptr ? "name" : "nameHex"),
               "repeats the name of field " + std::to_string(k));
    const Json& type = required(f, fp, "type");
    // An unknown name has to be refused here, because the negative number that stands for it would
    // otherwise be stored as the field's type.
    if (!type.is_string() || attTypeFromName(type.get<std::string>()) < 0)
      refuse(child(fp, "type"),
             "must be one of string, byte, short, long, float, double, binary");
    field.type = attTypeFromName(type.get<std::string>());
    field.length = static_cast<int32_t>(integer(required(f, fp, "length"), child(fp, "length"), 1,
                                                 INT32_MAX));
    if (probe.addField(field.name.c_str(), field.type, field.length) < 0)
      refuse(child(fp, "length"), std::string("is not a valid length for a ") +
                                      type.get<std::string>() + " field");
    block.fields.push_back(std::move(field));
  }
  const Json* values = member(*j, "values");
  // "values" that is missing or null leaves a block with a structure but no values.
  if (values != nullptr && !values->is_null()) {
    const std::string vp = child(path, "values");
    if (!values->is_array()) refuse(vp, std::string("must be an array, not ") + kindName(*values));
    if (values->size() != block.fields.size())
      refuse(vp, "holds " + std::to_string(values->size()) + " values for " +
                     std::to_string(block.fields.size()) + " fields");
    // A value given as hex names every byte of its field: a length that
    // the digits do not bear out is refused before the record is made.
    for (size_t i = 0; i < block.fields.size(); ++i) {
      // A field of length 4 needs 8 digits. This looks at the digit count alone, so a short value
      // standing in a field declared as a billion bytes long is turned away without work on its
      // contents.
      const size_t digits = hexDigitsOf((*values)[i]);
      if (digits != 0 && digits != 2 * static_cast<size_t>(block.fields[i].length))
        refuse(child(child(vp, i), "hex"),
               "must hold exactly " + std::to_string(block.fields[i].length) + " bytes");
    }
    // The null pointer makes this a pure check: no record exists yet, and one sized by the
    // declared lengths must wait until the whole legend is known to fit.
    for (size_t i = 0; i < block.fields.size(); ++i)
      valueFromJson((*values)[i], child(vp, i), block.fields[i], nullptr, cp);
    // The holder is a 64-bit number, which makes the whole sum 64-bit, so adding large parts does
    // not wrap before Room compares them.
    room->take(vp, holder + 8 + static_cast<int64_t>(probe.CalSize()) + probe.recordLength);
    block.hasValues = probe.recordLength > 0;
    // Left null for a record of length zero, since there would be nothing to fill in.
    if (block.hasValues) *pendingValues = values;
  } else {
    room->take(path, holder + 8 + static_cast<int64_t>(probe.CalSize()));
  }
  return block;
}

// Works in layers: the default block, then "hex" in its place, then the single fields over that.
// Where "hex" and a field disagree, the field wins. Bytes that neither of them names keep their
// default.
Bytes graphicFromJson(const Json* j, const std::string& path, int type, const Bytes& base) {
  Bytes graphic = base;
  if (j == nullptr) return graphic;
  expectObject(*j, path, {"fields", "hex"});
  if (const Json* hex = member(*j, "hex")) {
    graphic = hexString(*hex, child(path, "hex"), base.size());
    // The default block sets the size, so hex cannot lengthen or shorten the graphic block.
    if (graphic.size() != base.size())
      refuse(child(path, "hex"), "must hold exactly " + std::to_string(base.size()) +
                                     " bytes for a " + typeName(type));
  }
  if (const Json* fields = member(*j, "fields")) {
    const std::string fp = child(path, "fields");
    if (!fields->is_object()) refuse(fp, std::string("must be an object, not ") + kindName(*fields));
    const std::vector<GraphicField> known = graphicFields(type);
    for (auto it = fields->begin(); it != fields->end(); ++it) {
      const std::string p = child(fp, it.key());
      const GraphicField* f = nullptr;
      for (const GraphicField& k : known) {
        if (it.key() == k.key) f = &k;
      }
      if (f == nullptr) refuse(p, "not a field of a " + typeName(type) + "'s graphic block");
      if (it->is_null()) continue;  // the bytes of "hex" stand
      // The offset is not tested against the block's size, so the default block for a type must
      // reach the end of each field in that type's table.
      unsigned char* at = graphic.data() + f->offset;
      switch (f->kind) {
        // The range passed for each kind is what makes the cast after it exact.
        case FieldKind::kU8: at[0] = static_cast<unsigned char>(integer(*it, p, 0, 255)); break;
        case FieldKind::kI16:
          putI16(at, static_cast<int16_t>(integer(*it, p, INT16_MIN, INT16_MAX)));
          break;
        case FieldKind::kI32:
          putI32(at, static_cast<int32_t>(integer(*it, p, INT32_MIN, INT32_MAX)));
          break;
        case FieldKind::kF32: putF32(at, float32(*it, p)); break;
      }
    }
  }
  return graphic;
}

signed char typeFromJson(const Json& j, const std::string& path) {
  if (j.is_string()) {
    signed char type = 0;
    // Words go through itemTypeFromText; a JSON number is taken as the type code itself, also when
    // it is none of the three named types.
    if (itemTypeFromText(j.get<std::string>(), &type)) return type;
    refuse(path, "must be \"line\", \"point\", \"region\" or a type code from -128 to 127");
  }
  return static_cast<signed char>(integer(j, path, -128, 127));
}

ItemModel itemFromJson(const Json& j, const std::string& path, const LegendDefaults& defaults,
                       Room* room, const Json** pendingValues, const platform::CodePage& cp) {
  *pendingValues = nullptr;
  expectObject(j, path, {"type", "primaryText", "secondaryText", "code", "classCode", "reserved",
                         "graphic", "attributes", "record"});
  // Members missing from the document keep the values a new ItemModel has, apart from the reserved
  // bytes, which fixedHex zeroes.
  ItemModel item;
  item.head.clnType = typeFromJson(required(j, path, "type"), child(path, "type"));
  const int type = item.head.clnType;
  if (const Json* t = member(j, "primaryText"))
    textFromJson(*t, child(path, "primaryText"), item.head.primaryText, LEG_TEXT_SIZE, cp);
  if (const Json* t = member(j, "secondaryText"))
    textFromJson(*t, child(path, "secondaryText"), item.head.secondaryText, LEG_TEXT_SIZE,
                 cp);
  if (const Json* c = member(j, "code"))
    putI32(reinterpret_cast<unsigned char*>(item.head.clnCode),
           static_cast<int32_t>(integer(*c, child(path, "code"), INT32_MIN, INT32_MAX)));
  if (const Json* c = member(j, "classCode"))
    item.head.classCode = static_cast<unsigned char>(integer(*c, child(path, "classCode"), 0, 255));
  fixedHex(member(j, "reserved"), child(path, "reserved"), item.head.reserved,
           sizeof item.head.reserved);

  // Zero for a type that has no graphic block, in which case a whole record can only be empty.
  const size_t g = static_cast<size_t>(clnformat::graphicSize(type));
  if (const Json* record = member(j, "record")) {
    if (member(j, "graphic") != nullptr || member(j, "attributes") != nullptr)
      refuse(child(path, "record"), "stands instead of \"graphic\" and \"attributes\"");
    const std::string rp = child(path, "record");
    expectObject(*record, rp, {"hex"});
    item.wholeRecord = true;
    item.record = hexString(required(*record, rp, "hex"), child(rp, "hex"),
                            static_cast<size_t>(INT32_MAX) / 2);
    // A whole record is one that holds no attribute block: at most its
    // graphic block. A longer one is a graphic block and an attribute
    // block, given as such.
    if (item.record.size() > g)
      refuse(child(rp, "hex"), std::to_string(item.record.size()) + " bytes, longer than the " +
                                   std::to_string(g) + "-byte graphic block of a " + typeName(type) +
                                   " item: give \"graphic\" and \"attributes\" instead");
    // Counted here because this branch returns before attributesFromJson, which does the counting
    // for the other items.
    room->take(path, clnformat::kItemHeaderSize + static_cast<int64_t>(item.record.size()));
    return item;
  }
  if (g == 0) {
    if (member(j, "graphic") != nullptr)
      refuse(child(path, "graphic"), "an item of type " + typeName(type) + " has no graphic block");
  } else {
    // The default block is looked up by type code, and only on this branch, where the type is
    // known to have a graphic block.
    item.graphic = graphicFromJson(member(j, "graphic"), child(path, "graphic"), type,
                                   defaults.graphic[type]);
  }
  // Header and graphic block are handed on as the holder and are charged together with the
  // attribute block.
  const int64_t holder = clnformat::kItemHeaderSize + static_cast<int64_t>(g);
  item.attributes = attributesFromJson(member(j, "attributes"), child(path, "attributes"), false,
                                       holder, room, pendingValues, cp);
  return item;
}

// An entry that export wrote for an item whose record it could not read:
// checked for its form, and described for the message that names it.
UnreadableEntry unreadableFromJson(const Json& j, const std::string& path) {
  // Only "position" and "unreadable" are required and checked for their type. The other members
  // are used for the description where they have a usable form and passed over where they do not.
  expectObject(j, path, {"position", "unreadable", "type", "primaryText", "secondaryText", "code",
                         "classCode", "reserved", "dataOffset", "dataLength"});
  const int64_t position =
      integer(required(j, path, "position"), child(path, "position"), 0, INT32_MAX);
  const Json& reason = required(j, path, "unreadable");
  if (!reason.is_string())
    refuse(child(path, "unreadable"), std::string("must be a string, not ") + kindName(reason));
  UnreadableEntry entry;
  entry.path = path;
  entry.reason = reason.get<std::string>();
  // Position 3 with type "line", code 12 and the primary text Road gives: item 3 (line, code 12,
  // "Road"). Texts are quoted by the JSON serializer, and an empty one, or one given as an object,
  // is left out.
  entry.description = "item " + std::to_string(position);
  std::string details;
  const auto add = [&details](const std::string& part) {
    details += (details.empty() ? "" : ", ") + part;
  };
  if (const Json* type = member(j, "type")) {
    if (type->is_string()) add(type->get<std::string>());
    if (type->is_number_integer()) add("type " + type->dump());
  }
  if (const Json* code = member(j, "code")) {
    if (code->is_number_integer()) add("code " + code->dump());
  }
  for (const char* key : {"primaryText", "secondaryText"}) {
    const Json* text = member(j, key);
    if (text != nullptr && text->is_string() && !text->get_ref<const std::string&>().empty())
      add(text->dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  if (!details.empty()) entry.description += " (" + details + ")";
  return entry;
}

ClassModel classFromJson(const Json& j, const std::string& path, Room* room,
                         const Json** pendingValues, const platform::CodePage& cp) {
  expectObject(j, path, {"number", "name", "extra", "attributes"});
  ClassModel cls;
  // A class must have a number, and it starts at 1; the other members may be missing.
  cls.fix.classNo =
      static_cast<int32_t>(integer(required(j, path, "number"), child(path, "number"), 1, INT32_MAX));
  if (const Json* n = member(j, "name"))
    textFromJson(*n, child(path, "name"), cls.fix.className, LEG_CLASS_NAME_SIZE, cp);
  fixedHex(member(j, "extra"), child(path, "extra"), cls.fix.classExtra, sizeof cls.fix.classExtra);
  cls.attributes = attributesFromJson(member(j, "attributes"), child(path, "attributes"), true,
                                      clnformat::kClassRecordSize, room, pendingValues, cp);
  return cls;
}

void classHeadFromJson(const Json* j, const std::string& path, classHeadInfo* head) {
  // The head arrives already filled with the defaults, and a byte that is not named keeps its
  // default. The reserved bytes differ: once "classHead" is present without "reserved" they become
  // zero, matching the export, which leaves them out when they are zero.
  if (j == nullptr) return;
  expectObject(*j, path, {"byte4", "byte5", "byte6", "byte7", "byte8", "reserved"});
  struct {
    const char* key;
    unsigned char* field;
  } bytes[] = {{"byte4", &head->headByte4},
               {"byte5", &head->headByte5},
               {"byte6", &head->headByte6},
               {"byte7", &head->headByte7},
               {"byte8", &head->headByte8}};
  for (auto& b : bytes) {
    if (const Json* v = member(*j, b.key))
      *b.field = static_cast<unsigned char>(integer(*v, child(path, b.key), 0, 255));
  }
  fixedHex(member(*j, "reserved"), child(path, "reserved"), head->headReserved,
           sizeof head->headReserved);
}

}  // namespace

bool modelFromJson(const Json& json, const LegendDefaults& defaults, LegendModel* model,
                   JsonError* error, int64_t room, ValueRecords records,
                   std::vector<UnreadableEntry>* dropped) {
  return modelFromJson(json, defaults, platform::CodePage::current(), model, error, room,
                       records, dropped);
}

bool modelFromJson(const Json& json, const LegendDefaults& defaults,
                   const platform::CodePage& cp, LegendModel* model, JsonError* error, int64_t room,
                   ValueRecords records, std::vector<UnreadableEntry>* dropped) {
  try {
    const std::string root;
    // Format and version are checked ahead of the contents, so a document of another kind is
    // refused for that reason and not for some detail inside it.
    expectObject(json, root, {"format", "version", "codePage", "classHead", "items", "classes"});
    const Json& format = required(json, root, "format");
    if (!format.is_string() || format.get<std::string>() != kJsonFormatName)
      refuse("/format", std::string("must be \"") + kJsonFormatName + "\"");
    if (integer(required(json, root, "version"), "/version", 0, INT32_MAX) != kJsonFormatVersion)
      refuse("/version", "must be " + std::to_string(kJsonFormatVersion));
    // The name is checked to be a string and no more. Texts are encoded with `cp`, and the model
    // gets that page's name.
    if (const Json* named = member(json, "codePage")) {
      if (!named->is_string())
        refuse("/codePage", std::string("must be a string, not ") + kindName(*named));
    }
    // Everything is built here and moved to `*model` at the very end, so a refusal leaves the
    // caller's model as it was.
    LegendModel out;
    Room left(room);
    out.codePage = cp.name();
    out.classHead = defaults.classHead;
    classHeadFromJson(member(json, "classHead"), "/classHead", &out.classHead);
    // Pointers into the document, one for each model item or class, null where there are no values
    // to fill in.
    std::vector<const Json*> itemValues, classValues;
    std::vector<size_t> itemIndex;  // of each model item in the document's list
    if (const Json* items = member(json, "items")) {
      if (!items->is_array()) refuse("/items", std::string("must be an array, not ") + kindName(*items));
      itemValues.reserve(items->size());
      itemIndex.reserve(items->size());
      out.items.reserve(items->size());
      std::vector<UnreadableEntry> lost;
      for (size_t i = 0; i < items->size(); ++i) {
        const Json& entry = (*items)[i];
        const std::string path = child("/items", i);
        if (entry.is_object() && member(entry, "unreadable") != nullptr) {
          UnreadableEntry u = unreadableFromJson(entry, path);
          // Without a list to collect them in, the first such entry ends the import, marked so
          // that the caller can tell it from a mistake. With a list, the entry is recorded and the
          // item is left out of the model.
          if (dropped == nullptr) {
            throw Refusal{path,
                          "an entry for an item whose data record could not be read (" +
                              u.reason + "), not an item",
                          true};
          }
          lost.push_back(std::move(u));
          continue;
        }
        // The slot must exist before itemFromJson is called, which writes the item's pending
        // values through its address.
        itemValues.push_back(nullptr);
        // If entry 1 of three is unreadable, the model gets two items and itemIndex is {0, 2}, so
        // a message about the second still points to "/items/2".
        itemIndex.push_back(i);
        out.items.push_back(itemFromJson(entry, path, defaults, &left, &itemValues.back(), cp));
      }
      // Set before the classes are read, so the caller may have the list even when the import then
      // fails. Without an "items" member the list is left alone.
      if (dropped != nullptr) *dropped = std::move(lost);
    }
    if (const Json* classes = member(json, "classes")) {
      if (!classes->is_array())
        refuse("/classes", std::string("must be an array, not ") + kindName(*classes));
      classValues.resize(classes->size());
      out.classes.reserve(classes->size());
      for (size_t i = 0; i < classes->size(); ++i)
        out.classes.push_back(
            classFromJson((*classes)[i], child("/classes", i), &left, &classValues[i], cp));
    }
    // Every value is checked and the whole legend fits: only now are the
    // values records made, which a document may declare far larger than
    // itself.
    const auto make = [records, &cp](const Json& values, const std::string& path,
                                     AttributeBlock* block) {
      // kNow copies the values into records, after which the model no longer needs the document.
      // The other way leaves pointers to the document and to `cp` in the model, and both must then
      // outlive it.
      if (records == ValueRecords::kNow) {
        fillValues(values, path, block, cp);
        return;
      }
      deferValues(values, path, block, cp);
    };
    for (size_t i = 0; i < itemValues.size(); ++i) {
      if (itemValues[i] != nullptr)
        make(*itemValues[i], child(child(child("/items", itemIndex[i]), "attributes"), "values"),
             &out.items[i].attributes);
    }
    for (size_t i = 0; i < classValues.size(); ++i) {
      if (classValues[i] != nullptr)
        make(*classValues[i], child(child(child("/classes", i), "attributes"), "values"),
             &out.classes[i].attributes);
    }
    *model = std::move(out);
    return true;
  } catch (const Refusal& r) {
    // Only refusals are turned into an error result; other exceptions, such as running out of
    // memory, pass through to the caller.
    error->path = r.path;
    error->message = r.message;
    error->unreadableEntry = r.unreadableEntry;
    return false;
  }
}

Json textFieldToJson(const char* field, size_t capacity, const platform::CodePage& codePage) {
  return textFieldJson(field, capacity, codePage);
}

Json attributesToJson(const AttributeBlock& block, const platform::CodePage& codePage) {
  return attributeBlockJson(block, codePage);
}

Json attributeValuesToJson(const std::vector<AttributeField>& fields, const unsigned char* record,
                           size_t size, const platform::CodePage& codePage) {
  return valuesArrayJson(fields, record, size, codePage);
}

namespace {

// A string as the serializer writes it (no ASCII escapes beyond its own):
// plain valid UTF-8 is copied with the escapes written here, anything else
// goes through the serializer.
void appendJsonString(const std::string& text, std::string* out) {
  // Bytes below 0x80 are valid UTF-8 by themselves, so plain ASCII text is spared the check.
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii && !isValidUtf8(text)) {
    // The serializer puts replacement characters in place of invalid bytes here; with its default
    // setting it would throw.
    out->append(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
    return;
  }
  out->push_back('"');
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (u) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\b': out->append("\\b"); break;
      case '\t': out->append("\\t"); break;
      case '\n': out->append("\\n"); break;
      case '\f': out->append("\\f"); break;
      case '\r': out->append("\\r"); break;
      default:
        if (u < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(u));
          out->append(escaped);
        } else {
          out->push_back(c);
        }
    }
  }
  out->push_back('"');
}

}  // namespace

// Writes the array that valuesArrayJson would build, but straight into text without a tree in
// between. Both must treat each kind of value alike, or the two ways of reading a record would
// disagree.
bool appendAttributeValuesJson(const std::vector<AttributeField>& fields,
                               const unsigned char* record, size_t size,
                               const platform::CodePage& codePage, std::string* out) {
  size_t recordLength = 0;
  for (const AttributeField& f : fields) recordLength += static_cast<size_t>(f.length);
  // Returns before anything is appended, so `out` is untouched when the record does not match the
  // fields.
  if (size != recordLength) return false;
  out->push_back('[');
  size_t offset = 0;
  char number[64];
  for (size_t i = 0; i < fields.size(); ++i) {
    const AttributeField& f = fields[i];
    const unsigned char* p = record + offset;
    offset += static_cast<size_t>(f.length);
    if (i > 0) out->push_back(',');
    const FieldValue value = readValue(f, p, &codePage);
    // `continue` moves on to the next field once a value is written; `break` leaves the switch for
    // the hex form below, which serves raw bytes and reals that are not finite.
    switch (value.kind) {
      case FieldValue::Kind::kText: appendJsonString(value.bytes, out); continue;
      case FieldValue::Kind::kInteger: {
        const auto r = std::to_chars(number, number + sizeof number, value.integer);
        out->append(number, static_cast<size_t>(r.ptr - number));
        continue;
      }
      case FieldValue::Kind::kReal:
        if (std::isfinite(value.real)) {
          // The serializer's own shortest form ("0.5", "2.0", "1e+20").
          const char* end = nlohmann::detail::to_chars(number, number + sizeof number, value.real);
          out->append(number, static_cast<size_t>(end - number));
          continue;
        }
        break;
      case FieldValue::Kind::kBytes: break;
    }
    // A field with the bytes 12 00 comes out as {"hex":"1200"}. Hex digits need no escaping, so
    // they are appended as they are.
    out->append("{\"hex\":\"");
    out->append(toHex(p, static_cast<size_t>(f.length)));
    out->append("\"}");
  }
  out->push_back(']');
  return true;
}

bool textFieldFromJson(const Json& json, char* field, size_t capacity,
                       const platform::CodePage& codePage, JsonError* error) {
  try {
    // Paths start at the value itself: empty for the value, "/text" for its member. The field is
    // cleared before the checks, so its old contents do not outlast a refusal.
    textFromJson(json, std::string(), field, capacity, codePage);
    return true;
  } catch (const Refusal& r) {
    error->path = r.path;
    error->message = r.message;
    return false;
  }
}

bool attributesFromJson(const Json& json, bool isClass, int64_t holder,
                        const platform::CodePage& codePage, AttributeBlock* block,
                        JsonError* error) {
  try {
    // A single block is measured against the room of a whole file, with `holder` standing for what
    // its item or class record takes besides.
    Room room(kFileRoom);
    const Json* pending = nullptr;
    AttributeBlock out =
        attributesFromJson(&json, std::string(), isClass, holder, &room, &pending, codePage);
    // The records are made at once here, so the finished block keeps no pointers to `json` or
    // `codePage`.
    if (pending != nullptr) fillValues(*pending, "/values", &out, codePage);
    *block = std::move(out);
    return true;
  } catch (const Refusal& r) {
    error->path = r.path;
    error->message = r.message;
    return false;
  }
}

}  // namespace legendmodel
