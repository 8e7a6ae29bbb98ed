// Construction of a legend, the unnamed legend, names, flags, the default
// graphic blocks and path splitting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "legend/CommFuns.h"
#include "legendkit/legend.h"
#include "platform/env.h"
#include "legendkit/shellkit.h"
#include "support/legend_access.h"
#include "support/legend_test.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace {

using Access = MapLegendTestAccess;

// Each test gets a system directory of its own, and nothing pops up.
class LegendObjectTest : public testsupport::SystemDirectoryTest {
 protected:
  // A second directory, apart from the system directory in dir_, so that a path given to a legend
  // can't be mistaken for the unnamed legend's path.
  testsupport::TempDir files_;
  // Stands in for real message boxes and records them; the tests check that the list is empty to
  // show that a name was handled silently.
  testsupport::ScriptedMessageBoxes boxes_;
};

// Expected bytes: zero except for the listed runs.
std::vector<unsigned char> bytesWith(size_t size,
                                     std::vector<std::pair<size_t, std::vector<unsigned char>>> runs) {
  // Each run is a start offset and the bytes to place there, so {4, {0x05, 0x00}} sets bytes 4 and
  // 5. Nothing checks the bounds: offset plus run length must not exceed size. Where runs overlap,
  // the later one wins.
  std::vector<unsigned char> out(size, 0);
  for (const auto& run : runs)
    for (size_t i = 0; i < run.second.size(); ++i) out[run.first + i] = run.second[i];
  return out;
}

// The whole blocks are compared, zeros included, so a stray value between the listed fields fails
// as surely as a wrong field. The block sizes 94, 67 and 63 are checked as well, because vectors
// of different length are unequal.
TEST_F(LegendObjectTest, DefaultGraphicBlocksByteForByte) {
  MapLegend legend;
  // 6.0f = 40C00000, 1.0f = 3F800000, 10.0f = 41200000, little-endian.
  const std::vector<unsigned char> pnt = bytesWith(94, {{0, {0x01}},
                                                        {2, {0x01, 0x00, 0x00, 0x00}},
                                                        {6, {0x00, 0x00, 0xC0, 0x40}},
                                                        {10, {0x00, 0x00, 0xC0, 0x40}},
                                                        {18, {0x00, 0x00, 0x80, 0x3F}},
                                                        {44, {0x05, 0x00, 0x00, 0x00}}});
  // The fields are packed without alignment: 10.0f fills bytes 13 to 16, the next 10.0f bytes 17
  // to 20, and the following value starts at 21. Padding added to the structure would shift these
  // offsets.
  const std::vector<unsigned char> lin = bytesWith(67, {{0, {0x0E, 0x00}},
                                                        {4, {0x03, 0x00, 0x00, 0x00}},
                                                        {8, {0x00, 0x00, 0x80, 0x3F}},
                                                        {13, {0x00, 0x00, 0x20, 0x41}},
                                                        {17, {0x00, 0x00, 0x20, 0x41}},
                                                        {21, {0x02, 0x00, 0x00, 0x00}}});
  // The run at 4 is only two bytes wide, so the first 6.0f starts at 6 and the second at 10.
  const std::vector<unsigned char> reg = bytesWith(63, {{0, {0x03, 0x00, 0x00, 0x00}},
                                                        {4, {0x05, 0x00}},
                                                        {6, {0x00, 0x00, 0xC0, 0x40}},
                                                        {10, {0x00, 0x00, 0xC0, 0x40}},
                                                        {14, {0x04, 0x00, 0x00, 0x00}}});
  const PNT_INFOstruct& p = Access::defPntInfo(legend);
  const LIN_INFOstruct& l = Access::defLinInfo(legend);
  const REG_INFOstruct& r = Access::defRegInfo(legend);
  EXPECT_EQ(std::vector<unsigned char>(p.bytes, p.bytes + sizeof p.bytes), pnt);
  EXPECT_EQ(std::vector<unsigned char>(l.bytes, l.bytes + sizeof l.bytes), lin);
  EXPECT_EQ(std::vector<unsigned char>(r.bytes, r.bytes + sizeof r.bytes), reg);
}

TEST_F(LegendObjectTest, FreshLegendState) {
  MapLegend legend;
  EXPECT_EQ(legend.GetChangeFlag(), 0);
  EXPECT_EQ(legend.GetDispMsgFlag(), 1);
  EXPECT_EQ(Access::fileHandle(legend), 0u);
  EXPECT_EQ(Access::itemCount(legend), 0);
  EXPECT_TRUE(Access::clnArray(legend).empty());
  EXPECT_TRUE(Access::orderArray(legend).empty());
  EXPECT_TRUE(Access::classArray(legend).empty());
  EXPECT_EQ(Access::sortArrayBuffer(legend), nullptr);
  EXPECT_EQ(Access::dataAreaCopy(legend), nullptr);
  const classHeadInfo& head = Access::classHead(legend);
  // Nine values are listed and the language sets the other 32 to zero, so the comparison covers
  // all 41 bytes of the head.
  const unsigned char expected[41] = {0, 0, 0, 0, 0, 4, 0, 1, 1};
  EXPECT_EQ(std::memcmp(&head, expected, sizeof expected), 0);
}

// Four ways to ask for the unnamed legend must give the same state: path in the system directory,
// file part NONAME.CLN, no open file, no change. NONAME.CLNX shows that a name which merely begins
// with NONAME.CLN counts too.
TEST_F(LegendObjectTest, NamesThatGiveTheUnnamedLegend) {
  // An unnamed legend must not load the system directory's NONAME.CLN.
  testsupport::writeFileBytes(unnamedPath(), {'j', 'u', 'n', 'k'});
  // The constructor takes a char*, so the names are held in writable strings. For the empty
  // string, &empty[0] points at its terminator, which makes it a valid empty name and a different
  // case from null.
  std::string noname = "NONAME.CLN", nonamex = "NONAME.CLNX", empty;
  struct Case {
    const char* what;
    char* name;
  } cases[] = {{"null", nullptr}, {"empty", &empty[0]}, {"NONAME.CLN", &noname[0]},
               {"NONAME.CLNX", &nonamex[0]}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapLegend legend(c.name);
    // Filled with "x" beforehand, so that a getter which writes nothing is noticed.
    char full[LEG_FULL_PATH_SIZE] = "x", file[LEG_PART_SIZE] = "x";
    legend.GetName(full);
    legend.GetName1(file);
    EXPECT_EQ(std::string(full), unnamedPath());
    EXPECT_STREQ(file, "NONAME.CLN");
    EXPECT_EQ(std::string(Access::dirName(legend)), dir_.path() + platform::pathSeparator());
    EXPECT_EQ(legend.GetChangeFlag(), 0);
    EXPECT_EQ(legend.GetDispMsgFlag(), 1);
    EXPECT_EQ(Access::fileHandle(legend), 0u);
  }
  EXPECT_FALSE(testsupport::pathExists(unnamedPath() + "~"));
  EXPECT_TRUE(boxes_.boxes().empty());
}

// The file part is recognised whatever its case and is stored in capitals, while the full path
// stays as it was given. Only the loading is left out, although a file does exist at that path.
TEST_F(LegendObjectTest, PathWhoseFilePartIsNonameKeepsThePathButLoadsNothing) {
  const std::string path = files_.file("noname.cln");
  testsupport::writeFileBytes(path, {'j', 'u', 'n', 'k'});
  std::string name = path;
  MapLegend legend(&name[0]);
  char full[LEG_FULL_PATH_SIZE];
  legend.GetName(full);
  EXPECT_EQ(std::string(full), path);
  EXPECT_STREQ(Access::fileName(legend), "NONAME.CLN");
  EXPECT_EQ(Access::fileHandle(legend), 0u);
  EXPECT_FALSE(testsupport::pathExists(path + "~"));  // no backup: no load began
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(LegendObjectTest, NamedLegendOfAMissingFile) {
  // The maps directory is never created, so neither the file nor its directory exists. That is no
  // error: the legend takes the name, stays empty and unchanged, and shows no message.
  const std::string path = files_.path() + "/maps/Roads.cln";
  std::string name = path;
  MapLegend legend(&name[0]);
  char full[LEG_FULL_PATH_SIZE], file[LEG_PART_SIZE];
  legend.GetName(full);
  legend.GetName1(file);
  EXPECT_EQ(std::string(full), path);  // case kept
  EXPECT_STREQ(file, "ROADS.CLN");
  EXPECT_EQ(std::string(Access::dirName(legend)), files_.path() + "/maps/");
  EXPECT_EQ(Access::itemCount(legend), 0);
  EXPECT_EQ(legend.GetChangeFlag(), 0);
  EXPECT_TRUE(boxes_.boxes().empty());
  // A null destination must be tolerated; there is no result to compare, and the test passes if
  // the calls return.
  legend.GetName(nullptr);
  legend.GetName1(nullptr);
}

// Names that do not fit the path fields: 260 bytes or more in all, or a
// directory or file part of 256 bytes or more.
std::vector<std::pair<std::string, std::string>> oversizedNames() {
  // The last two names are 257 bytes in all, under the total limit, so only the limit on the
  // single part can refuse them. In the last, the slash, 254 letters and the closing slash make a
  // directory of 256 bytes.
  return {{"260 bytes", "/" + std::string(254, 'd') + "/a.cln"},
          {"1000 bytes", "/" + std::string(999, 'd')},
          {"file part of 256", "/" + std::string(252, 'f') + ".cln"},
          {"directory part of 256", "/" + std::string(254, 'd') + "/a"}};
}

TEST_F(LegendObjectTest, OversizedNamesGiveTheUnnamedLegend) {
  for (const auto& c : oversizedNames()) {
    SCOPED_TRACE(c.first);
    std::string name = c.second;
    MapLegend legend(&name[0]);
    // A name that is too long is dropped as a whole, not cut to fit; a shortened path could name
    // some other file.
    EXPECT_EQ(std::string(Access::fullPath(legend)), unnamedPath());
    EXPECT_STREQ(Access::fileName(legend), "NONAME.CLN");
    EXPECT_EQ(Access::fileHandle(legend), 0u);
  }
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(LegendObjectTest, LongestNamesThatFitAreTaken) {
  // 259 bytes in all, directory part of 255 bytes.
  std::string name = "/" + std::string(253, 'd') + "/ab.c";
  // One slash, 253 letters and the five bytes of "/ab.c" make 259. The directory keeps its closing
  // slash, hence 1 + 253 + 1 = 255.
  ASSERT_EQ(name.size(), 259u);
  MapLegend legend(&name[0]);
  EXPECT_EQ(std::string(Access::fullPath(legend)), name);
  EXPECT_EQ(std::strlen(Access::dirName(legend)), 255u);
  EXPECT_STREQ(Access::fileName(legend), "AB.C");
  // File part of 255 bytes.
  std::string file = "/" + std::string(255, 'f');
  MapLegend other(&file[0]);
  EXPECT_EQ(std::strlen(Access::fileName(other)), 255u);
}

// The steps build on each other: refused names leave the legend untouched, then a rename succeeds
// because no file exists at the current path, and then creating that file blocks the next rename.
TEST_F(LegendObjectTest, SetNameRules) {
  MapLegend legend;
  EXPECT_EQ(legend.SetName(nullptr), 0);
  std::string empty;
  EXPECT_EQ(legend.SetName(&empty[0]), 0);
  for (const auto& c : oversizedNames()) {
    SCOPED_TRACE(c.first);
    std::string name = c.second;
    EXPECT_EQ(legend.SetName(&name[0]), 0);
  }
  EXPECT_EQ(std::string(Access::fullPath(legend)), unnamedPath());
  EXPECT_EQ(legend.GetChangeFlag(), 0);

  // The unnamed legend's file is absent: renaming is allowed.
  std::string first = files_.file("first.cln");
  // A successful rename counts as a change to the legend, unlike the refusals above, which leave
  // the flag at 0.
  ASSERT_EQ(legend.SetName(&first[0]), 1);
  EXPECT_EQ(legend.GetChangeFlag(), 1);
  EXPECT_EQ(std::string(Access::fullPath(legend)), first);
  EXPECT_STREQ(Access::fileName(legend), "FIRST.CLN");
  EXPECT_EQ(std::string(Access::dirName(legend)), files_.path() + platform::pathSeparator());

  // Once a file exists at the current path, the name stays.
  testsupport::writeFileBytes(first, {0});
  // Cleared so that the check below shows whether the refused rename touches the flag; otherwise
  // the 1 from the first rename would hide it.
  legend.SetChangeFlag(0);
  std::string second = files_.file("second.cln");
  EXPECT_EQ(legend.SetName(&second[0]), 0);
  EXPECT_EQ(std::string(Access::fullPath(legend)), first);
  EXPECT_STREQ(Access::fileName(legend), "FIRST.CLN");
  EXPECT_EQ(legend.GetChangeFlag(), 0);
  EXPECT_FALSE(testsupport::pathExists(second));  // SetName creates no file
}

// The check looks at the current path, not at whether the legend was loaded from it. The unnamed
// legend never opens this file, yet its presence is enough to block the rename.
TEST_F(LegendObjectTest, SetNameRefusedWhileTheUnnamedFileExists) {
  testsupport::writeFileBytes(unnamedPath(), {0});
  MapLegend legend;
  std::string name = files_.file("a.cln");
  EXPECT_EQ(legend.SetName(&name[0]), 0);
  EXPECT_EQ(std::string(Access::fullPath(legend)), unnamedPath());
}

// The setters hand back the old value and keep the new one as given: 5 and 2 are stored as they
// are, not reduced to 1.
TEST_F(LegendObjectTest, FlagsReturnTheirPreviousValue) {
  MapLegend legend;
  EXPECT_EQ(legend.SetChangeFlag(5), 0);
  EXPECT_EQ(legend.GetChangeFlag(), 5);
  EXPECT_EQ(legend.SetChangeFlag(0), 5);
  EXPECT_EQ(legend.SetDispMsgFlag(0), 1);
  EXPECT_EQ(legend.GetDispMsgFlag(), 0);
  EXPECT_EQ(legend.SetDispMsgFlag(2), 0);
  EXPECT_EQ(legend.GetDispMsgFlag(), 2);
}

// The split is at the last slash: the directory keeps that slash, and the name is put in capitals.
// A dot in a directory, as in /a.b/c, plays no part, and a path without a slash has an empty
// directory.
TEST(SplitPath, Cases) {
  struct Case {
    std::string path;
    bool fits;
    std::string directory;
    std::string name;
  } cases[] = {
      {"/maps/roads.cln", true, "/maps/", "ROADS.CLN"},
      {"roads.cln", true, "", "ROADS.CLN"},
      {"/maps/roads", true, "/maps/", "ROADS"},
      {"/a.b/c", true, "/a.b/", "C"},
      {"/maps/", true, "/maps/", ""},
      {"/m/\xC2\xB5x.cln", true, "/m/", "\xC2\xB5X.CLN"},  // other bytes stay
      {"/" + std::string(253, 'd') + "/x", true, "/" + std::string(253, 'd') + "/", "X"},
      {"/" + std::string(254, 'd') + "/x", false, "", ""},  // 256-byte directory
      {"/" + std::string(255, 'f'), true, "/", std::string(255, 'F')},
      {"/" + std::string(256, 'f'), false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    // Both buffers start with old text, so the cases that don't fit also prove that a failure
    // empties both outputs instead of leaving them as they were.
    char directory[LEG_PART_SIZE] = "old", name[LEG_PART_SIZE] = "old";
    EXPECT_EQ(splitPath(c.path.c_str(), directory, sizeof directory, name, sizeof name), c.fits);
    EXPECT_EQ(std::string(directory), c.directory);
    EXPECT_EQ(std::string(name), c.name);
  }
  char directory[8] = "old", name[8] = "old";
  EXPECT_FALSE(splitPath(nullptr, directory, sizeof directory, name, sizeof name));
  EXPECT_STREQ(directory, "");
  // Smaller buffers are honoured: "/abcdef/" needs 9 bytes.
  EXPECT_FALSE(splitPath("/abcdef/g", directory, sizeof directory, name, sizeof name));
  // "/abcde/" is seven bytes and its terminator the eighth, so it fills the buffer exactly.
  EXPECT_TRUE(splitPath("/abcde/g", directory, sizeof directory, name, sizeof name));
  EXPECT_STREQ(directory, "/abcde/");
}

// Calls that succeed and calls that are refused are both made, since an early return is where a
// restored context is most easily missed. The depth must be back at 0 after construction and again
// after the whole series.
TEST_F(LegendObjectTest, EveryOperationLeavesTheResourceContextBalanced) {
  ASSERT_EQ(platform::resourceContextDepth(), 0);
  MapLegend legend;
  EXPECT_EQ(platform::resourceContextDepth(), 0);
  char buffer[LEG_FULL_PATH_SIZE];
  legend.GetName(buffer);
  legend.GetName1(buffer);
  legend.GetChangeFlag();
  legend.SetChangeFlag(0);
  legend.GetDispMsgFlag();
  legend.SetDispMsgFlag(1);
  legend.SetName(nullptr);
  std::string name = files_.file("x.cln");
  legend.SetName(&name[0]);
  // The successful rename has set the change flag; it is cleared so that the legend ends the test
  // unchanged.
  legend.SetChangeFlag(0);
  EXPECT_EQ(platform::resourceContextDepth(), 0);
}

}  // namespace
