// clntool diff: two legends compared item by item (by position) and class
// by class (in table order), field by field, on their lossless JSON form:
// texts decoded, codes, types, graphic fields by name and the other
// graphic bytes, attribute structures and values by field.
#include <algorithm>

#include "commands.h"
#include "diag.h"
#include "json_convert.h"
#include "legend_files.h"
#include "legend_model.h"
#include "text_notice.h"

namespace clntool {

namespace {

struct Difference {
  std::string holder;  // "item", "class", "class head" or "legend"
  int64_t index = -1;  // item position or class index, -1 for none
  std::string field;   // "primaryText", "graphic f32@6", "attribute value ELEV"...
  Json a, b;           // the values (null: absent)
};

class Differ {
 public:
  std::vector<Difference> found;

  void add(const std::string& holder, int64_t index, const std::string& field, const Json& a,
           const Json& b) {
    found.push_back(Difference{holder, index, field, a, b});
  }

  // Members of two objects, in the order of the first, then the second's own.
  void members(const std::string& holder, int64_t index, const std::string& prefix, const Json& a,
               const Json& b) {
    std::vector<std::string> keys;
    for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
    for (auto it = b.begin(); it != b.end(); ++it)
      if (!a.contains(it.key())) keys.push_back(it.key());
    for (const std::string& key : keys) {
      const Json va = a.contains(key) ? a[key] : Json(nullptr);
      const Json vb = b.contains(key) ? b[key] : Json(nullptr);
      if (va == vb) continue;
      const std::string field = prefix.empty() ? key : prefix + " " + key;
      if (key == "graphic" && va.is_object() && vb.is_object()) {
        graphic(holder, index, va, vb);
      } else if (key == "attributes") {
        attributes(holder, index, va, vb);
      } else {
        add(holder, index, field, va, vb);
      }
    }
  }

 private:
  // Width of a named graphic field ("f32@6": 4 bytes at offset 6).
  static bool fieldSpan(const std::string& name, size_t* offset, size_t* width) {
    const size_t at = name.find('@');
    if (at == std::string::npos) return false;
    const std::string kind = name.substr(0, at);
    *width = kind == "u8" ? 1 : kind == "i16" ? 2 : 4;
    *offset = static_cast<size_t>(std::stoul(name.substr(at + 1)));
    return true;
  }

  void graphic(const std::string& holder, int64_t index, const Json& a, const Json& b) {
    const Json fa = a.value("fields", Json::object()), fb = b.value("fields", Json::object());
    std::vector<bool> named;
    for (auto it = fa.begin(); it != fa.end(); ++it) {
      size_t offset = 0, width = 0;
      if (fieldSpan(it.key(), &offset, &width)) {
        if (named.size() < offset + width) named.resize(offset + width, false);
        std::fill(named.begin() + static_cast<std::ptrdiff_t>(offset),
                  named.begin() + static_cast<std::ptrdiff_t>(offset + width), true);
      }
      const Json other = fb.contains(it.key()) ? fb[it.key()] : Json(nullptr);
      if (it.value() != other) add(holder, index, "graphic " + it.key(), it.value(), other);
    }
    // The bytes outside the named fields, as ranges of offsets.
    const std::string ha = a.value("hex", std::string()), hb = b.value("hex", std::string());
    const size_t bytes = std::max(ha.size(), hb.size()) / 2;
    size_t start = bytes;
    auto flush = [&](size_t end) {
      if (start == bytes) return;
      const std::string range = std::to_string(start) + (end - start > 1 ? "-" + std::to_string(end - 1) : "");
      auto part = [&](const std::string& hex) {
        return start * 2 < hex.size() ? Json(hex.substr(start * 2, (end - start) * 2)) : Json(nullptr);
      };
      add(holder, index, "graphic bytes " + range, part(ha), part(hb));
      start = bytes;
    };
    for (size_t i = 0; i < bytes; ++i) {
      const bool inNamed = i < named.size() && named[i];
      const bool differs =
          i * 2 >= ha.size() || i * 2 >= hb.size() || ha.compare(i * 2, 2, hb, i * 2, 2) != 0;
      if (differs && !inNamed) {
        if (start == bytes) start = i;
      } else {
        flush(i);
      }
    }
    flush(bytes);
  }

  void attributes(const std::string& holder, int64_t index, const Json& a, const Json& b) {
    const bool structured = a.is_object() && b.is_object() && a.contains("fields") && b.contains("fields");
    if (!structured) {
      add(holder, index, "attributes", a, b);
      return;
    }
    const Json& fa = a["fields"];
    const Json& fb = b["fields"];
    const size_t n = std::max(fa.size(), fb.size());
    for (size_t f = 0; f < n; ++f) {
      const Json x = f < fa.size() ? fa[f] : Json(nullptr);
      const Json y = f < fb.size() ? fb[f] : Json(nullptr);
      if (x != y) add(holder, index, "attribute field " + std::to_string(f), x, y);
    }
    const Json va = a.value("values", Json(nullptr)), vb = b.value("values", Json(nullptr));
    if (va == vb) return;
    if (!va.is_array() || !vb.is_array() || fa != fb) {
      add(holder, index, "attribute values", va, vb);
      return;
    }
    for (size_t f = 0; f < va.size() && f < vb.size(); ++f) {
      if (va[f] == vb[f]) continue;
      std::string name = "#" + std::to_string(f);
      if (fa[f].contains("name") && fa[f]["name"].is_string()) name = fa[f]["name"].get<std::string>();
      add(holder, index, "attribute value " + name, va[f], vb[f]);
    }
  }
};

bool loadModel(const InputFile& input, Json* json) {
  LoadedLegend loaded;
  if (!loadForReading(input, &loaded)) return false;
  LegendModel model;
  std::string why;
  if (!extractModel(*loaded.legend, &model, &why)) {
    error(input.name + ": " + why);
    return false;
  }
  noteModelTexts(input.name, model);
  *json = modelToJson(model);
  return true;
}

std::string shown(const Json& value) {
  return value.is_null() ? std::string("(none)") : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

int runDiff(const std::string& first, const std::string& second, const CommonOptions& options) {
  InputFile a, b;
  if (!resolveInput(first, &a) || !resolveInput(second, &b)) return kExitNotLegend;
  Json ja, jb;
  if (!loadModel(a, &ja) || !loadModel(b, &jb)) return kExitNotLegend;
  flushTextNotice();

  Differ differ;
  const Json& ia = ja["items"];
  const Json& ib = jb["items"];
  for (size_t i = 0; i < std::max(ia.size(), ib.size()); ++i) {
    const int64_t index = static_cast<int64_t>(i);
    if (i >= ia.size()) {
      differ.add("item", index, "", Json(nullptr), ib[i]);
    } else if (i >= ib.size()) {
      differ.add("item", index, "", ia[i], Json(nullptr));
    } else if (ia[i] != ib[i]) {
      differ.members("item", index, "", ia[i], ib[i]);
    }
  }
  const Json& ca = ja["classes"];
  const Json& cb = jb["classes"];
  for (size_t c = 0; c < std::max(ca.size(), cb.size()); ++c) {
    const int64_t index = static_cast<int64_t>(c);
    if (c >= ca.size()) {
      differ.add("class", index, "", Json(nullptr), cb[c]);
    } else if (c >= cb.size()) {
      differ.add("class", index, "", ca[c], Json(nullptr));
    } else if (ca[c] != cb[c]) {
      differ.members("class", index, "", ca[c], cb[c]);
    }
  }
  const Json ha = ja.value("classHead", Json::object()), hb = jb.value("classHead", Json::object());
  if (ha != hb) differ.members("class head", -1, "", ha, hb);

  const bool equal = differ.found.empty();
  std::string out;
  if (options.format == OutputFormat::kJson) {
    Json j = Json::object();
    j["a"] = a.name;
    j["b"] = b.name;
    j["equal"] = equal;
    Json list = Json::array();
    for (const Difference& d : differ.found) {
      Json jd = Json::object();
      jd["item"] = d.holder == "item" ? Json(d.index) : Json(nullptr);
      jd["class"] = d.holder == "class" ? Json(d.index) : Json(nullptr);
      jd["part"] = d.holder;
      jd["field"] = d.field.empty() ? Json(nullptr) : Json(d.field);
      jd["a"] = d.a;
      jd["b"] = d.b;
      list.push_back(std::move(jd));
    }
    j["differences"] = std::move(list);
    out = j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  } else {
    for (const Difference& d : differ.found) {
      std::string where = d.holder + (d.index >= 0 ? " " + std::to_string(d.index) : std::string());
      if (d.field.empty()) {
        out += where + ": only in " + (d.a.is_null() ? b.name : a.name) + "\n";
      } else {
        out += where + ": " + d.field + ": " + shown(d.a) + " -> " + shown(d.b) + "\n";
      }
    }
  }
  if (!writeResult(out)) return kExitNotLegend;
  note(a.name + " and " + b.name + (equal ? ": equal" : ": " + std::to_string(differ.found.size()) +
                                                          (differ.found.size() == 1 ? " difference" : " differences")));
  return equal ? kExitOk : kExitFailure;
}

}  // namespace clntool
