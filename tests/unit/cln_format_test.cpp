// The format layer: header tests, the scanner's layout of sound files and
// the checker's report on damaged ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "legend/cln_format.h"
#include "legendkit/attrkit.h"
#include "support/attribute_fixtures.h"
#include "support/cln_fixtures.h"

namespace {

using clnformat::CheckStatus;
using clnformat::HeaderTest;
using clnformat::Layout;
using clnformat::Problem;
using clnformat::Severity;
using testsupport::ByteVec;
using testsupport::FixtureClass;
using testsupport::FixtureItem;

// The cases change one header byte at a time and pass 12 as the length, so each result belongs to
// that byte alone. Bytes 8 and 10 are altered too and still give kOk, which pins down that they
// are not tested.
TEST(HeaderTestTable, EachTestedByteRefusesInTheTableOrder) {
  const ByteVec good = testsupport::fileHeaderBytes();
  EXPECT_EQ(clnformat::testFileHeader(good.data(), 12), HeaderTest::kOk);
  struct Case {
    size_t offset;
    unsigned char value;
    HeaderTest expected;
  };
  const Case cases[] = {
      {0, 'q', HeaderTest::kBadMagic},          {3, 0, HeaderTest::kBadMagic},
      {6, '3', HeaderTest::kBadFormatCode},     {7, 0x3D, HeaderTest::kBadRevisionCode},
      {4, 0x61, HeaderTest::kBadHeaderVersion}, {5, 0x45, HeaderTest::kBadHeaderVersion},
      {8, 0xFF, HeaderTest::kOk},               {10, 0x7F, HeaderTest::kOk},
  };
  for (const Case& c : cases) {
    ByteVec h = good;
    h[c.offset] = c.value;
    EXPECT_EQ(clnformat::testFileHeader(h.data(), 12), c.expected) << "byte " << c.offset;
  }
  // Several failures: the first test in the table's order decides.
  ByteVec h = good;
  // Damage piles up in one buffer, each step adding a failure that is tested earlier. Bytes 4 and
  // 7 together give the revision result, byte 6 then overrides it, and byte 1 overrides both. The
  // order is therefore magic, format code, revision code, header version, and the steps must stay
  // in this sequence to show it.
  h[4] = 0;
  h[7] = 0;
  EXPECT_EQ(clnformat::testFileHeader(h.data(), 12), HeaderTest::kBadRevisionCode);
  h[6] = 0;
  EXPECT_EQ(clnformat::testFileHeader(h.data(), 12), HeaderTest::kBadFormatCode);
  h[1] = 0;
  EXPECT_EQ(clnformat::testFileHeader(h.data(), 12), HeaderTest::kBadMagic);
  // The bytes are good, so only the length of 11 can cause the refusal: a header needs all 12
  // bytes.
  EXPECT_EQ(clnformat::testFileHeader(good.data(), 11), HeaderTest::kShort);
}

// Writer and fixture must agree byte for byte, including the bytes that the header test ignores.
TEST(HeaderTestTable, WrittenHeaderIsTheOneTheLayoutGives) {
  unsigned char h[12];
  clnformat::buildFileHeader(h);
  EXPECT_EQ(ByteVec(h, h + 12), testsupport::fileHeaderBytes());
}

TEST(RecordInArea, BoundsWithoutOverflow) {
  EXPECT_TRUE(clnformat::recordInArea(0, 10, 10));
  // An empty record may sit exactly at the end of the area, since 10 + 0 does not exceed 10.
  EXPECT_TRUE(clnformat::recordInArea(10, 0, 10));
  EXPECT_FALSE(clnformat::recordInArea(1, 10, 10));
  EXPECT_FALSE(clnformat::recordInArea(-1, 1, 10));
  EXPECT_FALSE(clnformat::recordInArea(0, -1, 10));
  // Added in 32 bits these two would wrap to -2, which looks smaller than 10, so a plain sum
  // compared with the area length would accept the record.
  EXPECT_FALSE(clnformat::recordInArea(INT32_MAX, INT32_MAX, 10));
}

class ScanTest : public testsupport::FileTest {
 protected:
  // Goes through a real file, because checkFile takes a path. Every call uses the same file name,
  // so a test should finish with one result before it checks the next bytes.
  CheckStatus check(const ByteVec& bytes, std::vector<Problem>* problems, Layout* layout) {
    const std::string path = put("f.cln", bytes);
    return clnformat::checkFile(platform::currentEnv(), path.c_str(), problems, layout);
  }
  // Code and offset must both match. Severity and message are not compared, and further problems
  // in the list do not matter.
  static bool has(const std::vector<Problem>& problems, const std::string& code, int64_t offset) {
    return std::any_of(problems.begin(), problems.end(), [&](const Problem& p) {
      return p.code == code && p.offset == offset;
    });
  }
  static std::string list(const std::vector<Problem>& problems) {
    std::string s;
    for (const Problem& p : problems) s += clnformat::formatProblem(p) + "\n";
    return s;
  }
};

TEST_F(ScanTest, EmptyAndOnePointLegendsAreLocated) {
  std::vector<Problem> problems;
  Layout layout;
  EXPECT_EQ(check(testsupport::emptyLegendFile(), &problems, &layout), CheckStatus::kClean);
  EXPECT_TRUE(problems.empty()) << list(problems);
  // The 57 bytes are 12 of file header, 4 of item count and 41 of class head. With no items the
  // data area is empty, so it and the class head both start at 16.
  EXPECT_EQ(layout.fileSize, 57);
  EXPECT_EQ(layout.dataAreaOffset, 16);
  EXPECT_EQ(layout.classHeadOffset, 16);
  EXPECT_EQ(layout.legendEnd, 57);

  // The list is reused, so it is emptied first to keep entries of the first check out of the
  // second assertion.
  problems.clear();
  EXPECT_EQ(check(testsupport::onePointFile(testsupport::pattern(94, 1)), &problems, &layout),
            CheckStatus::kClean);
  EXPECT_TRUE(problems.empty()) << list(problems);
  EXPECT_EQ(layout.itemCount, 1);
  // One item header takes 333 bytes, so the data area starts at 16 + 333 = 349. The record is 94
  // bytes of graphic plus two 4-byte size fields of an empty attribute block, 102 in all, which
  // puts the class head at 451 and the end at 451 + 41 = 492.
  EXPECT_EQ(layout.dataAreaOffset, 349);
  EXPECT_EQ(layout.dataAreaLength, 102);
  EXPECT_EQ(layout.classHeadOffset, 451);
  EXPECT_EQ(layout.legendEnd, 492);
  // An ASSERT, because the next line indexes the vector and must not run when it is empty.
  ASSERT_EQ(layout.items.size(), 1u);
  EXPECT_TRUE(layout.items[0].recordUsable);
}

TEST_F(ScanTest, ClassBlocksFollowTheRecordsInOrder) {
  int32_t recordLength = 0;
  const ByteVec structure = testsupport::savedStructure(&recordLength);
  FixtureItem line;
  line.type = 0;
  line.graphic = testsupport::pattern(67, 3);
  // The values part has exactly the record length reported with the structure; any other nonzero
  // size would be reported as a problem.
  line.att = testsupport::attributeBlock(structure, ByteVec(static_cast<size_t>(recordLength), 7));
  FixtureClass a;
  a.classNo = 3;
  a.name = "roads";
  a.block = testsupport::attributeBlock(structure, ByteVec(static_cast<size_t>(recordLength), 1));
  FixtureClass b;
  b.classNo = 9;
  FixtureClass c;
  // The class numbers 3, 9, 4 are deliberately out of order. If the layout sorted them, this class
  // would move to index 1 and the assertion on its missing block would fail.
  c.classNo = 4;
  c.block = testsupport::attributeBlock({}, {});
  std::vector<Problem> problems;
  Layout layout;
  const ByteVec file = testsupport::buildFile({line}, {a, b, c});
  EXPECT_EQ(check(file, &problems, &layout), CheckStatus::kClean) << list(problems);
  ASSERT_EQ(layout.classes.size(), 3u);
  // The attribute blocks start after the 41-byte class head and three class records of 73 bytes
  // each.
  const int64_t recordsEnd = layout.classHeadOffset + 41 + 3 * 73;
  EXPECT_EQ(layout.classes[0].blockOffset, recordsEnd);
  EXPECT_FALSE(layout.classes[1].blockUsable);
  // The second class has no block and takes up no space, so the third class's block starts
  // directly where the first one's ends.
  EXPECT_EQ(layout.classes[2].blockOffset, recordsEnd + static_cast<int64_t>(a.block.size()));
  EXPECT_EQ(layout.legendEnd, static_cast<int64_t>(file.size()));
}

// Damaged files: each problem with its offset and the check's status.
TEST_F(ScanTest, DamagedFilesAreReportedWithOffsets) {
  int32_t recordLength = 0;
  const ByteVec structure = testsupport::savedStructure(&recordLength);
  FixtureItem point;
  point.graphic = testsupport::pattern(94, 0);
  FixtureItem region;
  region.type = 2;
  region.graphic = testsupport::pattern(63, 5);
  const ByteVec two = testsupport::buildFile({point, region}, {});
  // Offsets in `two`: headers at 16 and 349, data area at 682, records 102
  // and 71 bytes, class head at 855.
  struct Case {
    const char* name;
    ByteVec bytes;
    CheckStatus status;
    const char* code;
    int64_t offset;
  };
  std::vector<Case> cases;
  // Patches one 32-bit field in a copy, so `two` stays sound and each case carries only its own
  // damage.
  auto mutate = [&](size_t offset, int64_t value) {
    ByteVec b = two;
    testsupport::patchI32(&b, offset, value);
    return b;
  };
  // Damage to the file header, the item count or the item table's extent gives kNotLegend. Damage
  // found beyond that gives kProblems, as the later cases show.
  cases.push_back({"short file", ByteVec{'Q', 'E', 'L'}, CheckStatus::kNotLegend, "header-short", 0});
  cases.push_back({"no item count", testsupport::fileHeaderBytes(), CheckStatus::kNotLegend,
                   "item-count-missing", 12});
  cases.push_back({"negative count", mutate(12, -1), CheckStatus::kNotLegend,
                   "item-count-negative", 12});
  // Three headers would need 16 + 3 * 333 = 1015 bytes, but the file ends at 855 + 41 = 896.
  cases.push_back({"count past end", mutate(12, 3), CheckStatus::kNotLegend,
                   "item-table-past-end", 12});
  // This count times 333 does not fit in 32 bits, so the size of the table has to be worked out in
  // a wider type.
  cases.push_back({"huge count", mutate(12, INT32_MAX), CheckStatus::kNotLegend,
                   "item-table-past-end", 12});
  // Field 261 of an item header is the record length. The sum becomes -500 + 71 = -429, and the
  // report points at the start of the item table.
  cases.push_back({"negative lengths sum", mutate(16 + 261, -500), CheckStatus::kProblems,
                   "data-area-negative", 16});
  // The lengths alone still fit, at INT32_MAX - 29. Only adding the data area's start at 682 goes
  // beyond the 32-bit range.
  cases.push_back({"lengths beyond 32 bits", mutate(16 + 261, INT32_MAX - 100),
                   CheckStatus::kProblems, "offset-range", 16});
  // The last length damaged: the class section is looked for at the start
  // of the region's record, which is no class section.
  cases.push_back({"last length negative", mutate(349 + 261, -1), CheckStatus::kProblems,
                   "class-section-unsound", 682 + 102});
  // Field 257 is the record's offset within the data area. 150 + 71 = 221 exceeds the area length
  // of 102 + 71 = 173.
  cases.push_back({"record past area", mutate(349 + 257, 150), CheckStatus::kProblems,
                   "item-record-out-of-bounds", 349 + 257});
  cases.push_back({"negative offset", mutate(349 + 257, -4), CheckStatus::kProblems,
                   "item-offset-negative", 349 + 257});
  // Offset 0 puts the region on top of the point's bytes 0 to 101. The second record is the one
  // reported.
  cases.push_back({"overlap", mutate(349 + 257, 0), CheckStatus::kProblems,
                   "item-record-overlap", 349 + 257});
  {
    // The point's record claims 101 bytes and the region's 72: the sum
    // stays, the point is too short for its block and attribute sizes.
    ByteVec b = mutate(16 + 261, 101);
    testsupport::patchI32(&b, 349 + 261, 72);
    testsupport::patchI32(&b, 349 + 257, 101);
    // The point needs 94 + 4 + 4 = 102 bytes, one more than it claims. Moving the region to 101
    // keeps the two records adjacent, so they do not overlap.
    cases.push_back({"length short", b, CheckStatus::kProblems, "item-length-short", 16 + 261});
  }
  // The structure size follows the 94 graphic bytes, at 776. The record ends at 784, far short of
  // 1000 more bytes.
  cases.push_back({"attribute size past record", mutate(682 + 94, 1000), CheckStatus::kProblems,
                   "attribute-structure-size", 682 + 94});
  cases.push_back({"class count past end", mutate(855, 5), CheckStatus::kProblems,
                   "class-table-past-end", 855});
  cases.push_back({"negative class count", mutate(855, -2), CheckStatus::kProblems,
                   "class-count-negative", 855});
  {
    ByteVec b = two;
    // Leaves 20 of the class head's 41 bytes.
    b.resize(855 + 20);
    cases.push_back({"class head cut", b, CheckStatus::kProblems, "class-head-past-end", 855});
  }
  {
    FixtureClass c;
    c.block = testsupport::attributeBlock({}, {});
    // Overrides the length in the class record while the real block has only 8 bytes. The report
    // points at that length field, 37 bytes into the record.
    c.attLength = 500;
    cases.push_back({"class block past end", testsupport::buildFile({point}, {c}),
                     CheckStatus::kProblems, "class-block-past-end", 16 + 333 + 102 + 41 + 37});
  }
  {
    FixtureClass c;
    c.attLength = -3;
    cases.push_back({"class length negative", testsupport::buildFile({}, {c}),
                     CheckStatus::kProblems, "class-length-negative", 57 + 37});
  }
  {
    FixtureClass c;
    // The name field runs from byte 4 to the length field at byte 37. These 33 letters fill it and
    // leave no room for the terminator.
    c.name = std::string(33, 'n');
    cases.push_back({"class name unterminated", testsupport::buildFile({}, {c}),
                     CheckStatus::kProblems, "class-name-unterminated", 57 + 4});
  }
  {
    ByteVec broken = structure;
    broken[broken.size() / 2] ^= 0x55;
    FixtureItem p = point;
    p.att = testsupport::attributeBlock(broken, ByteVec(static_cast<size_t>(recordLength)));
    cases.push_back({"structure does not load", testsupport::buildFile({p}, {}),
                     CheckStatus::kProblems, "attribute-structure-load", 349 + 94 + 4});
  }
  {
    FixtureItem p = point;
    // Three value bytes do not match the structure's record length. The problem is placed at the
    // values size field, right behind the structure.
    p.att = testsupport::attributeBlock(structure, ByteVec(3));
    cases.push_back({"values against record length", testsupport::buildFile({p}, {}),
                     CheckStatus::kProblems, "attribute-values-length",
                     349 + 94 + 4 + static_cast<int64_t>(structure.size())});
  }
  {
    ByteVec b = testsupport::emptyLegendFile();
    b.insert(b.end(), 9, 0xEE);
    // Extra bytes after the legend's end are reported, yet the status stays kClean. The unfamiliar
    // item type below is treated the same way.
    cases.push_back({"trailing bytes", b, CheckStatus::kClean, "trailing-bytes", 57});
  }
  {
    FixtureItem other;
    other.type = 7;
    cases.push_back(
        {"other type", testsupport::buildFile({other}, {}), CheckStatus::kClean, "item-type-other",
         16 + 256});
  }

  for (const Case& c : cases) {
    std::vector<Problem> problems;
    Layout layout;
    // The status is compared exactly, while the expected problem only has to be among those
    // reported, since one damaged field can cause several.
    EXPECT_EQ(check(c.bytes, &problems, &layout), c.status) << c.name << "\n" << list(problems);
    EXPECT_TRUE(has(problems, c.code, c.offset)) << c.name << "\n" << list(problems);
  }
}

// What the library writes for a structure given without values: the
// structure part and a values size of 0. It is a sound block.
TEST_F(ScanTest, StructureWithoutValuesIsClean) {
  int32_t recordLength = 0;
  FixtureItem point;
  point.graphic = testsupport::pattern(94, 0);
  point.att = testsupport::attributeBlock(testsupport::savedStructure(&recordLength), {});
  // Guards the test's meaning: with a record length of 0, empty values would match the structure
  // anyway and prove nothing.
  ASSERT_GT(recordLength, 0);
  std::vector<Problem> problems;
  Layout layout;
  EXPECT_EQ(check(testsupport::buildFile({point}, {}), &problems, &layout), CheckStatus::kClean)
      << list(problems);
  EXPECT_TRUE(problems.empty()) << list(problems);
}

TEST_F(ScanTest, ProblemLinesNameOffsetSeverityAndCode) {
  EXPECT_EQ(clnformat::formatProblem(Problem{855, Severity::kError, "class-count-negative", "x"}),
            "855: error: class-count-negative: x");
  EXPECT_EQ(clnformat::formatProblem(Problem{57, Severity::kNote, "trailing-bytes", "y"}),
            "57: note: trailing-bytes: y");
}

TEST_F(ScanTest, MissingFileIsUnreadable) {
  std::vector<Problem> problems;
  EXPECT_EQ(clnformat::checkFile(platform::currentEnv(), dir_.file("none.cln").c_str(), &problems),
            CheckStatus::kUnreadable);
  // A file that cannot be read must also leave an entry in the list, not just a status.
  EXPECT_FALSE(problems.empty());
}

}  // namespace
