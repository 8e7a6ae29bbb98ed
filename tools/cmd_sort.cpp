// clntool sort: reorders the items of a legend and saves it.
#include <filesystem>
#include <system_error>

#include "commands.h"
#include "diag.h"
#include "legend_files.h"

namespace clntool {

namespace {

// True when `output` names the file `file` itself.
bool sameFile(const std::string& file, const std::string& output) {
  std::error_code ec;
  return std::filesystem::equivalent(file, output, ec) && !ec;
}

}  // namespace

int runSort(const std::string& file, SortKey key, bool descending, const std::string& output,
            const CommonOptions&) {
  // In place, the legend is loaded from the file itself (which leaves the
  // library's backup beside it). Written elsewhere, the input is only read:
  // it is loaded from a private copy, so a read-only file or directory will
  // do and nothing is left beside it. A file that the library takes for the
  // unnamed legend would not be loaded from its own path at all (and saving
  // that empty legend over it would lose its content): it is read from a
  // private copy as well.
  const bool inPlace = output.empty() || sameFile(file, output);
  LoadedLegend loaded;
  if (inPlace && !isUnnamedPath(file)) {
    loaded.legend = loadForEditing(file, &loaded.layout);
    if (!loaded.legend) return kExitFailure;
  } else if (!loadForReading(file, &loaded)) {
    return kExitFailure;
  }
  MapLegend& legend = *loaded.legend;
  if (legend.sSortCLN(static_cast<int16_t>(key), descending ? 0 : 1) != 1) {
    error(file + ": the items cannot be sorted");
    return kExitFailure;
  }
  const std::string target = inPlace ? file : output;
  if (!saveLegend(legend, target)) return kExitFailure;
  note("sorted " + std::to_string(legend.GetLogCount(-1)) + " items into " + target);
  return kExitOk;
}

}  // namespace clntool
