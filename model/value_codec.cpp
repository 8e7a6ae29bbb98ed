/*
 * Turns the raw bytes of one attribute field into a FieldValue and back, with the field's type
 * code choosing the conversion. Reading cannot fail: what has no exact text or number form comes
 * back as kBytes. Writing reports nothing, so a caller first asks integerRange or fitsFloat32 and
 * then calls the matching put function. No state is kept between calls.
 */
#include "value_codec.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "byte_codec.h"
#include "json_convert.h"
#include "legendkit/attrkit.h"
#include "text_util.h"

namespace legendmodel {

FieldValue readValue(const AttributeField& field, const unsigned char* p,
                     const platform::CodePage* codePage) {
  const size_t n = static_cast<size_t>(field.length);
  FieldValue value;
  switch (field.type) {
    case ATT_TYPE_STRING: {
      const void* nul = std::memchr(p, 0, n);
      const size_t length =
          nul == nullptr ? n : static_cast<size_t>(static_cast<const unsigned char*>(nul) - p);
      std::string text;
      const bool decoded = codePage != nullptr ? decodeExact(*codePage, p, length, &text)
                                               : decodeExact(p, length, &text);
      // Text counts only if nothing is lost by it. In an 8-byte field, "ab" followed by six zeros
      // gives length 2 and is text; a nonzero byte among those six sends the whole field to
      // kBytes.
      if (allZero(p + length, n - length) && decoded) {
        value.kind = FieldValue::Kind::kText;
        value.bytes = std::move(text);
        return value;
      }
      break;
    }
    case ATT_TYPE_BYTE:
      value.kind = FieldValue::Kind::kInteger;
      value.integer = p[0];
      return value;
    case ATT_TYPE_SHORT:
      value.kind = FieldValue::Kind::kInteger;
      value.integer = getI16(p);
      return value;
    case ATT_TYPE_LONG:
      value.kind = FieldValue::Kind::kInteger;
      value.integer = getI32(p);
      return value;
    case ATT_TYPE_FLOAT: {
      const float f = getF32(p);
      value.kind = FieldValue::Kind::kReal;
      // Plain widening would turn a stored 0.1f into 0.10000000149011612. Infinities and NaN have
      // no shortest decimal form and are widened directly.
      value.real = std::isfinite(f) ? shortestFloat(f) : static_cast<double>(f);
      return value;
    }
    case ATT_TYPE_DOUBLE:
      value.kind = FieldValue::Kind::kReal;
      value.real = getF64(p);
      return value;
    default: break;
  }
  value.kind = FieldValue::Kind::kBytes;
  value.bytes.assign(reinterpret_cast<const char*>(p), n);
  return value;
}

bool integerRange(int32_t type, int64_t* low, int64_t* high) {
  switch (type) {
    case ATT_TYPE_BYTE: *low = 0, *high = 255; return true;
    case ATT_TYPE_SHORT: *low = INT16_MIN, *high = INT16_MAX; return true;
    case ATT_TYPE_LONG: *low = INT32_MIN, *high = INT32_MAX; return true;
    default: return false;
  }
}

bool fitsFloat32(double value) {
  // The limit is tested before rounding, so a double just above FLT_MAX is refused even if it
  // would round down to it.
  return !std::isfinite(value) || std::fabs(value) <= static_cast<double>(FLT_MAX);
}

void putInteger(const AttributeField& field, int64_t value, unsigned char* p) {
  switch (field.type) {
    // The cast keeps the low 8 bits: 256 would be stored as 0.
    case ATT_TYPE_BYTE: p[0] = static_cast<unsigned char>(value); return;
    case ATT_TYPE_SHORT: putI16(p, static_cast<int16_t>(value)); return;
    case ATT_TYPE_LONG: putI32(p, static_cast<int32_t>(value)); return;
    default: return;
  }
}

void putReal(const AttributeField& field, double value, unsigned char* p) {
  if (field.type == ATT_TYPE_FLOAT) putF32(p, static_cast<float>(value));
  else if (field.type == ATT_TYPE_DOUBLE) putF64(p, value);
}

void putText(const AttributeField& field, const std::string& bytes, unsigned char* p) {
  const size_t n = static_cast<size_t>(field.length);
  std::memset(p, 0, n);
  // Text that fills the field gets no terminator; readValue then takes the full length. No
  // conversion happens here, so the bytes must already be in the field's code page.
  std::memcpy(p, bytes.data(), bytes.size() < n ? bytes.size() : n);
}

}  // namespace legendmodel
