// A legend loaded from its file, with what every front end says of the
// load: the outcome, the reason, and for a damaged file the one line that
// describes the damage (legend_file.h). The tool, the Python module and
// the GDAL driver load through it (the tool scans first, with the same
// scan), so that the same file reads the same through each.
#ifndef LEGENDMODEL_OPENED_LEGEND_H
#define LEGENDMODEL_OPENED_LEGEND_H

#include <cstdint>
#include <memory>
#include <string>

#include "legendkit/legend.h"

namespace legendmodel {

struct OpenedLegend {
  std::unique_ptr<MapLegend> legend;
  int32_t outcome = LEG_OUTCOME_NONE;
  int32_t reason = LEG_REASON_NONE;
  // With LEG_OUTCOME_DAMAGED: what the load left out, in one line.
  std::string damage;
};

// Loads the legend at `path` (at most LEG_FULL_PATH_SIZE - 1 bytes) in
// `mode` (LEG_OPEN_READONLY or LEG_OPEN_READWRITE). Throws std::bad_alloc
// when not even the legend can be made.
OpenedLegend openLegend(const std::string& path, int32_t mode);

}  // namespace legendmodel

#endif  // LEGENDMODEL_OPENED_LEGEND_H
