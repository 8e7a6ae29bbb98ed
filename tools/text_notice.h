// The one notice about texts that do not decode in the code page in use.
//
// Commands hand every text that they show or write over as it is in the
// file; at the end of the run the tool says once, on standard error, how
// many did not decode and which code page would decode them all.
#ifndef CLNTOOL_TEXT_NOTICE_H
#define CLNTOOL_TEXT_NOTICE_H

#include <cstddef>
#include <string>

#include "legend_model.h"
#include "model_names.h"

namespace clntool {

// Notes a text of `file` (its bytes up to the terminator) that is shown or
// written decoded in the current code page.
void noteText(const std::string& file, const unsigned char* text, size_t length);
// Notes every text of a legend: item texts, class names, attribute field
// names and string values.
void noteModelTexts(const std::string& file, const LegendModel& model);
// Notes the texts of an attribute block: its field names and string values.
void noteAttributeTexts(const std::string& file, const AttributeBlock& block);
// Writes the notice when some text did not decode, and forgets them.
void flushTextNotice();

// The first of the usual code pages of legacy legends in which every one
// of the texts decodes exactly, or empty. The current code page is kept.
std::string codePageThatDecodes(const std::vector<std::string>& texts);

}  // namespace clntool

#endif  // CLNTOOL_TEXT_NOTICE_H
