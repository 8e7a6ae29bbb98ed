// clntool recode: rewrites every text of a legend from one code page into
// another: item texts, class names, attribute field names and string
// values. Nothing else changes; a text that does not decode, has no
// representation in the new code page or no longer fits its field stops
// the run before anything is written.
#include <cstring>
#include <functional>

#include "commands.h"
#include "diag.h"
#include "legend_files.h"
#include "legend_model.h"
#include "legendkit/attrkit.h"
#include "legendkit/platform_host.h"
#include "platform/env.h"
#include "text_util.h"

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
  std::string utf8;
};

void collectBlock(const std::string& holder, AttributeBlock* block, std::vector<TextSlot>* slots) {
  if (block->kind != AttributeBlock::Kind::kStructured) return;
  size_t offset = 0;
  for (size_t f = 0; f < block->fields.size(); ++f) {
    AttributeField& field = block->fields[f];
    slots->push_back(TextSlot{holder + ": name of attribute field " + std::to_string(f), nullptr,
                              ATT_FIELD_NAME_MAX, false, &field.name, std::string()});
    const size_t length = field.length > 0 ? static_cast<size_t>(field.length) : 0;
    if (field.type == ATT_TYPE_STRING && block->hasValues && offset + length <= block->values.size()) {
      slots->push_back(TextSlot{holder + ": value of attribute field " + std::to_string(f),
                                block->values.data() + offset, length, false, nullptr, std::string()});
    }
    offset += length;
  }
}

bool switchTo(const std::string& codePage) {
  if (platformSetCodePage(codePage.c_str()) == 1) return true;
  error("unknown code page '" + codePage + "'");
  return false;
}

}  // namespace

int runRecode(const std::string& file, const std::string& from, const std::string& to,
              const std::string& output, const CommonOptions& options) {
  const std::string source = from.empty() ? platform::currentCodePage() : from;
  if (!switchTo(to) || !switchTo(source)) return kExitFailure;
  InputFile input;
  if (!prepareRewrite(file, output, "recoded", options.overwrite, &input)) return kExitFailure;
  const bool inPlace = output.empty();

  LegendModel model;
  {
    LoadedLegend loaded;
    if (!loadForReading(input, &loaded)) return kExitFailure;
    if (loaded.damaged && !options.force) {
      error(input.name + ": not recoded: the file is damaged and what the library could not load "
            "would be lost (--force recodes it all the same)");
      return kExitFailure;
    }
    std::string why;
    if (!extractModel(*loaded.legend, &model, &why)) {
      error(input.name + ": " + why);
      return kExitFailure;
    }
    // The file is let go before it is replaced.
  }

  std::vector<TextSlot> slots;
  for (size_t i = 0; i < model.items.size(); ++i) {
    ItemModel& item = model.items[i];
    const std::string holder = "item " + std::to_string(i);
    slots.push_back(TextSlot{holder + ": primary text",
                             reinterpret_cast<unsigned char*>(item.head.primaryText), LEG_TEXT_SIZE,
                             true, nullptr, std::string()});
    slots.push_back(TextSlot{holder + ": secondary text",
                             reinterpret_cast<unsigned char*>(item.head.secondaryText),
                             LEG_TEXT_SIZE, true, nullptr, std::string()});
    collectBlock(holder, &item.attributes, &slots);
  }
  for (size_t c = 0; c < model.classes.size(); ++c) {
    ClassModel& entry = model.classes[c];
    const std::string holder = "class " + std::to_string(c) + " (number " +
                               std::to_string(entry.fix.classNo) + ")";
    slots.push_back(TextSlot{holder + ": name", reinterpret_cast<unsigned char*>(entry.fix.className),
                             LEG_CLASS_NAME_SIZE, true, nullptr, std::string()});
    collectBlock(holder, &entry.attributes, &slots);
  }

  // Every text decoded from the old code page first, then encoded into
  // the new one: the code page is switched twice, not once per text.
  for (TextSlot& slot : slots) {
    const unsigned char* bytes =
        slot.name != nullptr ? reinterpret_cast<const unsigned char*>(slot.name->data()) : slot.field;
    const size_t length = slot.name != nullptr ? slot.name->size() : terminated(slot.field, slot.capacity);
    if (slot.needsTerminator && length == slot.capacity) {
      error(input.name + ": " + slot.where + ": has no terminator within its " +
            std::to_string(slot.capacity) + " bytes; nothing written");
      return kExitFailure;
    }
    if (!decodeExact(bytes, length, &slot.utf8)) {
      error(input.name + ": " + slot.where + ": does not decode in code page " + source +
            "; nothing written");
      return kExitFailure;
    }
  }
  if (!switchTo(to)) return kExitFailure;
  for (TextSlot& slot : slots) {
    std::string encoded;
    if (!encodeExact(slot.utf8, &encoded)) {
      error(input.name + ": " + slot.where + ": \"" + slot.utf8 + "\" has no representation in code page " +
            to + "; nothing written");
      return kExitFailure;
    }
    const size_t room = slot.needsTerminator ? slot.capacity - 1 : slot.capacity;
    if (encoded.size() > room) {
      error(input.name + ": " + slot.where + ": \"" + slot.utf8 + "\" takes " +
            std::to_string(encoded.size()) + " bytes in code page " + to + ", more than the " +
            std::to_string(room) + " its field holds; nothing written");
      return kExitFailure;
    }
    if (slot.name != nullptr) {
      *slot.name = encoded;
    } else {
      // The new text, zero-filled to the end of its field.
      std::memset(slot.field, 0, slot.capacity);
      std::memcpy(slot.field, encoded.data(), encoded.size());
    }
  }
  model.codePage = to;
  size_t recoded = 0;
  for (const TextSlot& slot : slots) recoded += slot.utf8.empty() ? 0 : 1;

  LegendPtr legend(new MapLegend());
  std::string why;
  if (!buildLegend(model, *legend, &why)) {
    error(input.name + ": " + why + "; nothing written");
    return kExitFailure;
  }
  const std::string target = inPlace ? file : output;
  if (!saveLegend(*legend, target)) return kExitFailure;
  if (target != kStdName)
    note("recoded " + std::to_string(recoded) + (recoded == 1 ? " text from " : " texts from ") + source + " to " + to +
         " into " + target);
  return kExitOk;
}

}  // namespace clntool
