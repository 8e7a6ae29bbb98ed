// clntool info: a summary of a legend file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "diag.h"
#include "format_access.h"
#include "json_convert.h"
#include "legend_file.h"
#include "legend_files.h"
#include "legend_model.h"
#include "platform/env.h"
#include "text_notice.h"
#include "text_util.h"
#include "model_names.h"
#include "text_width.h"

namespace clntool {

namespace {

using clnformat::getI16;

// Length of a text in a fixed field: up to its terminator or the field's end.
size_t fieldLength(const char* field, size_t capacity) {
  // The search is bounded by the capacity, so a field filled to its last byte without a zero is
  // never read past. The result then equals the capacity, which describeText takes as the sign of
  // a missing terminator.
  const void* nul = std::memchr(field, 0, capacity);
  return nul == nullptr ? capacity : static_cast<size_t>(static_cast<const char*>(nul) - field);
}

// The first bytes of the file as stored, with a verdict for each checked part. Both are kept
// because the summary shows the stored value next to its verdict, also when they disagree. The
// verdicts stay false until a whole header has been read.
struct HeaderFields {
  unsigned char bytes[clnformat::kFileHeaderSize] = {};
  bool magicOk = false, versionOk = false, formatOk = false, revisionCodeOk = false;
};

// Reads the header from the file itself, apart from the loaded legend, so that the summary shows
// the stored bytes. False means that the file could not be opened or gave fewer bytes than a
// header; a wrong value is no failure here, it only leaves its flag false.
bool readHeader(const std::string& path, HeaderFields* h) {
  platform::Env* env = platform::currentEnv();
  const platform::FileHandle file = env->openReadOnly(path.c_str());
  if (file == platform::kNoFile) return false;
  // The outcome is held in a variable so that the file is closed on success and failure alike. A
  // short read counts as a failure, since the checks below need all the bytes.
  const bool ok = env->seek(file, 0) && env->read(file, h->bytes, sizeof h->bytes) ==
                                            static_cast<int64_t>(sizeof h->bytes);
  env->close(file);
  if (!ok) return false;
  h->magicOk = std::memcmp(h->bytes, clnformat::kMagic, 4) == 0;
  h->versionOk = getI16(h->bytes + 4) == clnformat::kHeaderVersion;
  h->formatOk = h->bytes[6] == clnformat::kFormatCode;
  // The stored byte is the revision with kRevisionBase added, so the base comes off before the
  // comparison.
  h->revisionCodeOk = h->bytes[7] - clnformat::kRevisionBase == clnformat::kRevision;
  return true;
}

// Printable ASCII stands as it is; other bytes, and also the quote and the backslash, become \xNN,
// so that the quoted form can be read back in one way only. The bytes 41 22 00 give "A\x22\x00".
std::string quotedBytes(const unsigned char* p, size_t n) {
  std::string out = "\"";
  char buffer[8];
  for (size_t i = 0; i < n; ++i) {
    if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' && p[i] != '\\') {
      out.push_back(static_cast<char>(p[i]));
    } else {
      // An escape takes four characters and a terminator, which fits the buffer. The bytes are
      // unsigned, so 0xFF prints as ff and not as a sign-extended number.
      std::snprintf(buffer, sizeof buffer, "\\x%02x", p[i]);
      out += buffer;
    }
  }
  return out + "\"";
}

// One live item, reduced to what the two output forms need. The hex strings are filled only where
// the matching exact flag is false; dataLength is the length the item's head states, not the size
// of the record that was read.
struct ItemRow {
  int position = 0;
  int type = 0;
  std::string primary, secondary;
  bool primaryExact = true, secondaryExact = true;
  std::string primaryHex, secondaryHex;
  int32_t code = 0;
  int classCode = 0;
  int32_t dataLength = 0;
  // What is shown of the attribute block (the block itself is not kept:
  // many items of a damaged file may share one large record).
  std::string attributeText;
  Json attributeJson;
};

// One live class. The index counts deleted slots too and so may skip values in the list, while the
// number is the one stored in the class itself.
struct ClassRow {
  int32_t index = 0;
  int32_t number = 0;
  std::string name;
  int32_t attLength = 0;
  std::string attributeText;
  Json attributeJson;
};

// Turns a fixed text field into what a row shows. If the bytes decode exactly, the text is enough
// and hex is left untouched; otherwise the text is only a form for display, and the hex carries
// the real bytes.
void describeText(const std::string& file, const char* field, std::string* text, bool* exact,
                  std::string* hex) {
  const size_t length = fieldLength(field, LEG_TEXT_SIZE);
  const auto* bytes = reinterpret_cast<const unsigned char*>(field);
  if (length < LEG_TEXT_SIZE) noteText(file, bytes, length);  // unterminated: damage, not a text
  *exact = decodeExact(bytes, length, text);
  if (!*exact) {
    *text = displayText(bytes, length);
    *hex = toHex(bytes, length);
  }
}

// The attribute column of the text tables. Readability is tested first, because the block of an
// unreadable record was never decoded and still has its default contents. A block of 3 fields with
// 12 bytes of values gives "3 fields, 12 B values"; one field without values gives "1 field, no
// values".
std::string attributeSummary(const AttributeBlock& block, bool readable, bool isClass) {
  if (!readable) return "unreadable";
  switch (block.kind) {
    case AttributeBlock::Kind::kNone: return isClass ? "none" : "-";
    case AttributeBlock::Kind::kRaw:
      return "raw " + std::to_string(block.raw.size()) + " B (" + block.rawReason + ")";
    case AttributeBlock::Kind::kStructured: break;
  }
  std::string s = std::to_string(block.fields.size()) + (block.fields.size() == 1 ? " field" : " fields");
  s += block.hasValues ? ", " + std::to_string(block.values.size()) + " B values" : ", no values";
  return s;
}

// The same cases as attributeSummary, in the same order, as an object whose "kind" tells which
// other keys to expect. Without values valuesLength is 0, so the key is present for every
// structured block.
Json attributeJson(const AttributeBlock& block, bool readable) {
  Json j = Json::object();
  if (!readable) {
    j["kind"] = "unreadable";
    return j;
  }
  switch (block.kind) {
    case AttributeBlock::Kind::kNone: j["kind"] = "none"; break;
    case AttributeBlock::Kind::kRaw:
      j["kind"] = "raw";
      j["length"] = block.raw.size();
      j["reason"] = block.rawReason;
      break;
    case AttributeBlock::Kind::kStructured:
      j["kind"] = "structured";
      j["fields"] = block.fields.size();
      j["valuesLength"] = block.hasValues ? block.values.size() : 0;
      break;
  }
  return j;
}

// What info says of one legend, gathered once for either form.
struct Summary {
  std::string file;
  bool damaged = false;
  std::string damage;
  // Bytes from legendEnd up to fileSize do not belong to the legend; both forms report the
  // difference as trailing bytes.
  int64_t fileSize = 0, legendEnd = 0, dataAreaOffset = 0, dataAreaLength = 0;
  HeaderFields header;
  std::vector<ItemRow> items;
  std::vector<ClassRow> classes;
  // These counts come from the legend and not from the rows. Items of a type other than the three
  // are never counted on their own: they are what remains of `all`.
  int points = 0, lines = 0, regions = 0, all = 0;
  LEGLONG liveClasses = 0;
};

// The items and classes of a loaded legend, as info lists them.
void gatherRows(const std::string& file, MapLegend& legend, Summary* summary) {
  std::vector<ItemRow>& items = summary->items;
  std::vector<ClassRow>& classes = summary->classes;
  // The count covers deleted positions as well, which the loop skips, so the positions listed can
  // have gaps.
  const int positions = MapLegendFormatAccess::positionCount(legend);
  for (int p = 0; p < positions; ++p) {
    if (legend.sIsDeletedCLN(p) != 0) continue;
    ItemRow row;
    row.position = p;
    row.type = legend.sGetCLNType(p);
    CLN_HEADINFO head{};
    legend.sGetCLNHeadInfo(p, &head);
    describeText(file, head.primaryText, &row.primary, &row.primaryExact, &row.primaryHex);
    describeText(file, head.secondaryText, &row.secondary, &row.secondaryExact, &row.secondaryHex);
    row.code = legend.sGetCLNCode(p);
    row.classCode = legend.sGetCLNClassCode(p);
    row.dataLength = head.dataLength;
    Bytes record;
    const bool readable = MapLegendFormatAccess::peekItemRecord(legend, p, &record);
    // A record starts with a graphic block whose size depends on the item's type, and the
    // attribute block is the rest. With a graphic block of 40 bytes, a record of 100 leaves 60
    // bytes of attributes from offset 40.
    const size_t g = static_cast<size_t>(graphicSize(row.type));
    AttributeBlock attributes;
    // The size is compared before the subtraction, which is unsigned and would wrap to a huge
    // length for a shorter record. A record of exactly the graphic size passes on an empty
    // attribute block.
    if (readable && record.size() >= g) {
      attributes = decodeAttributeBlock(record.data() + g, record.size() - g, false);
    } else if (readable) {
      // There is no attribute block to split off here, so the whole record is shown as raw, with
      // the reason.
      attributes.kind = AttributeBlock::Kind::kRaw;
      attributes.raw = std::move(record);
      attributes.rawReason = "record shorter than its graphic block";
    }
    // Every text the export of the item writes is counted, as export counts.
    noteAttributeTexts(file, attributes);
    row.attributeText = attributeSummary(attributes, readable, false);
    row.attributeJson = attributeJson(attributes, readable);
    items.push_back(std::move(row));
  }

  // The return value bounds the loop over class slots, deleted ones included; the number of live
  // classes comes back through the pointer.
  const int32_t total = legend.sGetClassNum(&summary->liveClasses);
  for (int32_t i = 0; i < total; ++i) {
    if (legend.sIsDeletedClass(i) != 0) continue;
    classInfo entry{};
    // A class that cannot be cloned gets no row but stays in liveClasses, so the table may be
    // shorter than the count above it.
    if (legend.sCloneOneClass(i, &entry) != 1) continue;
    ClassRow row;
    row.index = i;
    row.number = entry.fix.classNo;
    const size_t n = fieldLength(entry.fix.className, LEG_CLASS_NAME_SIZE);
    noteText(file, reinterpret_cast<const unsigned char*>(entry.fix.className), n);
    row.name = displayText(reinterpret_cast<const unsigned char*>(entry.fix.className), n);
    // Without a block the length is shown as 0, whatever the class record states.
    row.attLength = entry.attBlock != nullptr ? entry.fix.attLength : 0;
    // A negative length is passed as 0, since the cast to size_t would turn -1 into an enormous
    // length. The row keeps the stored number, so the listing still shows it.
    const AttributeBlock attributes =
        decodeAttributeBlock(reinterpret_cast<const unsigned char*>(entry.attBlock),
                             static_cast<size_t>(row.attLength > 0 ? row.attLength : 0), true);
    noteAttributeTexts(file, attributes);
    row.attributeText = attributeSummary(attributes, true, true);
    row.attributeJson = attributeJson(attributes, true);
    // The clone's block is released here on each pass, after its last use: the row holds only the
    // summary and the JSON made from it.
    if (entry.attBlock != nullptr) attrkitFreeMemory(entry.attBlock);
    classes.push_back(std::move(row));
  }
}

// The summary in JSON (docs/clntool-info.schema.json); without the item
// and class tables unless `tables`.
Json summaryJson(const Summary& s, bool tables) {
  Json j = Json::object();
  j["file"] = jsonName(s.file);
  j["damaged"] = s.damaged;
  if (s.damaged) j["damage"] = s.damage;
  j["codePage"] = currentCodePage();
  j["fileSize"] = s.fileSize;
  j["legendEnd"] = s.legendEnd;
  j["trailingBytes"] = s.fileSize - s.legendEnd;
  Json h = Json::object();
  // Offsets in the header: magic at 0, version at 4, format code at 6, revision code at 7,
  // revision at 8, reserved at 10. summaryText reads the same offsets, so a change must be made in
  // both.
  h["magic"] = toHex(s.header.bytes, 4);
  h["magicOk"] = s.header.magicOk;
  h["headerVersion"] = getI16(s.header.bytes + 4);
  h["headerVersionOk"] = s.header.versionOk;
  h["formatCode"] = s.header.bytes[6];
  h["formatCodeOk"] = s.header.formatOk;
  h["revisionCode"] = s.header.bytes[7];
  h["revisionCodeOk"] = s.header.revisionCodeOk;
  h["revision"] = getI16(s.header.bytes + 8);
  h["reserved"] = getI16(s.header.bytes + 10);
  j["header"] = std::move(h);
  j["itemCount"] = s.all;
  // With 10 items, of which 4 are points, 3 lines and 2 regions, "other" is 1.
  j["itemsByType"] = {{"point", s.points}, {"line", s.lines}, {"region", s.regions},
                      {"other", s.all - s.points - s.lines - s.regions}};
  j["dataArea"] = {{"offset", s.dataAreaOffset}, {"length", s.dataAreaLength}};
  j["classCount"] = s.liveClasses;
  Json jitems = Json::array();
  for (const ItemRow& r : s.items) {
    Json ji = Json::object();
    ji["position"] = r.position;
    ji["type"] = typeName(r.type);
    ji["typeCode"] = r.type;
    ji["primaryText"] = r.primary;
    // The hex key appears only when the text is not exact, so its presence tells a reader not to
    // rely on the text.
    if (!r.primaryExact) ji["primaryTextHex"] = r.primaryHex;
    ji["secondaryText"] = r.secondary;
    if (!r.secondaryExact) ji["secondaryTextHex"] = r.secondaryHex;
    ji["code"] = r.code;
    ji["classCode"] = r.classCode;
    ji["dataLength"] = r.dataLength;
    ji["attributes"] = r.attributeJson;
    jitems.push_back(std::move(ji));
  }
  // Without the tables the key is absent; an empty list means a legend that has no items to show.
  if (tables) j["items"] = std::move(jitems);
  Json jclasses = Json::array();
  for (const ClassRow& c : s.classes) {
    Json jc = Json::object();
    jc["index"] = c.index;
    jc["number"] = c.number;
    jc["name"] = c.name;
    jc["attLength"] = c.attLength;
    jc["attributes"] = c.attributeJson;
    jclasses.push_back(std::move(jc));
  }
  if (tables) j["classes"] = std::move(jclasses);
  return j;
}

// The summary as text: the header lines, then (when `tables`) the tables
// of items and classes.
std::string summaryText(const Summary& s, bool tables) {
  std::string out;
  auto line = [&out](const std::string& text) { out += text + "\n"; };
  line("File: " + shownName(s.file));
  line("Size: " + std::to_string(s.fileSize) + " bytes (legend " +
       std::to_string(s.legendEnd) + ", trailing " + std::to_string(s.fileSize - s.legendEnd) + ")");
  auto ok = [](bool b) { return std::string(b ? "ok" : "FAILED"); };
  line("Header: magic " + quotedBytes(s.header.bytes, 4) + " " + ok(s.header.magicOk) +
       ", version " + std::to_string(getI16(s.header.bytes + 4)) + " " + ok(s.header.versionOk) +
       ", format code " + quotedBytes(s.header.bytes + 6, 1) + " " + ok(s.header.formatOk) +
       ", revision code " + quotedBytes(s.header.bytes + 7, 1) + " " + ok(s.header.revisionCodeOk) +
       ", revision " + std::to_string(getI16(s.header.bytes + 8)) + ", reserved " +
       std::to_string(getI16(s.header.bytes + 10)));
  line("Code page: " + currentCodePage());
  auto count = [](int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  line("Items: " + std::to_string(s.all) + " (" + count(s.points, "point", "points") + ", " +
       count(s.lines, "line", "lines") + ", " + count(s.regions, "region", "regions") + ", " +
       std::to_string(s.all - s.points - s.lines - s.regions) + " other)");
  line("Data area: " + std::to_string(s.dataAreaLength) + " bytes at offset " +
       std::to_string(s.dataAreaOffset));
  line("Classes: " + std::to_string(s.liveClasses));
  if (s.damaged) line("Damaged: " + s.damage);

  // Number columns are as wide as their widest number: a number is never
  // cut. Texts are cut to their column by display width.
  if (!s.items.empty() && tables) {
    // The starting widths hold the column titles and usual numbers; the loop only widens them. A
    // data length of 12345678 takes its column from 6 to 8, for the title and every row alike.
    size_t pos = 5, code = 11, cls = 5, data = 6;
    for (const ItemRow& r : s.items) {
      pos = std::max(pos, std::to_string(r.position).size());
      code = std::max(code, std::to_string(r.code).size());
      cls = std::max(cls, std::to_string(r.classCode).size());
      data = std::max(data, std::to_string(r.dataLength).size());
    }
    line("");
    line(fitToWidth("Pos", pos, true) + "  " + fitToWidth("Type", 6) + "  " +
         fitToWidth("Primary text", 24) + "  " + fitToWidth("Secondary text", 24) + "  " +
         fitToWidth("Code", code, true) + "  " + fitToWidth("Class", cls, true) + "  " +
         fitToWidth("Data", data, true) + "  Attributes");
    for (const ItemRow& r : s.items) {
      // The attribute text comes last and is not padded or cut, so its length cannot shift another
      // column.
      line(fitToWidth(std::to_string(r.position), pos, true) + "  " +
           fitToWidth(typeName(r.type), 6) + "  " + fitToWidth(r.primary, 24) + "  " +
           fitToWidth(r.secondary, 24) + "  " + fitToWidth(std::to_string(r.code), code, true) +
           "  " + fitToWidth(std::to_string(r.classCode), cls, true) + "  " +
           fitToWidth(std::to_string(r.dataLength), data, true) + "  " +
           r.attributeText);
    }
  }
  if (!s.classes.empty() && tables) {
    // Widened in the same way as the item columns, in a pass of its own before the title line is
    // written.
    size_t number = 10, attLength = 7;
    for (const ClassRow& c : s.classes) {
      number = std::max(number, std::to_string(c.number).size());
      attLength = std::max(attLength, std::to_string(c.attLength).size());
    }
    line("");
    line(fitToWidth("Number", number, true) + "  " + fitToWidth("Name", 32) + "  " +
         fitToWidth("Att.len", attLength, true) + "  Attributes");
    for (const ClassRow& c : s.classes) {
      line(fitToWidth(std::to_string(c.number), number, true) + "  " + fitToWidth(c.name, 32) +
           "  " + fitToWidth(std::to_string(c.attLength), attLength, true) + "  " +
           c.attributeText);
    }
  }
  return out;
}

// The summary of one file, as text or JSON. False (reported) when the
// file cannot be summed up.
bool infoOne(const std::string& argument, const CommonOptions& options, std::string* text,
             Json* json) {
  InputFile input;
  // Each step that fails returns before text or json is touched, so the caller never gets half a
  // summary.
  if (!resolveInput(argument, &input)) return false;
  LoadedLegend loaded;
  if (!loadForReading(input, &loaded)) return false;
  // Damaged as check calls it, so that the two never disagree.
  if (!loaded.damaged && checkDamage(&loaded))
    warning(input.name + ": damaged: " + loaded.damage + "; see 'clntool check " + input.name + "'");
  const std::string& file = input.name;
  MapLegend& legend = *loaded.legend;
  Summary s;
  // The path opens the file, while messages use the name the input goes by.
  if (!readHeader(input.path, &s.header)) {
    error(file + ": the file header cannot be read");
    return false;
  }
  s.file = file;
  s.damaged = loaded.damaged;
  s.damage = loaded.damage;
  s.fileSize = loaded.layout.fileSize;
  s.legendEnd = loaded.layout.legendEnd;
  s.dataAreaOffset = loaded.layout.dataAreaOffset;
  s.dataAreaLength = loaded.layout.dataAreaLength;
  gatherRows(file, legend, &s);
  s.points = legend.GetLogCount(CLN_PNT);
  s.lines = legend.GetLogCount(CLN_LIN);
  s.regions = legend.GetLogCount(CLN_REG);
  // -1 asks for items of all types, so the total also covers those that are not points, lines or
  // regions.
  s.all = legend.GetLogCount(-1);
  // Only the form asked for is filled; runInfo picks its result by the same option.
  if (options.format == OutputFormat::kJson) *json = summaryJson(s, !options.summary);
  else *text = summaryText(s, !options.summary);
  return true;
}

}  // namespace

// Sums up the files one after another and writes a single result at the end. A file that fails
// does not stop the rest, but the exit status stays a failure even when the others succeed.
int runInfo(const std::vector<std::string>& files, const CommonOptions& options) {
  int status = kExitOk;
  std::string text;
  Json all = Json::array();
  Progress progress(files.size());
  for (const std::string& file : files) {
    std::string one;
    Json j;
    // Cleared for each file, so that an error left by an earlier one is not taken for this one's.
    forgetLastError();
    const bool done = infoOne(file, options, &one, &j);
    progress.step();
    if (!done) {
      status = kExitFailure;
      // The JSON result has an entry for every file, also one that failed.
      if (options.format == OutputFormat::kJson) all.push_back(failedEntry(file == kStdName ? kStdinName : file));
      continue;
    }
    if (options.format == OutputFormat::kJson) {
      all.push_back(std::move(j));
    } else {
      // A blank line goes between summaries, and none before the first. In text form a failed file
      // adds nothing here.
      text += (text.empty() ? "" : "\n") + one;
    }
  }
  flushTextNotice();
  if (options.format == OutputFormat::kJson) {
    // One file gives its summary (or its error), several give the list.
    const Json& result = files.size() == 1 ? all.front() : all;
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default one would throw
    // and lose the whole result.
    text = result.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  }
  if (!writeResult(text)) return kExitFailure;
  return status;
}

// The option storage is shared because CLI11 fills it while parsing, after this function has
// returned; the run closure holds it alive until the command is carried out.
Command addInfoCommand(CLI::App& app, SharedOptions& shared) {
  auto files = std::make_shared<std::vector<std::string>>();
  CLI::App* info = app.add_subcommand("info", "Summary of legend files: header, items, classes");
  info->add_option("FILE", *files, "Legend files (.CLN); - reads one from standard input")->required();
  addFormatOptions(info, &shared);
  auto summary = std::make_shared<bool>(false);
  info->add_flag("--summary", *summary,
                 "Only the summary of each file (header, counts, code page), without the item and "
                 "class tables");
  addCodePage(info, &shared.codePage);
  addQuiet(info, &shared.quiet);
  Command command;
  command.app = info;
  command.run = [files, summary](const CommonOptions& options) {
    // The options arrive const and --summary belongs to this command alone, so the flag is set in
    // a copy.
    CommonOptions own = options;
    own.summary = *summary;
    return runInfo(*files, own);
  };
  return command;
}

}  // namespace clntool
