// `clntool info --json` read back and compared with what the library
// itself reports for the same file.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "legendkit/legend.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

// Quotes a string for the POSIX shell. It must contain no single quote itself, as that would end
// the quoting.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Runs the tool through the shell with its standard output sent to info.json in dir, then parses
// that file. A second call with the same dir overwrites it.
json runInfo(const testsupport::TempDir& dir, const std::string& file) {
  const std::string out = dir.file("info.json");
  const std::string command = std::string("LC_ALL=C.UTF-8 ") + quoted(CLNTOOL_PATH) + " info " +
                              quoted(file) + " --json > " + quoted(out) + " </dev/null";
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a failed
  // run the parse still happens, and it throws if the output is empty or not JSON.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<unsigned char> bytes = testsupport::readFileBytes(out);
  return json::parse(std::string(bytes.begin(), bytes.end()));
}

// Copies at most LEG_TEXT_SIZE - 1 bytes into a zeroed field, so the text stays terminated even
// when it is cut.
void setText(char* field, const char* text) {
  std::memset(field, 0, LEG_TEXT_SIZE);
  std::strncpy(field, text, LEG_TEXT_SIZE - 1);
}

// A legend written by the library with every kind of item, a deleted one,
// a changed order, extreme codes, attributes and classes.
std::string writeLibraryLegend(const testsupport::TempDir& dir) {
  MapLegend legend;
  CATT_STRU structure;
  // The two fields take 16 + 4 = 20 bytes, the size of values. The initializer zeroes everything
  // after "tower", so the VALUE part is all zero bytes.
  structure.addField("NAME", ATT_TYPE_STRING, 16);
  structure.addField("VALUE", ATT_TYPE_LONG, 4);
  char values[20] = "tower";
  const struct {
    int type;
    const char* primary;
    const char* secondary;
    int32_t code;
    unsigned char classCode;
  } items[] = {{CLN_PNT, "塔", "Tower", INT32_MIN, 255}, {CLN_LIN, "Road", "道路", -1, 0},
               {CLN_REG, "Forest", "森林", INT32_MAX, 7}, {CLN_PNT, "Gone", "", 5, 1},
               {CLN_LIN, "", "", 0, 3}};
  for (const auto& it : items) {
    LEGENDITEM d{};
    setText(d.primaryText, it.primary);
    setText(d.secondaryText, it.secondary);
    d.clnCode = it.code;
    d.classCode = it.classCode;
    // The three types cover three attribute cases: points pass the structure with 20 bytes of
    // values, regions pass the structure with no values, and lines pass neither.
    CATT_STRU* s = it.type == CLN_LIN ? nullptr : &structure;
    if (it.type == CLN_PNT) legend.sAppendCLNPNT(&d, nullptr, s, values, 20);
    if (it.type == CLN_LIN) legend.sAppendCLNLIN(&d, nullptr, s, nullptr, 0);
    if (it.type == CLN_REG) legend.sAppendCLNREG(&d, nullptr, s, nullptr, 0);
  }
  // Positions count from 0, so this is aimed at the fourth item appended, "Gone".
  legend.sDeleteCLN(3);
  legend.sExchangeCLN(0, 4);
  classFixInfo fix{};
  fix.classNo = 12;
  std::strcpy(fix.className, "水系 hydrography");
  // One class is added with a structure and values, the next without either, so that the attribute
  // lengths of both kinds are compared.
  legend.sAddNewClass(&fix, &structure, values, 20);
  fix.classNo = 3;
  std::strcpy(fix.className, "no attributes");
  classInfo plain{};
  plain.fix = fix;
  legend.sAddOneClass(&plain);
  const std::string path = dir.file("library.CLN");
  // savelegend takes a writable char pointer, so it gets a copy and path is returned unchanged.
  std::string buffer = path;
  legend.savelegend(&buffer[0]);
  // The return value of the save is not looked at; a cleared change flag is the check that it went
  // through.
  EXPECT_EQ(legend.GetChangeFlag(), 0);
  return path;
}

// Loads the file a second time through the library and compares it with the tool's output position
// by position. It returns void so that ASSERT can stop it where going on would read past an array
// or use missing data.
void expectInfoMatches(const testsupport::TempDir& dir, const std::string& path) {
  const json info = runInfo(dir, path);
  std::string name = path;
  MapLegend legend(&name[0]);

  EXPECT_EQ(info["itemCount"], legend.GetLogCount(-1));
  EXPECT_EQ(info["itemsByType"]["point"], legend.GetLogCount(CLN_PNT));
  EXPECT_EQ(info["itemsByType"]["line"], legend.GetLogCount(CLN_LIN));
  EXPECT_EQ(info["itemsByType"]["region"], legend.GetLogCount(CLN_REG));
  const json& items = info["items"];
  // Must hold before the loop: indexing a constant JSON array past its end is undefined.
  ASSERT_EQ(static_cast<int>(items.size()), legend.GetLogCount(-1));
  for (int p = 0; p < legend.GetLogCount(-1); ++p) {
    // Adds the position to each failure message, since the checks below are the same for every
    // item.
    SCOPED_TRACE("position " + std::to_string(p));
    const json& item = items[static_cast<size_t>(p)];
    LEGENDITEM d{};
    CLN_HEADINFO head{};
    ASSERT_EQ(legend.sGetCLNLegItem(p, &d), 1);
    ASSERT_EQ(legend.sGetCLNHeadInfo(p, &head), 1);
    EXPECT_EQ(item["position"], p);
    EXPECT_EQ(item["typeCode"], legend.sGetCLNType(p));
    EXPECT_EQ(item["primaryText"], std::string(d.primaryText));
    EXPECT_EQ(item["secondaryText"], std::string(d.secondaryText));
    EXPECT_EQ(item["code"], legend.sGetCLNCode(p));
    EXPECT_EQ(item["classCode"], legend.sGetCLNClassCode(p));
    EXPECT_EQ(item["dataLength"], static_cast<int32_t>(head.dataLength));
    CATT_STRU* structure = nullptr;
    char* values = nullptr;
    int32_t length = 0;
    ASSERT_EQ(legend.sGetCLNAttInfo(p, &structure, &values, &length), 1);
    // The kind is "none" only when there are neither fields nor values. An item with fields but a
    // length of 0 still has to be reported as structured.
    if (structure->fieldCount() == 0 && length == 0) {
      EXPECT_EQ(item["attributes"]["kind"], "none");
    } else {
      EXPECT_EQ(item["attributes"]["kind"], "structured");
      EXPECT_EQ(item["attributes"]["fields"], structure->fieldCount());
      EXPECT_EQ(item["attributes"]["valuesLength"], length);
    }
    // The caller owns both results and releases them in different ways: the structure with delete,
    // the values with the library's own function.
    delete structure;
    attrkitFreeMemory(values);
  }
  int32_t live = 0;
  // The call returns the total and stores the live count through the pointer. The tool's
  // classCount and the size of its list are compared with the live count, the loop runs over the
  // total.
  const int32_t total = legend.sGetClassNum(&live);
  EXPECT_EQ(info["classCount"], live);
  const json& classes = info["classes"];
  ASSERT_EQ(static_cast<int32_t>(classes.size()), live);
  for (int32_t i = 0; i < total; ++i) {
    classFixInfo fix{};
    ASSERT_EQ(legend.sGetClassInfoByIndex(i, &fix), 1);
    // The tool must list the classes in the library's index order, because entry i is compared
    // with index i.
    EXPECT_EQ(classes[static_cast<size_t>(i)]["number"], static_cast<int32_t>(fix.classNo));
    EXPECT_EQ(classes[static_cast<size_t>(i)]["name"], std::string(fix.className));
    EXPECT_EQ(classes[static_cast<size_t>(i)]["attLength"], static_cast<int32_t>(fix.attLength));
  }
}

TEST(InfoMatchesLibrary, LegendWrittenByTheLibrary) {
  testsupport::TempDir dir;
  // The legend that wrote the file is destroyed when writeLibraryLegend returns, before the tool
  // and the second legend open it.
  expectInfoMatches(dir, writeLibraryLegend(dir));
}

// The opposite direction: here the tool writes the file, and the library has to load it and agree
// with the tool's report.
TEST(InfoMatchesLibrary, DemoLegend) {
  testsupport::TempDir dir;
  const std::string path = dir.file("demo.CLN");
  const std::string command =
      std::string("LC_ALL=C.UTF-8 ") + quoted(CLNTOOL_PATH) + " demo " + quoted(path) + " -q";
  // ASSERT, because without the demo file there is nothing to compare.
  ASSERT_EQ(std::system(command.c_str()), 0);
  expectInfoMatches(dir, path);
}

}  // namespace
