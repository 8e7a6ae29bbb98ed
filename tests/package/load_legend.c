/* A C host that knows only an installed legendkit (its headers and its
 * library, or a Windows zip's include/ and lib/): it opens the legend its
 * argument names read-only and prints the library's version, the number of
 * live items and the outcome of the load. */
#include <stdio.h>

#include <legendkit/Map_Leg.h>
#include <legendkit/version.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: load_legend FILE.CLN\n");
    return 2;
  }
  MapLegend* legend = _LEGLoadALegendReadOnly(argv[1]);
  if (legend == NULL) return 1;
  int32_t items = _LEGGetLogCount(legend, 7); /* all live items */
  int32_t outcome = _LEGGetLastOutcome(legend);
  printf("legendkit %s: %d items, outcome %d\n", legendkitVersion(), (int)items, (int)outcome);
  _LEGDeleteLegend(legend);
  return outcome == LEG_OUTCOME_OK ? 0 : 1;
}
