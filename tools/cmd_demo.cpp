// clntool demo: writes a small, realistic legend through the library.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "byte_codec.h"
#include "commands.h"
#include "diag.h"
#include "legend_file.h"
#include "legend_files.h"
#include "legend_model.h"
#include "text_util.h"
#include "model_names.h"

namespace clntool {

namespace {

// Texts are written in the code page in effect.
struct Encoder {
  // Starts true and, once a text fails, stays false for the Encoder's life, so one check after all
  // the texts is enough.
  bool ok = true;
  // The first text that failed, in UTF-8 as given; later failures do not replace it.
  std::string failed;
  std::string operator()(const std::string& utf8) {
    std::string bytes;
    // A failure does not stop the caller: whatever encodeExact left in bytes is returned, and
    // runDemo looks at ok before it saves.
    if (!encodeExact(utf8, &bytes)) {
      if (ok) failed = utf8;
      ok = false;
    }
    return bytes;
  }
};

// Fills a fixed text field. The zeroing and the limit of capacity - 1 bytes together guarantee a
// terminator, so a longer text is cut. The capacity must be at least 1, because the subtraction is
// unsigned.
void copyText(char* field, size_t capacity, const std::string& bytes) {
  std::memset(field, 0, capacity);
  std::memcpy(field, bytes.data(), std::min(bytes.size(), capacity - 1));
}

// A values record laid out by the structure's fields.
class Record {
 public:
  // The record length is taken here, once: every field must have been added to the structure
  // before a Record is made from it. The zero bytes also serve as padding behind short texts.
  explicit Record(const CATT_STRU& s) : structure_(s), bytes_(static_cast<size_t>(s.recordLength), 0) {}
  // Looks up the field's byte offset in the structure on each call. The pointer stays good for the
  // Record's life, since the vector is never resized.
  unsigned char* at(int32_t field) {
    int32_t offset = 0;
    structure_.field(field, nullptr, nullptr, nullptr, &offset);
    return bytes_.data() + offset;
  }
  // Cuts the text to the field's declared length and adds no terminator: 32 bytes fill a 32-byte
  // field completely, while a shorter text is followed by the zeros from the constructor.
  void text(int32_t field, const std::string& bytes) {
    int32_t length = 0;
    structure_.field(field, nullptr, nullptr, &length, nullptr);
    std::memcpy(at(field), bytes.data(), std::min(bytes.size(), static_cast<size_t>(length)));
  }
  char* data() { return reinterpret_cast<char*>(bytes_.data()); }
  int32_t size() const { return static_cast<int32_t>(bytes_.size()); }

 private:
  // A reference, not a copy: the structure has to outlive the Record.
  const CATT_STRU& structure_;
  std::vector<unsigned char> bytes_;
};

// One row shape serves points, lines and regions, but each loop in runDemo writes only what its
// kind needs. The region loop, for example, uses neither size nor count.
struct DemoItem {
  const char* primary;
  const char* secondary;
  int32_t code;
  unsigned char classCode;
  int32_t symbol;   // symbol, line style or fill pattern number
  float size;       // point size or line width
  int32_t colour;
  double measure;   // elevation, length or area
  int32_t count;
};

// The fourth value is a class number from kClasses: the well's 2 is "Public facilities", the
// triangulation point's 1 is "Survey control".
const DemoItem kPoints[] = {
    {"水井", "Well", 1001, 2, 12, 4.0f, 0x0000FF, 45.5, 1},
    {"三角点", "Triangulation point", 1002, 1, 7, 5.0f, 0x000000, 312.25, 3},
    {"学校", "School", 1003, 2, 31, 6.5f, 0xC00000, 52.0, 1},
};
// Here count goes into LANES and measure into LENGTH_KM, so the river is written with 0 lanes and
// 412.7 km.
const DemoItem kLines[] = {
    {"高速公路", "Motorway", 2001, 3, 5, 2.5f, 0x0080FF, 128.4, 6},
    {"河流", "River", 2002, 4, 1, 1.2f, 0xFF8000, 412.7, 0},
    {"铁路", "Railway", 2003, 3, 9, 1.5f, 0x404040, 96.0, 2},
};
// The 0.0f and the last 0 only fill the row; measure goes into AREA_KM2, 18.75 for the lake.
const DemoItem kRegions[] = {
    {"湖泊", "Lake", 3001, 4, 2, 0.0f, 0xFFC080, 18.75, 0},
    {"林地", "Woodland", 3002, 5, 14, 0.0f, 0x40A040, 230.5, 0},
    {"居民地", "Built-up area", 3003, 2, 21, 0.0f, 0xA0A0A0, 64.0, 0},
};

// The name goes through the Encoder, but the description is stored byte for byte, so it should
// stay plain ASCII and within the 24 bytes of DESC.
struct DemoClass {
  int32_t number;
  const char* name;
  const char* description;
  unsigned char level;
};
// The class codes in the item tables refer to these numbers; a class removed or renumbered here
// needs the same change there.
const DemoClass kClasses[] = {
    {1, "测量控制点", "Survey control", 1},
    {2, "公共设施", "Public facilities", 2},
    {3, "交通", "Transport", 2},
    {4, "水系", "Hydrography", 1},
    {5, "植被", "Vegetation", 3},
};

// Builds the header shared by the three item kinds; members not set here stay zero. The Encoder is
// passed by reference so that its failure record carries over from item to item.
LEGENDITEM description(Encoder& enc, const DemoItem& d) {
  LEGENDITEM item{};
  copyText(item.primaryText, sizeof item.primaryText, enc(d.primary));
  copyText(item.secondaryText, sizeof item.secondaryText, enc(d.secondary));
  item.classCode = d.classCode;
  item.clnCode = d.code;
  return item;
}

}  // namespace

int runDemo(const std::string& output, const CommonOptions& options) {
  OutputPolicy policy;
  policy.overwrite = options.overwrite;
  if (!checkOutput(output, {}, policy)) return kExitFailure;
  Encoder enc;
  const LegendDefaults defaults = libraryDefaults();
  LegendPtr legend(new MapLegend());
  MapLegend& l = *legend;
  bool ok = true;

  // Points: name, elevation, number of features.
  CATT_STRU pointStructure;
  pointStructure.addField(enc("名称").c_str(), ATT_TYPE_STRING, 32);
  pointStructure.addField("ELEV", ATT_TYPE_FLOAT, 4);
  pointStructure.addField("COUNT", ATT_TYPE_LONG, 4);
  for (const DemoItem& d : kPoints) {
    LEGENDITEM item = description(enc, d);
    PNT_INFOstruct info{};
    std::memcpy(info.bytes, defaults.graphic[CLN_PNT].data(), sizeof info.bytes);
    putI32(info.bytes + 2, d.symbol);
    putF32(info.bytes + 6, d.size);
    putF32(info.bytes + 10, d.size);
    putI32(info.bytes + 44, d.colour);
    Record values(pointStructure);
    values.text(0, enc(d.primary));
    putF32(values.at(1), static_cast<float>(d.measure));
    putI32(values.at(2), d.count);
    ok = ok && l.sAppendCLNPNT(&item, &info, &pointStructure, values.data(), values.size()) == 1;
  }

  // Lines: name, number of lanes or tracks, length in km.
  CATT_STRU lineStructure;
  lineStructure.addField(enc("名称").c_str(), ATT_TYPE_STRING, 32);
  lineStructure.addField("LANES", ATT_TYPE_SHORT, 2);
  lineStructure.addField("LENGTH_KM", ATT_TYPE_DOUBLE, 8);
  for (const DemoItem& d : kLines) {
    LEGENDITEM item = description(enc, d);
    LIN_INFOstruct info{};
    std::memcpy(info.bytes, defaults.graphic[CLN_LIN].data(), sizeof info.bytes);
    putI16(info.bytes + 0, static_cast<int16_t>(d.symbol));
    putI32(info.bytes + 4, d.colour);
    putF32(info.bytes + 8, d.size);
    Record values(lineStructure);
    values.text(0, enc(d.primary));
    putI16(values.at(1), static_cast<int16_t>(d.count));
    putF64(values.at(2), d.measure);
    ok = ok && l.sAppendCLNLIN(&item, &info, &lineStructure, values.data(), values.size()) == 1;
  }

  // Regions: name and area in km².
  CATT_STRU regionStructure;
  regionStructure.addField(enc("名称").c_str(), ATT_TYPE_STRING, 32);
  regionStructure.addField("AREA_KM2", ATT_TYPE_DOUBLE, 8);
  for (const DemoItem& d : kRegions) {
    LEGENDITEM item = description(enc, d);
    REG_INFOstruct info{};
    std::memcpy(info.bytes, defaults.graphic[CLN_REG].data(), sizeof info.bytes);
    putI32(info.bytes + 0, d.symbol);
    putI32(info.bytes + 14, d.colour);
    Record values(regionStructure);
    values.text(0, enc(d.primary));
    putF64(values.at(1), d.measure);
    ok = ok && l.sAppendCLNREG(&item, &info, &regionStructure, values.data(), values.size()) == 1;
  }

  // Classes: an English description and a display level.
  CATT_STRU classStructure;
  classStructure.addField("DESC", ATT_TYPE_STRING, 24);
  classStructure.addField("LEVEL", ATT_TYPE_BYTE, 1);
  for (const DemoClass& c : kClasses) {
    classFixInfo fix{};
    fix.classNo = c.number;
    const std::string name = enc(c.name);
    std::memcpy(fix.className, name.data(), std::min(name.size(), sizeof fix.className - 1));
    Record values(classStructure);
    values.text(0, c.description);
    values.at(1)[0] = c.level;
    ok = ok && l.sAddNewClass(&fix, &classStructure, values.data(), values.size()) >= 0;
  }

  if (!enc.ok) {
    error("the demo's texts cannot be written in code page " + currentCodePage() +
          " (\"" + enc.failed + "\"); choose one with --codepage, e.g. GBK or UTF-8");
    return kExitFailure;
  }
  if (!ok) {
    error("the legend refused a demo item or class");
    return kExitFailure;
  }
  if (!saveLegend(l, output)) return kExitFailure;
  if (output == kStdName) return kExitOk;
  note("wrote " + output + " (" + std::to_string(l.GetLogCount(-1)) + " items, " +
       std::to_string(l.sGetClassNum(nullptr)) + " classes, code page " +
       currentCodePage() + ")");
  return kExitOk;
}

Command addDemoCommand(CLI::App& app, SharedOptions& shared) {
  auto output = std::make_shared<std::string>("demo.CLN");
  CLI::App* demo = app.add_subcommand("demo", "Write a small example legend");
  demo->add_option("OUT", *output, "Legend file to write, - for standard output")
      ->default_str("demo.CLN");
  addOverwrite(demo, &shared.overwrite);
  addCodePage(demo, &shared.codePage);
  addQuiet(demo, &shared.quiet);
  Command command;
  command.app = demo;
  command.run = [output](const CommonOptions& options) { return runDemo(*output, options); };
  return command;
}

}  // namespace clntool
