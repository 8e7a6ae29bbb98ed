// Fixtures shared by the tests of the legend: a system directory of the
// test's own, and guards that put process-wide settings back.
#ifndef LEGENDKIT_TESTS_SUPPORT_LEGEND_TEST_H
#define LEGENDKIT_TESTS_SUPPORT_LEGEND_TEST_H

#include <gtest/gtest.h>

#include <string>

#include "legendkit/legend.h"
#include "platform/env.h"
#include "legendkit/shellkit.h"
#include "support/legend_access.h"
#include "support/temp_dir.h"

namespace testsupport {

// A temporary directory that is also the shell's system directory, so the
// unnamed legend lives there, and a check that every operation of the test
// left the resource context balanced.
class SystemDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousSystemDirectory_ = getSystemInfo(0)->systemDirectory;
    ASSERT_EQ(shellkitSetSystemDirectory(dir_.path().c_str()), 1);
  }
  void TearDown() override {
    shellkitSetSystemDirectory(previousSystemDirectory_.c_str());
    EXPECT_EQ(platform::resourceContextDepth(), 0);
  }
  std::string unnamedPath() const {
    return dir_.path() + platform::pathSeparator() + "NONAME.CLN";
  }

  TempDir dir_;
  std::string previousSystemDirectory_;
};

// A legend that a test throws away unsaved: its destructor never offers
// to save, whatever the test changed.
class ScratchLegend : public MapLegend {
 public:
  ~ScratchLegend() override { MapLegendTestAccess::changeFlag(*this) = 0; }
};

// Puts the code page back after a test that changes it.
class CodePageGuard {
 public:
  CodePageGuard() : saved_(platform::currentCodePage()) {}
  ~CodePageGuard() { platformSetCodePage(saved_.c_str()); }
  CodePageGuard(const CodePageGuard&) = delete;
  CodePageGuard& operator=(const CodePageGuard&) = delete;

 private:
  std::string saved_;
};

}  // namespace testsupport

#endif  // LEGENDKIT_TESTS_SUPPORT_LEGEND_TEST_H
