/* A host as MSVC compiles it (clang for the *-pc-windows-msvc target), linked
 * with lld-link against the zip's legendkit.lib alone, without any C
 * runtime: it loads x.CLN from its folder read-only and ends with the
 * number of live items as its exit status (100 when the load gives no
 * legend, 200 added when its outcome is not LEG_OUTCOME_OK). */
#include <legendkit/Map_Leg.h>

int mainCRTStartup(void) {
  MapLegend* legend = _LEGLoadALegendReadOnly((char*)"x.CLN");
  if (legend == 0) return 100;
  int items = (int)_LEGGetLogCount(legend, 7); /* all live items */
  if (_LEGGetLastOutcome(legend) != LEG_OUTCOME_OK) items += 200;
  _LEGDeleteLegend(legend);
  return items;
}
