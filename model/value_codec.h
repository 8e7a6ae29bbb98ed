// Attribute values: the bytes of one field of a values record, read into
// a plain value and written back. The JSON form, the Python module and the
// GDAL driver (through the JSON form) all read and write values here, so a
// value means the same through each.
#ifndef LEGENDMODEL_VALUE_CODEC_H
#define LEGENDMODEL_VALUE_CODEC_H

#include <cstdint>
#include <string>

#include "legend_model.h"

namespace platform {
class CodePage;
}  // namespace platform

namespace legendmodel {

struct FieldValue {
  enum class Kind {
    kText,     // a string field whose text decodes exactly: `bytes` holds it in UTF-8
    kInteger,  // byte, short, long: `integer`
    kReal,     // float (widened to its shortest double), double: `real`, which may be
               // infinite or NaN
    kBytes,    // the field's bytes as they are: binary, other types, a string
               // that does not decode or has bytes behind its terminator
  };
  Kind kind = Kind::kBytes;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;
};

// The value of `field` stored at `p` (field.length bytes). Texts decode in
// `codePage`, or in the current code page when it is null.
FieldValue readValue(const AttributeField& field, const unsigned char* p,
                     const platform::CodePage* codePage);

// The values an integer field type holds; false for a type that is none.
bool integerRange(int32_t type, int64_t* low, int64_t* high);
// True when `value` fits a 32-bit float without overflow (infinities and
// NaN are themselves).
bool fitsFloat32(double value);

// Stores a value at `p`, the checks done: an integer in its range, a real
// that fits the field, text bytes no longer than the field (the rest of the
// field is zeroed).
void putInteger(const AttributeField& field, int64_t value, unsigned char* p);
void putReal(const AttributeField& field, double value, unsigned char* p);
void putText(const AttributeField& field, const std::string& bytes, unsigned char* p);

}  // namespace legendmodel

#endif  // LEGENDMODEL_VALUE_CODEC_H
