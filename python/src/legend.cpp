// The legend as the package addresses it: items by position, texts as
// the bytes the legend holds, results as plain values.
#include "native.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "byte_codec.h"
#include "code_page_detection.h"
#include "format_access.h"
#include "json_convert.h"
#include "legend_file.h"
#include "legend_model.h"
#include "opened_legend.h"
#include "legendkit/legend.h"
#include "legendkit/platform_host.h"
#include "legendkit/shellkit.h"
#include "text_util.h"
#include "type_names.h"
#include "value_codec.h"
#include "value_decoder.h"
#include "words.h"

namespace pynative {

namespace {

// ---- The legend.

class NativeLegend {
 public:
  NativeLegend(std::unique_ptr<MapLegend> legend, std::string codePage, int openMode)
      : legend_(std::move(legend)), codePage_(std::move(codePage)), openMode_(openMode) {
    legend_->SetDispMsgFlag(1);
  }
  ~NativeLegend() { discard(); }

  // A legend without a file. `codePage` is already canonical.
  static std::unique_ptr<NativeLegend> create(const std::string& codePage) {
    useCodePage(codePage);
    return std::make_unique<NativeLegend>(std::make_unique<MapLegend>(), codePage,
                                          LEG_OPEN_READWRITE);
  }

  static std::unique_ptr<NativeLegend> load(const py::bytes& path, bool readonly,
                                            const std::string& codePage) {
    const bool detect = legendmodel::isAutoCodePage(codePage);
    useCodePage(detect ? std::string("UTF-8") : codePage);
    std::string name = bytesOf(path);
    if (name.empty() || name.size() >= LEG_FULL_PATH_SIZE || name.find('\0') != std::string::npos)
      throw py::value_error("the path must hold 1 to 259 bytes and no zero byte");
    const int mode = readonly ? LEG_OPEN_READONLY : LEG_OPEN_READWRITE;
    legendmodel::OpenedLegend opened = legendmodel::openLegend(name, mode);
    if (!detect) {
      auto native = std::make_unique<NativeLegend>(std::move(opened.legend), codePage, mode);
      native->damage_ = std::move(opened.damage);
      return native;
    }
    // "auto": the code page the loaded legend's texts are in.
    legendmodel::CodePageChoice choice;
    if (opened.outcome == LEG_OUTCOME_OK || opened.outcome == LEG_OUTCOME_DAMAGED)
      choice = legendmodel::chooseCodePage(*opened.legend);
    useCodePage(choice.codePage);
    auto native = std::make_unique<NativeLegend>(std::move(opened.legend), choice.codePage, mode);
    native->damage_ = std::move(opened.damage);
    native->codePageNote_ = legendmodel::choiceNote(choice);
    return native;
  }

  static std::unique_ptr<NativeLegend> fromJson(const py::object& document,
                                                const std::string& codePageArgument,
                                                const std::string& defaultCodePage) {
    const Json json = pythonToJson(document, "", 0);
    std::string codePage = codePageArgument;
    if (codePage.empty()) {
      codePage = json.is_object() ? legendmodel::jsonCodePage(json) : std::string();
      if (!codePage.empty() && !knownCodePage(codePage))
        throw py::value_error("/codePage: unknown code page '" + codePage + "'");
    }
    codePage = codePage.empty() ? defaultCodePage : canonicalCodePage(codePage);
    useCodePage(codePage);
    legendmodel::LegendModel model;
    legendmodel::JsonError bad;
    if (!legendmodel::modelFromJson(json, defaults(), &model, &bad))
      return fail(bad.path.empty() ? std::string("document") : bad.path, bad.message);
    auto native = create(codePage);
    std::string why;
    if (!legendmodel::buildLegend(model, *native->legend_, &why)) return fail("document", why);
    return native;
  }

  // ---- The legend as a whole.

  int outcome() { return legend_->GetLastOutcome(); }
  int reason() { return legend_->GetLastOutcomeReason(); }

  // What a damaged load left out: (positions of the items whose data can
  // never be read, numbers of the classes loaded without their attribute
  // block, whether the whole class section was left out, and the line that
  // describes the damage in every front end). The class parts come from a
  // check of the file, as the load saw it.
  py::tuple damage() {
    enter();
    py::list items;
    const int count = MapLegendFormatAccess::positionCount(*legend_);
    for (int p = 0; p < count; ++p)
      if (MapLegendFormatAccess::recordUnusable(*legend_, p)) items.append(p);
    py::list classes;
    bool sectionLost = false;
    char name[LEG_FULL_PATH_SIZE] = {};
    legend_->GetName(name);
    const legendmodel::ClassDamage damage = legendmodel::classDamage(name);
    if (damage.scanned) {
      sectionLost = damage.sectionLost;
      for (const int32_t classNo : damage.lostBlocks) classes.append(classNo);
    }
    return py::make_tuple(py::tuple(items), py::tuple(classes), sectionLost,
                          damage_.empty() ? std::string(legendmodel::kDamageUnnamed) : damage_);
  }
  int openMode() { return legend_->GetOpenMode(); }
  const std::string& codePage() const { return codePage_; }
  // Opened with "auto": why not every text decodes in the code page found
  // (empty when all do).
  const std::string& codePageNote() const { return codePageNote_; }
  // One line when the legend is beyond what the desktop suite reads.
  std::string suiteLimitNote() {
    enter();
    int32_t classes = 0;
    for (int32_t i = 0; i < legend_->sGetClassNum(nullptr); ++i) classes += legend_->sIsDeletedClass(i) == 0 ? 1 : 0;
    return legendmodel::suiteLimitNote(legend_->GetLogCount(-1), classes);
  }
  // The code page the legend's texts are in, judged from all of them.
  std::string detectedCodePage() {
    enter();
    return legendmodel::chooseCodePage(*legend_).codePage;
  }
  bool changed() { return legend_->GetChangeFlag() != 0; }
  void setChanged(bool value) { legend_->SetChangeFlag(value ? 1 : 0); }

  py::bytes path() {
    char buffer[LEG_FULL_PATH_SIZE] = {};
    legend_->GetName(buffer);
    return py::bytes(buffer, std::strlen(buffer));
  }
  bool unnamed() {
    char buffer[LEG_PART_SIZE] = {};
    legend_->GetName1(buffer);
    return std::strncmp(buffer, "NONAME.CLN", 10) == 0;
  }

  // Saves under the legend's own name; the outcome tells how it went.
  int save() {
    enter();
    reorder();
    legend_->Save();
    return legend_->GetLastOutcome();
  }
  int saveAs(const py::bytes& path) {
    enter();
    reorder();
    std::string name = bytesOf(path);
    if (name.empty() || name.size() >= LEG_FULL_PATH_SIZE || name.find('\0') != std::string::npos)
      throw py::value_error("the path must hold 1 to 259 bytes and no zero byte");
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    legend_->savelegend(buffer.data());
    return legend_->GetLastOutcome();
  }

  // Ends the legend for the package: what it read before is stale.
  void close() {
    if (!legend_) return;
    reorder();
    discard();
  }

  // Ends the legend: its file is closed, nothing is offered or asked.
  void discard() {
    if (!legend_) return;
    useCodePage(codePage_);
    legend_->SetChangeFlag(0);
    legend_->SetDispMsgFlag(0);
    legend_.reset();
  }
  bool closed() const { return !legend_; }

  py::object toJson() {
    enter();
    legendmodel::LegendModel model;
    std::string why;
    if (!legendmodel::extractModel(*legend_, &model, &why)) throw UnreachableRecord(why);
    return jsonToPython(legendmodel::modelToJson(model));
  }

  py::object decode(const py::bytes& bytes) {
    enter();
    return decodeText(bytesOf(bytes));
  }
  py::object encode(const std::string& text) {
    enter();
    return encodeText(text);
  }

  // ---- Items by position.

  int count() {
    enter();
    return MapLegendFormatAccess::positionCount(*legend_);
  }
  int liveCount() {
    enter();
    return legend_->GetLogCount(-1);
  }
  int slotAt(int position) {
    enter();
    return MapLegendFormatAccess::slotAt(*legend_, position);
  }
  int positionOf(int slot, int hint) {
    try {
      return locate(slot, hint);
    } catch (const ItemDeleted&) {
      return -1;
    }
  }

  void setText(int position, int which, const py::bytes& value) {
    enter();
    touch();
    const std::string bytes = bytesOf(value);
    if (bytes.size() >= LEG_TEXT_SIZE)
      throw py::value_error("the text is " + std::to_string(bytes.size()) +
                            " bytes; an item text holds at most 127");
    if (bytes.find('\0') != std::string::npos) throw py::value_error("an item text holds no zero byte");
    // The whole field is written, zero-filled behind the text: no bytes of
    // a longer old text stay behind the terminator, and the other text is
    // left exactly as it is.
    unsigned char field[LEG_TEXT_SIZE] = {};
    std::memcpy(field, bytes.data(), bytes.size());
    if (!MapLegendFormatAccess::setTextField(*legend_, position, which == 0 ? 0 : 1, field))
      throw py::index_error("no item there");
  }

  void setCode(int position, int64_t code) {
    enter();
    touch();
    if (code < INT32_MIN || code > INT32_MAX)
      throw py::value_error("an item code is a signed 32-bit number (-2147483648 to 2147483647)");
    if (legend_->sSetCLNCode(position, static_cast<int32_t>(code)) != 1)
      throw py::index_error("no item there");
  }

  void setClassCode(int position, int64_t classCode) {
    enter();
    touch();
    if (classCode < 0 || classCode > 255) throw py::value_error("a class code is 0 to 255");
    if (legend_->sSetCLNClassCode(position, static_cast<unsigned char>(classCode)) != 1)
      throw py::index_error("no item there");
  }

  // A live item at `position`, else IndexError. The type code says
  // nothing of that: a live item may have any type from -128 to 127, -1
  // included.
  void requireItem(int position) {
    if (position < 0 || position >= MapLegendFormatAccess::positionCount(*legend_) ||
        legend_->sIsDeletedCLN(position) != 0)
      throw py::index_error("no item there");
  }

  py::bytes graphic(int position) {
    enter();
    requireItem(position);
    const int type = legend_->sGetCLNType(position);
    unsigned char block[PNT_INFO_SIZE] = {};
    int16_t done = 0;
    switch (type) {
      case CLN_PNT: done = legend_->sGetCLNPntInfo(position, reinterpret_cast<PNT_INFOstruct*>(block)); break;
      case CLN_LIN: done = legend_->sGetCLNLinInfo(position, reinterpret_cast<LIN_INFOstruct*>(block)); break;
      case CLN_REG: done = legend_->sGetCLNRegInfo(position, reinterpret_cast<REG_INFOstruct*>(block)); break;
      default: return py::bytes();
    }
    if (done != 1) throw UnreachableRecord("the graphic block of the item cannot be read from its file");
    return asBytes(block, static_cast<size_t>(legendmodel::graphicSize(type)));
  }

  void setGraphic(int position, const py::bytes& value) {
    enter();
    touch();
    const std::string bytes = bytesOf(value);
    requireItem(position);
    const int type = legend_->sGetCLNType(position);
    const size_t size = static_cast<size_t>(legendmodel::graphicSize(type));
    if (bytes.size() != size)
      throw py::value_error("the graphic block of a " + legendmodel::typeName(type) + " item is " +
                            std::to_string(size) + " bytes, not " + std::to_string(bytes.size()));
    if (size == 0) return;
    requireRecord(position);
    unsigned char block[PNT_INFO_SIZE] = {};
    std::memcpy(block, bytes.data(), size);
    int16_t done = 0;
    switch (type) {
      case CLN_PNT: done = legend_->sSetCLNPntInfo(position, *reinterpret_cast<PNT_INFOstruct*>(block)); break;
      case CLN_LIN: done = legend_->sSetCLNLinInfo(position, *reinterpret_cast<LIN_INFOstruct*>(block)); break;
      default: done = legend_->sSetCLNRegInfo(position, *reinterpret_cast<REG_INFOstruct*>(block)); break;
    }
    if (done != 1) throw std::bad_alloc();
  }

  // The attribute block behind the graphic block, decoded as the JSON
  // form decodes it. A record brought in from the file only for this is
  // let go again.
  py::tuple attributes(int position) {
    enter();
    requireItem(position);
    const int type = legend_->sGetCLNType(position);
    Bytes record;
    if (!MapLegendFormatAccess::peekItemRecord(*legend_, position, &record))
      throw UnreachableRecord("the item's data record cannot be read from its file");
    const size_t g = static_cast<size_t>(legendmodel::graphicSize(type));
    if (record.size() < g) {
      AttributeBlock damaged;
      damaged.kind = AttributeBlock::Kind::kRaw;
      damaged.rawReason = "the data record is shorter than its graphic block";
      return blockTuple(damaged);
    }
    return blockTuple(legendmodel::decodeAttributeBlock(record.data() + g, record.size() - g, false));
  }

  void setAttributes(int position, const py::object& fields, const py::object& values) {
    enter();
    touch();
    requireItem(position);
    std::unique_ptr<CATT_STRU> structure;
    Bytes record;
    if (!fields.is_none()) {
      const std::vector<AttributeField> list = fieldsFrom(fields.cast<py::sequence>());
      structure = legendmodel::buildStructure(list);
      if (!values.is_none()) record = valuesRecord(list, values.cast<py::sequence>());
    }
    requireRecord(position);
    char* data = record.empty() ? nullptr : reinterpret_cast<char*>(record.data());
    if (legend_->sSetCLNAttInfo(position, structure.get(), data,
                                static_cast<int32_t>(record.size())) != 1)
      throw std::bad_alloc();
  }

  // Appends an item, then moves it to `position` when one is given.
  // Returns the new item's position.
  int add(int position, int type, const py::bytes& primary, const py::bytes& secondary,
          int64_t code, int64_t classCode, const py::object& graphic, const py::object& fields,
          const py::object& values, const py::object& raw) {
    enter();
    reorder();
    if (type < -128 || type > 127) throw py::value_error("an item type is -128 to 127");
    if (code < INT32_MIN || code > INT32_MAX)
      throw py::value_error("an item code is a signed 32-bit number (-2147483648 to 2147483647)");
    if (classCode < 0 || classCode > 255) throw py::value_error("a class code is 0 to 255");
    legendmodel::ItemModel item;
    item.head.clnType = static_cast<signed char>(type);
    for (int which = 0; which < 2; ++which) {
      const std::string text = bytesOf(which == 0 ? primary : secondary);
      if (text.size() >= LEG_TEXT_SIZE || text.find('\0') != std::string::npos)
        throw py::value_error("an item text holds at most 127 bytes and no zero byte");
      std::memcpy(which == 0 ? item.head.primaryText : item.head.secondaryText, text.data(), text.size());
    }
    legendmodel::putI32(reinterpret_cast<unsigned char*>(item.head.clnCode), static_cast<int32_t>(code));
    item.head.classCode = static_cast<unsigned char>(classCode);
    const size_t g = static_cast<size_t>(legendmodel::graphicSize(type));
    if (graphic.is_none()) {
      if (g > 0) item.graphic = defaults().graphic[type];
    } else {
      const std::string bytes = graphic.cast<std::string>();
      if (bytes.size() != g)
        throw py::value_error("the graphic block of a " + legendmodel::typeName(type) + " item is " +
                              std::to_string(g) + " bytes, not " + std::to_string(bytes.size()));
      item.graphic.assign(bytes.begin(), bytes.end());
    }
    item.attributes = blockFrom(fields, values, raw);

    return append(item, position);
  }

  int append(const legendmodel::ItemModel& item, int position) {
    // The model layer appends exactly what the JSON form would. An item
    // that went in but did not take its bytes is taken out again.
    const int before = MapLegendFormatAccess::positionCount(*legend_);
    int added = -1;
    std::string why;
    if (!legendmodel::appendModelItem(*legend_, item, &added, &why)) {
      if (MapLegendFormatAccess::positionCount(*legend_) > before) legend_->sDeleteCLN(before);
      throw std::runtime_error(why);
    }
    if (position >= 0 && position != added) legend_->sMoveCLN(added, position);
    return position >= 0 && position < added ? position : added;
  }

  // Appends a byte-for-byte copy of the live item at `sourcePosition` of
  // `source` (which may be this legend), then moves it to `position` when
  // one is given. Returns the copy's position.
  int copyItem(NativeLegend& source, int sourcePosition, int position) {
    legendmodel::ItemModel item;
    {
      source.enter();
      MapLegend& from = *source.legend_;
      if (from.sGetCLNHeadInfo(sourcePosition, &item.head) != 1) throw py::index_error("no item there");
      Bytes record;
      if (!MapLegendFormatAccess::peekItemRecord(from, sourcePosition, &record))
        throw UnreachableRecord("the item's data record cannot be read from its file");
      const size_t g = static_cast<size_t>(legendmodel::graphicSize(item.head.clnType));
      if (record.size() < g) {
        item.wholeRecord = true;
        item.record = std::move(record);
      } else {
        item.graphic.assign(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(g));
        item.attributes = legendmodel::decodeAttributeBlock(record.data() + g, record.size() - g, false);
      }
    }
    enter();
    reorder();
    return append(item, position);
  }

  bool remove(int position) {
    enter();
    reorder();
    return legend_->sDeleteCLN(position) == 1;
  }
  bool move(int source, int target) {
    enter();
    reorder();
    return legend_->sMoveCLN(source, target) == 1;
  }
  bool swap(int first, int second) {
    enter();
    reorder();
    return legend_->sExchangeCLN(first, second) == 1;
  }
  bool sort(int key, bool ascending) {
    enter();
    reorder();
    return legend_->sSortCLN(static_cast<int16_t>(key), ascending ? 1 : 0) == 1;
  }

  // ---- Live items by index, and their parts by slot.
  //
  // The package numbers the live items 0 to n - 1 in position order, as a
  // list does; the positions of the live items are kept here and built
  // again after any change of positions. An item is addressed by its slot
  // (which follows it through every reordering) and the position it was
  // last seen at; each call answers the item's position with the value, so
  // that the caller keeps its hint fresh.

  // Two counters the package reads without a call: [0] moves with every
  // change of the legend (values read before may be stale), [1] with every
  // change of positions (the live items may have other indices).
  py::list box() { return box_; }

  // (slot, position) of up to `count` live items from index `start`.
  py::list liveSlots(int64_t start, int64_t count) {
    const std::vector<int>& live = livePositions();
    py::list out;
    if (start < 0) return out;
    for (int64_t i = start; i < static_cast<int64_t>(live.size()) && i < start + count; ++i) {
      const int position = live[static_cast<size_t>(i)];
      out.append(py::make_tuple(slotOf_[static_cast<size_t>(i)], position));
    }
    return out;
  }

  // (position, type code, primary text, secondary text, code, class code,
  // primary bytes, secondary bytes) of the item in `slot`; a text is None
  // when it does not decode.
  py::tuple headOf(int slot, int hint) {
    const int position = locate(slot, hint);
    CLN_HEADINFO head{};
    legend_->sGetCLNHeadInfo(position, &head);
    return decoder_.head(position, head);
  }

  // (slot, position) of the live item with index `index`.
  py::tuple liveAt(int64_t index) {
    const std::vector<int>& live = livePositions();
    if (index < 0 || static_cast<size_t>(index) >= live.size())
      throw py::index_error("item index out of range");
    return py::make_tuple(slotOf_[static_cast<size_t>(index)], live[static_cast<size_t>(index)]);
  }

  // The index of the live item at `position`, or -1.
  int64_t liveIndex(int position) {
    const std::vector<int>& live = livePositions();
    const auto it = std::lower_bound(live.begin(), live.end(), position);
    return it != live.end() && *it == position ? it - live.begin() : -1;
  }

  // (position, values) of the item in `slot`: a dict from field name to
  // value in field order (the first of fields that share a name; every
  // value None when the structure is stored without values), an empty
  // dict without attributes, or the reason as a str when the block does
  // not decode.
  py::tuple values(int slot, int hint) {
    const int position = locate(slot, hint);
    Bytes record;
    if (!MapLegendFormatAccess::peekItemRecord(*legend_, position, &record))
      throw UnreachableRecord("the item's data record cannot be read from its file");
    return py::make_tuple(position, decoder_.values(legend_->sGetCLNType(position), record));
  }

  // ---- Classes.

  // (index, number) of every live entry with a positive number.
  py::list classEntries() {
    enter();
    py::list out;
    const int32_t total = legend_->sGetClassNum(nullptr);
    for (int32_t i = 0; i < total; ++i) {
      if (legend_->sIsDeletedClass(i) != 0) continue;
      classFixInfo fix{};
      if (legend_->sGetClassInfoByIndex(i, &fix) != 1 || fix.classNo <= 0) continue;
      out.append(py::make_tuple(i, fix.classNo));
    }
    return out;
  }

  int classIndex(int64_t number) {
    enter();
    if (number <= 0 || number > INT32_MAX) return -1;
    return legend_->sSearchClassIndex(static_cast<int32_t>(number));
  }

  // (number, name, extra, block tuple) of the entry at `index`.
  py::tuple classAt(int index) {
    enter();
    classInfo entry{};
    if (legend_->sCloneOneClass(index, &entry) != 1) throw py::index_error("no class there");
    char* block = entry.attBlock;
    struct Release {
      char* p;
      ~Release() {
        if (p != nullptr) attrkitFreeMemory(p);
      }
    } release{block};
    const size_t length = block != nullptr && entry.fix.attLength > 0 ? static_cast<size_t>(entry.fix.attLength) : 0;
    const AttributeBlock decoded =
        legendmodel::decodeAttributeBlock(reinterpret_cast<const unsigned char*>(block), length, true);
    return py::make_tuple(entry.fix.classNo, fieldText(entry.fix.className, LEG_CLASS_NAME_SIZE),
                          asBytes(entry.fix.classExtra, sizeof entry.fix.classExtra),
                          blockTuple(decoded));
  }

  // Adds (index -1) or replaces the entry at `index`. Returns its index.
  int putClass(int index, int64_t number, const py::bytes& name, const py::bytes& extra,
               const py::object& fields, const py::object& values, const py::object& raw) {
    enter();
    touch();
    if (number <= 0 || number > INT32_MAX)
      throw py::value_error("a class number is 1 to 2147483647");
    const std::string nameBytes = bytesOf(name);
    if (nameBytes.size() >= LEG_CLASS_NAME_SIZE || nameBytes.find('\0') != std::string::npos)
      throw py::value_error("a class name holds at most 32 bytes and no zero byte");
    const std::string extraBytes = bytesOf(extra);
    if (extraBytes.size() > 32) throw py::value_error("a class has 32 extra bytes");
    Bytes block;
    if (!legendmodel::encodeAttributeBlock(blockFrom(fields, values, raw), true, &block))
      throw py::value_error("the attribute structure cannot be built");
    if (block.size() > static_cast<size_t>(INT32_MAX)) throw py::value_error("attribute block too large");
    classInfo entry{};
    entry.fix.classNo = static_cast<int32_t>(number);
    std::memcpy(entry.fix.className, nameBytes.data(), nameBytes.size());
    std::memcpy(entry.fix.classExtra, extraBytes.data(), extraBytes.size());
    entry.fix.attLength = static_cast<int32_t>(block.size());
    entry.attBlock = block.empty() ? nullptr : reinterpret_cast<char*>(block.data());
    if (index < 0) {
      const int32_t added = legend_->sAddOneClass(&entry);
      if (added < 0) throw std::runtime_error("the legend refused the class");
      return added;
    }
    if (legend_->sPutOneClass(index, &entry) != 1) throw std::runtime_error("the legend refused the class");
    return index;
  }

  bool deleteClass(int64_t number) {
    enter();
    touch();
    if (number <= 0 || number > INT32_MAX) return false;
    return legend_->sDeleteClass(static_cast<int32_t>(number)) == 1;
  }
  void packClasses() {
    enter();
    touch();
    legend_->sPackClassArray();
  }

 private:
  friend LiveView pynative::liveView(const py::handle& legend);

  [[noreturn]] static std::unique_ptr<NativeLegend> fail(const std::string& path,
                                                         const std::string& message) {
    throw py::value_error(path + ": " + message);
  }

  // Brings the item's data record into memory, as an edit of it does
  // first; an error when the record cannot be read from the file.
  void requireRecord(int position) {
    Bytes record;
    if (!MapLegendFormatAccess::itemRecord(*legend_, position, &record))
      throw UnreachableRecord("the item's data record cannot be read from its file");
  }

  static py::list makeBox() {
    py::list box;
    box.append(0);
    box.append(0);
    return box;
  }

  // A change of the legend: values read before may be stale, and the
  // positions of the live items are found again when next asked for.
  void touch() {
    ++generation_;
    box_[0] = py::int_(generation_);
  }
  // A change of positions too: the live items are found again.
  void reorder() {
    touch();
    ++reorders_;
    box_[1] = py::int_(reorders_);
    liveValid_ = false;
  }

  const std::vector<int>& livePositions() {
    enter();
    if (!liveValid_) {
      live_.clear();
      slotOf_.clear();
      positionOfSlot_.clear();
      const int count = MapLegendFormatAccess::positionCount(*legend_);
      const size_t n = static_cast<size_t>(legend_->GetLogCount(-1));
      live_.reserve(n);
      slotOf_.reserve(n);
      for (int p = 0; p < count; ++p) {
        const int slot = MapLegendFormatAccess::slotAt(*legend_, p);
        if (slot < 0) continue;
        live_.push_back(p);
        slotOf_.push_back(slot);
        if (static_cast<size_t>(slot) >= positionOfSlot_.size())
          positionOfSlot_.resize(static_cast<size_t>(slot) + 1, -1);
        positionOfSlot_[static_cast<size_t>(slot)] = p;
      }
      liveValid_ = true;
    }
    return live_;
  }

  // The position of the live item in `slot`; an error once it is deleted.
  // The position it was last seen at is tried first, then the positions
  // of the live items, found once after each change of positions.
  int locate(int slot, int hint) {
    enter();
    if (MapLegendFormatAccess::slotAt(*legend_, hint) == slot && slot >= 0) return hint;
    livePositions();
    if (slot < 0 || static_cast<size_t>(slot) >= positionOfSlot_.size() ||
        positionOfSlot_[static_cast<size_t>(slot)] < 0)
      throw ItemDeleted("the item was deleted");
    return positionOfSlot_[static_cast<size_t>(slot)];
  }

  // Every operation on the legend starts here.
  void enter() {
    if (!legend_) throw std::logic_error("the legend is closed");
    useCodePage(codePage_);
  }

  std::unique_ptr<MapLegend> legend_;
  std::string codePage_;
  std::string codePageNote_;
  int openMode_;
  std::string damage_;  // what the load left out, for a damaged legend
  uint64_t generation_ = 0;
  uint64_t reorders_ = 0;
  py::list box_ = makeBox();
  bool utf8_ = codePage_ == "UTF-8";
  std::vector<int> live_;
  std::vector<int> slotOf_;          // the slot of each live item, by index
  std::vector<int> positionOfSlot_;  // the position of each live slot, -1 for none
  bool liveValid_ = false;
  ValueDecoder decoder_{utf8_};
};

}  // namespace

LiveView liveView(const py::handle& legend) {
  NativeLegend& native = legend.cast<NativeLegend&>();
  native.livePositions();
  return {native.legend_.get(), &native.live_, &native.slotOf_, native.utf8_};
}

void init_legend(py::module_& m) {
  py::register_exception<UnreachableRecord>(m, "UnreachableRecord", PyExc_RuntimeError);
  py::register_exception<ItemDeleted>(m, "ItemDeleted", PyExc_LookupError);
  py::class_<NativeLegend>(m, "Legend")
      .def_static("create", &NativeLegend::create)
      .def_static("load", &NativeLegend::load)
      .def_static("from_json", &NativeLegend::fromJson)
      .def("outcome", &NativeLegend::outcome)
      .def("reason", &NativeLegend::reason)
      .def("damage", &NativeLegend::damage)
      .def("open_mode", &NativeLegend::openMode)
      .def("codepage", &NativeLegend::codePage)
      .def("codepage_note", &NativeLegend::codePageNote)
      .def("detected_codepage", &NativeLegend::detectedCodePage)
      .def("suite_limit_note", &NativeLegend::suiteLimitNote)
      .def("changed", &NativeLegend::changed)
      .def("set_changed", &NativeLegend::setChanged)
      .def("path", &NativeLegend::path)
      .def("unnamed", &NativeLegend::unnamed)
      .def("save", &NativeLegend::save)
      .def("save_as", &NativeLegend::saveAs)
      .def("discard", &NativeLegend::close)
      .def("closed", &NativeLegend::closed)
      .def("to_json", &NativeLegend::toJson)
      .def("decode", &NativeLegend::decode)
      .def("encode", &NativeLegend::encode)
      .def("count", &NativeLegend::count)
      .def("live_count", &NativeLegend::liveCount)
      .def("slot_at", &NativeLegend::slotAt)
      .def("position_of", &NativeLegend::positionOf)
      .def("set_text", &NativeLegend::setText)
      .def("set_code", &NativeLegend::setCode)
      .def("set_class_code", &NativeLegend::setClassCode)
      .def("graphic", &NativeLegend::graphic)
      .def("set_graphic", &NativeLegend::setGraphic)
      .def("attributes", &NativeLegend::attributes)
      .def("set_attributes", &NativeLegend::setAttributes)
      .def("add", &NativeLegend::add)
      .def("copy_item", &NativeLegend::copyItem)
      .def("remove", &NativeLegend::remove)
      .def("move", &NativeLegend::move)
      .def("swap", &NativeLegend::swap)
      .def("sort", &NativeLegend::sort)
      .def("class_entries", &NativeLegend::classEntries)
      .def("class_index", &NativeLegend::classIndex)
      .def("class_at", &NativeLegend::classAt)
      .def("put_class", &NativeLegend::putClass)
      .def("delete_class", &NativeLegend::deleteClass)
      .def("pack_classes", &NativeLegend::packClasses)
      .def("live_at", &NativeLegend::liveAt)
      .def("live_index", &NativeLegend::liveIndex)
      .def("values", &NativeLegend::values)
      .def("box", &NativeLegend::box)
      .def("live_slots", &NativeLegend::liveSlots)
      .def("head_of", &NativeLegend::headOf);
}

}  // namespace pynative
