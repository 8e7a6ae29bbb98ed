// Message boxes of a legend. Boxes shown through DispMessage obey the
// legend's message flag: with the flag at 0 nothing is shown and the
// answer is 1, which callers of the save question take as Yes.
#include <string>

#include "../platform/env.h"
#include "CommFuns.h"
#include "legendkit/legend.h"

int MapLegend::DispMessage(const char* text, unsigned int style) {
  platform::ResourceScope scope;
  // A text of the caller's own: no string table entry.
  return showFormattedMessage(dispMsgFlag, 0u, text, style);
}

int MapLegend::DispMessage(unsigned int stringId, unsigned int style) {
  platform::ResourceScope scope;
  if (dispMsgFlag == 0) return 1;
  return showStringTableBox(stringId, style);
}
