#include "code_page_detection.h"

#include <cstring>
#include <memory>

#include "legend_file.h"
#include "platform/env.h"
#include "text_util.h"

namespace legendmodel {

namespace {

size_t terminated(const char* text, size_t capacity) {
  const void* nul = std::memchr(text, 0, capacity);
  return nul == nullptr ? capacity : static_cast<size_t>(static_cast<const char*>(nul) - text);
}

// A fixed field without its terminator is damage of its own, not a text.
void addField(std::vector<LegendText>* texts, std::string where, const char* field, size_t capacity) {
  const size_t length = terminated(field, capacity);
  if (length == 0 || length == capacity) return;
  texts->push_back(LegendText{std::move(where), std::string(field, length)});
}

void add(std::vector<LegendText>* texts, std::string where, const char* bytes, size_t length) {
  if (length == 0) return;
  texts->push_back(LegendText{std::move(where), std::string(bytes, length)});
}

bool ascii(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) > 127) return false;
  return true;
}

}  // namespace

void appendBlockTexts(const std::string& holder, const AttributeBlock& block, std::vector<LegendText>* texts) {
  if (block.kind != AttributeBlock::Kind::kStructured) return;
  Bytes values;
  if (block.hasValues && !blockValues(block, &values)) values.clear();
  size_t offset = 0;
  for (size_t f = 0; f < block.fields.size(); ++f) {
    const AttributeField& field = block.fields[f];
    add(texts, holder + ": name of attribute field " + std::to_string(f), field.name.data(),
        field.name.size());
    const size_t length = field.length > 0 ? static_cast<size_t>(field.length) : 0;
    if (field.type == ATT_TYPE_STRING && offset + length <= values.size()) {
      const char* value = reinterpret_cast<const char*>(values.data()) + offset;
      add(texts, holder + ": value of attribute field " + std::to_string(f), value,
          terminated(value, length));
    }
    offset += length;
  }
}

std::vector<LegendText> legendTexts(const LegendModel& model) {
  std::vector<LegendText> texts;
  for (size_t i = 0; i < model.items.size(); ++i) {
    const ItemModel& item = model.items[i];
    const std::string holder = "item " + std::to_string(i);
    addField(&texts, holder + ": primary text", item.head.primaryText, LEG_TEXT_SIZE);
    addField(&texts, holder + ": secondary text", item.head.secondaryText, LEG_TEXT_SIZE);
    appendBlockTexts(holder, item.attributes, &texts);
  }
  for (size_t c = 0; c < model.classes.size(); ++c) {
    const ClassModel& entry = model.classes[c];
    const std::string holder =
        "class " + std::to_string(c) + " (number " + std::to_string(entry.fix.classNo) + ")";
    addField(&texts, holder + ": name", entry.fix.className, LEG_CLASS_NAME_SIZE);
    appendBlockTexts(holder, entry.attributes, &texts);
  }
  return texts;
}

CodePageChoice chooseCodePage(const std::vector<LegendText>& texts) {
  CodePageChoice choice;
  choice.texts = texts.size();
  std::vector<bool> utf8(texts.size(), true);
  for (size_t i = 0; i < texts.size(); ++i) {
    if (ascii(texts[i].bytes)) continue;
    ++choice.nonAscii;
    utf8[i] = isValidUtf8(texts[i].bytes);
    if (utf8[i]) ++choice.validUtf8;
  }
  // At least kUtf8VotesNeeded in 10 of the non-ASCII texts, in integers.
  if (choice.validUtf8 * 10 >= choice.nonAscii * kUtf8VotesNeeded) {
    for (size_t i = 0; i < texts.size(); ++i)
      if (!utf8[i]) choice.disagreeing.push_back(texts[i].where);
    return choice;
  }
  choice.codePage = "GBK";
  const std::shared_ptr<const platform::CodePage> gbk = openCodePage("GBK");
  std::string decoded;
  for (const LegendText& text : texts) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.bytes.data());
    if (ascii(text.bytes)) continue;
    if (gbk == nullptr || !decodeExact(*gbk, bytes, text.bytes.size(), &decoded))
      choice.disagreeing.push_back(text.where);
  }
  return choice;
}

CodePageChoice chooseCodePage(MapLegend& legend) {
  LegendModel model;
  std::string why;
  // Unreadable items have no texts to vote with beyond their header's,
  // which a damaged legend still shows: those are counted as well.
  if (!extractModel(legend, &model, &why, [](int) { return std::string(); })) return chooseCodePage({});
  size_t inserted = 0;
  for (const UnreadableItem& lost : model.unreadable) {
    ItemModel item;
    item.head = lost.head;
    model.items.insert(model.items.begin() + static_cast<std::ptrdiff_t>(lost.before + inserted), item);
    ++inserted;
  }
  return chooseCodePage(legendTexts(model));
}

std::string choiceNote(const CodePageChoice& choice, size_t named) {
  if (choice.unanimous()) return std::string();
  const size_t n = choice.disagreeing.size();
  std::string line = "read as " + choice.codePage + ", although " + std::to_string(n) + " of its " +
                     std::to_string(choice.texts) + (choice.texts == 1 ? " text" : " texts") +
                     (n == 1 ? " does" : " do") + " not decode in it: ";
  for (size_t i = 0; i < n && i < named; ++i) line += (i == 0 ? "" : ", ") + choice.disagreeing[i];
  if (n > named) line += " and " + std::to_string(n - named) + " more";
  return line;
}

bool isAutoCodePage(const std::string& name) {
  if (name.size() != 4) return false;
  static const char kAuto[] = "auto";
  for (size_t i = 0; i < 4; ++i)
    if ((name[i] | 0x20) != kAuto[i]) return false;
  return true;
}

}  // namespace legendmodel
