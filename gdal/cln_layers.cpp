// The two layers of a legend dataset.
//
// items: FID = the item's position; a deleted position is not read, the
// other items keep their FIDs until the dataset saves. A save reads the
// legend again from the file it wrote, so that from then on the dataset
// numbers the items as every other dataset opened on the file does.
// classes: FID = the position of the class in the class table, likewise.
//
// Texts are UTF-8 in the dataset's code page. A text that does not stand
// alone as a string of the JSON form of `clntool export` (bytes that do not
// decode, bytes behind its terminator, or a text that itself looks like
// such an object) is given as that form's object, {"hex": ...},
// {"text": ..., "tail": ...}, and read back the same way.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "cpl_error.h"
#include "cpl_string.h"
#include "ogr_swq.h"

#include "cln_dataset.h"
#include "byte_codec.h"
#include "format_access.h"
#include "legend_file.h"
#include "text_util.h"

namespace clngdal {

namespace {

using legendmodel::AttributeBlock;
using legendmodel::Bytes;
using legendmodel::Json;
using legendmodel::JsonError;

// The values are field indexes in defn_, so their order must match the order in which the
// ItemsLayer constructor adds its fields. wanted(), compileTest() and the values[] array of
// integerFields() all count on the same numbering: `code`, for instance, is field 5 in both
// places.
enum ItemField {
  kPosition,
  kType,
  kTypeCode,
  kPrimaryText,
  kSecondaryText,
  kCode,
  kClassCode,
  kGraphic,
  kItemAttributes
};
// Field indexes again, in the order in which the ClassesLayer constructor adds them. The two enums
// both start at 0, so a constant of one must not be used on a feature of the other layer.
enum ClassField { kClassPosition, kNumber, kName, kExtra, kClassAttributes };

// Taken from the structure's member, so that the size check on reading a feature and the copy into
// classExtra cannot drift apart.
constexpr size_t kExtraSize = sizeof(classFixInfo::classExtra);

// An indent of -1 gives one line of text, and non-ASCII characters stay as UTF-8. With the
// `replace` handler a string that is not valid UTF-8 gets replacement characters; the default
// handler would throw an exception through the driver.
std::string dumpJson(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Parses a value given as a string, never nested deeper than the JSON
// form allows.
bool parsed(const std::string& text, Json* json) {
  std::string why;
  return legendmodel::parseJson(text.data(), text.data() + text.size(), json, &why) ==
         legendmodel::JsonParse::kOk;
}

// An object written as a string: a value that a text's string could be
// taken for.
bool looksLikeObject(const std::string& text, Json* json = nullptr) {
  // The first byte decides whether the parser runs at all, which keeps the ordinary text cheap. It
  // also means that a text with a blank before its brace counts as plain text.
  if (text.empty() || text[0] != '{') return false;
  Json value;
  if (!parsed(text, &value) || !value.is_object()) return false;
  if (json != nullptr) *json = std::move(value);
  return true;
}

// A text of ASCII bytes only, with nothing behind its terminator, is
// itself in a code page that keeps ASCII as it is: no conversion needed.
bool plainAscii(const char* field, size_t capacity) {
  // Control characters are turned away along with the bytes from 0x80 up; both take the longer way
  // through textFieldToJson().
  size_t n = 0;
  while (n < capacity && field[n] != 0) {
    const unsigned char c = static_cast<unsigned char>(field[n]);
    if (c >= 0x80 || c < 0x20) return false;
    ++n;
  }
  // A full field without a terminator must not pass, since the callers go on to read the field as
  // a C string. A leading brace is left to looksLikeObject() to judge.
  if (n == capacity || (n > 0 && field[0] == '{')) return false;
  // Bytes behind the terminator would be lost in a plain string. With a capacity of 4, the bytes A
  // B 0 0 pass, while A B 0 C fail at i = 3 and are given as an object instead.
  for (size_t i = n; i < capacity; ++i) {
    if (field[i] != 0) return false;
  }
  return true;
}

// The text as a field value. A text that could be read back as an object is wrapped: the stored
// text {"hex":"41"} comes out as an object whose "text" member holds those characters.
// textFromValue() then restores the twelve characters and does not take them for the one byte 41.
std::string textValue(const char* field, size_t capacity, const platform::CodePage& codePage,
                      bool asciiKept) {
  if (asciiKept && plainAscii(field, capacity)) return std::string(field);
  const Json json = legendmodel::textFieldToJson(field, capacity, codePage);
  if (json.is_string()) {
    const std::string& text = json.get_ref<const std::string&>();
    if (!looksLikeObject(text)) return text;
    Json wrapped = Json::object();
    wrapped["text"] = text;
    return dumpJson(wrapped);
  }
  return dumpJson(json);
}

// The path inside the JSON value is added after the field name when the error has one. Without a
// path the message is simply the field name, a colon and the reason.
std::string jsonRefusal(const char* field, const JsonError& error) {
  return std::string(field) + (error.path.empty() ? "" : " " + error.path) + ": " + error.message;
}

bool textFromValue(const char* name, const std::string& value, char* field, size_t capacity,
                   const platform::CodePage& codePage, std::string* why) {
  Json json;
  // A value that starts with a brace but does not parse as an object, such as "{abc", is no error:
  // it is taken as the text itself. Whether the text fits the field and the code page is left to
  // textFieldFromJson().
  if (!looksLikeObject(value, &json)) json = Json(value);
  JsonError error;
  if (legendmodel::textFieldFromJson(json, field, capacity, codePage, &error)) return true;
  *why = jsonRefusal(name, error);
  return false;
}

// The attribute block as the JSON form's string; null for none.
Json attributesJson(const unsigned char* block, size_t size, bool isClass,
                    const platform::CodePage& codePage) {
  return legendmodel::attributesToJson(legendmodel::decodeAttributeBlock(block, size, isClass), codePage);
}

// Reads a new attributes value; `current` is the value as it reads now.
// *same is true when it says what is there already (the bytes then stay
// exactly as they are).
bool attributesFromValue(OGRFeature* feature, int field, const Json& current, bool isClass,
                         int64_t holder, const platform::CodePage& codePage, bool* same,
                         AttributeBlock* block, std::string* why) {
  *same = true;
  // An unset field keeps *same true and *block untouched, so the caller has to look at *same
  // before it uses the block.
  if (!feature->IsFieldSet(field)) return true;
  // Starts as JSON null and stays null for a null or empty field. Unlike the other fields, where
  // null means "leave as it is", a null here takes the attributes away.
  Json given;
  // An empty value is none, as a CSV file writes a null.
  if (!feature->IsFieldNull(field) && *feature->GetFieldAsString(field) != '\0') {
    if (!parsed(feature->GetFieldAsString(field), &given)) {
      *why = "attributes: not JSON (the JSON form of clntool export is expected)";
      return false;
    }
  }
  // The parsed values are compared, not the texts, so different spacing is no change. Two nulls
  // are equal too: clearing the attributes of an item that has none leaves its bytes alone.
  if (given == current) return true;
  *same = false;
  JsonError error;
  if (given.is_null()) {
    *block = AttributeBlock{};
    return true;
  }
  if (!legendmodel::attributesFromJson(given, isClass, holder, codePage, block, &error)) {
    *why = jsonRefusal("attributes", error);
    return false;
  }
  return true;
}

// Unset and null count the same. A null in an edited feature therefore keeps the old text, code or
// number, and does not empty it; attributesFromValue() makes its own test because there the two
// differ.
bool given(OGRFeature* feature, int field) { return feature->IsFieldSetAndNotNull(field) != 0; }

// Both bounds are allowed values: with -128 to 127 a type code of 127 passes and 128 is refused.
// *out is written only when the value is in range.
bool integerIn(OGRFeature* feature, int field, int64_t low, int64_t high, int64_t* out,
               std::string* why) {
  const GIntBig v = feature->GetFieldAsInteger64(field);
  if (v < low || v > high) {
    *why = std::string(feature->GetFieldDefnRef(field)->GetNameRef()) + ": " +
           std::to_string(v) + " is out of range (" + std::to_string(low) + " to " +
           std::to_string(high) + ")";
    return false;
  }
  *out = v;
  return true;
}

// A block's bytes from a binary field, or from a string field of hex
// (the dataset's BINARY_AS_HEX).
bool binaryOf(OGRFeature* feature, int field, Bytes* out, std::string* why) {
  // Emptied first, because a binary field without data also returns true. The callers check the
  // size against the block they expect.
  out->clear();
  // The type of the field itself decides between hex and bytes, so this works without asking the
  // dataset for its open option. setBinary() makes the same test in the other direction.
  if (feature->GetFieldDefnRef(field)->GetType() != OFTBinary) {
    if (legendmodel::fromHex(feature->GetFieldAsString(field), out)) return true;
    *why = std::string(feature->GetFieldDefnRef(field)->GetNameRef()) +
           ": is not hex (pairs of the digits 0-9, a-f)";
    return false;
  }
  int n = 0;
  const GByte* data = feature->GetFieldAsBinary(field, &n);
  if (data != nullptr && n > 0) out->assign(data, data + n);
  return true;
}

// The counterpart of binaryOf(): the same bytes go out as hex digits or as a binary value,
// depending on how the layer's constructor declared the field.
void setBinary(OGRFeature* feature, int field, const unsigned char* data, size_t size) {
  if (feature->GetFieldDefnRef(field)->GetType() != OFTBinary) {
    feature->SetField(field, legendmodel::toHex(data, size).c_str());
  } else {
    feature->SetField(field, static_cast<int>(size), data);
  }
}

// The item type a feature names, through `type` and `type_code`; false
// (with why) when it names none or two different ones. *named is false
// when it gives neither.
bool typeOf(OGRFeature* feature, signed char* type, bool* named, std::string* why) {
  *named = false;
  signed char byName = 0, byCode = 0;
  const bool hasName = given(feature, kType);
  const bool hasCode = given(feature, kTypeCode);
  if (hasName && !legendmodel::itemTypeFromText(feature->GetFieldAsString(kType), &byName)) {
    *why = std::string("type: '") + feature->GetFieldAsString(kType) + "' " +
           legendmodel::kItemTypeExpected;
    return false;
  }
  // The code is range-checked before the cast, since a larger number would otherwise wrap into
  // some other type: 257 would become 1.
  if (hasCode) {
    int64_t v = 0;
    if (!integerIn(feature, kTypeCode, -128, 127, &v, why)) return false;
    byCode = static_cast<signed char>(v);
  }
  // When both are given they have to agree, so it does not matter which one is taken below. A
  // feature that gives neither still returns true, with *type 0 and *named false; the caller must
  // test *named first.
  if (hasName && hasCode && byName != byCode) {
    *why = "type and type_code name different types";
    return false;
  }
  *named = hasName || hasCode;
  *type = hasName ? byName : byCode;
  return true;
}

// The type an edited feature gives the item of type `current`: of type
// and type_code, the one that says something else than `current` (a
// feature read and changed in one of them), or both when they agree.
bool editedType(OGRFeature* feature, signed char current, signed char* type, std::string* why) {
  // Both start as the current type, so a field that is not given counts as "no change". With a
  // current type of 1, type still saying 1 and type_code saying 2, the result is 2, although the
  // two fields differ.
  signed char byName = current, byCode = current;
  if (given(feature, kType) &&
      !legendmodel::itemTypeFromText(feature->GetFieldAsString(kType), &byName)) {
    *why = std::string("type: '") + feature->GetFieldAsString(kType) + "' " +
           legendmodel::kItemTypeExpected;
    return false;
  }
  if (given(feature, kTypeCode)) {
    int64_t v = 0;
    if (!integerIn(feature, kTypeCode, -128, 127, &v, why)) return false;
    byCode = static_cast<signed char>(v);
  }
  // Refused only when both fields moved away from the current type and to different ones: from
  // type 1, a type of 2 with a type_code of 3 gives no single answer.
  if (byName != current && byCode != current && byName != byCode) {
    *why = "type and type_code name different types";
    return false;
  }
  *type = byName != current ? byName : byCode;
  return true;
}
}  // namespace

// ---- Both layers.

ClnLayer::ClnLayer(ClnDataset* dataset, const char* name)
    : dataset_(dataset), defn_(new OGRFeatureDefn(name)) {
  SetDescription(name);
  // This reference belongs to the layer and is given back by Release() in the destructor. Features
  // hold references of their own, so the definition outlives the layer for as long as a feature
  // built on it exists.
  defn_->Reference();
  // A new OGRFeatureDefn comes with one geometry field; wkbNone takes it away, which makes this a
  // plain table.
  defn_->SetGeomType(wkbNone);
}

ClnLayer::~ClnLayer() { defn_->Release(); }

GDALDataset* ClnLayer::GetDataset() { return dataset_; }

// Translates the parsed filter into a Test tree, and fails as a whole as soon as one node is
// something else than a simple integer test. `code = 5 AND NOT class_code < 3` becomes a kAnd with
// two parts: a comparison, and a kNot around another one. After a false return *test may be half
// filled and must not be evaluated.
bool ClnLayer::compileTest(const void* expression, Test* test) const {
  const auto* node = static_cast<const swq_expr_node*>(expression);
  if (node == nullptr || node->eNodeType != SNT_OPERATION) return false;
  const swq_op op = static_cast<swq_op>(node->nOperation);
  if (op == SWQ_AND || op == SWQ_OR || op == SWQ_NOT) {
    // evaluate() looks at parts[0] of a kNot without a check of its own, so the number of operands
    // is settled here.
    if (node->nSubExprCount < 1 || (op == SWQ_NOT && node->nSubExprCount != 1)) return false;
    test->kind = op == SWQ_AND ? Test::kAnd : op == SWQ_OR ? Test::kOr : Test::kNot;
    // The same Test is reused from one filter to the next. Parts kept by the resize are written
    // anew by the recursion, and parts left below a comparison are not looked at.
    test->parts.resize(static_cast<size_t>(node->nSubExprCount));
    for (int i = 0; i < node->nSubExprCount; ++i) {
      if (!compileTest(node->papoSubExpr[i], &test->parts[static_cast<size_t>(i)])) return false;
    }
    return true;
  }
  if (op != SWQ_EQ && op != SWQ_NE && op != SWQ_LT && op != SWQ_LE && op != SWQ_GT &&
      op != SWQ_GE)
    return false;
  if (node->nSubExprCount != 2) return false;
  const swq_expr_node* column = node->papoSubExpr[0];
  const swq_expr_node* constant = node->papoSubExpr[1];
  swq_op compare = op;
  if (column->eNodeType == SNT_CONSTANT && constant->eNodeType == SNT_COLUMN) {
    std::swap(column, constant);
    // 17 < code is code > 17.
    if (op == SWQ_LT) compare = SWQ_GT;
    else if (op == SWQ_GT) compare = SWQ_LT;
    else if (op == SWQ_LE) compare = SWQ_GE;
    else if (op == SWQ_GE) compare = SWQ_LE;
  }
  if (column->eNodeType != SNT_COLUMN || constant->eNodeType != SNT_CONSTANT) return false;
  // Special fields such as FID have an index at or above the field count, so a filter that names
  // one fails here and is evaluated by OGR on a built feature.
  if (column->table_index != 0 || column->field_index < 0 ||
      column->field_index >= defn_->GetFieldCount() || !SWQ_IS_INTEGER(column->field_type))
    return false;
  // This test admits every OFTInteger field of the layer. integerFields() has to fill all of them,
  // because evaluate() reads the value without knowing whether it was set.
  if (defn_->GetFieldDefn(column->field_index)->GetType() != OFTInteger) return false;
  // A comparison with NULL is not a comparison of numbers, so it is left to OGR's own evaluation.
  if (!SWQ_IS_INTEGER(constant->field_type) || constant->is_null) return false;
  test->kind = Test::kCompare;
  test->op = compare;
  test->field = column->field_index;
  // The constant is kept in 64 bits, as are the values it is compared with. `code < 3000000000` is
  // therefore true for every 32-bit code, with no wrap to a negative number.
  test->constant = constant->int_value;
  return true;
}

// And stops at the first part that fails, or at the first that holds. Plain true and false are
// enough, since the integer fields of an item that integerFields() accepts always have a value.
bool ClnLayer::evaluate(const Test& test, const GIntBig* values) {
  switch (test.kind) {
    case Test::kAnd:
      for (const Test& part : test.parts) {
        if (!evaluate(part, values)) return false;
      }
      return true;
    case Test::kOr:
      for (const Test& part : test.parts) {
        if (evaluate(part, values)) return true;
      }
      return false;
    case Test::kNot: return !evaluate(test.parts[0], values);
    case Test::kCompare: break;
  }
  const GIntBig v = values[test.field];
  // compileTest() lets six comparisons through, so the default branch is reached for SWQ_GE alone.
  // A further operator admitted there needs its own case here.
  switch (test.op) {
    case SWQ_EQ: return v == test.constant;
    case SWQ_NE: return v != test.constant;
    case SWQ_LT: return v < test.constant;
    case SWQ_LE: return v <= test.constant;
    case SWQ_GT: return v > test.constant;
    default: return v >= test.constant;
  }
}

// Two ways to try the filter. The quick one needs integers alone and builds a feature after the
// test has passed; the other has probe() build one with the fields the filter names. `feature` may
// be null when `whole` is false, as in GetFeatureCount(), and is not touched then.
bool ClnLayer::passes(GIntBig fid, bool whole, std::unique_ptr<OGRFeature>* feature) {
  if (quick_) {
    GIntBig values[16] = {};
    // The array bound: items has nine fields. A layer that offers integerFields() must stay within
    // 16, since with more of them no feature would pass here.
    if (defn_->GetFieldCount() > 16 || !integerFields(fid, values)) return false;
    if (!evaluate(test_, values)) return false;
    if (whole) feature->reset(makeFeature(fid));
    return true;
  }
  std::unique_ptr<OGRFeature> passed(probe(fid));
  if (!passed) return false;
  if (!whole) return true;
  // With queryFields_ empty probe() built every field that is read, and with queryCovers_ true the
  // filter's fields are all there is to read. In both cases the feature is whole already and is
  // not built a second time.
  if (queryFields_.empty() || queryCovers_) {
    *feature = std::move(passed);
  } else {
    feature->reset(makeFeature(fid));
  }
  return true;
}

OGRErr ClnLayer::SetAttributeFilter(const char* query) {
  // The base class parses the query first; the rest of the method only studies the result in
  // m_poAttrQuery. The three members are cleared before the early return, so nothing of an earlier
  // filter is left when there is no filter now.
  const OGRErr err = OGRLayer::SetAttributeFilter(query);
  queryFields_.clear();
  queryCovers_ = false;
  quick_ = false;
  if (m_poAttrQuery == nullptr) return err;
  std::vector<bool> fields(static_cast<size_t>(defn_->GetFieldCount()), false);
  char** used = m_poAttrQuery->GetUsedFields();
  bool known = true;
  for (char** name = used; name != nullptr && *name != nullptr; ++name) {
    // FID has no flag of its own, because makeFeature() sets it whatever fields are wanted. A
    // filter on FID alone thus gives a list that is all false but not empty, and probe() builds
    // features without decoding any field.
    const int index = defn_->GetFieldIndex(*name);
    if (index >= 0) {
      fields[static_cast<size_t>(index)] = true;
    } else if (!EQUAL(*name, "FID")) {
      known = false;  // a special field: the whole feature is tried
    }
  }
  CSLDestroy(used);
  // test_ means something only while quick_ is true. For a layer without integer fields
  // compileTest() is not even called.
  quick_ = hasIntegerFields() && compileTest(m_poAttrQuery->GetSWQExpr(), &test_);
  // Leaving here keeps queryFields_ empty, which tells probe() to build complete features.
  if (!known) return err;
  queryFields_ = std::move(fields);
  queryCovers_ = true;
  // One field that is read but not named by the filter is enough to need a second, full build. A
  // filter on `code` covers the layer only if the other eight fields are ignored.
  for (int i = 0; i < defn_->GetFieldCount(); ++i) {
    if (!queryFields_[static_cast<size_t>(i)] && !defn_->GetFieldDefn(i)->IsIgnored())
      queryCovers_ = false;
  }
  return err;
}

// Needs a filter to be set, as m_poAttrQuery is used without a test. The caller owns the feature
// it gets.
OGRFeature* ClnLayer::probe(GIntBig fid) {
  std::unique_ptr<OGRFeature> feature;
  if (queryFields_.empty()) {
    feature.reset(makeFeature(fid));
  } else {
    // wanted() looks at this pointer, which is how makeFeature() learns which fields to decode. It
    // must be null again before another feature is built, or that one would lack fields as well.
    only_ = &queryFields_;
    feature.reset(makeFeature(fid));
    only_ = nullptr;
  }
  if (!feature || !m_poAttrQuery->Evaluate(feature.get())) return nullptr;
  return feature.release();
}

// Walks the FIDs from next_ and steps over those without a feature. The limit is asked for on each
// call, so features added between two reads are still reached. The caller owns the result.
OGRFeature* ClnLayer::GetNextFeature() {
  const GIntBig limit = fidLimit();
  while (next_ < limit) {
    // Advanced before the feature is built, so a position that gives nothing is passed once and
    // not tried again by the next call.
    const GIntBig fid = next_++;
    if (m_poAttrQuery == nullptr) {
      OGRFeature* feature = makeFeature(fid);
      if (feature != nullptr) return feature;
      continue;
    }
    // The filter is tried on the fields it names before the rest (the
    // attribute block above all) is decoded.
    std::unique_ptr<OGRFeature> passed;
    // The second test is for the quick way, where the integers can pass the filter and
    // makeFeature() still return null; reading then goes on instead of ending early.
    if (passes(fid, true, &passed) && passed) return passed.release();
  }
  return nullptr;
}

OGRErr ClnLayer::SetNextByIndex(GIntBig index) {
  if (index < 0) return OGRERR_NON_EXISTING_FEATURE;
  // With a filter the index counts the features that pass it, which cannot be worked out from
  // positions; the base class gets there by reading on from the start.
  if (m_poAttrQuery != nullptr) return OGRLayer::SetNextByIndex(index);
  const GIntBig limit = fidLimit();
  if (liveCount() == limit) {
    // No gaps: the index is the FID.
    next_ = index < limit ? index : limit;
    return index < limit ? OGRERR_NONE : OGRERR_NON_EXISTING_FEATURE;
  }
  // Counts live features up to the index. With FIDs 0 to 4 and 1 deleted, index 1 skips FID 1 and
  // stops at FID 2. next_ is set to that FID, not past it, so the next read returns it.
  GIntBig seen = 0;
  for (GIntBig fid = 0; fid < limit; ++fid) {
    if (!live(fid)) continue;
    if (seen++ == index) {
      next_ = fid;
      return OGRERR_NONE;
    }
  }
  // An index past the end leaves the reading position at the end, so that the next read returns
  // null and does not continue from the old place.
  next_ = limit;
  return OGRERR_NON_EXISTING_FEATURE;
}

// Goes by the FID alone: the attribute filter does not apply, and sequential reading keeps its
// place.
OGRFeature* ClnLayer::GetFeature(GIntBig fid) { return makeFeature(fid); }

// The `force` argument is not used, as the exact count is always given. The loop does not touch
// next_, so counting in the middle of a read is harmless to that read.
GIntBig ClnLayer::GetFeatureCount(int) {
  if (m_poAttrQuery == nullptr) return liveCount();
  GIntBig n = 0;
  const GIntBig limit = fidLimit();
  for (GIntBig fid = 0; fid < limit; ++fid) {
    if (passes(fid, false, nullptr)) ++n;
  }
  return n;
}

int ClnLayer::TestCapability(const char* capability) {
  if (EQUAL(capability, OLCRandomRead) || EQUAL(capability, OLCIgnoreFields) ||
      EQUAL(capability, OLCStringsAsUTF8))
    return TRUE;
  if (EQUAL(capability, OLCFastFeatureCount)) return m_poAttrQuery == nullptr;
  if (EQUAL(capability, OLCFastSetNextByIndex)) return m_poAttrQuery == nullptr;
  if (EQUAL(capability, OLCSequentialWrite) || EQUAL(capability, OLCRandomWrite) ||
      EQUAL(capability, OLCDeleteFeature) || EQUAL(capability, OLCTransactions))
    return dataset_->updatable();
  // Creating fields falls through to here: CreateField() accepts names the layer already has but
  // adds nothing.
  return FALSE;
}

OGRErr ClnLayer::SyncToDisk() { return dataset_->save() ? OGRERR_NONE : OGRERR_FAILURE; }

OGRErr ClnLayer::StartTransaction() { return dataset_->StartTransaction(FALSE); }
OGRErr ClnLayer::CommitTransaction() { return dataset_->CommitTransaction(); }
OGRErr ClnLayer::RollbackTransaction() { return dataset_->RollbackTransaction(); }

OGRErr ClnLayer::CreateField(OGRFieldDefn* field, int) {
  if (!writable()) return OGRERR_FAILURE;
  // Found by name alone, and GetFieldIndex() ignores case: "CODE" is accepted for `code`. The type
  // asked for is not compared, and the layer's definition stays as it is.
  if (defn_->GetFieldIndex(field->GetNameRef()) >= 0) return OGRERR_NONE;
  CPLError(CE_Failure, CPLE_NotSupported,
           "%s: %s: a legend has no field '%s'; its fields are fixed", dataset_->fileName().c_str(),
           defn_->GetName(), field->GetNameRef());
  return OGRERR_FAILURE;
}

OGRErr ClnLayer::refuse(const std::string& why) const {
  CPLError(CE_Failure, CPLE_AppDefined, "%s: %s: %s", dataset_->fileName().c_str(),
           defn_->GetName(), why.c_str());
  return OGRERR_FAILURE;
}

bool ClnLayer::writable() const {
  if (dataset_->updatable()) return true;
  CPLError(CE_Failure, CPLE_NotSupported, "%s: opened read-only: %s cannot be changed",
           dataset_->fileName().c_str(), defn_->GetName());
  return false;
}

// ---- items.

ItemsLayer::ItemsLayer(ClnDataset* dataset) : ClnLayer(dataset, "items") {
  OGRFieldDefn position("position", OFTInteger);
  OGRFieldDefn type("type", OFTString);
  OGRFieldDefn typeCode("type_code", OFTInteger);
  OGRFieldDefn primary("primary_text", OFTString);
  OGRFieldDefn secondary("secondary_text", OFTString);
  // Bytes in the legend's code page, the terminator left out.
  primary.SetWidth(LEG_TEXT_SIZE - 1);
  secondary.SetWidth(LEG_TEXT_SIZE - 1);
  OGRFieldDefn code("code", OFTInteger);
  OGRFieldDefn classCode("class_code", OFTInteger);
  OGRFieldDefn graphic("graphic", dataset->binaryAsHex() ? OFTString : OFTBinary);
  // A plain string of JSON: programs that cannot write a JSON subtype
  // (QGIS' export) take it as a string.
  OGRFieldDefn attributes("attributes", OFTString);
  // AddFieldDefn() copies what it is given, so the definitions can be local variables. Their order
  // here fixes the indexes of ItemField.
  for (OGRFieldDefn* f : {&position, &type, &typeCode, &primary, &secondary, &code, &classCode,
                          &graphic, &attributes})
    defn_->AddFieldDefn(f);
}

GIntBig ItemsLayer::fidLimit() {
  return MapLegendFormatAccess::positionCount(dataset_->legend());
}

// The range is tested on the 64-bit FID before the casts to int; a huge FID would otherwise wrap
// to some valid position.
bool ItemsLayer::live(GIntBig fid) {
  return fid >= 0 && fid < fidLimit() && !dataset_->unreadable(static_cast<int>(fid)) &&
         dataset_->legend().sIsDeletedCLN(static_cast<int>(fid)) == 0;
}

// Reads the header alone, neither texts converted nor data record fetched. The values must be
// those makeFeature() puts in the same fields. An integer field added to the layer has to be
// filled here too, or a quick filter would compare the zero that passes() starts with.
bool ItemsLayer::integerFields(GIntBig fid, GIntBig* values) {
  if (!live(fid)) return false;
  CLN_HEADINFO head{};
  if (dataset_->legend().sGetCLNHeadInfo(static_cast<int>(fid), &head) != 1) return false;
  values[kPosition] = fid;
  values[kTypeCode] = head.clnType;
  values[kCode] = legendmodel::getI32(reinterpret_cast<unsigned char*>(head.clnCode));
  values[kClassCode] = head.classCode;
  return true;
}

// Has to agree with live(): SetNextByIndex() takes a count equal to fidLimit() as proof that there
// are no gaps.
GIntBig ItemsLayer::liveCount() {
  return dataset_->legend().GetLogCount(-1) - dataset_->unreadableCount();
}

// The block is read as a 4-byte length s, s bytes of structure, a 4-byte length l and l bytes of
// values. For a size of 40 with s = 20, l stands at offset 24 and must be 12. *out is to be used
// only when the result is true.
bool ItemsLayer::attributesText(const unsigned char* block, size_t size, std::string* out) {
  const platform::CodePage& codePage = dataset_->codePage();
  // s = -1 marks a block that does not have this shape. Such a block skips the memo and goes to
  // the general decoder.
  int64_t s = -1, l = -1;
  if (size >= 8) {
    s = legendmodel::getI32(block);
    // The upper bound keeps the second length inside the block: it ends at 4 + s + 4, which must
    // not pass `size`.
    if (s > 0 && s <= static_cast<int64_t>(size) - 8) {
      l = legendmodel::getI32(block + 4 + s);
      if (l < 0 || 8 + s + l != static_cast<int64_t>(size)) s = -1;
    } else {
      s = -1;
    }
  }
  // Items mostly share a few structures: one decoded before is known by
  // its bytes, and only the values are read.
  if (s > 0 && memo_.known && memo_.structure.size() == static_cast<size_t>(s) &&
      std::memcmp(memo_.structure.data(), block + 4, memo_.structure.size()) == 0 &&
      (l == 0 || l == memo_.recordLength)) {
    // A structure without values: the remembered text needs nothing but its closing brace.
    if (l == 0) {
      *out = memo_.prefix + "}";
      return true;
    }
    // Written straight into the reused buffer: no tree, no allocation
    // once the buffer has grown.
    out->assign(memo_.prefix);
    out->append(",\"values\":");
    // When this fails, *out holds half a text. The general way below then either replaces it
    // completely or returns false.
    if (legendmodel::appendAttributeValuesJson(memo_.fields, block + 8 + s,
                                               static_cast<size_t>(l), codePage, out)) {
      out->push_back('}');
      return true;
    }
  }
  AttributeBlock decoded = legendmodel::decodeAttributeBlock(block, size, false);
  const Json json = legendmodel::attributesToJson(decoded, codePage);
  // Remembered after a full decode, replacing the structure known before. The bytes are copied,
  // since `block` points into a buffer that the next record overwrites.
  if (s > 0 && decoded.kind == AttributeBlock::Kind::kStructured) {
    memo_.known = true;
    memo_.structure.assign(reinterpret_cast<const char*>(block + 4), static_cast<size_t>(s));
    // A block without values does not tell the record length. With -1 here a later block of the
    // same structure that has values matches neither test above, is decoded in full once, and
    // fills the length in.
    memo_.recordLength = decoded.hasValues ? static_cast<int64_t>(decoded.values.size()) : -1;
    memo_.fields = decoded.fields;
    AttributeBlock bare = decoded;
    // The form without its values, minus the closing brace, is what every item of this structure
    // starts with. The values are then always appended as the last member.
    bare.hasValues = false;
    bare.values.clear();
    memo_.prefix = dumpJson(legendmodel::attributesToJson(bare, codePage));
    memo_.prefix.pop_back();  // the closing brace
  }
  if (json.is_null()) return false;
  *out = dumpJson(json);
  return true;
}

// Builds the feature from the header and, if needed, the data record, which is the graphic block
// followed by the attribute block. When attributes are wanted both come from one read of the
// record; when they are not, the graphic block is fetched by itself.
OGRFeature* ItemsLayer::makeFeature(GIntBig fid) {
  MapLegend& legend = dataset_->legend();
  if (fid < 0 || fid >= fidLimit()) return nullptr;
  const int p = static_cast<int>(fid);
  CLN_HEADINFO head{};
  if (dataset_->unreadable(p) || legend.sIsDeletedCLN(p) != 0 ||
      legend.sGetCLNHeadInfo(p, &head) != 1)
    return nullptr;
  const platform::CodePage& codePage = dataset_->codePage();
  auto feature = std::make_unique<OGRFeature>(defn_);
  feature->SetFID(fid);
  if (wanted(kPosition)) feature->SetField(kPosition, p);
  if (wanted(kType)) feature->SetField(kType, legendmodel::typeName(head.clnType).c_str());
  if (wanted(kTypeCode)) feature->SetField(kTypeCode, static_cast<int>(head.clnType));
  // A plain ASCII text is the field's value as it stands in the header.
  for (const auto& text : {std::make_pair(kPrimaryText, head.primaryText),
                           std::make_pair(kSecondaryText, head.secondaryText)}) {
    if (!wanted(text.first)) continue;
    if (dataset_->asciiKept() && plainAscii(text.second, LEG_TEXT_SIZE)) {
      feature->SetField(text.first, text.second);
    } else {
      feature->SetField(text.first,
                        textValue(text.second, LEG_TEXT_SIZE, codePage, dataset_->asciiKept())
                            .c_str());
    }
  }
  if (wanted(kCode))
    feature->SetField(kCode, legendmodel::getI32(reinterpret_cast<unsigned char*>(head.clnCode)));
  if (wanted(kClassCode)) feature->SetField(kClassCode, static_cast<int>(head.classCode));

  // The size depends on the item's type and is 0 for a type without a graphic block; the graphic
  // field then ends up null.
  const size_t g = static_cast<size_t>(legendmodel::graphicSize(head.clnType));
  if (wanted(kItemAttributes)) {
    // The whole record, let go again once read (into a buffer the layer
    // keeps for the next one).
    Bytes& record = record_;
    // A record shorter than the graphic block cannot be split at g: the subtraction below would
    // wrap around. Attributes and graphic are both null then.
    if (MapLegendFormatAccess::peekItemRecord(legend, p, &record) && record.size() >= g) {
      if (wanted(kGraphic) && g > 0) setBinary(feature.get(), kGraphic, record.data(), g);
      std::string& text = text_;
      if (attributesText(record.data() + g, record.size() - g, &text)) {
        feature->SetField(kItemAttributes, text.c_str());
      } else {
        feature->SetFieldNull(kItemAttributes);
      }
    } else {
      feature->SetFieldNull(kItemAttributes);
    }
  } else if (wanted(kGraphic) && g > 0 && head.dataLength >= static_cast<int32_t>(g)) {
    // The graphic block alone: no attribute block is read.
    unsigned char block[PNT_INFO_SIZE] = {};
    int16_t got = 0;
    // g > 0 has already ruled out the types without a graphic block, which is why the default can
    // stand for the region type. The library writes through the cast pointer, so the buffer must
    // be large enough for each of the three structures.
    switch (head.clnType) {
      case CLN_PNT: got = legend.sGetCLNPntInfo(p, reinterpret_cast<PNT_INFOstruct*>(block)); break;
      case CLN_LIN: got = legend.sGetCLNLinInfo(p, reinterpret_cast<LIN_INFOstruct*>(block)); break;
      default: got = legend.sGetCLNRegInfo(p, reinterpret_cast<REG_INFOstruct*>(block)); break;
    }
    // A block that the library does not deliver is left unset here and turned into null below.
    if (got == 1) setBinary(feature.get(), kGraphic, block, g);
  }
  // A wanted field is always set or null, while an ignored one stays unset, so the caller can tell
  // "has none" from "was not read".
  if (wanted(kGraphic) && !feature->IsFieldSet(kGraphic)) feature->SetFieldNull(kGraphic);
  return feature.release();
}

namespace {

// The parts of an item a feature gives: texts, code, class code, graphic
// block and attributes, each checked. `head` starts as the item's header
// (or an empty one for a new item) and receives the new values.
struct ItemValues {
  CLN_HEADINFO head{};
  bool primaryChanged = false, secondaryChanged = false;
  bool codeChanged = false, classCodeChanged = false;
  // Says that the feature brought a block, not that it differs. Telling the two apart takes the
  // old record, which ISetFeature() has and this reader does not.
  bool graphicGiven = false;
  Bytes graphic;
  bool attributesChanged = false;
  AttributeBlock attributes;
};

// Expects the header already in out->head, with the type the item is to have, and g as the graphic
// size of that type. Values are compared with that header to set the changed flags. On false *out
// may be partly filled, so the caller must drop it; nothing in the legend has been touched.
bool readItemValues(OGRFeature* feature, const platform::CodePage& codePage, size_t g,
                    const Json& currentAttributes, ItemValues* out, std::string* why) {
  char field[LEG_TEXT_SIZE];
  struct {
    int index;
    const char* name;
    char* target;
    bool* changed;
  } texts[] = {{kPrimaryText, "primary_text", out->head.primaryText, &out->primaryChanged},
               {kSecondaryText, "secondary_text", out->head.secondaryText,
                &out->secondaryChanged}};
  for (auto& t : texts) {
    if (!given(feature, t.index)) continue;
    if (!textFromValue(t.name, feature->GetFieldAsString(t.index), field, LEG_TEXT_SIZE,
                       codePage, why))
      return false;
    // The whole field is compared, not just the text up to the terminator, so a change in the
    // bytes behind it counts as well.
    if (std::memcmp(field, t.target, LEG_TEXT_SIZE) != 0) {
      std::memcpy(t.target, field, LEG_TEXT_SIZE);
      *t.changed = true;
    }
  }
  int64_t v = 0;
  if (given(feature, kCode)) {
    if (!integerIn(feature, kCode, std::numeric_limits<int32_t>::min(),
                   std::numeric_limits<int32_t>::max(), &v, why))
      return false;
    const int32_t code = static_cast<int32_t>(v);
    if (code != legendmodel::getI32(reinterpret_cast<unsigned char*>(out->head.clnCode))) {
      legendmodel::putI32(reinterpret_cast<unsigned char*>(out->head.clnCode), code);
      out->codeChanged = true;
    }
  }
  if (given(feature, kClassCode)) {
    // The header keeps the class code in one unsigned byte, hence 255 as the limit.
    if (!integerIn(feature, kClassCode, 0, 255, &v, why)) return false;
    if (static_cast<unsigned char>(v) != out->head.classCode) {
      out->head.classCode = static_cast<unsigned char>(v);
      out->classCodeChanged = true;
    }
  }
  if (given(feature, kGraphic)) {
    if (!binaryOf(feature, kGraphic, &out->graphic, why)) return false;
    out->graphicGiven = true;
    // An empty graphic is accepted for a type without a block, so a feature that carries an empty
    // value there is not refused. For a type with a block, empty fails the exact size test that
    // follows.
    if (g == 0 && !out->graphic.empty()) {
      *why = "graphic: an item of type " + legendmodel::typeName(out->head.clnType) +
             " has no graphic block";
      return false;
    }
    if (g > 0 && out->graphic.size() != g) {
      *why = "graphic: holds " + std::to_string(out->graphic.size()) + " bytes; the block of a " +
             legendmodel::typeName(out->head.clnType) + " is exactly " + std::to_string(g);
      return false;
    }
  }
  bool same = true;
  // The sum passed is the header plus the graphic block, that is, what the item holds besides its
  // attribute block.
  if (!attributesFromValue(feature, kItemAttributes, currentAttributes, false,
                           CLN_HEADINFO_SIZE + static_cast<int64_t>(g), codePage, &same,
                           &out->attributes, why))
    return false;
  out->attributesChanged = !same;
  return true;
}

}  // namespace

// Works in three steps: read and check the feature, build the new record, then call the setters
// for what changed. A refusal in the first two steps leaves the legend as it was.
OGRErr ItemsLayer::ISetFeature(OGRFeature* feature) {
  if (!writable()) return OGRERR_FAILURE;
  MapLegend& legend = dataset_->legend();
  const GIntBig fid = feature->GetFID();
  if (fid < 0 || fid >= fidLimit() || legend.sIsDeletedCLN(static_cast<int>(fid)) != 0)
    return OGRERR_NON_EXISTING_FEATURE;
  const int p = static_cast<int>(fid);
  std::string why;
  // position only mirrors the FID: what it says is not read.
  ItemValues values;
  legend.sGetCLNHeadInfo(p, &values.head);
  const CLN_HEADINFO before = values.head;
  signed char type = before.clnType;
  if (!editedType(feature, before.clnType, &type, &why))
    return refuse("item " + std::to_string(p) + ": " + why);
  // Another type may mean a graphic block of another size, which a change in place does not
  // handle, so the item is replaced instead.
  if (type != before.clnType) return replaceItem(feature, type);

  const size_t g = static_cast<size_t>(legendmodel::graphicSize(before.clnType));
  Bytes record;
  if (!MapLegendFormatAccess::itemRecord(legend, p, &record))
    return refuse("item " + std::to_string(p) + ": its data record cannot be read");
  // False for a record too short for its graphic block. `current` is null then, the same as
  // makeFeature() shows, so writing back a feature as it was read still counts as no change.
  const bool split = record.size() >= g;
  const Json current = split ? attributesJson(record.data() + g, record.size() - g, false,
                                              dataset_->codePage())
                             : Json();
  if (!readItemValues(feature, dataset_->codePage(), g, current, &values, &why))
    return refuse("item " + std::to_string(p) + ": " + why);

  // Everything is checked; the record is made before anything changes.
  const bool graphicChanged =
      values.graphicGiven && g > 0 &&
      (!split || std::memcmp(values.graphic.data(), record.data(), g) != 0);
  Bytes newRecord;
  // The record is written as one piece, so a change in either part means putting both together
  // again; the part that did not change is copied byte for byte.
  if (graphicChanged || values.attributesChanged) {
    if (!split && !values.graphicGiven)
      return refuse("item " + std::to_string(p) + ": its record is shorter than a " +
                    legendmodel::typeName(before.clnType) + "'s graphic block; give the block too");
    newRecord = graphicChanged ? values.graphic : Bytes(record.begin(), record.begin() + g);
    Bytes block;
    if (values.attributesChanged) {
      if (!legendmodel::encodeAttributeBlock(values.attributes, false, &block))
        return refuse("item " + std::to_string(p) + ": the attributes cannot be laid out");
    } else if (split) {
      block.assign(record.begin() + g, record.end());
    } else {
      // Two zero lengths: an attribute block with neither structure nor values, for a record that
      // had no room for one.
      block.assign(8, 0);
    }
    newRecord.insert(newRecord.end(), block.begin(), block.end());
  }

  // Each `ok &&` keeps the next setter from being called after one has been refused.
  bool ok = true;
  if (values.primaryChanged)
    ok = ok && MapLegendFormatAccess::setTextField(
                   legend, p, 0, reinterpret_cast<const unsigned char*>(values.head.primaryText));
  if (values.secondaryChanged)
    ok = ok && MapLegendFormatAccess::setTextField(
                   legend, p, 1, reinterpret_cast<const unsigned char*>(values.head.secondaryText));
  if (values.codeChanged)
    ok = ok && legend.sSetCLNCode(p, legendmodel::getI32(reinterpret_cast<unsigned char*>(
                                         values.head.clnCode))) == 1;
  if (values.classCodeChanged) ok = ok && legend.sSetCLNClassCode(p, values.head.classCode) == 1;
  if (!newRecord.empty()) ok = ok && MapLegendFormatAccess::setRecord(legend, p, newRecord);
  const bool changed = values.primaryChanged || values.secondaryChanged || values.codeChanged ||
                       values.classCodeChanged || !newRecord.empty();
  // Marked even when a setter failed, because earlier ones may already have taken effect. An edit
  // that says what is there already does not mark the legend, so it alone causes no save.
  if (changed) legend.SetChangeFlag(1);
  if (!ok) return refuse("item " + std::to_string(p) + ": the legend refused the change");
  return OGRERR_NONE;
}

// An item given another type: a new item of that type takes its position,
// with the fields the feature gives and the old item's for the rest; a
// graphic block it does not give is the new type's default.
OGRErr ItemsLayer::replaceItem(OGRFeature* feature, signed char type) {
  MapLegend& legend = dataset_->legend();
  const int p = static_cast<int>(feature->GetFID());
  const std::string what = "item " + std::to_string(p);
  ItemValues values;
  legend.sGetCLNHeadInfo(p, &values.head);
  // Taken before the type is overwritten two lines down: oldG is where the old record is split, g
  // the size the new graphic block must have.
  const size_t oldG = static_cast<size_t>(legendmodel::graphicSize(values.head.clnType));
  values.head.clnType = type;
  const size_t g = static_cast<size_t>(legendmodel::graphicSize(type));
  Bytes record;
  if (!MapLegendFormatAccess::itemRecord(legend, p, &record))
    return refuse(what + ": its data record cannot be read");
  const bool split = record.size() >= oldG;
  const Json current = split ? attributesJson(record.data() + oldG, record.size() - oldG, false,
                                              dataset_->codePage())
                             : Json();
  std::string why;
  if (!readItemValues(feature, dataset_->codePage(), g, current, &values, &why))
    return refuse(what + ": " + why);

  legendmodel::ItemModel item;
  item.head = values.head;
  if (g > 0) {
    // The old graphic block is not carried over, since it was laid out for the other type.
    if (values.graphicGiven) {
      item.graphic = values.graphic;
    } else {
      item.graphic = dataset_->defaults().graphic[type];
      CPLError(CE_Warning, CPLE_AppDefined,
               "%s: items: %s: now a %s, given the default graphic block of a %s, since the "
               "feature gave none",
               dataset_->fileName().c_str(), what.c_str(), legendmodel::typeName(type).c_str(),
               legendmodel::typeName(type).c_str());
    }
  }
  if (values.attributesChanged) {
    item.attributes = values.attributes;
  } else if (split && record.size() > oldG) {
    // The old block, byte for byte.
    item.attributes.kind = legendmodel::AttributeBlock::Kind::kRaw;
    item.attributes.raw.assign(record.begin() + static_cast<std::ptrdiff_t>(oldG), record.end());
  }
  // A refused append may already have taken a position. Comparing the counts shows whether there
  // is a last entry to delete; without the comparison a good item could be deleted.
  const int before = MapLegendFormatAccess::positionCount(legend);
  int position = -1;
  if (!legendmodel::appendModelItem(legend, item, &position, &why)) {
    if (MapLegendFormatAccess::positionCount(legend) > before)
      legend.sDeleteCLN(MapLegendFormatAccess::positionCount(legend) - 1);
    return refuse(what + ": " + why);
  }
  // The new item takes the old one's position; the old one, deleted, the
  // new one's, so that no other item moves.
  legend.SetChangeFlag(1);
  // If item 2 is replaced and the new one was appended at 5, the exchange puts the new item at 2
  // and the old one at 5, and 5 is deleted. The exchange has to come first: deleting p before it
  // would remove the wrong item's place from the sequence.
  if (legend.sExchangeCLN(p, position) != 1 || legend.sDeleteCLN(position) != 1)
    return refuse(what + ": the legend refused the change");
  return OGRERR_NONE;
}

OGRErr ItemsLayer::ICreateFeature(OGRFeature* feature) {
  if (!writable()) return OGRERR_FAILURE;
  MapLegend& legend = dataset_->legend();
  std::string why;
  signed char type = 0;
  bool named = false;
  if (!typeOf(feature, &type, &named, &why)) return refuse("new item: " + why);
  if (!named) return refuse("new item: its type is needed (type or type_code)");
  const size_t g = static_cast<size_t>(legendmodel::graphicSize(type));

  ItemValues values;
  values.head.clnType = type;
  // A null Json stands for the attributes of an item that does not exist yet. A feature without
  // attributes then equals it, and values.attributes stays the empty default.
  if (!readItemValues(feature, dataset_->codePage(), g, Json(), &values, &why))
    return refuse("new item: " + why);

  legendmodel::ItemModel item;
  item.head = values.head;
  // The type decides whether a block is needed at all; a type without one is not counted among the
  // items given a default.
  const bool defaultGraphic = g > 0 && !values.graphicGiven;
  if (g > 0) item.graphic = defaultGraphic ? dataset_->defaults().graphic[type] : values.graphic;
  item.attributes = values.attributes;
  int position = -1;
  const int before = MapLegendFormatAccess::positionCount(legend);
  if (!legendmodel::appendModelItem(legend, item, &position, &why)) {
    // Nothing of a refused item stays.
    if (MapLegendFormatAccess::positionCount(legend) > before)
      legend.sDeleteCLN(MapLegendFormatAccess::positionCount(legend) - 1);
    return refuse("new item: " + why);
  }
  legend.SetChangeFlag(1);
  if (defaultGraphic) dataset_->notedDefaultGraphic();
  // The FID is the position the item was given. An FID the caller had set in the feature is
  // overwritten, not honoured.
  feature->SetFID(position);
  return OGRERR_NONE;
}

OGRErr ItemsLayer::DeleteFeature(GIntBig fid) {
  if (!writable()) return OGRERR_FAILURE;
  MapLegend& legend = dataset_->legend();
  // An item deleted before is reported as not existing, so deleting the same FID twice is not a
  // failure of the legend.
  if (fid < 0 || fid >= fidLimit() || legend.sIsDeletedCLN(static_cast<int>(fid)) != 0)
    return OGRERR_NON_EXISTING_FEATURE;
  if (legend.sDeleteCLN(static_cast<int>(fid)) != 1)
    return refuse("item " + std::to_string(fid) + ": the legend refused to delete it");
  legend.SetChangeFlag(1);
  return OGRERR_NONE;
}

// ---- classes.

ClassesLayer::ClassesLayer(ClnDataset* dataset) : ClnLayer(dataset, "classes") {
  OGRFieldDefn position("position", OFTInteger);
  // Every class has one, 1 to 2147483647; numbers may repeat.
  OGRFieldDefn number("number", OFTInteger);
  number.SetNullable(FALSE);
  OGRFieldDefn name("name", OFTString);
  name.SetWidth(LEG_CLASS_NAME_SIZE - 1);
  OGRFieldDefn extra("extra", dataset->binaryAsHex() ? OFTString : OFTBinary);
  OGRFieldDefn attributes("attributes", OFTString);
  for (OGRFieldDefn* f : {&position, &number, &name, &extra, &attributes}) defn_->AddFieldDefn(f);
}

namespace {

// A class entry that the layer shows: not deleted, and with a number the
// save keeps.
bool liveClass(MapLegend& legend, GIntBig index, classFixInfo* fix) {
  // The count includes deleted entries, as it bounds the index and not the number of classes
  // shown. *fix can be relied on only after a true result.
  if (index < 0 || index >= legend.sGetClassNum(nullptr)) return false;
  const int i = static_cast<int>(index);
  return legend.sIsDeletedClass(i) == 0 && legend.sGetClassInfoByIndex(i, fix) == 1 &&
         fix->classNo > 0;
}

// The block is looked at where it lies in the legend, without a copy, and decoded before anything
// can change the table.
Json classAttributes(MapLegend& legend, int32_t index, const platform::CodePage& codePage) {
  const unsigned char* block = nullptr;
  size_t size = 0;
  if (!MapLegendFormatAccess::classBlockInPlace(legend, index, &block, &size)) return Json();
  return attributesJson(block, size, true, codePage);
}

// The parts of a class a feature gives, each checked.
bool readClassValues(OGRFeature* feature, const platform::CodePage& codePage,
                     const Json& current, classFixInfo* fix, bool* attributesSame,
                     AttributeBlock* attributes, std::string* why) {
  int64_t v = 0;
  if (given(feature, kNumber)) {
    // The lower bound is 1 because liveClass() hides entries with a number of 0 or less: such a
    // class would vanish from the layer once written.
    if (!integerIn(feature, kNumber, 1, std::numeric_limits<int32_t>::max(), &v, why)) return false;
    fix->classNo = static_cast<int32_t>(v);
  }
  if (given(feature, kName) &&
      !textFromValue("name", feature->GetFieldAsString(kName), fix->className,
                     LEG_CLASS_NAME_SIZE, codePage, why))
    return false;
  if (given(feature, kExtra)) {
    Bytes extra;
    if (!binaryOf(feature, kExtra, &extra, why)) return false;
    // No padding and no cutting: the size must match exactly, and an empty value is refused as
    // well. To leave `extra` as it is, a feature keeps the field unset or null.
    if (extra.size() != kExtraSize) {
      *why = "extra: holds " + std::to_string(extra.size()) + " bytes; a class carries exactly " +
             std::to_string(kExtraSize);
      return false;
    }
    std::memcpy(fix->classExtra, extra.data(), kExtraSize);
  }
  return attributesFromValue(feature, kClassAttributes, current, true,
                             CLASS_FIX_INFO_SIZE, codePage, attributesSame, attributes,
                             why);
}

// The entry to put in the table: the fixed part and the block's bytes.
classInfo entryOf(const classFixInfo& fix, Bytes* block) {
  // The entry only borrows the bytes of *block, so the block must stay alive and unchanged until
  // the legend has taken the entry. Length and pointer are set together, as one without the other
  // would describe a block that is not there.
  classInfo entry{};
  entry.fix = fix;
  entry.fix.attLength = static_cast<int32_t>(block->size());
  char* data = block->empty() ? nullptr : reinterpret_cast<char*>(block->data());
  // Copies the pointer itself, not the bytes it points to, into the member at its offset. Going
  // through memcpy needs neither a suitably aligned member nor one of type char*.
  std::memcpy(reinterpret_cast<unsigned char*>(&entry) + offsetof(classInfo, attBlock), &data,
              sizeof data);
  return entry;
}

}  // namespace

GIntBig ClassesLayer::fidLimit() { return dataset_->legend().sGetClassNum(nullptr); }

bool ClassesLayer::live(GIntBig fid) {
  classFixInfo fix{};
  return liveClass(dataset_->legend(), fid, &fix);
}

// Walks the whole table on each call, since deleted entries and entries without a positive number
// both have to be left out.
GIntBig ClassesLayer::liveCount() {
  GIntBig n = 0;
  const GIntBig total = fidLimit();
  for (GIntBig i = 0; i < total; ++i) {
    classFixInfo fix{};
    if (liveClass(dataset_->legend(), i, &fix)) ++n;
  }
  return n;
}

OGRFeature* ClassesLayer::makeFeature(GIntBig fid) {
  MapLegend& legend = dataset_->legend();
  classFixInfo fix{};
  if (!liveClass(legend, fid, &fix)) return nullptr;
  // The cast is good only after liveClass() has checked the FID against the table.
  const int32_t index = static_cast<int32_t>(fid);
  auto feature = std::make_unique<OGRFeature>(defn_);
  feature->SetFID(fid);
  if (wanted(kClassPosition)) feature->SetField(kClassPosition, index);
  if (wanted(kNumber)) feature->SetField(kNumber, fix.classNo);
  if (wanted(kName))
    feature->SetField(kName,
                      textValue(fix.className, LEG_CLASS_NAME_SIZE, dataset_->codePage(),
                                dataset_->asciiKept()).c_str());
  if (wanted(kExtra)) setBinary(feature.get(), kExtra, fix.classExtra, kExtraSize);
  if (wanted(kClassAttributes)) {
    const Json json = classAttributes(legend, index, dataset_->codePage());
    if (json.is_null()) {
      feature->SetFieldNull(kClassAttributes);
    } else {
      feature->SetField(kClassAttributes, dumpJson(json).c_str());
    }
  }
  return feature.release();
}

// A class is always written as a whole entry: fields the feature does not give come from the old
// entry, which `fix` starts as, and the attribute block goes along even when it did not change.
OGRErr ClassesLayer::ISetFeature(OGRFeature* feature) {
  if (!writable()) return OGRERR_FAILURE;
  MapLegend& legend = dataset_->legend();
  const GIntBig fid = feature->GetFID();
  classFixInfo fix{};
  if (!liveClass(legend, fid, &fix)) return OGRERR_NON_EXISTING_FEATURE;
  const int32_t index = static_cast<int32_t>(fid);
  const std::string what = "class " + std::to_string(index);
  // position only mirrors the FID: what it says is not read.
  const classFixInfo before = fix;
  const Json current = classAttributes(legend, index, dataset_->codePage());
  bool same = true;
  AttributeBlock attributes;
  std::string why;
  if (!readClassValues(feature, dataset_->codePage(), current, &fix, &same, &attributes, &why))
    return refuse(what + ": " + why);
  Bytes block;
  if (same) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    MapLegendFormatAccess::classBlockInPlace(legend, index, &data, &size);
    // Copied into a buffer of its own, so that the entry handed to sPutOneClass() does not point
    // into the very table that the call rewrites.
    if (size > 0) block.assign(data, data + size);
  } else if (!legendmodel::encodeAttributeBlock(attributes, true, &block)) {
    return refuse(what + ": the attributes cannot be laid out");
  }
  // Nothing differs, so the table is not written and the change flag stays as it was; a copy of a
  // class onto itself does not lead to a save.
  if (same && std::memcmp(&fix, &before, sizeof fix) == 0) return OGRERR_NONE;
  classInfo entry = entryOf(fix, &block);
  bool ok = legend.sPutOneClass(index, &entry) == 1;
  // The table's operations end a name at its 33rd byte.
  if (ok && fix.className[LEG_CLASS_NAME_SIZE - 1] != 0)
    ok = MapLegendFormatAccess::setClassName(legend, index, fix.className);
  legend.SetChangeFlag(1);
  if (!ok) return refuse(what + ": the legend refused the change");
  return OGRERR_NONE;
}

OGRErr ClassesLayer::ICreateFeature(OGRFeature* feature) {
  if (!writable()) return OGRERR_FAILURE;
  MapLegend& legend = dataset_->legend();
  // The number is the one field a new class cannot do without. The others stay zero or empty if
  // the feature does not give them.
  if (!given(feature, kNumber)) return refuse("new class: its number is needed");
  classFixInfo fix{};
  bool same = true;
  AttributeBlock attributes;
  std::string why;
  if (!readClassValues(feature, dataset_->codePage(), Json(), &fix, &same, &attributes, &why))
    return refuse("new class: " + why);
  Bytes block;
  // Encoded in every case; when the feature gave no attributes, `attributes` is still the empty
  // default and that is what gets laid out.
  if (!legendmodel::encodeAttributeBlock(attributes, true, &block))
    return refuse("new class: the attributes cannot be laid out");
  classInfo entry = entryOf(fix, &block);
  // The add operations take a number once; a repeated number (which the
  // file holds as well) is put over an entry added with a free number.
  const bool taken = legend.sSearchClassIndex(fix.classNo) >= 0;
  // A second entry with the same block pointer, so that the number can be swapped for the add
  // while `entry` keeps the one asked for.
  classInfo added = entry;
  if (taken) {
    // Finds the lowest number not in use. With classes 1, 2 and 5, adding another 2 tries 1 and 2,
    // stops at 3, adds the class as 3 and then overwrites that entry with number 2.
    int32_t free = 1;
    while (legend.sSearchClassIndex(free) >= 0) ++free;
    added.fix.classNo = free;
  }
  const int32_t index = legend.sAddOneClass(&added);
  if (index < 0) return refuse("new class: the legend refused it");
  if (taken && legend.sPutOneClass(index, &entry) != 1) {
    // Without this the class would remain under its temporary number although the caller was told
    // it was refused.
    legend.sDeleteClassByIndex(index);
    return refuse("new class: the legend refused it");
  }
  if (fix.className[LEG_CLASS_NAME_SIZE - 1] != 0)
    MapLegendFormatAccess::setClassName(legend, index, fix.className);
  legend.SetChangeFlag(1);
  // The index in the table becomes the FID, replacing whatever the caller had set; the class
  // number cannot serve, as it may repeat.
  feature->SetFID(index);
  return OGRERR_NONE;
}

OGRErr ClassesLayer::DeleteFeature(GIntBig fid) {
  if (!writable()) return OGRERR_FAILURE;
  MapLegend& legend = dataset_->legend();
  classFixInfo fix{};
  if (!liveClass(legend, fid, &fix)) return OGRERR_NON_EXISTING_FEATURE;
  // Deleted by index and not by number: with a repeated number, the number would not say which of
  // the classes is meant.
  if (legend.sDeleteClassByIndex(static_cast<int32_t>(fid)) != 1)
    return refuse("class " + std::to_string(fid) + ": the legend refused to delete it");
  legend.SetChangeFlag(1);
  return OGRERR_NONE;
}

}  // namespace clngdal
