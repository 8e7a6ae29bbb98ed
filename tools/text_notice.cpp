#include "text_notice.h"

#include <cstring>
#include <vector>

#include "diag.h"
#include "legendkit/platform_host.h"
#include "legend_file.h"
#include "text_util.h"
#include "model_names.h"

namespace clntool {

namespace {

struct Undecodable {
  size_t count = 0;
  std::vector<std::string> files;
  std::vector<std::string> samples;  // bytes of up to kSamples texts
};
Undecodable g_undecodable;
constexpr size_t kSamples = 200;

// Code pages of the legacy files of the suite's users, most usual first.
const char* const kCandidates[] = {"GBK", "GB18030", "Big5", "Shift_JIS", "EUC-KR", "windows-1252"};

void noteBytes(const std::string& file, const unsigned char* text, size_t length) {
  std::string decoded;
  if (length == 0 || decodeExact(text, length, &decoded)) return;
  ++g_undecodable.count;
  if (g_undecodable.files.empty() || g_undecodable.files.back() != file) {
    bool known = false;
    for (const std::string& f : g_undecodable.files) known = known || f == file;
    if (!known) g_undecodable.files.push_back(file);
  }
  if (g_undecodable.samples.size() < kSamples)
    g_undecodable.samples.emplace_back(reinterpret_cast<const char*>(text), length);
}

size_t terminated(const unsigned char* text, size_t capacity) {
  const void* nul = std::memchr(text, 0, capacity);
  return nul == nullptr ? capacity : static_cast<size_t>(static_cast<const unsigned char*>(nul) - text);
}

void noteBlock(const std::string& file, const AttributeBlock& block) {
  if (block.kind != AttributeBlock::Kind::kStructured) return;
  size_t offset = 0;
  for (const AttributeField& field : block.fields) {
    noteBytes(file, reinterpret_cast<const unsigned char*>(field.name.data()), field.name.size());
    const size_t length = field.length > 0 ? static_cast<size_t>(field.length) : 0;
    if (field.type == ATT_TYPE_STRING && block.hasValues && offset + length <= block.values.size()) {
      noteBytes(file, block.values.data() + offset, terminated(block.values.data() + offset, length));
    }
    offset += length;
  }
}

}  // namespace

void noteText(const std::string& file, const unsigned char* text, size_t length) {
  noteBytes(file, text, length);
}

void noteAttributeTexts(const std::string& file, const AttributeBlock& block) { noteBlock(file, block); }

void noteModelTexts(const std::string& file, const LegendModel& model) {
  for (const ItemModel& item : model.items) {
    const auto* primary = reinterpret_cast<const unsigned char*>(item.head.primaryText);
    const auto* secondary = reinterpret_cast<const unsigned char*>(item.head.secondaryText);
    noteBytes(file, primary, terminated(primary, LEG_TEXT_SIZE));
    noteBytes(file, secondary, terminated(secondary, LEG_TEXT_SIZE));
    noteBlock(file, item.attributes);
  }
  for (const ClassModel& entry : model.classes) {
    const auto* name = reinterpret_cast<const unsigned char*>(entry.fix.className);
    noteBytes(file, name, terminated(name, LEG_CLASS_NAME_SIZE));
    noteBlock(file, entry.attributes);
  }
}

std::string codePageThatDecodes(const std::vector<std::string>& texts) {
  const std::string current = legendmodel::currentCodePage();
  std::string found;
  for (const char* candidate : kCandidates) {
    if (current == candidate || platformSetCodePage(candidate) != 1) continue;
    bool all = true;
    std::string decoded;
    for (const std::string& t : texts) {
      if (!decodeExact(reinterpret_cast<const unsigned char*>(t.data()), t.size(), &decoded)) {
        all = false;
        break;
      }
    }
    if (all) {
      found = candidate;
      break;
    }
  }
  platformSetCodePage(current.c_str());
  return found;
}

void flushTextNotice() {
  if (g_undecodable.count == 0) return;
  std::string where;
  for (size_t i = 0; i < g_undecodable.files.size() && i < 3; ++i)
    where += (i == 0 ? "" : ", ") + g_undecodable.files[i];
  if (g_undecodable.files.size() > 3) where += " and others";
  const std::string suggestion = codePageThatDecodes(g_undecodable.samples);
  warning(std::to_string(g_undecodable.count) +
          (g_undecodable.count == 1 ? " text in " : " texts in ") + where +
          (g_undecodable.count == 1 ? " does not" : " do not") + " decode in code page " +
          legendmodel::currentCodePage() + "; " +
          (suggestion.empty() ? std::string("choose their code page with --codepage NAME")
                              : "try --codepage " + suggestion));
  g_undecodable = Undecodable();
}

}  // namespace clntool
