// clntool export: the whole legend as JSON.
#include <cstdio>
#include <fstream>
#include <iostream>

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
  if (output.empty() || output == "-") {
    std::cout << text;
    std::cout.flush();
    return std::cout ? kExitOk : kExitFailure;
  }
  {
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (out) out << text;
    out.close();
    if (!out) {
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
