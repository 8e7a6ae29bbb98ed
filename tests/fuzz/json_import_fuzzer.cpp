// The JSON document reader of clntool import, as import uses it (nesting
// limited while parsing, so that depth is reached by short inputs): a
// document is either refused, with a reason and without a file, or it
// makes a file that holds exactly the document's legend and exports back
// to an equal document, which imports to the very same file.
//
// The room of the legend is a few megabytes instead of a .CLN file's 2 GB,
// so that a document that declares large records is refused quickly
// instead of taking the memory a legitimate 2 GB legend would take.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "json_convert.h"
#include "legend_model.h"
#include "legendkit/legend.h"
#include "support/legend_access.h"

namespace {

using legendmodel::Json;
using legendmodel::LegendModel;
using fuzzsupport::Bytes;

constexpr int64_t kRoom = 8 << 20;

const legendmodel::LegendDefaults& defaults() {
  static const legendmodel::LegendDefaults d = legendmodel::libraryDefaults();
  return d;
}

bool sameHead(const CLN_HEADINFO& a, const CLN_HEADINFO& b) {
  return std::memcmp(a.primaryText, b.primaryText, LEG_TEXT_SIZE) == 0 &&
         std::memcmp(a.secondaryText, b.secondaryText, LEG_TEXT_SIZE) == 0 &&
         a.clnType == b.clnType && a.classCode == b.classCode &&
         std::memcmp(a.clnCode, b.clnCode, 4) == 0 &&
         std::memcmp(a.reserved, b.reserved, sizeof a.reserved) == 0;
}

// Two models are equal when they give the same bytes to a file.
void expectSameLegend(const LegendModel& a, const LegendModel& b, const char* what) {
  FUZZ_CHECK(std::memcmp(reinterpret_cast<const unsigned char*>(&a.classHead) + 4,
                         reinterpret_cast<const unsigned char*>(&b.classHead) + 4,
                         sizeof a.classHead - 4) == 0,
             std::string(what) + ": class head");
  FUZZ_CHECK(a.items.size() == b.items.size(), std::string(what) + ": item count");
  for (size_t i = 0; i < a.items.size(); ++i) {
    FUZZ_CHECK(sameHead(a.items[i].head, b.items[i].head),
               std::string(what) + ": header of item " + std::to_string(i));
    Bytes ra, rb;
    FUZZ_CHECK(legendmodel::encodeItemRecord(a.items[i], &ra) &&
                   legendmodel::encodeItemRecord(b.items[i], &rb) && ra == rb,
               std::string(what) + ": record of item " + std::to_string(i));
  }
  FUZZ_CHECK(a.classes.size() == b.classes.size(), std::string(what) + ": class count");
  for (size_t i = 0; i < a.classes.size(); ++i) {
    const classFixInfo& fa = a.classes[i].fix;
    const classFixInfo& fb = b.classes[i].fix;
    FUZZ_CHECK(fa.classNo == fb.classNo &&
                   std::memcmp(fa.className, fb.className, LEG_CLASS_NAME_SIZE) == 0 &&
                   std::memcmp(fa.classExtra, fb.classExtra, sizeof fa.classExtra) == 0,
               std::string(what) + ": class " + std::to_string(i));
    Bytes ba, bb;
    FUZZ_CHECK(legendmodel::encodeAttributeBlock(a.classes[i].attributes, true, &ba) &&
                   legendmodel::encodeAttributeBlock(b.classes[i].attributes, true, &bb) && ba == bb,
               std::string(what) + ": block of class " + std::to_string(i));
  }
}

class Legend : public MapLegend {
 public:
  Legend() { SetDispMsgFlag(0); }
  explicit Legend(const std::string& path) : MapLegend(const_cast<char*>(path.c_str())) {}
  ~Legend() override { MapLegendTestAccess::changeFlag(*this) = 0; }
};

// Builds and saves the model as import does; false (and no file) when the
// legend refuses it.
bool importTo(const LegendModel& model, const std::string& path) {
  Legend legend;
  std::string why;
  if (!legendmodel::buildLegend(model, legend, &why)) return false;
  FUZZ_CHECK(legend.SetName(const_cast<char*>(path.c_str())) == 1, path);
  FUZZ_CHECK(legend.Save() == 1, "a built legend is not saved");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::setUpProcess();
  fuzzsupport::Scratch& scratch = fuzzsupport::Scratch::instance();
  scratch.fresh();
  Json json;
  std::string why;
  const char* text = reinterpret_cast<const char*>(data);
  switch (legendmodel::parseJson(text, text + size, &json, &why)) {
    case legendmodel::JsonParse::kOk: break;
    case legendmodel::JsonParse::kTooDeep:
      FUZZ_CHECK(json.is_null(), "a document refused for its depth was kept");
      return 0;
    case legendmodel::JsonParse::kInvalid:
      FUZZ_CHECK(!why.empty(), "a parse error without a reason");
      return 0;  // not JSON: import stops before the reader
  }
  LegendModel model;
  legendmodel::JsonError error;
  // As import reads it: the values records are left for the build to make
  // in the legend (the export below is read the other way).
  if (!legendmodel::modelFromJson(json, defaults(), &model, &error, kRoom,
                              legendmodel::ValueRecords::kDeferred)) {
    FUZZ_CHECK(!error.message.empty(), "a refusal without a reason");
    return 0;
  }
  const std::string first = scratch.file("first.CLN");
  if (!importTo(model, first)) {
    FUZZ_CHECK(scratch.names().empty(), "a refused legend left a file");
    return 0;
  }

  // The file holds the document's legend...
  LegendModel back;
  {
    Legend loaded(first);
    std::string extracted;
    FUZZ_CHECK(legendmodel::extractModel(loaded, &back, &extracted), extracted);
  }
  expectSameLegend(model, back, "document and file");

  // ...and its export, as text, reads back to the same legend and
  // imports to the same bytes.
  const std::string exported = legendmodel::modelToJson(back).dump();
  LegendModel again;
  Json reread;
  FUZZ_CHECK(legendmodel::parseJson(exported.data(), exported.data() + exported.size(), &reread, &why) ==
                 legendmodel::JsonParse::kOk,
             "an export does not parse: " + why);
  FUZZ_CHECK(legendmodel::modelFromJson(reread, defaults(), &again, &error, kRoom),
             "an export is refused: " + error.path + ": " + error.message);
  expectSameLegend(back, again, "file and export");
  const std::string second = scratch.file("second.CLN");
  FUZZ_CHECK(importTo(again, second), "an export does not import");
  Bytes a, b;
  FUZZ_CHECK(fuzzsupport::readFile(first, &a) && fuzzsupport::readFile(second, &b) && a == b,
             "export and import change the file");
  return 0;
}
