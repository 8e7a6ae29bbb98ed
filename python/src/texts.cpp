// Code pages, texts and bytes, and JSON documents as Python values.
#include "native.h"

#include <cstring>
#include <string>

#include "legend_file.h"
#include "legendkit/platform_host.h"
#include "text_util.h"

namespace pynative {

// ---- Code pages.

// Makes `name` the code page of 8-bit texts, if it is not already.
void useCodePage(const std::string& name) {
  if (legendmodel::currentCodePage() != name) platformSetCodePage(name.c_str());
}

bool knownCodePage(const std::string& name) {
  const std::string previous = legendmodel::currentCodePage();
  if (platformSetCodePage(name.c_str()) != 1) return false;
  platformSetCodePage(previous.c_str());
  return true;
}

std::string canonicalCodePage(const std::string& name) {
  const std::string previous = legendmodel::currentCodePage();
  if (platformSetCodePage(name.c_str()) != 1) throw py::value_error("unknown code page '" + name + "'");
  std::string canonical = legendmodel::currentCodePage();
  platformSetCodePage(previous.c_str());
  return canonical;
}

// ---- Bytes and texts.

py::bytes asBytes(const unsigned char* data, size_t size) {
  return py::bytes(reinterpret_cast<const char*>(data), size);
}
py::bytes asBytes(const Bytes& bytes) { return asBytes(bytes.data(), bytes.size()); }

std::string bytesOf(const py::bytes& value) { return static_cast<std::string>(value); }

// A text field up to its terminator (the whole field when it has none).
py::bytes fieldText(const char* field, size_t size) {
  const void* nul = std::memchr(field, 0, size);
  const size_t length = nul == nullptr ? size : static_cast<size_t>(static_cast<const char*>(nul) - field);
  return py::bytes(field, length);
}

// Decoded text in the current code page, or None when the bytes do not
// decode to a text that encodes back to the same bytes.
py::object decodeText(const std::string& bytes) {
  std::string utf8;
  if (!legendmodel::decodeExact(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                            &utf8))
    return py::none();
  return py::str(utf8);
}

// Encoded text; None when a character has no form in the code page.
py::object encodeText(const std::string& utf8) {
  std::string bytes;
  if (!legendmodel::encodeExact(utf8, &bytes)) return py::none();
  return py::bytes(bytes);
}

// ---- JSON documents as Python values.

py::object jsonToPython(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return py::none();
    case Json::value_t::boolean: return py::bool_(j.get<bool>());
    case Json::value_t::number_integer: return py::int_(j.get<int64_t>());
    case Json::value_t::number_unsigned: return py::int_(j.get<uint64_t>());
    case Json::value_t::number_float: return py::float_(j.get<double>());
    case Json::value_t::string: return py::str(j.get_ref<const std::string&>());
    case Json::value_t::array: {
      py::list out;
      for (const Json& e : j) out.append(jsonToPython(e));
      return out;
    }
    case Json::value_t::object: {
      py::dict out;
      for (auto it = j.begin(); it != j.end(); ++it) out[py::str(it.key())] = jsonToPython(it.value());
      return out;
    }
    default: throw py::type_error("a JSON value of an unexpected kind");
  }
}

Json pythonToJson(const py::handle& value, const std::string& path, int depth) {
  if (depth > 64) throw py::value_error(path + ": nested too deeply");
  if (value.is_none()) return Json();
  if (py::isinstance<py::bool_>(value)) return Json(value.cast<bool>());
  if (py::isinstance<py::int_>(value)) {
    try {
      return Json(value.cast<int64_t>());
    } catch (const py::cast_error&) {
      throw py::value_error(path + ": integer out of range");
    }
  }
  if (py::isinstance<py::float_>(value)) return Json(value.cast<double>());
  if (py::isinstance<py::str>(value)) return Json(value.cast<std::string>());
  if (py::isinstance<py::dict>(value)) {
    Json out = Json::object();
    for (const auto& kv : py::reinterpret_borrow<py::dict>(value)) {
      if (!py::isinstance<py::str>(kv.first))
        throw py::type_error(path + ": object keys must be str");
      const std::string key = kv.first.cast<std::string>();
      out[key] = pythonToJson(kv.second, path + "/" + key, depth + 1);
    }
    return out;
  }
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    Json out = Json::array();
    size_t i = 0;
    for (const auto& e : value) out.push_back(pythonToJson(e, path + "/" + std::to_string(i++), depth + 1));
    return out;
  }
  throw py::type_error((path.empty() ? std::string("document") : path) + ": " +
                       py::str(value.get_type().attr("__name__")).cast<std::string>() +
                       " is not a JSON value");
}

void init_texts(py::module_& m) {
  m.def("current_codepage", &legendmodel::currentCodePage);
  m.def("canonical_codepage", &canonicalCodePage);
}

}  // namespace pynative
