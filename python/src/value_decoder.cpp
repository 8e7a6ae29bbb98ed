/*
 * Turns the stored texts, heads and attribute blocks of legend items into Python objects. An
 * attribute read runs from values through structureOf, which finds or decodes the structure and
 * checks the block's sizes, and then through value for each field that is given out. The cache is
 * keyed by the saved form's bytes, so blocks with equal forms share one Structure and its Python
 * name objects.
 */
#include "value_decoder.h"

#include <algorithm>
#include <cstring>

#include "byte_codec.h"
#include "legend_file.h"
#include "text_util.h"

namespace pynative {

size_t textLength(const char* field, size_t size) {
  const void* nul = std::memchr(field, 0, size);
  return nul == nullptr ? size : static_cast<size_t>(static_cast<const char*>(nul) - field);
}

py::object ValueDecoder::text(const char* data, size_t size) const {
  if (utf8_) {
    PyObject* decoded = PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "strict");
    if (decoded != nullptr) return py::reinterpret_steal<py::object>(decoded);
    // The failed decode leaves a Python exception set; it must be cleared, because None is an
    // ordinary result here.
    PyErr_Clear();
    return py::none();
  }
  std::string utf8;
  if (!legendmodel::decodeExact(reinterpret_cast<const unsigned char*>(data), size, &utf8))
    return py::none();
  return py::str(utf8);
}

py::tuple ValueDecoder::head(int position, const CLN_HEADINFO& head) const {
  const size_t p = textLength(head.primaryText, LEG_TEXT_SIZE);
  const size_t q = textLength(head.secondaryText, LEG_TEXT_SIZE);
  return py::make_tuple(position, static_cast<int>(head.clnType), text(head.primaryText, p),
                        text(head.secondaryText, q),
                        legendmodel::getI32(reinterpret_cast<const unsigned char*>(head.clnCode)),
                        static_cast<int>(head.classCode), py::bytes(head.primaryText, p),
                        py::bytes(head.secondaryText, q));
}

py::object ValueDecoder::values(int type, const Bytes& record) {
  const size_t g = static_cast<size_t>(legendmodel::graphicSize(type));
  if (record.size() < g) return py::str("the data record is shorter than its graphic block");
  const unsigned char* block = record.data() + g;
  const size_t size = record.size() - g;
  const Structure* structure = structureOf(block, size);
  if (structure == nullptr) {
    // A null structure can mean a block without attributes or one that fails, so the full decode
    // runs to tell them apart and to get the reason.
    const AttributeBlock decoded = legendmodel::decodeAttributeBlock(block, size, false);
    if (decoded.kind == AttributeBlock::Kind::kNone) return py::dict();
    return py::str(decoded.rawReason);
  }
  const size_t s = structure->form.size();
  const size_t l = size - 8 - s;
  py::dict out;
  const unsigned char* p = block + 8 + s;
  for (const StructureField& f : structure->fields) {
    if (!f.first) continue;
    const py::object v = l == 0 ? py::none() : value(f.field, p + f.offset);
    if (PyDict_SetItem(out.ptr(), f.name.ptr(), v.ptr()) != 0) throw py::error_already_set();
  }
  return std::move(out);
}

py::object ValueDecoder::value(const AttributeField& field, const unsigned char* p) const {
  if (field.type != ATT_TYPE_STRING || !utf8_) return valueObject(field, p);
  const size_t n = static_cast<size_t>(field.length);
  const size_t length = textLength(reinterpret_cast<const char*>(p), n);
  // Bytes after the terminator would be lost in a str, so they must all be zero: a, b, 0, 0 gives
  // "ab", while a, b, 0, x gives all four bytes.
  if (legendmodel::allZero(p + length, n - length)) {
    py::object decoded = text(reinterpret_cast<const char*>(p), length);
    if (!decoded.is_none()) return decoded;
  }
  return asBytes(p, n);
}

const ValueDecoder::Structure* ValueDecoder::structureOf(const unsigned char* block, size_t size) {
  if (size < 8) return nullptr;
  const int64_t s = legendmodel::getI32(block);
  if (s <= 0 || s > static_cast<int64_t>(size) - 8) return nullptr;
  const int64_t l = legendmodel::getI32(block + 4 + s);
  // The block is a 4-byte s, the form, a 4-byte l and the values, with nothing left over: s = 35
  // and l = 4 need a size of 47. The 64-bit sum cannot wrap.
  if (l < 0 || 8 + s + l != static_cast<int64_t>(size)) return nullptr;
  key_.assign(reinterpret_cast<const char*>(block + 4), static_cast<size_t>(s));
  auto found = structures_.find(key_);
  if (found == structures_.end()) {
    const AttributeBlock decoded = legendmodel::decodeAttributeBlock(block, size, false);
    if (decoded.kind != AttributeBlock::Kind::kStructured) return nullptr;
    // A hostile file may hold a new structure in every item: the cache
    // stays small. The names are decoded in the code page of the time.
    if (structures_.size() >= 256) structures_.clear();
    auto entry = std::make_unique<Structure>();
    entry->form.assign(block + 4, block + 4 + s);
    size_t offset = 0;
    std::vector<std::string> seen;
    for (const AttributeField& f : decoded.fields) {
      // A repeated name still takes up its bytes: fields a, b, a of lengths 4, 2, 4 get offsets 0,
      // 4, 6, and the third is not first.
      const bool first = std::find(seen.begin(), seen.end(), f.name) == seen.end();
      if (first) seen.push_back(f.name);
      entry->fields.push_back({f, fieldNameObject(f.name), offset, first});
      offset += static_cast<size_t>(f.length);
    }
    entry->recordLength = offset;
    found = structures_.emplace(key_, std::move(entry)).first;
  }
  const Structure* structure = found->second.get();
  // The key covers the form alone, so l is checked on a hit too. The pointer returned lasts until
  // a later call clears the cache.
  if (l != 0 && static_cast<size_t>(l) != structure->recordLength) return nullptr;
  return structure;
}

}  // namespace pynative
