// Which code page a legend's texts are in, judged from every text it
// holds: item texts, class names, attribute field names and string values.
//
// Legacy legends are GBK and newer ones UTF-8. A GBK text is seldom valid
// UTF-8 by chance (about one in ten short texts, fewer the longer they
// are), while a UTF-8 legend holds only the odd stray byte. So the texts
// vote: the legend is UTF-8 when at least 9 in 10 of its texts that are
// not plain ASCII are valid UTF-8 (kUtf8VotesNeeded), and GBK otherwise;
// a legend of ASCII texts only is UTF-8. A text disagrees with the choice
// when it does not decode exactly in the chosen code page; the choice is
// unanimous when no text disagrees.
#ifndef LEGENDMODEL_CODE_PAGE_DETECTION_H
#define LEGENDMODEL_CODE_PAGE_DETECTION_H

#include <cstddef>
#include <string>
#include <vector>

#include "legend_model.h"
#include "legendkit/legend.h"

namespace legendmodel {

// One text of a legend: where it is and its bytes up to its terminator.
// This is what every count of a legend's texts counts (those that do not
// decode, those of a code page): a non-empty item text, class name,
// attribute field name or string value.
struct LegendText {
  std::string where;  // "item 3: primary text", "class 0 (number 1): name"
  std::string bytes;
};

// The texts of the model, in item order and then class order, each
// item's or class's own texts before those of its attribute block.
// Empty texts are left out, and so are item texts and class names without
// their terminator (damage of their own) and the attribute texts of blocks
// whose structure does not load (they cannot be told apart from other
// bytes).
std::vector<LegendText> legendTexts(const LegendModel& model);

// The texts of one attribute block (field names, string values), named
// after `holder` ("item 3: name of attribute field 0"), appended to `texts`.
void appendBlockTexts(const std::string& holder, const AttributeBlock& block,
                      std::vector<LegendText>* texts);

// Share (in tenths) of the non-ASCII texts that must be valid UTF-8 for
// the legend to be read as UTF-8.
constexpr size_t kUtf8VotesNeeded = 9;

struct CodePageChoice {
  std::string codePage = "UTF-8";  // "UTF-8" or "GBK"
  size_t texts = 0;                // non-empty texts looked at
  size_t nonAscii = 0;             // of those, texts with a byte above 127
  size_t validUtf8 = 0;            // of those, texts that are valid UTF-8
  // Where the texts that do not decode in `codePage` are, in order.
  std::vector<std::string> disagreeing;

  bool unanimous() const { return disagreeing.empty(); }
  // Every non-ASCII text is valid UTF-8 (and there is at least one).
  bool looksUtf8() const { return nonAscii > 0 && validUtf8 == nonAscii; }
};

CodePageChoice chooseCodePage(const std::vector<LegendText>& texts);
// The same for a loaded legend, whose unreadable items are passed over.
CodePageChoice chooseCodePage(MapLegend& legend);

// One line on a choice that was not unanimous ("read as GBK, although 2
// of its 40 texts do not decode in it: item 4: primary text, ..."),
// naming at most `named` of the texts; empty for a unanimous choice.
std::string choiceNote(const CodePageChoice& choice, size_t named = 5);

// True for the name that asks for detection ("auto", in any case).
bool isAutoCodePage(const std::string& name);

}  // namespace legendmodel

#endif  // LEGENDMODEL_CODE_PAGE_DETECTION_H
