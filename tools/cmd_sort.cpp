// clntool sort: reorders the items of legends and saves them.
#include "commands.h"
#include "diag.h"
#include "legend_files.h"
#include "many_files.h"
#include "platform/env.h"
#include "salvage.h"

namespace clntool {

namespace {

int sortOne(const std::string& file, SortKey key, bool descending, const std::string& output,
            const CommonOptions& options) {
  InputFile input;
  if (!prepareRewrite(file, output, "sorted", options.overwrite, &input)) return kExitFailure;
  // In place, the legend is loaded from the file itself (the library keeps
  // its backup beside it and replaces the file when it saves). Written
  // elsewhere, the input is only read.
  const bool inPlace = output.empty();
  const char* refusal = options.force ? nullptr
                                      : "not sorted: the file is damaged and what the library could "
                                        "not load would be lost (--force sorts it all the same)";
  LoadedLegend loaded;
  if (inPlace ? !loadForEditing(input, &loaded, refusal) : !loadForReading(input, &loaded))
    return kExitFailure;
  if (!inPlace && loaded.damaged && refusal != nullptr) {
    error(input.name + ": " + refusal);
    return kExitFailure;
  }
  // Forced: what cannot be read is left out, each item said.
  if (loaded.damaged) leaveOutUnreadableItems(&loaded);
  MapLegend& legend = *loaded.legend;
  if (legend.sSortCLN(static_cast<int16_t>(key), descending ? 0 : 1) != 1) {
    error(input.name + ": the items cannot be sorted");
    return kExitFailure;
  }
  const std::string target = inPlace ? file : output;
  if (!saveLegend(legend, target)) return kExitFailure;
  if (inPlace && options.noBackup) removeBackup(loaded);
  if (target != kStdName)
    note("sorted " + std::to_string(legend.GetLogCount(-1)) +
         (legend.GetLogCount(-1) == 1 ? " item into " : " items into ") + target);
  return kExitOk;
}

}  // namespace

int runSort(const std::vector<std::string>& files, SortKey key, bool descending,
            const std::string& locale, const std::string& output, const CommonOptions& options) {
  if (!locale.empty() && !platform::setCollationLocale(locale.c_str())) {
    error("unknown locale '" + locale + "' (no collation is known for it; e.g. de, sv, zh_CN)");
    return kExitFailure;
  }
  return rewriteEach(files, output, "sorted", [&](const std::string& file, const std::string& target) {
    return sortOne(file, key, descending, target, options);
  });
}

}  // namespace clntool
