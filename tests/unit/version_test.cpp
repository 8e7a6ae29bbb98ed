// The version: one set of numbers for the header, the build and the
// running library.
#include "legendkit/version.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Version, HeaderLibraryAndBuildAgree) {
  const std::string fromNumbers = std::to_string(LEGENDKIT_VERSION_MAJOR) + "." +
                                  std::to_string(LEGENDKIT_VERSION_MINOR) + "." +
                                  std::to_string(LEGENDKIT_VERSION_PATCH);
  EXPECT_EQ(fromNumbers, LEGENDKIT_VERSION_STRING);
  // The project version that CMake read from the header.
  EXPECT_EQ(fromNumbers, LEGENDKIT_PROJECT_VERSION);
  ASSERT_NE(legendkitVersion(), nullptr);
  EXPECT_EQ(std::string(legendkitVersion()), LEGENDKIT_VERSION_STRING);
  // The same static text on every call.
  EXPECT_EQ(legendkitVersion(), legendkitVersion());
}

}  // namespace
