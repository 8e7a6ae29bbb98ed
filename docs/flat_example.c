/* Creating, saving and reading a legend through the flat interface.
 * Build: cc example.c -llegendkit    Run: ./a.out /path/to/roads.CLN */
#include <stdio.h>
#include <string.h>

#include <legendkit/Map_Leg.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;

  /* A new, unnamed legend with a point item and a line item. */
  MapLegend* legend = _LEGCreateLegend();
  if (legend == NULL) return 1;
  _LEGSetDispMsgFlag(legend, 0); /* no message boxes */

  LEGENDITEM item;
  memset(&item, 0, sizeof item);
  strcpy(item.primaryText, "Well");
  item.clnCode = 101;
  /* An attribute structure of one 4-byte field, with its values. */
  CATT_STRU* structure = attrkitCreateStructure();
  attrkitAddField(structure, "DEPTH", ATT_TYPE_LONG, 4);
  int32_t depth = 35;
  _LEGAppendCLNPNT(legend, &item, NULL, structure, (char*)&depth, sizeof depth);
  attrkitDestroyStructure(structure); /* the legend keeps its own copy */

  strcpy(item.primaryText, "Road");
  item.clnCode = 201;
  _LEGAppendCLNLIN(legend, &item, NULL, NULL, NULL, 0); /* default line block */

  /* Name it, save it, end the handle. */
  if (_LEGSetName(legend, argv[1]) != 1 || _LEGSaveLegend(legend) != 1) return 1;
  _LEGDeleteLegend(legend);

  /* Load it again and read it back. */
  legend = _LEGLoadALegend(argv[1]);
  if (legend == NULL) return 1;
  int32_t count = _LEGGetLogCount(legend, 7); /* any other kind: all items */
  printf("loaded %d items\n", (int)count);
  for (int32_t position = 0; position < count; ++position) {
    _LEGGetCLNLegItem(legend, position, &item);
    printf("%d: %s, type %d, code %d\n", (int)position, item.primaryText, item.clnType,
           (int)item.clnCode);
  }
  CATT_STRU* read = NULL;
  char* values = NULL;
  int32_t length = 0;
  if (_LEGGetCLNAttInfo(legend, 0, &read, &values, &length) == 1 && length == 4) {
    memcpy(&depth, values, sizeof depth);
    printf("depth of the well: %d\n", (int)depth);
  }
  attrkitFreeMemory(values);
  attrkitDestroyStructure(read);
  _LEGDeleteLegend(legend);
  return 0;
}
