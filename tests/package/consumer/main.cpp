// A host that knows only the installed headers and library: it makes a
// legend in a directory of its own, adds two classes and prints them,
// after the version it was compiled against and the one it runs with.
#include <legendkit/legend.h>
#include <legendkit/shellkit.h>
#include <legendkit/version.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2 || !shellkitSetSystemDirectory(argv[1])) return 2;
  std::printf("version %s, running %s\n", LEGENDKIT_VERSION_STRING, legendkitVersion());
  MapLegend legend;
  const char* names[] = {"roads", "rivers"};
  for (int32_t no = 1; no <= 2; ++no) {
    classFixInfo info;
    std::memset(&info, 0, sizeof info);
    info.classNo = no;
    std::strcpy(info.className, names[no - 1]);
    if (legend.sAddNewClass(&info, nullptr, nullptr, 0) < 0) return 1;
  }
  int32_t live = 0;
  legend.sGetClassNum(&live);
  std::printf("classes: %d\n", static_cast<int>(live));
  for (int32_t no = 1; no <= 2; ++no) {
    char name[LEG_CLASS_NAME_SIZE];
    if (!legend.sGetClassName(no, name)) return 1;
    std::printf("%d %s\n", static_cast<int>(no), name);
  }
  legend.SetChangeFlag(0);  // nothing to save: do not ask on destruction
  return 0;
}
