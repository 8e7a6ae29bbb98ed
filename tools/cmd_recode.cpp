// clntool recode: rewrites every text of legends from one code page into
// another: item texts, class names, attribute field names and string
// values. Nothing else changes; texts that do not decode, have no
// representation in the new code page or no longer fit their field stop
// the file's run before anything is written, all of them named (or, asked
// to, keep their bytes as they are). The new texts go into the
// loaded legend itself, which the library saves: in place it keeps its
// backup FILE~ and replaces the file as every in-place save does.
#include <cstring>
#include <functional>
#include <memory>

#include <CLI/CLI.hpp>

#include "code_page_detection.h"
#include "commands.h"
#include "diag.h"
#include "legend_files.h"
#include "legend_model.h"
#include "many_files.h"
#include "salvage.h"
#include "format_access.h"
#include "legendkit/attrkit.h"
#include "legendkit/platform_host.h"
#include "platform/env.h"
#include "text_util.h"
#include "model_names.h"

namespace clntool {

namespace {

size_t terminated(const unsigned char* text, size_t capacity) {
  const void* nul = std::memchr(text, 0, capacity);
  return nul == nullptr ? capacity : static_cast<size_t>(static_cast<const unsigned char*>(nul) - text);
}

// One text of the legend: where it is, what it is called in messages, and
// how many bytes its field holds (the terminator included when it needs one).
struct TextSlot {
  std::string where;       // "item 3: primary text"
  unsigned char* field;    // the bytes in the model
  size_t capacity;         // bytes of the field
  bool needsTerminator;    // item texts and class names always end in a zero byte
  std::string* name;       // attribute field names are strings, not fixed fields
  bool* blockChanged;      // set when a text of an attribute block changes
  std::string utf8;
};

void collectBlock(const std::string& holder, AttributeBlock* block, bool* changed,
                  std::vector<TextSlot>* slots) {
  if (block->kind != AttributeBlock::Kind::kStructured) return;
  size_t offset = 0;
  for (size_t f = 0; f < block->fields.size(); ++f) {
    AttributeField& field = block->fields[f];
    slots->push_back(TextSlot{holder + ": name of attribute field " + std::to_string(f), nullptr,
                              ATT_FIELD_NAME_MAX, false, &field.name, changed, std::string()});
    const size_t length = field.length > 0 ? static_cast<size_t>(field.length) : 0;
    if (field.type == ATT_TYPE_STRING && block->hasValues && offset + length <= block->values.size()) {
      slots->push_back(TextSlot{holder + ": value of attribute field " + std::to_string(f),
                                block->values.data() + offset, length, false, nullptr, changed,
                                std::string()});
    }
    offset += length;
  }
}

// The positions of the live items and the indices of the classes a save
// writes, in the order extractModel reads them.
void holders(MapLegend& legend, std::vector<int>* positions, std::vector<int32_t>* classes) {
  const int count = MapLegendFormatAccess::positionCount(legend);
  for (int p = 0; p < count; ++p) {
    if (legend.sIsDeletedCLN(p) == 0) positions->push_back(p);
  }
  for (int32_t i = 0; i < legend.sGetClassNum(nullptr); ++i) {
    classFixInfo fix{};
    if (legend.sIsDeletedClass(i) == 0 && legend.sGetClassInfoByIndex(i, &fix) == 1 && fix.classNo > 0)
      classes->push_back(i);
  }
}

// Puts the recoded texts of the model into the legend it was read from:
// item texts and class names always, attribute blocks where a text of
// theirs changed.
bool putBack(MapLegend& legend, const LegendModel& model, const bool* itemBlocks,
             const bool* classBlocks, std::string* why) {
  std::vector<int> positions;
  std::vector<int32_t> classes;
  holders(legend, &positions, &classes);
  if (positions.size() != model.items.size() || classes.size() != model.classes.size()) {
    *why = "the legend changed while it was recoded";
    return false;
  }
  for (size_t i = 0; i < positions.size(); ++i) {
    const ItemModel& item = model.items[i];
    Bytes block;
    if (!MapLegendFormatAccess::setTextField(legend, positions[i], 0,
                                             reinterpret_cast<const unsigned char*>(item.head.primaryText)) ||
        !MapLegendFormatAccess::setTextField(legend, positions[i], 1,
                                             reinterpret_cast<const unsigned char*>(item.head.secondaryText)) ||
        (itemBlocks[i] && (!encodeAttributeBlock(item.attributes, false, &block) ||
                                !MapLegendFormatAccess::setAttributeBlock(legend, positions[i], block)))) {
      *why = "item " + std::to_string(i) + ": the recoded texts cannot be put in";
      return false;
    }
  }
  for (size_t c = 0; c < classes.size(); ++c) {
    const ClassModel& entry = model.classes[c];
    Bytes block;
    unsigned char* data = nullptr;
    if (!MapLegendFormatAccess::setClassName(legend, classes[c], entry.fix.className) ||
        (classBlocks[c] &&
         (!encodeAttributeBlock(entry.attributes, true, &block) ||
          !MapLegendFormatAccess::newClassBlock(legend, classes[c], block.size(), &data)))) {
      *why = "class " + std::to_string(c) + ": the recoded texts cannot be put in";
      return false;
    }
    if (data != nullptr) copyBytes(data, block);
  }
  return true;
}

// Holders named in one warning line at most.
constexpr size_t kNamed = 10;

bool switchTo(const std::string& codePage) {
  if (platformSetCodePage(codePage.c_str()) == 1) return true;
  refuse("unknown code page '" + codePage + "'");
  return false;
}

int recodeOne(const std::string& file, const std::string& from, const std::string& to,
              const std::string& output, const CommonOptions& options) {
  // Every file is read in the source code page; "auto": in the one its
  // texts are in, found once the file is loaded.
  const bool detect = isAutoCodePage(from);
  std::string source = detect ? std::string("UTF-8") : from;
  if (!switchTo(source)) return kExitFailure;
  InputFile input;
  if (!prepareRewrite(file, output, "recoded", options.overwrite, &input)) return kExitFailure;
  const bool inPlace = output.empty();
  const char* refusal = options.force ? nullptr
                                      : "not recoded: the file is damaged and what the library could "
                                        "not load would be lost (--force recodes it all the same)";
  // The texts are read and recoded from a read-only load, so that a file
  // that is refused is not touched, nor given a backup.
  LoadedLegend loaded;
  if (!loadForReading(input, &loaded)) return kExitFailure;
  if (loaded.damaged && refusal != nullptr) {
    error(input.name + ": " + refusal);
    return kExitFailure;
  }
  if (loaded.damaged) leaveOutUnreadableItems(&loaded);
  if (detect) {
    if (!useDetectedCodePage(*loaded.legend, input.name)) return kExitFailure;
    source = platform::currentCodePage();
  }

  LegendModel model;
  std::string why;
  if (!extractModel(*loaded.legend, &model, &why)) {
    error(input.name + ": " + why);
    return kExitFailure;
  }
  // Texts that are all valid UTF-8 (and not all ASCII) are taken for UTF-8
  // already: read in another code page, they would be encoded twice.
  if (!detect && !options.force && platform::currentCodePage() != "UTF-8") {
    const CodePageChoice choice = chooseCodePage(legendTexts(model));
    if (choice.looksUtf8()) {
      error(input.name + ": not recoded: its texts look like UTF-8 (all " +
            std::to_string(choice.nonAscii) + " of its non-ASCII texts are valid UTF-8), not " +
            source + " (--from auto reads each file in the code page its texts are in; --force "
            "recodes them from " + source + " all the same)");
      return kExitNotLegend;
    }
  }

  std::vector<TextSlot> slots;
  // Whether a text of each item's and class's attribute block changed.
  std::unique_ptr<bool[]> itemFlags(new bool[model.items.size() + 1]());
  std::unique_ptr<bool[]> classFlags(new bool[model.classes.size() + 1]());
  for (size_t i = 0; i < model.items.size(); ++i) {
    ItemModel& item = model.items[i];
    const std::string holder = "item " + std::to_string(i);
    slots.push_back(TextSlot{holder + ": primary text",
                             reinterpret_cast<unsigned char*>(item.head.primaryText), LEG_TEXT_SIZE,
                             true, nullptr, nullptr, std::string()});
    slots.push_back(TextSlot{holder + ": secondary text",
                             reinterpret_cast<unsigned char*>(item.head.secondaryText),
                             LEG_TEXT_SIZE, true, nullptr, nullptr, std::string()});
    collectBlock(holder, &item.attributes, &itemFlags[i], &slots);
  }
  for (size_t c = 0; c < model.classes.size(); ++c) {
    ClassModel& entry = model.classes[c];
    const std::string holder = "class " + std::to_string(c) + " (number " +
                               std::to_string(entry.fix.classNo) + ")";
    slots.push_back(TextSlot{holder + ": name", reinterpret_cast<unsigned char*>(entry.fix.className),
                             LEG_CLASS_NAME_SIZE, true, nullptr, nullptr, std::string()});
    collectBlock(holder, &entry.attributes, &classFlags[c], &slots);
  }

  // Every text decoded from the old code page first, then encoded into
  // the new one: the code page is switched twice, not once per text. A
  // text that does not convert is named, and all of them are found before
  // the file is given up, or (--keep-undecodable) kept as it is.
  std::vector<std::string> failures;
  std::vector<bool> kept(slots.size(), false);
  size_t nonAscii = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    TextSlot& slot = slots[i];
    const unsigned char* bytes =
        slot.name != nullptr ? reinterpret_cast<const unsigned char*>(slot.name->data()) : slot.field;
    const size_t length = slot.name != nullptr ? slot.name->size() : terminated(slot.field, slot.capacity);
    for (size_t b = 0; b < length; ++b) {
      if (bytes[b] < 128) continue;
      ++nonAscii;
      break;
    }
    if (slot.needsTerminator && length == slot.capacity) {
      failures.push_back(slot.where + ": has no terminator within its " + std::to_string(slot.capacity) +
                         " bytes");
      kept[i] = true;
    } else if (!decodeExact(bytes, length, &slot.utf8)) {
      failures.push_back(slot.where + ": does not decode in code page " + source);
      kept[i] = true;
    }
  }
  // Many texts that do not decode are the wrong code page, not stray
  // bytes: said in one line, with the code page they are in.
  const size_t undecoded = failures.size();
  if (undecoded > 0 && undecoded * 10 > nonAscii * (10 - kUtf8VotesNeeded)) {
    const CodePageChoice choice = chooseCodePage(legendTexts(model));
    error(input.name + ": " + std::to_string(undecoded) + " of its " + std::to_string(nonAscii) +
          " non-ASCII texts do not decode in code page " + source + " (" + failures.front() +
          (undecoded > 1 ? ", and " + std::to_string(undecoded - 1) + " more" : std::string()) + ")" +
          (choice.codePage != source ? "; they look like " + choice.codePage + " (--from " + choice.codePage +
                                           ", or --from auto for each file's own)"
                                     : std::string()) +
          "; nothing written");
    return kExitFailure;
  }
  if (!switchTo(to)) return kExitFailure;
  std::vector<std::string> encoded(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    if (kept[i]) continue;
    const TextSlot& slot = slots[i];
    if (!encodeExact(slot.utf8, &encoded[i])) {
      failures.push_back(slot.where + ": \"" + slot.utf8 + "\" has no representation in code page " + to);
      kept[i] = true;
      continue;
    }
    const size_t room = slot.needsTerminator ? slot.capacity - 1 : slot.capacity;
    if (encoded[i].size() > room) {
      failures.push_back(slot.where + ": \"" + slot.utf8 + "\" takes " + std::to_string(encoded[i].size()) +
                         " bytes in code page " + to + ", more than the " + std::to_string(room) +
                         " its field holds");
      kept[i] = true;
    }
  }
  if (!failures.empty() && !options.keepUndecodable) {
    for (const std::string& f : failures) error(input.name + ": " + f + "; nothing written");
    if (failures.size() > 1)
      error(input.name + ": " + std::to_string(failures.size()) +
            " texts do not convert; nothing written (--keep-undecodable keeps their bytes as they "
            "are and recodes the rest)");
    return kExitFailure;
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    TextSlot& slot = slots[i];
    if (kept[i]) {
      slot.utf8.clear();  // not counted as recoded
      continue;
    }
    const std::string& bytes = encoded[i];
    const bool same = slot.name != nullptr ? *slot.name == bytes
                                            : bytes.size() <= slot.capacity &&
                                                  std::memcmp(slot.field, bytes.data(), bytes.size()) == 0 &&
                                                  allZero(slot.field + bytes.size(), slot.capacity - bytes.size());
    if (!same && slot.blockChanged != nullptr) *slot.blockChanged = true;
    if (slot.name != nullptr) {
      *slot.name = bytes;
    } else {
      // The new text, zero-filled to the end of its field.
      std::memset(slot.field, 0, slot.capacity);
      std::memcpy(slot.field, bytes.data(), bytes.size());
    }
  }
  // Attribute blocks whose structure does not load are carried as bytes:
  // their texts cannot be found, so they stay as they were.
  std::vector<std::string> rawBlocks;
  for (size_t i = 0; i < model.items.size(); ++i)
    if (hasUnreadableStructure(model.items[i].attributes)) rawBlocks.push_back("item " + std::to_string(i));
  for (size_t c = 0; c < model.classes.size(); ++c)
    if (hasUnreadableStructure(model.classes[c].attributes))
      rawBlocks.push_back("class " + std::to_string(c) + " (number " +
                          std::to_string(model.classes[c].fix.classNo) + ")");
  size_t recoded = 0;
  for (const TextSlot& slot : slots) recoded += slot.utf8.empty() ? 0 : 1;
  if (inPlace) {
    // In place, the legend is loaded again from the file itself, so that
    // its save is the library's save in place: the backup FILE~, and the
    // file replaced whole, never left with texts in two code pages.
    loaded.legend.reset();
    LoadedLegend editing;
    if (!loadForEditing(input, &editing, nullptr, false)) return kExitFailure;
    if (editing.damaged) leaveOutUnreadableItems(&editing, false);
    loaded = std::move(editing);
  }
  MapLegend& legend = *loaded.legend;
  if (!putBack(legend, model, itemFlags.get(), classFlags.get(), &why)) {
    error(input.name + ": " + why + "; nothing written");
    return kExitFailure;
  }
  const std::string target = inPlace ? file : output;
  if (!saveLegend(legend, target)) return kExitFailure;
  if (inPlace && options.noBackup) removeBackup(loaded);
  if (target != kStdName)
    note("recoded " + std::to_string(recoded) + (recoded == 1 ? " text from " : " texts from ") + source +
         " to " + to + " into " + target);
  if (!failures.empty()) {
    for (const std::string& f : failures) warning(input.name + ": kept as it was: " + f);
    warning(input.name + ": kept " + std::to_string(failures.size()) +
            (failures.size() == 1 ? " text that did not convert as it was" : " texts that did not convert as they were") +
            " (in code page " + source + " or no longer fitting), recoded the rest");
  }
  if (!rawBlocks.empty()) {
    std::string list;
    for (size_t i = 0; i < rawBlocks.size() && i < kNamed; ++i) list += (i == 0 ? "" : ", ") + rawBlocks[i];
    if (rawBlocks.size() > kNamed) list += " and " + std::to_string(rawBlocks.size() - kNamed) + " more";
    warning(input.name + ": the attribute " + (rawBlocks.size() == 1 ? "block" : "blocks") + " of " + list +
            " not recoded: " + (rawBlocks.size() == 1 ? "its" : "their") +
            " structure does not load, so " + (rawBlocks.size() == 1 ? "its" : "their") +
            " texts stay in code page " + source);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

int runRecode(const std::vector<std::string>& files, const std::string& from, const std::string& to,
              const std::string& output, const CommonOptions& options) {
  const std::string source = from.empty() ? platform::currentCodePage() : from;
  if (!switchTo(to) || (!isAutoCodePage(source) && !switchTo(source))) return kExitFailure;
  return rewriteEach(files, output, "recoded", [&](const std::string& file, const std::string& target) {
    return recodeOne(file, source, to, target, options);
  });
}

Command addRecodeCommand(CLI::App& app, SharedOptions& shared) {
  struct Arguments {
    std::vector<std::string> files;
    std::string from, to, output;
    bool noBackup = false;
    bool keepUndecodable = false;
  };
  auto a = std::make_shared<Arguments>();
  CLI::App* recode = app.add_subcommand("recode", "Rewrite every text of legends in another code page");
  recode->add_option("FILE", a->files,
                     "Legend files (.CLN), each recoded in place (keeping FILE~); - reads one "
                     "from standard input")
      ->required();
  recode->add_option("--from", a->from,
                     "Code page the texts are in, or auto: each file's own, found from its texts "
                     "(default: $CLNTOOL_CODEPAGE, else the locale's)");
  recode->add_option("--to", a->to, "Code page to write the texts in")->required();
  recode->add_option("-o,--output", a->output,
                     "Write here instead of replacing FILE, - for standard output; with several "
                     "files, a folder to write them into under their own names");
  recode->add_flag("--no-backup", a->noBackup, "In place, keep no backup FILE~ once the file is saved");
  addOverwrite(recode, &shared.overwrite);
  addForce(recode, &shared.force);
  recode->add_flag("--keep-undecodable", a->keepUndecodable,
                   "Keep the bytes of texts that do not convert (do not decode, have no form in the "
                   "new code page or no longer fit) as they are, and recode the rest");
  addQuiet(recode, &shared.quiet);
  Command command;
  command.app = recode;
  command.run = [a](const CommonOptions& options) {
    CommonOptions own = options;
    own.noBackup = a->noBackup;
    own.keepUndecodable = a->keepUndecodable;
    return runRecode(a->files, chosenCodePage(a->from), a->to, a->output, own);
  };
  command.ownCodePages = true;
  return command;
}

}  // namespace clntool
