#include "legend_model.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>

#include "format_access.h"
#include "legend/cln_format.h"
#include "platform/env.h"

namespace legendmodel {

namespace {

using clnformat::getI32;
using clnformat::putI32;

AttributeBlock rawBlock(const unsigned char* block, size_t size, const char* reason) {
  AttributeBlock out;
  out.kind = AttributeBlock::Kind::kRaw;
  out.raw.assign(block, block + size);
  out.rawReason = reason;
  return out;
}

// The structure's saved form, as the library stores it.
bool savedForm(CATT_STRU& structure, Bytes* out) {
  const int32_t size = structure.CalSize();
  if (size < 0) return false;
  out->assign(static_cast<size_t>(size), 0);
  if (size > 0 && structure.Save(reinterpret_cast<char*>(out->data()), size, 0) != size)
    return false;
  return true;
}

// Free a block or values buffer that the library handed out.
struct LibraryMemory {
  char* p = nullptr;
  ~LibraryMemory() {
    if (p != nullptr) attrkitFreeMemory(p);
  }
};

}  // namespace

std::unique_ptr<CATT_STRU> buildStructure(const std::vector<AttributeField>& fields) {
  auto structure = std::make_unique<CATT_STRU>();
  for (const AttributeField& f : fields) {
    if (structure->addField(f.name.c_str(), f.type, f.length) < 0) return nullptr;
  }
  return structure;
}

AttributeBlock decodeAttributeBlock(const unsigned char* block, size_t size, bool isClass) {
  if (size == 0 && isClass) return AttributeBlock{};
  if (size < 8) return rawBlock(block, size, "shorter than its two sizes");
  const int64_t s = getI32(block);
  if (s < 0 || s > static_cast<int64_t>(size) - 8)
    return rawBlock(block, size, "structure size runs past the block");
  const int64_t l = getI32(block + 4 + s);
  if (l < 0 || 8 + s + l != static_cast<int64_t>(size))
    return rawBlock(block, size, "values size disagrees with the block length");
  if (s == 0) {
    if (l == 0 && !isClass) return AttributeBlock{};
    return rawBlock(block, size, l == 0 ? "empty block" : "values without a structure");
  }
  CATT_STRU structure;
  if (s > clnformat::kEmptyStructureMax &&
      structure.Load(reinterpret_cast<const char*>(block + 4), static_cast<int32_t>(s), 0) != 1)
    return rawBlock(block, size, "structure does not load");
  Bytes form;
  if (!savedForm(structure, &form) || form.size() != static_cast<size_t>(s) ||
      std::memcmp(form.data(), block + 4, form.size()) != 0)
    return rawBlock(block, size, "structure does not save back to the same bytes");
  if (l != 0 && l != structure.recordLength)
    return rawBlock(block, size, "values size differs from the structure's record length");

  AttributeBlock out;
  out.kind = AttributeBlock::Kind::kStructured;
  for (int32_t i = 0; i < structure.fieldCount(); ++i) {
    AttributeField f;
    structure.field(i, &f.name, &f.type, &f.length, nullptr);
    out.fields.push_back(std::move(f));
  }
  if (l > 0) {
    out.hasValues = true;
    out.values.assign(block + 8 + s, block + 8 + s + l);
  }
  return out;
}

bool blockValues(const AttributeBlock& block, Bytes* out) {
  if (!block.writeValues) {
    *out = block.values;
    return true;
  }
  out->assign(block.valuesSize, 0);
  return out->empty() || block.writeValues(out->data());
}

bool encodeAttributeBlock(const AttributeBlock& block, bool isClass, Bytes* out) {
  switch (block.kind) {
    case AttributeBlock::Kind::kNone:
      out->assign(isClass ? 0 : 8, 0);
      return true;
    case AttributeBlock::Kind::kRaw:
      *out = block.raw;
      return true;
    case AttributeBlock::Kind::kStructured: break;
  }
  std::unique_ptr<CATT_STRU> structure = buildStructure(block.fields);
  Bytes form;
  if (!structure || !savedForm(*structure, &form)) return false;
  Bytes values;
  if (block.hasValues && !blockValues(block, &values)) return false;
  if (block.hasValues && values.size() != static_cast<size_t>(structure->recordLength))
    return false;
  out->assign(8 + form.size() + values.size(), 0);
  putI32(out->data(), static_cast<int32_t>(form.size()));
  copyBytes(out->data() + 4, form);
  putI32(out->data() + 4 + form.size(), static_cast<int32_t>(values.size()));
  copyBytes(out->data() + 8 + form.size(), values);
  return true;
}

bool encodeItemRecord(const ItemModel& item, Bytes* out) {
  if (item.wholeRecord) {
    *out = item.record;
    return true;
  }
  Bytes block;
  if (!encodeAttributeBlock(item.attributes, false, &block)) return false;
  *out = item.graphic;
  out->insert(out->end(), block.begin(), block.end());
  return true;
}

bool hasUnreadableStructure(const AttributeBlock& block) {
  return block.kind == AttributeBlock::Kind::kRaw && block.raw.size() >= 4 && getI32(block.raw.data()) > 0;
}

bool extractModel(MapLegend& legend, LegendModel* model, std::string* why,
                  const std::function<std::string(int position)>& reasonOf) {
  model->codePage = platform::currentCodePage();
  legend.sGetClassHeadInfo(&model->classHead);
  model->items.clear();
  model->classes.clear();
  model->unreadable.clear();

  const int positions = MapLegendFormatAccess::positionCount(legend);
  // Room for the live items at once (only a help: without it the items
  // are added one by one).
  try {
    model->items.reserve(static_cast<size_t>(std::max(legend.GetLogCount(-1), 0)));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Each record is copied into the model and let go in the legend, so a
  // record is held once, not twice.
  for (int p = 0; p < positions; ++p) {
    if (legend.sIsDeletedCLN(p) != 0) continue;
    ItemModel item;
    legend.sGetCLNHeadInfo(p, &item.head);
    Bytes record;
    if (!MapLegendFormatAccess::peekItemRecord(legend, p, &record)) {
      if (reasonOf) {
        UnreadableItem lost;
        lost.before = model->items.size();
        lost.position = p;
        lost.head = item.head;
        lost.reason = reasonOf(p);
        model->unreadable.push_back(std::move(lost));
        continue;
      }
      *why = "the data record of the item at position " + std::to_string(p) +
             " cannot be read (run 'clntool check' on the file)";
      return false;
    }
    const size_t g = static_cast<size_t>(clnformat::graphicSize(item.head.clnType));
    if (record.size() < g) {
      item.wholeRecord = true;
      item.record = std::move(record);
    } else {
      item.graphic.assign(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(g));
      item.attributes = decodeAttributeBlock(record.data() + g, record.size() - g, false);
    }
    model->items.push_back(std::move(item));
  }

  const int32_t total = legend.sGetClassNum(nullptr);
  for (int32_t i = 0; i < total; ++i) {
    if (legend.sIsDeletedClass(i) != 0) continue;
    classInfo entry{};
    if (legend.sCloneOneClass(i, &entry) == 0) continue;
    LibraryMemory block;
    block.p = entry.attBlock;
    // The writer stores only classes with a positive number.
    if (entry.fix.classNo <= 0) continue;
    ClassModel cls;
    cls.fix = entry.fix;
    const size_t length =
        entry.attBlock != nullptr && entry.fix.attLength > 0 ? static_cast<size_t>(entry.fix.attLength) : 0;
    cls.attributes = decodeAttributeBlock(reinterpret_cast<const unsigned char*>(entry.attBlock),
                                          length, true);
    cls.fix.attLength = static_cast<int32_t>(length);
    model->classes.push_back(std::move(cls));
  }
  return true;
}

namespace {

// The bytes of an attribute block in up to three pieces, without the
// copy of the values that encodeAttributeBlock makes: the head (the
// structure size and form, and the values size), the values, and for a
// raw block the raw bytes.
struct BlockPieces {
  Bytes head;
  const Bytes* body = nullptr;
  // Values that are written where the record is, not held by the model.
  const AttributeBlock* deferred = nullptr;
  Bytes tail;  // the values size, between a structure's form and its values
  size_t bodySize() const {
    return body != nullptr ? body->size() : deferred != nullptr ? deferred->valuesSize : 0;
  }
  size_t size() const { return head.size() + bodySize() + tail.size(); }
};

bool blockPieces(const AttributeBlock& block, bool isClass, BlockPieces* out) {
  switch (block.kind) {
    case AttributeBlock::Kind::kNone:
      out->head.assign(isClass ? 0 : 8, 0);
      return true;
    case AttributeBlock::Kind::kRaw:
      out->body = &block.raw;
      return true;
    case AttributeBlock::Kind::kStructured: break;
  }
  std::unique_ptr<CATT_STRU> structure = buildStructure(block.fields);
  Bytes form;
  if (!structure || !savedForm(*structure, &form)) return false;
  const bool deferred = block.hasValues && block.writeValues;
  const size_t valuesSize = !block.hasValues ? 0 : deferred ? block.valuesSize : block.values.size();
  if (block.hasValues && valuesSize != static_cast<size_t>(structure->recordLength)) return false;
  out->head.assign(4 + form.size(), 0);
  putI32(out->head.data(), static_cast<int32_t>(form.size()));
  copyBytes(out->head.data() + 4, form);
  out->tail.assign(4, 0);
  putI32(out->tail.data(), static_cast<int32_t>(valuesSize));
  // The values follow their size.
  if (block.hasValues) {
    out->head.insert(out->head.end(), out->tail.begin(), out->tail.end());
    out->tail.clear();
    if (deferred) {
      out->deferred = &block;
    } else {
      out->body = &block.values;
    }
  }
  return true;
}

bool piecesMatch(const BlockPieces& pieces, const unsigned char* data, size_t size) {
  if (size != pieces.size()) return false;
  const auto same = [&data](const Bytes& bytes) {
    const bool equal = bytes.empty() || std::memcmp(data, bytes.data(), bytes.size()) == 0;
    data += bytes.size();
    return equal;
  };
  if (!same(pieces.head) || (pieces.body != nullptr && !same(*pieces.body))) return false;
  // Deferred values were written into this very record by writePieces,
  // and nothing touched them since; there is no second copy to compare.
  if (pieces.deferred != nullptr) data += pieces.deferred->valuesSize;
  return same(pieces.tail);
}

bool writePieces(const BlockPieces& pieces, unsigned char* out) {
  copyBytes(out, pieces.head);
  out += pieces.head.size();
  if (pieces.body != nullptr) {
    copyBytes(out, *pieces.body);
    out += pieces.body->size();
  }
  if (pieces.deferred != nullptr && pieces.deferred->valuesSize > 0) {
    std::memset(out, 0, pieces.deferred->valuesSize);
    if (!pieces.deferred->writeValues(out)) return false;
    out += pieces.deferred->valuesSize;
  }
  copyBytes(out, pieces.tail);
  return true;
}

// Compares the item's data record in the legend with the model's, where
// each is kept.
bool recordMatches(const ItemModel& item, const unsigned char* data, size_t size) {
  if (item.wholeRecord)
    return size == item.record.size() &&
           (size == 0 || std::memcmp(data, item.record.data(), size) == 0);
  BlockPieces pieces;
  const size_t g = item.graphic.size();
  if (!blockPieces(item.attributes, false, &pieces) || size < g) return false;
  if (g > 0 && std::memcmp(data, item.graphic.data(), g) != 0) return false;
  return piecesMatch(pieces, size > g ? data + g : nullptr, size - g);
}

// How the model's data record is written straight into a new record of
// the item, where the legend keeps it: its size and its writer.
bool recordWriter(const ItemModel& item, size_t* size, MapLegendFormatAccess::RecordWriter* writer) {
  if (item.wholeRecord) {
    *size = item.record.size();
    *writer = [&item](unsigned char* out, size_t) {
      copyBytes(out, item.record);
      return true;
    };
    return true;
  }
  auto pieces = std::make_shared<BlockPieces>();
  if (!blockPieces(item.attributes, false, pieces.get())) return false;
  const size_t g = item.graphic.size();
  *size = g + pieces->size();
  *writer = [&item, pieces, g](unsigned char* out, size_t) {
    copyBytes(out, item.graphic);
    return writePieces(*pieces, out + g);
  };
  return true;
}

// Lets go of the bytes of a record once the legend holds them.
void releaseBytes(Bytes* bytes) { Bytes().swap(*bytes); }
void releaseBlock(AttributeBlock* block) {
  releaseBytes(&block->values);
  releaseBytes(&block->raw);
  block->writeValues = nullptr;
}

bool deferredValues(const AttributeBlock& block) {
  return block.kind == AttributeBlock::Kind::kStructured && block.hasValues &&
         static_cast<bool>(block.writeValues);
}

void copyTextPart(char* target, const char* field) {
  if (std::memchr(field, 0, LEG_TEXT_SIZE) == nullptr) {
    target[0] = 0;  // an unterminated field is put back whole afterwards
    return;
  }
  std::strcpy(target, field);
}

bool appendItem(MapLegend& legend, const ItemModel& item, int* position, std::string* why) {
  const signed char type = item.head.clnType;
  const bool known = type == CLN_LIN || type == CLN_PNT || type == CLN_REG;
  LEGENDITEM description{};
  copyTextPart(description.primaryText, item.head.primaryText);
  copyTextPart(description.secondaryText, item.head.secondaryText);
  description.clnType = known ? type : CLN_PNT;
  description.classCode = item.head.classCode;
  description.clnCode = clnformat::getI32(reinterpret_cast<const unsigned char*>(item.head.clnCode));

  // The graphic block and a structured attribute block go through the
  // append itself; the rest is put in afterwards.
  const bool graphicByAppend = known && !item.wholeRecord;
  std::unique_ptr<CATT_STRU> structure;
  char* values = nullptr;
  int32_t valuesLength = 0;
  const bool deferred = deferredValues(item.attributes);
  if (known && !item.wholeRecord && item.attributes.kind == AttributeBlock::Kind::kStructured &&
      !deferred) {
    structure = buildStructure(item.attributes.fields);
    if (!structure) {
      *why = "an attribute structure cannot be built";
      return false;
    }
    if (item.attributes.hasValues) {
      values = const_cast<char*>(reinterpret_cast<const char*>(item.attributes.values.data()));
      valuesLength = static_cast<int32_t>(item.attributes.values.size());
    }
  }
  unsigned char graphic[PNT_INFO_SIZE] = {};
  if (graphicByAppend) copyBytes(graphic, item.graphic);

  int16_t added = 0;
  switch (known ? type : CLN_PNT) {
    case CLN_PNT:
      added = legend.sAppendCLNPNT(&description,
                                   graphicByAppend ? reinterpret_cast<PNT_INFOstruct*>(graphic) : nullptr,
                                   structure.get(), values, valuesLength);
      break;
    case CLN_LIN:
      added = legend.sAppendCLNLIN(&description,
                                   graphicByAppend ? reinterpret_cast<LIN_INFOstruct*>(graphic) : nullptr,
                                   structure.get(), values, valuesLength);
      break;
    default:
      added = legend.sAppendCLNREG(&description,
                                   graphicByAppend ? reinterpret_cast<REG_INFOstruct*>(graphic) : nullptr,
                                   structure.get(), values, valuesLength);
      break;
  }
  if (added != 1) {
    *why = "the legend refused a new item";
    return false;
  }
  const int p = MapLegendFormatAccess::positionCount(legend) - 1;
  *position = p;

  // What the append did not set goes in at once: the whole header, and a
  // record that the append did not make, written into the legend's own
  // buffer (no third copy of it is made on the way).
  MapLegendFormatAccess::ItemBytes bytes;
  bytes.head = &item.head;
  bool ok = true;
  if (!known || item.wholeRecord || item.attributes.kind == AttributeBlock::Kind::kRaw || deferred)
    ok = recordWriter(item, &bytes.recordSize, &bytes.writeRecord);
  ok = ok && MapLegendFormatAccess::installItem(legend, p, bytes);
  if (!ok) *why = "the item's bytes cannot be set";
  return ok;
}

bool itemMatches(MapLegend& legend, int position, const ItemModel& item) {
  CLN_HEADINFO head{};
  if (legend.sGetCLNHeadInfo(position, &head) != 1) return false;
  if (std::memcmp(head.primaryText, item.head.primaryText, LEG_TEXT_SIZE) != 0 ||
      std::memcmp(head.secondaryText, item.head.secondaryText, LEG_TEXT_SIZE) != 0 ||
      head.clnType != item.head.clnType || head.classCode != item.head.classCode ||
      std::memcmp(head.clnCode, item.head.clnCode, 4) != 0 ||
      std::memcmp(head.reserved, item.head.reserved, sizeof head.reserved) != 0)
    return false;
  const unsigned char* data = nullptr;
  size_t size = 0;
  return MapLegendFormatAccess::recordInPlace(legend, position, &data, &size) &&
         recordMatches(item, data, size) && head.dataLength == static_cast<int32_t>(size);
}

bool classMatches(MapLegend& legend, int32_t index, const ClassModel& cls) {
  classFixInfo fix{};
  if (legend.sGetClassInfoByIndex(index, &fix) != 1 || legend.sIsDeletedClass(index) != 0)
    return false;
  const unsigned char* data = nullptr;
  size_t size = 0;
  BlockPieces pieces;
  if (!MapLegendFormatAccess::classBlockInPlace(legend, index, &data, &size) ||
      !blockPieces(cls.attributes, true, &pieces) || !piecesMatch(pieces, data, size))
    return false;
  return fix.classNo == cls.fix.classNo &&
         std::memcmp(fix.className, cls.fix.className, LEG_CLASS_NAME_SIZE) == 0 &&
         std::memcmp(fix.classExtra, cls.fix.classExtra, sizeof fix.classExtra) == 0;
}

// Adds one class; `placeholder` is a number that no class of the model
// has, used to get an entry for a number that is already `taken` by an
// earlier class (the add operations refuse a number twice, the put
// operation does not check).
int32_t addClass(MapLegend& legend, const ClassModel& cls, bool taken, int32_t placeholder) {
  classFixInfo fix = cls.fix;
  if (taken) fix.classNo = placeholder;
  int32_t index = -1;
  const bool deferred = deferredValues(cls.attributes);
  if (deferred) {
    // The block is written into the entry below, where the legend keeps it.
    fix.attLength = 0;
    index = legend.sAddNewClass(&fix, nullptr, nullptr, 0);
  } else if (cls.attributes.kind == AttributeBlock::Kind::kStructured) {
    std::unique_ptr<CATT_STRU> structure = buildStructure(cls.attributes.fields);
    if (!structure) return -1;
    char* values = cls.attributes.hasValues
                       ? const_cast<char*>(reinterpret_cast<const char*>(cls.attributes.values.data()))
                       : nullptr;
    const int32_t length =
        cls.attributes.hasValues ? static_cast<int32_t>(cls.attributes.values.size()) : 0;
    fix.attLength = 0;
    index = legend.sAddNewClass(&fix, structure.get(), values, length);
  } else {
    classInfo entry{};
    entry.fix = fix;
    const Bytes& raw = cls.attributes.raw;
    entry.fix.attLength = static_cast<int32_t>(raw.size());
    entry.attBlock = raw.empty() ? nullptr : const_cast<char*>(reinterpret_cast<const char*>(raw.data()));
    index = legend.sAddOneClass(&entry);
  }
  if (index < 0) return index;
  if (taken) {
    // Put the real fixed part over the placeholder entry, with the block
    // the legend built for it.
    classInfo built{};
    if (legend.sCloneOneClass(index, &built) != 1) return -1;
    LibraryMemory block;
    block.p = built.attBlock;
    classInfo replacement = built;
    replacement.fix = cls.fix;
    replacement.fix.attLength = built.fix.attLength;
    if (legend.sPutOneClass(index, &replacement) != 1) return -1;
  }
  // The block written where the legend keeps it, and the whole name field
  // (the class operations end a name at its 33rd byte; a field that holds
  // something else there is put back whole).
  MapLegendFormatAccess::ClassBytes bytes;
  bytes.name = cls.fix.className;
  BlockPieces pieces;
  if (deferred) {
    if (!blockPieces(cls.attributes, true, &pieces)) return -1;
    bytes.blockSize = pieces.size();
    bytes.writeBlock = [&pieces](unsigned char* out, size_t) { return writePieces(pieces, out); };
  }
  if (!MapLegendFormatAccess::installClass(legend, index, bytes)) return -1;
  return index;
}

}  // namespace

bool appendModelItem(MapLegend& legend, const ItemModel& item, int* position, std::string* why) {
  if (!appendItem(legend, item, position, why)) return false;
  if (!itemMatches(legend, *position, item)) {
    *why = "the legend does not hold the bytes given for the item";
    return false;
  }
  return true;
}

namespace {

// Builds the legend from `model`. With `consumed` (the same model), each
// record's bytes are let go as soon as the legend holds them and they were
// checked, so that the records are held once, not twice.
bool buildFrom(const LegendModel& model, MapLegend& legend, std::string* why,
               LegendModel* consumed) {
  MapLegendFormatAccess::installClassHead(legend, model.classHead);

  for (size_t i = 0; i < model.items.size(); ++i) {
    int position = -1;
    std::string reason;
    if (!appendItem(legend, model.items[i], &position, &reason)) {
      *why = "item " + std::to_string(i) + ": " + reason;
      return false;
    }
    if (!itemMatches(legend, position, model.items[i])) {
      *why = "item " + std::to_string(i) + ": the legend does not hold the bytes given for it";
      return false;
    }
    if (consumed != nullptr) {
      ItemModel& done = consumed->items[i];
      releaseBytes(&done.graphic);
      releaseBytes(&done.record);
      releaseBlock(&done.attributes);
    }
  }

  std::set<int32_t> numbers;
  for (const ClassModel& c : model.classes) numbers.insert(c.fix.classNo);
  int32_t placeholder = 1;
  while (numbers.count(placeholder) != 0) ++placeholder;
  // In a legend without classes a number is taken exactly when an earlier
  // class of the model has it: no lookup in the legend for each class,
  // which would make building quadratic in the number of classes.
  const bool hadClasses = legend.sGetClassNum(nullptr) != 0;
  std::set<int32_t> added;
  for (size_t i = 0; i < model.classes.size(); ++i) {
    const int32_t number = model.classes[i].fix.classNo;
    const bool taken = !added.insert(number).second ||
                       (hadClasses && legend.sSearchClassIndex(number) >= 0);
    const int32_t index = addClass(legend, model.classes[i], taken, placeholder);
    if (index < 0) {
      *why = "class " + std::to_string(i) + ": the legend refused it";
      return false;
    }
    if (!classMatches(legend, index, model.classes[i])) {
      *why = "class " + std::to_string(i) + ": the legend does not hold the bytes given for it";
      return false;
    }
    if (consumed != nullptr) releaseBlock(&consumed->classes[i].attributes);
  }

  classHeadInfo check{};
  legend.sGetClassHeadInfo(&check);
  if (std::memcmp(reinterpret_cast<const unsigned char*>(&check) + 4,
                  reinterpret_cast<const unsigned char*>(&model.classHead) + 4,
                  sizeof check - 4) != 0) {
    *why = "the class head does not hold the bytes given for it";
    return false;
  }
  return true;
}

}  // namespace

bool buildLegend(const LegendModel& model, MapLegend& legend, std::string* why) {
  return buildFrom(model, legend, why, nullptr);
}

bool buildLegend(LegendModel&& model, MapLegend& legend, std::string* why) {
  return buildFrom(model, legend, why, &model);
}

}  // namespace legendmodel

namespace legendmodel {

LegendDefaults libraryDefaults() {
  LegendDefaults d;
  MapLegend legend;
  legend.SetDispMsgFlag(0);
  legend.sAppendCLNLIN(nullptr, nullptr, nullptr, nullptr, 0);
  legend.sAppendCLNPNT(nullptr, nullptr, nullptr, nullptr, 0);
  legend.sAppendCLNREG(nullptr, nullptr, nullptr, nullptr, 0);
  LIN_INFOstruct lin{};
  PNT_INFOstruct pnt{};
  REG_INFOstruct reg{};
  legend.sGetCLNLinInfo(0, &lin);
  legend.sGetCLNPntInfo(1, &pnt);
  legend.sGetCLNRegInfo(2, &reg);
  d.graphic[CLN_LIN].assign(lin.bytes, lin.bytes + sizeof lin.bytes);
  d.graphic[CLN_PNT].assign(pnt.bytes, pnt.bytes + sizeof pnt.bytes);
  d.graphic[CLN_REG].assign(reg.bytes, reg.bytes + sizeof reg.bytes);
  legend.sGetClassHeadInfo(&d.classHead);
  legend.SetChangeFlag(0);
  return d;
}

}  // namespace legendmodel
