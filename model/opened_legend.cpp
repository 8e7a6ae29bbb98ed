/*
 * Loads a legend and collects what the load reported, asking for a damage line only when the
 * outcome is damaged.
 */
#include "opened_legend.h"

#include <vector>

#include "legend_file.h"

namespace legendmodel {

OpenedLegend openLegend(const std::string& path, int32_t mode) {
  // A writable copy with its own ending zero, as c_str() is const.
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  OpenedLegend opened;
  opened.legend = std::make_unique<MapLegend>(name.data(), mode);
  opened.outcome = opened.legend->GetLastOutcome();
  opened.reason = opened.legend->GetLastOutcomeReason();
  if (opened.outcome == LEG_OUTCOME_DAMAGED) opened.damage = damageOfLoad(name.data());
  return opened;
}

}  // namespace legendmodel
