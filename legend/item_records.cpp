// Conversions between the public item description (LEGENDITEM) and the
// stored item header (CLN_HEADINFO), and the item code's four stored bytes.
// None of these touch the legend's state.
#include "item_internal.h"
#include "legendkit/legend.h"
#include "platform/env.h"

using legend_items::copyItemText;
using legend_items::readCode;
using legend_items::writeCode;

// Fills a header from a description. The header's class code, data
// offset, data length and reserved bytes keep what they held.
int16_t MapLegend::sConvertLegItemToHeadInfo(LEGENDITEM item, CLN_HEADINFO* head) {
  platform::ResourceScope scope;
  if (head == nullptr) return 0;
  GetCLNCodeChar(head->clnCode, item.clnCode);
  head->clnType = item.clnType;
  copyItemText(head->secondaryText, item.secondaryText);
  copyItemText(head->primaryText, item.primaryText);
  return 1;
}

// Fills a description from a header; the description's reserved bytes
// keep what they held.
int16_t MapLegend::sConvertHeadInfoToLegItem(CLN_HEADINFO head, LEGENDITEM* item) {
  platform::ResourceScope scope;
  if (item == nullptr) return 0;
  item->classCode = head.classCode;
  item->clnCode = GetCLNCodeNum(head.clnCode);
  item->clnType = head.clnType;
  copyItemText(item->secondaryText, head.secondaryText);
  copyItemText(item->primaryText, head.primaryText);
  return 1;
}

LEGLONG MapLegend::GetCLNCodeNum(const char* code) {
  platform::ResourceScope scope;
  if (code == nullptr) return 0;
  return readCode(code);
}

// Writes the code as four little-endian bytes. 1 when written, 0 for a
// null target.
int16_t MapLegend::GetCLNCodeChar(char* code, LEGLONG value) {
  platform::ResourceScope scope;
  if (code == nullptr) return 0;
  writeCode(code, value);
  return 1;
}
