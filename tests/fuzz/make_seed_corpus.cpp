// Writes the seed corpus of the fuzz targets: legends the library itself
// builds and saves, a few damaged forms of them made here byte by byte,
// their JSON exports, saved attribute structures and described legends for
// the sort. Run at build time; nothing in the corpus comes from elsewhere.
//
// Usage: make_seed_corpus OUTPUT_DIRECTORY
// Writes OUTPUT_DIRECTORY/<target>/<name> for the four targets.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "json_convert.h"
#include "legend_model.h"
#include "legendkit/legend.h"
#include "legendkit/shellkit.h"
#include "support/legend_access.h"

namespace {

using fuzzsupport::Bytes;
namespace fs = std::filesystem;

std::string g_out;

void emit(const char* target, const std::string& name, const Bytes& bytes) {
  const fs::path dir = fs::path(g_out) / target;
  fs::create_directories(dir);
  fuzzsupport::writeFile((dir / name).string(), bytes);
}

void putI32(unsigned char* at, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(u >> (8 * i));
}

class Legend : public MapLegend {
 public:
  Legend() { SetDispMsgFlag(0); }
  ~Legend() override { MapLegendTestAccess::changeFlag(*this) = 0; }
};

LEGENDITEM item(const char* primary, const char* secondary, int32_t code, unsigned char cls) {
  LEGENDITEM it{};
  std::strncpy(it.primaryText, primary, sizeof it.primaryText - 1);
  std::strncpy(it.secondaryText, secondary, sizeof it.secondaryText - 1);
  it.clnCode = code;
  it.classCode = cls;
  return it;
}

// A legend of every kind of item, with attribute structures and values,
// a deleted item, an item of another type and classes with and without
// blocks.
void fillRich(MapLegend& l) {
  CATT_STRU point;
  point.addField("NAME", ATT_TYPE_STRING, 12);
  point.addField("ELEV", ATT_TYPE_FLOAT, 4);
  point.addField("COUNT", ATT_TYPE_LONG, 4);
  unsigned char pv[20] = {'W', 'e', 'l', 'l'};
  putI32(pv + 16, 35);
  LEGENDITEM a = item("Well", "water", 101, 1);
  l.sAppendCLNPNT(&a, nullptr, &point, reinterpret_cast<char*>(pv), sizeof pv);
  CATT_STRU line;
  line.addField("LANES", ATT_TYPE_SHORT, 2);
  line.addField("LENGTH", ATT_TYPE_DOUBLE, 8);
  line.addField("RAW", ATT_TYPE_BINARY, 3);
  unsigned char lv[13] = {2, 0};
  LEGENDITEM b = item("Road", "ROAD", -7, 2);
  l.sAppendCLNLIN(&b, nullptr, &line, reinterpret_cast<char*>(lv), sizeof lv);
  LEGENDITEM c = item("road", "", 101, 2);
  l.sAppendCLNLIN(&c, nullptr, &line, nullptr, 0);
  LEGENDITEM d = item("Lake", "\xe6\xb9\x96", 300, 3);
  l.sAppendCLNREG(&d, nullptr, nullptr, nullptr, 0);
  LEGENDITEM e = item("gone", "", 5, 0);
  l.sAppendCLNPNT(&e, nullptr, nullptr, nullptr, 0);
  l.sDeleteCLN(4);
  LEGENDITEM f = item("other", "type", 9, 250);
  l.sAppendCLNPNT(&f, nullptr, nullptr, nullptr, 0);
  MapLegendTestAccess::clnArray(l).back().headInfo.clnType = 7;

  CATT_STRU cls;
  cls.addField("DESC", ATT_TYPE_STRING, 8);
  cls.addField("LEVEL", ATT_TYPE_BYTE, 1);
  char cv[9] = {'w', 'a', 't', 'e', 'r', 0, 0, 0, 3};
  classFixInfo water{};
  water.classNo = 1;
  std::strcpy(water.className, "water");
  l.sAddNewClass(&water, &cls, cv, sizeof cv);
  classFixInfo roads{};
  roads.classNo = 2;
  std::strcpy(roads.className, "roads");
  l.sAddNewClass(&roads, nullptr, nullptr, 0);
}

Bytes saveToBytes(MapLegend& l, const std::string& path) {
  l.SetName(const_cast<char*>(path.c_str()));
  if (l.Save() != 1) {
    std::fprintf(stderr, "make_seed_corpus: cannot save %s\n", path.c_str());
    std::exit(1);
  }
  Bytes bytes;
  fuzzsupport::readFile(path, &bytes);
  return bytes;
}

// The legend target's input: fault kind (high bit: read-only), fault
// position, delete selector, then the file.
Bytes legendInput(const Bytes& file, uint8_t fault, uint16_t at, uint8_t remove) {
  Bytes in = {fault, static_cast<uint8_t>(at & 0xFF), static_cast<uint8_t>(at >> 8), remove};
  in.insert(in.end(), file.begin(), file.end());
  return in;
}

int32_t getI32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return static_cast<int32_t>(v);
}

void legendSeeds(const std::string& scratch) {
  Legend empty;
  const Bytes emptyFile = saveToBytes(empty, scratch + "/empty.CLN");
  Legend rich;
  fillRich(rich);
  const Bytes richFile = saveToBytes(rich, scratch + "/rich.CLN");

  emit("legend_file", "empty", legendInput(emptyFile, 0, 1, 0));
  emit("legend_file", "rich", legendInput(richFile, 0, 1, 1));
  // The same file with each kind of fault at a few places.
  for (uint8_t kind = 1; kind <= 8; ++kind) {
    for (uint16_t at : {1, 3, 9}) {
      emit("legend_file", "rich-fault" + std::to_string(kind) + "-" + std::to_string(at),
           legendInput(richFile, kind, at, 2));
    }
  }
  // Opened read-only, also with a failing read or open.
  emit("legend_file", "rich-readonly", legendInput(richFile, 0x80, 1, 1));
  emit("legend_file", "rich-readonly-fault1", legendInput(richFile, 0x80 | 1, 2, 1));
  emit("legend_file", "rich-readonly-fault5", legendInput(richFile, 0x80 | 5, 1, 1));
  // Damaged forms: cut short, and every item header naming the first
  // record (the item table starts after the 12-byte header and the count).
  emit("legend_file", "rich-cut", legendInput(Bytes(richFile.begin(), richFile.begin() +
                                                    static_cast<long>(richFile.size() / 2)),
                                              0, 1, 0));
  Bytes shared = richFile;
  const int32_t count = getI32(shared, 12);
  for (int32_t k = 1; k < count && 16 + 333 * static_cast<size_t>(k + 1) <= shared.size(); ++k) {
    const size_t header = 16 + 333 * static_cast<size_t>(k);
    std::memcpy(&shared[header + 257], &richFile[16 + 257], 8);  // offset and length of item 0
  }
  emit("legend_file", "rich-shared", legendInput(shared, 0, 1, 0));
  Bytes beyond = richFile;
  putI32(&beyond[16 + 261], 0x7FFFFF00);  // item 0 claims a record near 2 GB
  emit("legend_file", "rich-beyond", legendInput(beyond, 0, 1, 0));
}

void structureSeeds() {
  CATT_STRU empty;
  CATT_STRU fields;
  fields.addField("NAME", ATT_TYPE_STRING, 32);
  fields.addField("B", ATT_TYPE_BYTE, 1);
  fields.addField("S", ATT_TYPE_SHORT, 2);
  fields.addField("L", ATT_TYPE_LONG, 4);
  fields.addField("F", ATT_TYPE_FLOAT, 4);
  fields.addField("D", ATT_TYPE_DOUBLE, 8);
  fields.addField("BIN", ATT_TYPE_BINARY, 5);
  int n = 0;
  for (CATT_STRU* s : {&empty, &fields}) {
    const int32_t size = s->CalSize();
    Bytes form(1 + static_cast<size_t>(size), 0);
    s->Save(reinterpret_cast<char*>(form.data() + 1), size, 0);
    emit("attribute_structure", "saved" + std::to_string(n), form);
    form[0] = 1;  // the same, the target seals it
    emit("attribute_structure", "sealed" + std::to_string(n++), form);
  }
  // Fields described for the target to add: name length, name, type, length.
  Bytes described = {2, 4, 'N', 'A', 'M', 'E', 1, 16, 0, 0, 0, 1, 'X', 6, 1, 0, 0, 0,
                     1, 'Y', 4, 0, 0, 0, 0x80};
  emit("attribute_structure", "described", described);
}

void jsonSeeds(const std::string& scratch) {
  Legend rich;
  fillRich(rich);
  saveToBytes(rich, scratch + "/export.CLN");
  legendmodel::LegendModel model;
  std::string why;
  if (!legendmodel::extractModel(rich, &model, &why)) {
    std::fprintf(stderr, "make_seed_corpus: %s\n", why.c_str());
    std::exit(1);
  }
  const std::string text = legendmodel::modelToJson(model).dump(1);
  emit("json_import", "rich.json", Bytes(text.begin(), text.end()));
  const char* small[] = {
      R"({"format": "legendkit-cln", "version": 1})",
      R"({"format": "legendkit-cln", "version": 1, "items": [{"type": "point", "primaryText": "a",)"
      R"( "attributes": {"fields": [{"name": "S", "type": "string", "length": 4}], "values": ["ab"]}}]})",
      R"({"format": "legendkit-cln", "version": 1, "items": [{"type": 9, "record": {"hex": "0102"}}],)"
      R"( "classes": [{"number": 3, "name": {"text": "x", "tail": "41"}, "extra": "ff"}]})",
  };
  int n = 0;
  for (const char* doc : small) {
    const std::string s(doc);
    emit("json_import", "small" + std::to_string(n++) + ".json", Bytes(s.begin(), s.end()));
  }
  // Nesting just within and just beyond what the reader takes, inside a
  // member and inside attribute values, so that mutations explore both
  // sides of the limit.
  for (int depth : {legendmodel::kJsonMaxDepth - 1, legendmodel::kJsonMaxDepth}) {
    const std::string open(static_cast<size_t>(depth), '['), close(static_cast<size_t>(depth), ']');
    const std::string member = R"({"format": "legendkit-cln", "version": 1, "x": )" + open + close + "}";
    const std::string values = R"({"format": "legendkit-cln", "version": 1, "items": [{"type": "point",)"
                               R"( "attributes": {"fields": [], "values": )" + open + close + "}}]}";
    emit("json_import", "nested" + std::to_string(depth) + ".json", Bytes(member.begin(), member.end()));
    emit("json_import", "nested-values" + std::to_string(depth) + ".json",
         Bytes(values.begin(), values.end()));
  }
}

void sortSeeds() {
  for (unsigned seed = 0; seed < 6; ++seed) {
    std::mt19937 rng(seed);
    Bytes in = {static_cast<uint8_t>(seed % 2), static_cast<uint8_t>(8 + seed * 9)};
    for (int k = 0; k < 400; ++k) in.push_back(static_cast<uint8_t>(rng() % (seed < 3 ? 8 : 256)));
    emit("sort", "legend" + std::to_string(seed), in);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seed_corpus OUTPUT_DIRECTORY\n");
    return 2;
  }
  g_out = argv[1];
  fuzzsupport::setUpProcess();
  const std::string scratch = fuzzsupport::Scratch::instance().fresh();
  legendSeeds(scratch);
  structureSeeds();
  jsonSeeds(scratch);
  sortSeeds();
  return 0;
}
