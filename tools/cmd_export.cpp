// clntool export: the whole legend as JSON.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "commands.h"
#include "diag.h"
#include "json_convert.h"
#include "legend_files.h"
#include "legend_model.h"

namespace clntool {

int runExport(const std::string& file, const std::string& output, const CommonOptions&) {
  LoadedLegend loaded;
  if (!loadForReading(file, &loaded)) return kExitFailure;
  LegendModel model;
  std::string why;
  if (!extractModel(*loaded.legend, &model, &why)) {
    error(file + ": " + why);
    return kExitFailure;
  }
  std::string text;
  try {
    text = modelToJson(model).dump(2) + "\n";
  } catch (const std::exception& e) {
    error(file + ": cannot write JSON: " + e.what());
    return kExitFailure;
  }
  if (output.empty() || output == "-") return writeResult(text) ? kExitOk : kExitFailure;
  {
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (out) out << text;
    out.close();
    if (!out) {
      // A half-written JSON file is taken away; anything else the path
      // names (a device, a pipe, a link) is not ours to remove.
      std::error_code ec;
      if (std::filesystem::is_regular_file(std::filesystem::symlink_status(output, ec)))
        std::remove(output.c_str());
      error(output + ": cannot be written");
      return kExitFailure;
    }
  }
  note("wrote " + output + " (" + std::to_string(model.items.size()) + " items, " +
       std::to_string(model.classes.size()) + " classes)");
  return kExitOk;
}

}  // namespace clntool
