// The run-time version of the library: the version this library was built
// as, whatever header the calling host was compiled with.
#include "legendkit/version.h"

extern "C" const char* legendkitVersion(void) { return LEGENDKIT_VERSION_STRING; }
