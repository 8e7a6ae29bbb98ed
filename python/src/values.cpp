// Attribute structures and values, the type names and the words of
// outcomes and reasons.
#include "native.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "legend_file.h"
#include "legendkit/legend.h"
#include "text_util.h"
#include "type_names.h"
#include "value_codec.h"
#include "words.h"

namespace pynative {

// ---- Attribute values.

int32_t typeCode(const std::string& name) {
  // A negative code marks an unknown name; the error then lists the names that are known.
  const int32_t type = legendmodel::fieldTypeFromName(name);
  if (type < 0)
    throw py::value_error("unknown field type '" + name + "' (" + legendmodel::fieldTypeList() + ")");
  return type;
}

// The stored name of a field: a str is encoded in the current code page,
// bytes are taken as they are.
std::string fieldName(const py::handle& name) {
  if (py::isinstance<py::bytes>(name)) return name.cast<std::string>();
  if (py::isinstance<py::str>(name)) {
    std::string bytes;
    if (!legendmodel::encodeExact(name.cast<std::string>(), &bytes))
      throw py::value_error("field name '" + name.cast<std::string>() +
                            "' has characters the code page cannot hold");
    return bytes;
  }
  throw py::type_error("a field name is str or bytes");
}

// Reads the Python field descriptions in order and then builds a trial structure from them, so
// that bad names, types or lengths are refused here. The trial structure is dropped; the caller
// gets the plain field list.
std::vector<AttributeField> fieldsFrom(const py::sequence& fields) {
  std::vector<AttributeField> out;
  for (const auto& f : fields) {
    // The cast uses py::tuple's converting constructor, so a list of three is taken as well as a
    // tuple.
    const py::tuple t = py::reinterpret_borrow<py::object>(f).cast<py::tuple>();
    if (t.size() != 3) throw py::value_error("a field is (name, type, length)");
    AttributeField field;
    field.name = fieldName(t[0]);
    field.type = typeCode(t[1].cast<std::string>());
    field.length = t[2].cast<int32_t>();
    out.push_back(std::move(field));
  }
  std::unique_ptr<CATT_STRU> structure = legendmodel::buildStructure(out);
  if (!structure)
    throw py::value_error(
        "the attribute structure refuses a field (names of 1 to 63 bytes; a length above 0, "
        "and 1, 2, 4, 4, 8 bytes for byte, short, long, float, double)");
  // An item's data record (graphic block, both sizes, the structure's
  // saved form and the values) must stay within a 32-bit length.
  const int64_t record = int64_t{PNT_INFO_SIZE} + 8 + structure->CalSize() + structure->recordLength;
  // The sum is made in 64 bits because parts that each fit 32 bits can exceed them together:
  // values of 2147483640 bytes and a form of 35 pass INT32_MAX, 2147483647, even before the
  // graphic block is added.
  if (structure->CalSize() < 0 || structure->recordLength < 0 || record > INT32_MAX)
    throw py::value_error("the attribute structure is too large for a legend");
  return out;
}

// Falls back to bytes when the name does not decode, so no name is lost; fieldName takes either
// kind back.
py::object fieldNameObject(const std::string& name) {
  py::object text = decodeText(name);
  return text.is_none() ? static_cast<py::object>(py::bytes(name)) : text;
}

// Gives a list of (name, type, length) tuples, the shape fieldsFrom reads. A type code that has no
// name is shown as "binary".
py::list fieldsTuple(const std::vector<AttributeField>& fields) {
  py::list out;
  for (const AttributeField& f : fields)
    out.append(py::make_tuple(fieldNameObject(f.name),
                             legendmodel::fieldTypeName(f.type) != nullptr ? legendmodel::fieldTypeName(f.type) : "binary",
                             f.length));
  return out;
}

// Lets readValue sort the value into a kind and makes the matching Python object. The kBytes case
// leaves the switch and is returned as bytes below it. The caller must pass p at the field's own
// place in the values.
py::object valueObject(const AttributeField& field, const unsigned char* p) {
  const legendmodel::FieldValue value = legendmodel::readValue(field, p, nullptr);
  switch (value.kind) {
    case legendmodel::FieldValue::Kind::kText: return py::str(value.bytes);
    case legendmodel::FieldValue::Kind::kInteger: return py::int_(value.integer);
    case legendmodel::FieldValue::Kind::kReal: return py::float_(value.real);
    case legendmodel::FieldValue::Kind::kBytes: break;
  }
  return asBytes(reinterpret_cast<const unsigned char*>(value.bytes.data()), value.bytes.size());
}

// Fields lie one after another without gaps, so lengths 4, 2 and 8 are read at offsets 0, 4 and 6.
// The values must hold at least the sum of the lengths, 14 here, since no bound is checked in the
// loop.
py::list valuesList(const std::vector<AttributeField>& fields, const Bytes& values) {
  py::list out;
  size_t offset = 0;
  for (const AttributeField& f : fields) {
    out.append(valueObject(f, values.data() + offset));
    offset += static_cast<size_t>(f.length);
  }
  return out;
}

// Python's bool is a subclass of int, so it is tested first; otherwise True would be stored as 1.
int64_t integerValue(const py::handle& value, int64_t low, int64_t high, const std::string& what) {
  if (py::isinstance<py::bool_>(value) || !py::isinstance<py::int_>(value))
    throw py::type_error(what + ": an int is required");
  int64_t v = 0;
  try {
    v = value.cast<int64_t>();
  } catch (const py::cast_error&) {
    // An int too big for 64 bits makes the cast throw. Taking high + 1 sends it to the range error
    // below: with high = 100, 2**70 becomes 101, while the message still shows the value given.
    // This needs high below INT64_MAX.
    v = high + 1;
  }
  if (v < low || v > high)
    throw py::value_error(what + ": " + py::str(value).cast<std::string>() + " is out of range (" +
                          std::to_string(low) + " to " + std::to_string(high) + ")");
  return v;
}

double floatValue(const py::handle& value, const std::string& what) {
  if (py::isinstance<py::bool_>(value) ||
      !(py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value)))
    throw py::type_error(what + ": a float is required");
  // An int is converted by Python itself, so one too large for a double raises Python's own
  // OverflowError.
  return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

// Checks one Python value against its field and writes it at p, which must have room for
// field.length bytes. Each check comes before the write, so a refused value leaves p as it was.
void putValue(const AttributeField& field, const py::handle& value, unsigned char* p) {
  const size_t n = static_cast<size_t>(field.length);
  const std::string what = "field '" + legendmodel::displayText(field.name) + "'";
  switch (field.type) {
    case ATT_TYPE_STRING: {
      std::string bytes;
      if (py::isinstance<py::str>(value)) {
        if (!legendmodel::encodeExact(value.cast<std::string>(), &bytes))
          throw py::value_error(what + ": the text has characters the code page cannot hold");
      } else if (py::isinstance<py::bytes>(value)) {
        bytes = value.cast<std::string>();
      } else {
        throw py::type_error(what + ": a str (or bytes) is required");
      }
      // The limit counts encoded bytes, not characters. With n = 8, a text of 8 bytes is accepted
      // and fills the field without a terminator, while 9 bytes are refused rather than cut.
      if (bytes.size() > n)
        throw py::value_error(what + ": the text is " + std::to_string(bytes.size()) +
                              " bytes; the field holds " + std::to_string(n));
      legendmodel::putText(field, bytes, p);
      return;
    }
    case ATT_TYPE_BYTE:
    case ATT_TYPE_SHORT:
    case ATT_TYPE_LONG: {
      int64_t low = 0, high = 0;
      legendmodel::integerRange(field.type, &low, &high);
      legendmodel::putInteger(field, integerValue(value, low, high, what), p);
      return;
    }
    case ATT_TYPE_FLOAT: {
      const double d = floatValue(value, what);
      // Python floats are doubles, so a value such as 1e39 is finite there but above the largest
      // 32-bit float, about 3.4e38.
      if (!legendmodel::fitsFloat32(d))
        throw py::value_error(what + ": " + py::str(value).cast<std::string>() +
                              " is out of the range of a 32-bit float");
      legendmodel::putReal(field, d, p);
      return;
    }
    case ATT_TYPE_DOUBLE: legendmodel::putReal(field, floatValue(value, what), p); return;
    default: {
      if (!py::isinstance<py::bytes>(value) && !py::isinstance<py::bytearray>(value))
        throw py::type_error(what + ": bytes are required");
      const std::string bytes = py::isinstance<py::bytes>(value)
                                    ? value.cast<std::string>()
                                    : std::string(PyByteArray_AsString(value.ptr()),
                                                  static_cast<size_t>(PyByteArray_Size(value.ptr())));
      // Unlike a text, these bytes must match the length exactly, because a reader could not tell
      // padding from data. The match also keeps the copy below within both buffers.
      if (bytes.size() != n)
        throw py::value_error(what + ": " + std::to_string(bytes.size()) +
                              " bytes given; the field holds exactly " + std::to_string(n));
      std::memcpy(p, bytes.data(), n);
    }
  }
}

// The counterpart of valuesList: it packs the values in field order at the same running offsets.
// An exception from putValue discards the whole record, so no partly filled one is returned.
Bytes valuesRecord(const std::vector<AttributeField>& fields, const py::sequence& values) {
  if (values.size() != fields.size())
    throw py::value_error(std::to_string(values.size()) + " values for " +
                          std::to_string(fields.size()) + " fields");
  size_t total = 0;
  for (const AttributeField& f : fields) total += static_cast<size_t>(f.length);
  Bytes record(total, 0);
  size_t offset = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    putValue(fields[i], values[i], record.data() + offset);
    offset += static_cast<size_t>(fields[i].length);
  }
  return record;
}

// An attribute block as (kind, fields, values, raw, reason).
py::tuple blockTuple(const AttributeBlock& block) {
  switch (block.kind) {
    case AttributeBlock::Kind::kNone:
      return py::make_tuple("none", py::list(), py::none(), py::bytes(), "");
    case AttributeBlock::Kind::kRaw:
      return py::make_tuple("raw", py::list(), py::none(), asBytes(block.raw), block.rawReason);
    case AttributeBlock::Kind::kStructured: break;
  }
  // None stands for a structure stored without values, which differs from an empty list of values.
  py::object values = block.hasValues ? static_cast<py::object>(valuesList(block.fields, block.values))
                                      : py::none();
  return py::make_tuple("structured", fieldsTuple(block.fields), values, py::bytes(), "");
}

// The arguments have a fixed precedence: raw bytes win and the other two are ignored, and without
// fields any values are ignored and the block is returned as constructed.
AttributeBlock blockFrom(const py::object& fields, const py::object& values, const py::object& raw) {
  AttributeBlock block;
  if (!raw.is_none()) {
    block.kind = AttributeBlock::Kind::kRaw;
    const std::string bytes = raw.cast<std::string>();
    block.raw.assign(bytes.begin(), bytes.end());
    return block;
  }
  if (fields.is_none()) return block;
  block.kind = AttributeBlock::Kind::kStructured;
  block.fields = fieldsFrom(fields.cast<py::sequence>());
  if (!values.is_none()) {
    block.hasValues = true;
    // The fields must have passed fieldsFrom first, since valuesRecord sizes the record from their
    // lengths, and a negative one would turn into a huge size_t.
    block.values = valuesRecord(block.fields, values.cast<py::sequence>());
  }
  return block;
}

// What a new legend starts from; the same for every legend.
const legendmodel::LegendDefaults& defaults() {
  // A function-local static is initialised once, on the first call, even when threads race for it;
  // later calls return a reference to the same object.
  static const legendmodel::LegendDefaults values = legendmodel::libraryDefaults();
  return values;
}

void init_values(py::module_& m) {
  // The words of outcomes, reasons and damage, as every front end gives them.
  m.def("outcome_words", [](int32_t outcome) { return std::string(legendmodel::outcomeWords(outcome)); });
  m.def("reason_words", [](int32_t reason) { return std::string(legendmodel::reasonWords(reason)); });
  m.attr("in_place_waits") = std::string(legendmodel::kInPlaceWaits);
  m.def("not_a_legend_reason", [](const py::bytes& path) { return legendmodel::notALegendReason(bytesOf(path).c_str()); });
  // The type names, as every front end reads and writes them.
  m.def("field_type_names", &legendmodel::fieldTypeNames);
  m.def("item_type_names", [] {
    py::list out;
    for (const legendmodel::NamedItemType& t : legendmodel::namedItemTypes())
      out.append(py::make_tuple(t.code, t.name));
    return out;
  });
  m.def("item_type_from_text", [](const std::string& text) {
    signed char type = 0;
    if (!legendmodel::itemTypeFromText(text, &type))
      throw py::value_error("item type '" + text + "' " + legendmodel::kItemTypeExpected);
    return static_cast<int>(type);
  });
  // Goes from name to code and back, so the result is the name listed for that code; an unknown
  // name raises ValueError in typeCode.
  m.def("field_type_from_name", [](const std::string& name) {
    return legendmodel::fieldTypeName(typeCode(name));
  });
}

}  // namespace pynative
