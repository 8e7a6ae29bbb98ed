// The whole content of a legend as plain values: what `export` reads out
// of a legend and `import` builds a legend from. JSON conversion works on
// this model only (json_convert.h).
//
// Fields that the writer derives are not in the model: the item count,
// every item's dataOffset and dataLength, the class count and every
// class's attLength. Everything else that a saved file holds for the
// legend is, byte for byte.
#ifndef LEGENDMODEL_LEGEND_MODEL_H
#define LEGENDMODEL_LEGEND_MODEL_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "text_util.h"
#include "type_names.h"

namespace legendmodel {

struct AttributeField {
  std::string name;  // bytes in the legend's code page
  int32_t type = ATT_TYPE_BINARY;
  int32_t length = 0;
};

// An attribute block (structure size, structure, values size, values).
struct AttributeBlock {
  enum class Kind {
    kNone,        // items: the empty block (both sizes 0); classes: no block
    kStructured,  // a structure that rebuilds its saved form exactly
    kRaw,         // bytes that no structure rebuilds: carried as they are
  };
  Kind kind = Kind::kNone;
  std::vector<AttributeField> fields;  // kStructured
  bool hasValues = false;              // kStructured: a values record follows
  Bytes values;                        // kStructured: the record (record length bytes)
  // kStructured with values not yet made (a reader asked to defer them):
  // `values` is empty and this writes the record, `valuesSize` bytes, into
  // zeroed memory. buildLegend writes it straight into the legend's own
  // record, so that a record a document declares is made once; the
  // encoders make it where they need it.
  std::function<bool(unsigned char* record)> writeValues;
  size_t valuesSize = 0;
  Bytes raw;                           // kRaw: the whole block
  // kRaw from a decoded block: why it did not decode (for info and docs).
  std::string rawReason;
};

struct ItemModel {
  // Texts (with the bytes behind their terminators), type, code bytes,
  // class code and reserved bytes; dataOffset and dataLength are ignored.
  CLN_HEADINFO head{};
  Bytes graphic;  // the graphic block, of the type's size (empty for other types)
  AttributeBlock attributes;
  // A data record that does not split into a graphic block and an
  // attribute block (shorter than its graphic block) is carried whole.
  bool wholeRecord = false;
  Bytes record;
};

struct ClassModel {
  classFixInfo fix{};  // number, name with its tail, extra bytes; attLength ignored
  AttributeBlock attributes;
};

// An item whose data record the legend cannot supply (a damaged file):
// only its header is known.
struct UnreadableItem {
  size_t before = 0;  // index in LegendModel::items that it stands before
  int position = -1;  // its position in the legend
  CLN_HEADINFO head{};
  std::string reason;  // why the record cannot be read
};

struct LegendModel {
  std::string codePage;  // of the texts in the file
  classHeadInfo classHead{};
  std::vector<ItemModel> items;
  std::vector<ClassModel> classes;
  // Filled only when extraction was asked to go past unreadable records;
  // building a legend never looks at it.
  std::vector<UnreadableItem> unreadable;
};

// A structure built from the fields (null when a field is refused).
std::unique_ptr<CATT_STRU> buildStructure(const std::vector<AttributeField>& fields);

// Decodes an attribute block of `size` bytes. A block whose sizes run past
// its holder, whose structure does not load or does not save back to the
// same bytes, or whose values disagree with the structure becomes kRaw.
AttributeBlock decodeAttributeBlock(const unsigned char* block, size_t size, bool isClass);
// A block carried as bytes although it has a structure (one that does not
// load, or does not rebuild its bytes): its fields and texts cannot be
// found. A block without a structure holds none.
bool hasUnreadableStructure(const AttributeBlock& block);

// The values record of a kStructured block with values, made now when it
// was deferred. False when a deferred record cannot be made.
bool blockValues(const AttributeBlock& block, Bytes* out);
// The bytes of a block as the library lays it out (empty for a class's
// kNone, 8 zero bytes for an item's kNone).
bool encodeAttributeBlock(const AttributeBlock& block, bool isClass, Bytes* out);

// The bytes of the item's data record.
bool encodeItemRecord(const ItemModel& item, Bytes* out);

// Reads the whole legend into the model. False (with a reason) when an
// item's data record cannot be read, unless `reasonOf` is given: then
// such an item becomes an UnreadableItem with the reason it gives for
// the item's position, and the rest is read.
bool extractModel(MapLegend& legend, LegendModel* model, std::string* why,
                  const std::function<std::string(int position)>& reasonOf = nullptr);

// Builds the legend from the model into an empty legend, through the
// legend's operations where they reach and the format access for the
// rest, then checks that the legend holds exactly the model's bytes.
bool buildLegend(const LegendModel& model, MapLegend& legend, std::string* why);
// The same, taking the model: each record's bytes leave the model as soon
// as the legend holds them, so that a legend's records are held once while
// it is built (the model is left without them).
bool buildLegend(LegendModel&& model, MapLegend& legend, std::string* why);

// Appends one item of the model to the legend, as building does, and
// checks that the legend holds exactly its bytes. `position` receives the
// new item's position.
bool appendModelItem(MapLegend& legend, const ItemModel& item, int* position, std::string* why);

}  // namespace legendmodel

namespace legendmodel {

// What a new legend starts from: the default graphic block of each item
// type (index by type 0 line, 1 point, 2 region) and the class head.
struct LegendDefaults {
  Bytes graphic[3];
  classHeadInfo classHead{};
};
// Asks a new legend for its defaults.
LegendDefaults libraryDefaults();

}  // namespace legendmodel

#endif  // LEGENDMODEL_LEGEND_MODEL_H
