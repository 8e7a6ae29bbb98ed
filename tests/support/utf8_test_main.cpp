// The main program of the unit tests on Windows. The tests state their
// texts in UTF-8, the code page they run in on POSIX; here they run in it
// too, instead of the ANSI code page of the test machine. The ANSI code
// page itself (lstrcmpiA, LoadStringA) is tested by the Windows-only tests.
#include <gtest/gtest.h>

#include <cstdio>

#include "legendkit/platform_host.h"

int main(int argc, char** argv) {
  if (platformSetCodePage("UTF-8") != 1) {
    std::fprintf(stderr, "cannot select the UTF-8 code page\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
