// A second host process for the tests of legends that share a file: loads
// the legend at PATH, gives its item 0 the primary text NAME and saves it.
// Exit status 0 when the save succeeded; otherwise 10 plus the outcome of
// the save (2 for bad arguments, 3 when the legend did not load).
#include <cstdio>
#include <cstring>
#include <vector>

#include "legendkit/legend.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strlen(argv[2]) >= LEG_TEXT_SIZE) {
    std::fprintf(stderr, "usage: rename_and_save PATH NAME\n");
    return 2;
  }
  std::vector<char> path(argv[1], argv[1] + std::strlen(argv[1]) + 1);
  MapLegend legend(path.data());
  legend.SetDispMsgFlag(0);
  LEGENDITEM item;
  if (legend.GetLastOutcome() != LEG_OUTCOME_OK || legend.sGetCLNLegItem(0, &item) != 1) {
    std::fprintf(stderr, "rename_and_save: %s did not load (outcome %d)\n", argv[1],
                 static_cast<int>(legend.GetLastOutcome()));
    return 3;
  }
  std::strcpy(item.primaryText, argv[2]);
  if (legend.sSetCLNLegItem(0, item) != 1) return 3;
  if (legend.Save() == 1) return 0;
  const int outcome = static_cast<int>(legend.GetLastOutcome());
  std::fprintf(stderr, "rename_and_save: the save failed (outcome %d)\n", outcome);
  legend.SetChangeFlag(0);
  return 10 + outcome;
}
