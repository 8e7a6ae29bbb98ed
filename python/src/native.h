// The parts of legendkit._native, one file per concern, each adding its
// functions and classes to the module with its init_<concern>:
//   messages.cpp  the library's message boxes and file dialog, answered at once
//   texts.cpp     code pages, texts and bytes, JSON documents as Python values
//   values.cpp    attribute values and structures, type names and words
//   value_decoder.cpp  an item's texts and attribute values, its structures kept
//   legend.cpp    the legend as the package addresses it
//   bulk.cpp      runs of items read in one call, attribute values as a mapping
#ifndef LEGENDKIT_PYTHON_NATIVE_H
#define LEGENDKIT_PYTHON_NATIVE_H

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "json_convert.h"
#include "legend_model.h"

namespace pynative {

namespace py = pybind11;
using legendmodel::AttributeBlock;
using legendmodel::AttributeField;
using legendmodel::Bytes;
using legendmodel::Json;

void init_messages(py::module_& m);
void init_texts(py::module_& m);
void init_values(py::module_& m);
void init_legend(py::module_& m);
void init_bulk(py::module_& m);

// ---- Code pages (texts.cpp).

// Makes `name` the code page of 8-bit texts, if it is not already.
void useCodePage(const std::string& name);
bool knownCodePage(const std::string& name);
std::string canonicalCodePage(const std::string& name);

// ---- Bytes and texts (texts.cpp).

py::bytes asBytes(const unsigned char* data, size_t size);
py::bytes asBytes(const Bytes& bytes);
std::string bytesOf(const py::bytes& value);
// A text field up to its terminator (the whole field when it has none).
py::bytes fieldText(const char* field, size_t size);
// Decoded text in the current code page, or None when the bytes do not
// decode to a text that encodes back to the same bytes.
py::object decodeText(const std::string& bytes);
// Encoded text; None when a character has no form in the code page.
py::object encodeText(const std::string& utf8);

// ---- JSON documents as Python values (texts.cpp).

py::object jsonToPython(const Json& j);
Json pythonToJson(const py::handle& value, const std::string& path, int depth);

// ---- Attribute values (values.cpp).

int32_t typeCode(const std::string& name);
std::string fieldName(const py::handle& name);
std::vector<AttributeField> fieldsFrom(const py::sequence& fields);
py::object fieldNameObject(const std::string& name);
py::list fieldsTuple(const std::vector<AttributeField>& fields);
py::object valueObject(const AttributeField& field, const unsigned char* p);
py::list valuesList(const std::vector<AttributeField>& fields, const Bytes& values);
void putValue(const AttributeField& field, const py::handle& value, unsigned char* p);
Bytes valuesRecord(const std::vector<AttributeField>& fields, const py::sequence& values);
// An attribute block as (kind, fields, values, raw, reason).
py::tuple blockTuple(const AttributeBlock& block);
AttributeBlock blockFrom(const py::object& fields, const py::object& values, const py::object& raw);
// What a new legend starts from; the same for every legend.
const legendmodel::LegendDefaults& defaults();

// ---- The live items of a legend (legend.cpp), for the bulk reader.

struct LiveView {
  MapLegend* legend;
  const std::vector<int>* positions;  // of the live items, in order
  const std::vector<int>* slots;      // the slot of each live item
  bool utf8;                          // the legend's code page is UTF-8
};
// The live items of the package's Legend `legend`, its code page made
// current; an error when it is closed. Valid until the next call on it.
LiveView liveView(const py::handle& legend);

// ---- Errors the package turns into its own exceptions (legend.cpp registers them).

// Raised when an item's data record cannot be read from its file.
struct UnreachableRecord : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Raised when an item is addressed after its deletion.
struct ItemDeleted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace pynative

#endif  // LEGENDKIT_PYTHON_NATIVE_H
