// The texts and attribute values of a legend's items as Python objects,
// with each attribute structure decoded once for every item that stores
// the same saved form. Both the per-item reads of a legend and the run
// reads of its live items decode through one of these.
#ifndef LEGENDKIT_PYTHON_VALUE_DECODER_H
#define LEGENDKIT_PYTHON_VALUE_DECODER_H

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "native.h"
#include "legendkit/legend.h"

namespace pynative {

// A text field up to its terminator (the whole field when it has none).
size_t textLength(const char* field, size_t size);

class ValueDecoder {
 public:
  // Texts in UTF-8 (true) or in the current 8-bit code page (false).
  explicit ValueDecoder(bool utf8) : utf8_(utf8) {}
  void setUtf8(bool utf8) { utf8_ = utf8; }

  // A text in the legend's code page as str, or None when it does not
  // decode to a text that encodes back to the same bytes. UTF-8 is
  // decoded by Python itself, which refuses exactly what does not come
  // back the same.
  py::object text(const char* data, size_t size) const;

  // (position, type code, primary text, secondary text, code, class code,
  // primary bytes, secondary bytes) of an item; a text is None when it
  // does not decode.
  py::tuple head(int position, const CLN_HEADINFO& head) const;

  // The attribute values of an item of type `type` whose data record is
  // `record`: a dict from field name to value in field order (the first of
  // fields that share a name; every value None when the structure is
  // stored without values), an empty dict without attributes, or the
  // reason as a str when the block does not decode.
  py::object values(int type, const Bytes& record);

 private:
  // An attribute structure decoded once: its fields with their names as
  // Python objects and their offsets in the values.
  struct StructureField {
    AttributeField field;
    py::object name;
    size_t offset;
    bool first;  // the first field of its name
  };
  struct Structure {
    Bytes form;
    std::vector<StructureField> fields;
    size_t recordLength;
  };

  // An attribute value as a Python object (see valueObject), its text
  // decoded as `text` decodes.
  py::object value(const AttributeField& field, const unsigned char* p) const;

  // The decoded structure of an item's attribute block, or null when the
  // block holds no structure that decodes or its sizes disagree.
  const Structure* structureOf(const unsigned char* block, size_t size);

  bool utf8_;
  std::string key_;  // reused for the lookups, so that a hit allocates nothing
  std::unordered_map<std::string, std::unique_ptr<Structure>> structures_;
};

}  // namespace pynative

#endif  // LEGENDKIT_PYTHON_VALUE_DECODER_H
