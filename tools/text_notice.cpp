#include "text_notice.h"

#include <cstring>
#include <vector>

#include "code_page_detection.h"
#include "diag.h"
#include "legend_files.h"
#include "legendkit/platform_host.h"
#include "platform/env.h"
#include "text_util.h"
#include "model_names.h"

namespace clntool {

namespace {

// What one file's texts gave, in the order the files were first noted.
struct FileTexts {
  std::string file;
  size_t nonAscii = 0;     // texts with a byte above 127
  size_t undecodable = 0;  // of those, texts that do not decode
  std::vector<std::string> samples;  // bytes of up to kSamples undecodable texts
};
std::vector<FileTexts> g_files;
// Limits the memory used and the trial decoding. With 250 failing texts the notice says 250, but
// the suggestion rests on the first 200.
constexpr size_t kSamples = 200;

// Code pages of the legacy files of the suite's users, most usual first;
// UTF-8 before them all, and windows-1252, which decodes nearly any bytes,
// last.
const char* const kCandidates[] = {"UTF-8", "GBK",    "GB18030",     "Big5",
                                   "Shift_JIS", "EUC-KR", "windows-1252"};

FileTexts& entryOf(const std::string& file) {
  if (g_files.empty() || g_files.back().file != file) {
    for (FileTexts& f : g_files)
      if (f.file == file) return f;
    g_files.push_back(FileTexts());
    g_files.back().file = file;
  }
  return g_files.back();
}

void noteBytes(const std::string& file, const unsigned char* text, size_t length) {
  bool ascii = true;
  for (size_t i = 0; i < length && ascii; ++i) ascii = text[i] < 128;
  if (ascii) return;  // decodes alike in every code page a legend uses
  FileTexts& entry = entryOf(file);
  ++entry.nonAscii;
  std::string decoded;
  if (decodeExact(text, length, &decoded)) return;
  ++entry.undecodable;
  if (entry.samples.size() < kSamples)
    entry.samples.emplace_back(reinterpret_cast<const char*>(text), length);
}

}  // namespace

void noteText(const std::string& file, const unsigned char* text, size_t length) {
  noteBytes(file, text, length);
}

void noteAttributeTexts(const std::string& file, const AttributeBlock& block) {
  std::vector<LegendText> texts;
  appendBlockTexts(std::string(), block, &texts);
  for (const LegendText& t : texts)
    noteBytes(file, reinterpret_cast<const unsigned char*>(t.bytes.data()), t.bytes.size());
}

void noteModelTexts(const std::string& file, const LegendModel& model) {
  for (const LegendText& t : legendTexts(model))
    noteBytes(file, reinterpret_cast<const unsigned char*>(t.bytes.data()), t.bytes.size());
}

// Tries the candidates by switching the current code page, since decodeExact works in that one. An
// empty list would be satisfied by the first candidate that can be set.
std::string codePageThatDecodes(const std::vector<std::string>& texts) {
  const std::string current = platform::currentCodePage();
  std::string found;
  for (const char* candidate : kCandidates) {
    // Skips the page in use and those the platform does not accept.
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
  // Reached on each way out of the loop; an early return above would leave the caller in another
  // code page.
  platformSetCodePage(current.c_str());
  return found;
}

void flushTextNotice() {
  std::vector<FileTexts> files;
  files.swap(g_files);
  // With --codepage auto each legend is read in the code page its texts
  // are in, and its loading said which of them do not decode in it.
  if (detectingCodePage()) return;
  const std::string current = platform::currentCodePage();
  for (const FileTexts& f : files) {
    if (f.undecodable == 0) continue;
    // A handful of texts among many that decode (as a legend's own share
    // of stray bytes may be) are not another code page: no code page is
    // suggested that would misread all the others.
    const bool few = f.undecodable * 10 <= f.nonAscii * (10 - kUtf8VotesNeeded);
    const std::string suggestion = few ? std::string() : codePageThatDecodes(f.samples);
    warning(std::to_string(f.undecodable) + (f.undecodable == 1 ? " text in " : " texts in ") + f.file +
            (f.undecodable == 1 ? " does not" : " do not") + " decode in code page " + current + "; " +
            (few ? "the " + std::to_string(f.nonAscii - f.undecodable) + " other non-ASCII texts do, "
                   "so these are taken for stray bytes ('clntool check' names them)"
                 : suggestion.empty() ? std::string("choose their code page with --codepage NAME")
                                      : "try --codepage " + suggestion));
  }
}

}  // namespace clntool
