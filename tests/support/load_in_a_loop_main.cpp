// A second host process for the tests of saves that replace a file while
// another program reads it: loads the legend at PATH read-only COUNT
// times, and counts the loads that did not give a whole legend of ITEMS
// items. Writes READY beside PATH after its first load and DONE when it
// ends. Exit status: 0 when every load was whole, 1 when any was not
// (each is described on standard error), 2 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "legendkit/legend.h"

namespace {

void touch(const std::string& path) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: load_in_a_loop PATH COUNT ITEMS\n");
    return 2;
  }
  const std::string path = argv[1];
  const int count = std::atoi(argv[2]);
  const int items = std::atoi(argv[3]);
  if (count <= 0 || items <= 0) return 2;
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  int bad = 0;
  for (int i = 0; i < count; ++i) {
    MapLegend legend(name.data(), LEG_OPEN_READONLY);
    const int outcome = static_cast<int>(legend.GetLastOutcome());
    const int loaded = legend.GetLogCount(-1);
    if (outcome != LEG_OUTCOME_OK || loaded != items) {
      if (++bad <= 20)
        std::fprintf(stderr, "load %d: outcome %d, reason %d, %d items\n", i, outcome,
                     static_cast<int>(legend.GetLastOutcomeReason()), loaded);
    }
    if (i == 0) touch(path + ".READY");
  }
  touch(path + ".DONE");
  if (bad > 0) std::fprintf(stderr, "%d of %d loads were not whole\n", bad, count);
  return bad > 0 ? 1 : 0;
}
