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

bool ascii(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(text[i]) > 127) return false;
  return true;
}

bool ascii(const std::string& text) { return ascii(text.data(), text.size()); }

// Where a text is; put into words only for the texts that are named.
struct TextPlace {
  enum Part { kPrimary, kSecondary, kClassName, kFieldName, kFieldValue };
  bool isClass = false;
  size_t index = 0;       // of the item or class
  int32_t classNo = 0;    // a class's number
  Part part = kPrimary;
  size_t field = 0;       // of an attribute text
};

std::string holderWords(const TextPlace& place) {
  if (!place.isClass) return "item " + std::to_string(place.index);
  return "class " + std::to_string(place.index) + " (number " + std::to_string(place.classNo) + ")";
}

std::string partWords(const TextPlace& place) {
  switch (place.part) {
    case TextPlace::kPrimary: return ": primary text";
    case TextPlace::kSecondary: return ": secondary text";
    case TextPlace::kClassName: return ": name";
    case TextPlace::kFieldName: return ": name of attribute field " + std::to_string(place.field);
    case TextPlace::kFieldValue: break;
  }
  return ": value of attribute field " + std::to_string(place.field);
}

// The texts of a structured block, as visit(place, bytes, length): field
// names and string values, the empty ones left out.
template <class Visit>
void visitBlockTexts(TextPlace place, const AttributeBlock& block, Visit& visit) {
  if (block.kind != AttributeBlock::Kind::kStructured) return;
  Bytes values;
  if (block.hasValues && !blockValues(block, &values)) values.clear();
  size_t offset = 0;
  for (size_t f = 0; f < block.fields.size(); ++f) {
    const AttributeField& field = block.fields[f];
    place.field = f;
    place.part = TextPlace::kFieldName;
    if (!field.name.empty()) visit(place, field.name.data(), field.name.size());
    const size_t length = field.length > 0 ? static_cast<size_t>(field.length) : 0;
    if (field.type == ATT_TYPE_STRING && offset + length <= values.size()) {
      const char* value = reinterpret_cast<const char*>(values.data()) + offset;
      const size_t used = terminated(value, length);
      place.part = TextPlace::kFieldValue;
      if (used > 0) visit(place, value, used);
    }
    offset += length;
  }
}

// Every text of the model in order, as visit(place, bytes, length). A
// fixed field without its terminator is damage of its own, not a text.
template <class Visit>
void visitTexts(const LegendModel& model, Visit visit) {
  auto fixed = [&visit](const TextPlace& place, const char* field, size_t capacity) {
    const size_t length = terminated(field, capacity);
    if (length != 0 && length != capacity) visit(place, field, length);
  };
  TextPlace place;
  for (size_t i = 0; i < model.items.size(); ++i) {
    const ItemModel& item = model.items[i];
    place.index = i;
    place.part = TextPlace::kPrimary;
    fixed(place, item.head.primaryText, LEG_TEXT_SIZE);
    place.part = TextPlace::kSecondary;
    fixed(place, item.head.secondaryText, LEG_TEXT_SIZE);
    visitBlockTexts(place, item.attributes, visit);
  }
  place.isClass = true;
  for (size_t c = 0; c < model.classes.size(); ++c) {
    const ClassModel& entry = model.classes[c];
    place.index = c;
    place.classNo = entry.fix.classNo;
    place.part = TextPlace::kClassName;
    fixed(place, entry.fix.className, LEG_CLASS_NAME_SIZE);
    visitBlockTexts(place, entry.attributes, visit);
  }
}

// A text with a byte above 127: its bytes, whether they are valid UTF-8,
// and where it is (in words already, or put into words when named).
struct Voter {
  std::string bytes;
  bool utf8 = false;
  const std::string* where = nullptr;
  TextPlace place;
};

CodePageChoice chooseFrom(size_t texts, const std::vector<Voter>& voters) {
  CodePageChoice choice;
  choice.texts = texts;
  choice.nonAscii = voters.size();
  for (const Voter& v : voters) choice.validUtf8 += v.utf8 ? 1 : 0;
  auto named = [](const Voter& v) {
    return v.where != nullptr ? *v.where : holderWords(v.place) + partWords(v.place);
  };
  // At least kUtf8VotesNeeded in 10 of the non-ASCII texts, in integers.
  if (choice.validUtf8 * 10 >= choice.nonAscii * kUtf8VotesNeeded) {
    for (const Voter& v : voters)
      if (!v.utf8) choice.disagreeing.push_back(named(v));
    return choice;
  }
  choice.codePage = "GBK";
  const std::shared_ptr<const platform::CodePage> gbk = openCodePage("GBK");
  std::string decoded;
  for (const Voter& v : voters) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(v.bytes.data());
    if (gbk == nullptr || !decodeExact(*gbk, bytes, v.bytes.size(), &decoded))
      choice.disagreeing.push_back(named(v));
  }
  return choice;
}

}  // namespace

void appendBlockTexts(const std::string& holder, const AttributeBlock& block, std::vector<LegendText>* texts) {
  auto add = [&holder, texts](const TextPlace& place, const char* bytes, size_t length) {
    texts->push_back(LegendText{holder + partWords(place), std::string(bytes, length)});
  };
  visitBlockTexts(TextPlace(), block, add);
}

std::vector<LegendText> legendTexts(const LegendModel& model) {
  std::vector<LegendText> texts;
  visitTexts(model, [&texts](const TextPlace& place, const char* bytes, size_t length) {
    texts.push_back(LegendText{holderWords(place) + partWords(place), std::string(bytes, length)});
  });
  return texts;
}

CodePageChoice chooseCodePage(const std::vector<LegendText>& texts) {
  std::vector<Voter> voters;
  for (const LegendText& text : texts) {
    if (ascii(text.bytes)) continue;
    Voter v;
    v.bytes = text.bytes;
    v.utf8 = isValidUtf8(text.bytes);
    v.where = &text.where;
    voters.push_back(std::move(v));
  }
  return chooseFrom(texts.size(), voters);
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
  // The texts are looked at where they are: only those that vote are
  // copied, and only those that disagree are put into words.
  size_t texts = 0;
  std::vector<Voter> voters;
  visitTexts(model, [&texts, &voters](const TextPlace& place, const char* bytes, size_t length) {
    ++texts;
    if (ascii(bytes, length)) return;
    Voter v;
    v.bytes.assign(bytes, length);
    v.utf8 = isValidUtf8(v.bytes);
    v.place = place;
    voters.push_back(std::move(v));
  });
  return chooseFrom(texts, voters);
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
