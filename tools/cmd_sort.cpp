// clntool sort: reorders the items of a legend and saves it.
#include "commands.h"
#include "diag.h"
#include "legend_files.h"

namespace clntool {

int runSort(const std::string& file, SortKey key, bool descending, const std::string& output,
            const CommonOptions&) {
  clnformat::Layout layout;
  LegendPtr legend = loadForEditing(file, &layout);
  if (!legend) return kExitFailure;
  if (legend->sSortCLN(static_cast<int16_t>(key), descending ? 0 : 1) != 1) {
    error(file + ": the items cannot be sorted");
    return kExitFailure;
  }
  const std::string target = output.empty() ? file : output;
  if (!saveLegend(*legend, target)) return kExitFailure;
  note("sorted " + std::to_string(legend->GetLogCount(-1)) + " items into " + target);
  return kExitOk;
}

}  // namespace clntool
