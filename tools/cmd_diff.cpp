// clntool diff: two legends compared item by item (by position, or matched
// by item code and type) and class by class (matched by class number),
// field by field, on their lossless JSON form: texts decoded, codes, types,
// graphic fields by name and the other graphic bytes, attribute structures
// and values by field.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "diag.h"
#include "json_convert.h"
#include "legend_files.h"
#include "legend_model.h"
#include "model_names.h"
#include "text_notice.h"

namespace clntool {

namespace {

// What a difference is about: an item, a class or the class head.
struct Place {
  std::string part;  // "item", "class" or "class head"
  std::string where;  // "item 3", "item 3 -> 4 (code 1001)", "class number 2"
  Json ids;           // its members in the JSON form ("item", "class"...)
};

struct Difference {
  Place place;
  std::string field;  // "primaryText", "graphic f32@6", "attribute value ELEV"...
  Json a, b;          // the values (null: absent)
};

class Differ {
 public:
  std::vector<Difference> found;

  void add(const Place& place, const std::string& field, const Json& a, const Json& b) {
    found.push_back(Difference{place, field, a, b});
  }

  // Members of two objects, in the order of the first, then the second's own.
  void members(const Place& place, const std::string& prefix, const Json& a, const Json& b) {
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
        graphic(place, va, vb);
      } else if (key == "attributes") {
        attributes(place, va, vb);
      } else {
        add(place, field, va, vb);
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

  void graphic(const Place& place, const Json& a, const Json& b) {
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
      if (it.value() != other) add(place, "graphic " + it.key(), it.value(), other);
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
      add(place, "graphic bytes " + range, part(ha), part(hb));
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

  void attributes(const Place& place, const Json& a, const Json& b) {
    const bool structured = a.is_object() && b.is_object() && a.contains("fields") && b.contains("fields");
    if (!structured) {
      add(place, "attributes", a, b);
      return;
    }
    const Json& fa = a["fields"];
    const Json& fb = b["fields"];
    const size_t n = std::max(fa.size(), fb.size());
    for (size_t f = 0; f < n; ++f) {
      const Json x = f < fa.size() ? fa[f] : Json(nullptr);
      const Json y = f < fb.size() ? fb[f] : Json(nullptr);
      if (x != y) add(place, "attribute field " + std::to_string(f), x, y);
    }
    const Json va = a.value("values", Json(nullptr)), vb = b.value("values", Json(nullptr));
    if (va == vb) return;
    if (!va.is_array() || !vb.is_array() || fa != fb) {
      add(place, "attribute values", va, vb);
      return;
    }
    for (size_t f = 0; f < va.size() && f < vb.size(); ++f) {
      if (va[f] == vb[f]) continue;
      std::string name = "#" + std::to_string(f);
      if (fa[f].contains("name") && fa[f]["name"].is_string()) name = fa[f]["name"].get<std::string>();
      add(place, "attribute value " + name, va[f], vb[f]);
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

// Pairs of indices into two lists (-1: no partner), in the order of the
// first list, then the second's own.
using Pairs = std::vector<std::pair<int64_t, int64_t>>;

// Pairs the entries of `b` with those of `a` whose keys are equal, one
// key after the other: an entry not yet paired by an earlier key may be
// paired by a later one. Equal keys are paired in the order of the lists.
Pairs matchBy(const Json& a, const Json& b,
              const std::vector<std::function<std::string(const Json&)>>& keys) {
  std::vector<int64_t> partnerOfA(a.size(), -1);
  std::vector<bool> takenB(b.size(), false);
  for (const auto& key : keys) {
    std::map<std::string, std::vector<size_t>> waiting;  // key -> entries of b, in order
    for (size_t j = b.size(); j-- > 0;)
      if (!takenB[j]) waiting[key(b[j])].push_back(j);
    for (size_t i = 0; i < a.size(); ++i) {
      if (partnerOfA[i] >= 0) continue;
      auto it = waiting.find(key(a[i]));
      if (it == waiting.end() || it->second.empty()) continue;
      const size_t j = it->second.back();
      it->second.pop_back();
      partnerOfA[i] = static_cast<int64_t>(j);
      takenB[j] = true;
    }
  }
  Pairs pairs;
  for (size_t i = 0; i < a.size(); ++i) pairs.emplace_back(static_cast<int64_t>(i), partnerOfA[i]);
  for (size_t j = 0; j < b.size(); ++j)
    if (!takenB[j]) pairs.emplace_back(-1, static_cast<int64_t>(j));
  return pairs;
}

Pairs byPosition(const Json& a, const Json& b) {
  Pairs pairs;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
    pairs.emplace_back(i < a.size() ? static_cast<int64_t>(i) : -1, i < b.size() ? static_cast<int64_t>(i) : -1);
  return pairs;
}

Json orNull(int64_t index) { return index < 0 ? Json(nullptr) : Json(index); }

// Compares the entries of each pair.
void comparePairs(Differ* differ, const Json& a, const Json& b, const Pairs& pairs,
                  const std::function<Place(int64_t, int64_t)>& placeOf) {
  for (const auto& [i, j] : pairs) {
    const Place place = placeOf(i, j);
    if (j < 0) {
      differ->add(place, "", a[static_cast<size_t>(i)], Json(nullptr));
    } else if (i < 0) {
      differ->add(place, "", Json(nullptr), b[static_cast<size_t>(j)]);
    } else if (a[static_cast<size_t>(i)] != b[static_cast<size_t>(j)]) {
      differ->members(place, "", a[static_cast<size_t>(i)], b[static_cast<size_t>(j)]);
    }
  }
}

}  // namespace

int runDiff(const std::string& first, const std::string& second, DiffBy by, const CommonOptions& options) {
  InputFile a, b;
  if (!resolveInput(first, &a) || !resolveInput(second, &b)) return kExitNotLegend;
  Json ja, jb;
  if (!loadModel(a, &ja) || !loadModel(b, &jb)) return kExitNotLegend;
  flushTextNotice();

  Differ differ;
  const Json& ia = ja["items"];
  const Json& ib = jb["items"];
  if (by == DiffBy::kPosition) {
    comparePairs(&differ, ia, ib, byPosition(ia, ib), [](int64_t i, int64_t j) {
      const int64_t position = i >= 0 ? i : j;
      return Place{"item", "item " + std::to_string(position), Json{{"item", position}}};
    });
  } else {
    // By item code, then by type: an item whose type changed is still
    // paired by its code once the items of the same code and type are.
    const auto code = [](const Json& item) { return item.value("code", Json(0)).dump(); };
    const auto codeAndType = [&code](const Json& item) { return code(item) + " " + item["type"].dump(); };
    comparePairs(&differ, ia, ib, matchBy(ia, ib, {codeAndType, code}), [&](int64_t i, int64_t j) {
      const Json& item = i >= 0 ? ia[static_cast<size_t>(i)] : ib[static_cast<size_t>(j)];
      const std::string number = item.value("code", Json(0)).dump();
      std::string where = "item ";
      if (i >= 0 && j >= 0 && i != j) {
        where += std::to_string(i) + " -> " + std::to_string(j);
      } else {
        where += std::to_string(i >= 0 ? i : j);
      }
      where += " (code " + number + ")";
      return Place{"item", where,
                   Json{{"item", orNull(i)}, {"itemB", orNull(j)}, {"code", item.value("code", Json(0))}}};
    });
  }

  // Classes are paired by their number (a number that repeats, in table
  // order) and named by it, as info shows them.
  const Json& ca = ja["classes"];
  const Json& cb = jb["classes"];
  const auto number = [](const Json& c) { return c["number"].dump(); };
  std::map<std::string, int64_t> seenA, seenB;
  std::vector<int64_t> occurrenceA, occurrenceB;
  for (const Json& c : ca) occurrenceA.push_back(++seenA[number(c)]);
  for (const Json& c : cb) occurrenceB.push_back(++seenB[number(c)]);
  comparePairs(&differ, ca, cb, matchBy(ca, cb, {number}), [&](int64_t i, int64_t j) {
    const Json& c = i >= 0 ? ca[static_cast<size_t>(i)] : cb[static_cast<size_t>(j)];
    const int64_t occurrence = i >= 0 ? occurrenceA[static_cast<size_t>(i)] : occurrenceB[static_cast<size_t>(j)];
    Place place{"class", "class number " + c["number"].dump(), Json{{"class", c["number"]}}};
    if (occurrence > 1) {
      place.where += " (#" + std::to_string(occurrence) + ")";
      place.ids["occurrence"] = occurrence;
    }
    return place;
  });
  const Json ha = ja.value("classHead", Json::object()), hb = jb.value("classHead", Json::object());
  if (ha != hb) differ.members(Place{"class head", "class head", Json::object()}, "", ha, hb);

  const bool equal = differ.found.empty();
  std::string out;
  if (options.format == OutputFormat::kJson) {
    Json j = Json::object();
    j["a"] = jsonName(a.name);
    j["b"] = jsonName(b.name);
    j["equal"] = equal;
    Json list = Json::array();
    for (const Difference& d : differ.found) {
      Json jd = Json::object();
      jd["item"] = nullptr;
      jd["class"] = nullptr;
      for (auto it = d.place.ids.begin(); it != d.place.ids.end(); ++it) jd[it.key()] = it.value();
      jd["part"] = d.place.part;
      jd["field"] = d.field.empty() ? Json(nullptr) : Json(d.field);
      jd["a"] = d.a;
      jd["b"] = d.b;
      list.push_back(std::move(jd));
    }
    j["differences"] = std::move(list);
    out = j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  } else {
    for (const Difference& d : differ.found) {
      const std::string& where = d.place.where;
      if (d.field.empty()) {
        out += where + ": only in " + shownName(d.a.is_null() ? b.name : a.name) + "\n";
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

Command addDiffCommand(CLI::App& app, SharedOptions& shared) {
  struct Arguments {
    std::string first, second;
    std::string by = "position";
  };
  auto a = std::make_shared<Arguments>();
  CLI::App* diff = app.add_subcommand(
      "diff",
      "Compare two legends item by item, class by class (by class number), field by field (exit 0 "
      "equal, 1 different, 2 error)");
  diff->add_option("A", a->first, "First legend file (.CLN); - reads it from standard input")->required();
  diff->add_option("B", a->second, "Second legend file (.CLN)")->required();
  diff->add_option("--by", a->by,
                   "Pair the items by position, or by code: by item code, then by type (a code that "
                   "occurs several times is paired in order)")
      ->check(CLI::IsMember({"position", "code"}))
      ->default_str("position");
  addFormatOptions(diff, &shared);
  addCodePage(diff, &shared.codePage);
  addQuiet(diff, &shared.quiet);
  Command command;
  command.app = diff;
  command.run = [a](const CommonOptions& options) {
    return runDiff(a->first, a->second, a->by == "code" ? DiffBy::kCode : DiffBy::kPosition, options);
  };
  command.troubleIsStatus2 = true;
  return command;
}

}  // namespace clntool
