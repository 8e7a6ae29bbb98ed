// The class table: lookups, copies, deletion, packing, clearing, the
// change flag of every operation, and the attribute blocks of classes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "platform/env.h"
#include "legendkit/platform_host.h"
#include "legendkit/attrkit.h"
#include "legendkit/shellkit.h"
#include "support/cln_fixtures.h"
#include "support/fault_env.h"
#include "support/legend_access.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace {

using Access = MapLegendTestAccess;

// The class records are packed: their fields are read through unary +, so
// that the test macros bind their references to a copy, never to a
// misaligned field.

classFixInfo fix(int32_t number, const char* name) {
  // Zeroing first clears attLength and pads the name. strncpy then copies at most the field size
  // less one, so a name given here stays terminated. The extra bytes count up from 1, so a test
  // can tell kept bytes from cleared or foreign ones: classExtra[0] is 1 and classExtra[31] is 32.
  classFixInfo f;
  std::memset(&f, 0, sizeof f);
  f.classNo = number;
  std::strncpy(f.className, name, sizeof f.className - 1);
  for (size_t i = 0; i < sizeof f.classExtra; ++i) f.classExtra[i] = static_cast<unsigned char>(i + 1);
  return f;
}

// Builds a live record, since zeroing leaves its deleted mark at 0. The block is borrowed: the
// record holds the caller's pointer, and whoever made the block still has to release it. Block and
// length are set independently, so a test can pair a real pointer with length 0.
classInfo record(int32_t number, const char* name, char* block = nullptr, int32_t length = 0) {
  classInfo r;
  std::memset(&r, 0, sizeof r);
  r.fix = fix(number, name);
  r.fix.attLength = length;
  r.attBlock = block;
  return r;
}

class ClassTableTest : public ::testing::Test {
 protected:
  // The system directory is switched before the legend is made, because the unnamed legend lives
  // there. The directory that was in force is copied to a string first, so that TearDown can put
  // it back. addField returns the index of the new field, hence 0 and 1.
  void SetUp() override {
    previousSystemDirectory_ = getSystemInfo(0)->systemDirectory;
    ASSERT_EQ(shellkitSetSystemDirectory(sys_.path().c_str()), 1);
    legend_.reset(new MapLegend());
    ASSERT_EQ(structure_.addField("code", ATT_TYPE_LONG, 4), 0);
    ASSERT_EQ(structure_.addField("label", ATT_TYPE_STRING, 8), 1);
  }
  // Clearing the change flag keeps the destructor from offering to save the test's edits. The
  // legend goes before the system directory is put back, so it lives its whole life under the
  // temporary one. The last check catches an operation that left the resource context unbalanced.
  void TearDown() override {
    legend_->SetChangeFlag(0);
    legend_.reset();
    shellkitSetSystemDirectory(previousSystemDirectory_.c_str());
    EXPECT_EQ(platform::resourceContextDepth(), 0);
  }
  MapLegend& legend() { return *legend_; }
  // Gives the legend's own vector, not a copy, so tests see the result of an operation at once.
  // Adding a class can move the entries, so tests keep block pointers or indices across calls
  // rather than references to an entry.
  std::vector<classInfo>& table() { return Access::classArray(*legend_); }

  // Adds a class with attributes (a 12-byte values record).
  int32_t addWithAttributes(int32_t number, const char* name) {
    // The 12 passed here must equal the record length of structure_, 4 bytes for the long and 8
    // for the string. The tests of refused attributes pass 11 instead. The result is the index of
    // the new entry, or -1.
    classFixInfo f = fix(number, name);
    return legend().sAddNewClass(&f, &structure_, values_, 12);
  }
  int32_t addPlain(int32_t number, const char* name) {
    classInfo r = record(number, name);
    return legend().sAddOneClass(&r);
  }

  testsupport::TempDir sys_;
  testsupport::ScriptedMessageBoxes boxes_;
  std::string previousSystemDirectory_;
  std::unique_ptr<MapLegend> legend_;
  CATT_STRU structure_;
  // The first four bytes are the long value 1 in little-endian order. The other eight are the
  // string field, "label" padded with zeros.
  char values_[12] = {1, 0, 0, 0, 'l', 'a', 'b', 'e', 'l', 0, 0, 0};
};

// The head record is not stored as given. After a set and a get of 41 bytes of 9, byte 4 and bytes
// 6 to 8 still hold 9, byte 5 holds 4 and the rest are 0. Setting it leaves the change flag alone,
// and a null pointer is refused in both directions.
TEST_F(ClassTableTest, HeadRecord) {
  classHeadInfo head;
  std::memset(&head, 9, sizeof head);
  legend().SetChangeFlag(0);
  ASSERT_EQ(legend().sSetClassHeadInfo(&head), 1);
  classHeadInfo now;
  ASSERT_EQ(legend().sGetClassHeadInfo(&now), 1);
  // The initialiser names nine bytes; the language fills the other 32 with zeros, and the
  // comparison covers them too.
  const unsigned char expected[41] = {0, 0, 0, 0, 9, 4, 9, 9, 9};
  EXPECT_EQ(std::memcmp(&now, expected, sizeof expected), 0);
  EXPECT_EQ(legend().GetChangeFlag(), 0);
  EXPECT_EQ(legend().sSetClassHeadInfo(nullptr), 0);
  EXPECT_EQ(legend().sGetClassHeadInfo(nullptr), 0);
}

TEST_F(ClassTableTest, LookupsByNumber) {
  ASSERT_EQ(addPlain(7, "seven"), 0);
  ASSERT_EQ(addPlain(3, "three"), 1);
  ASSERT_EQ(addPlain(7, "again"), -1);  // a live number is not added twice
  ASSERT_EQ(addPlain(0, "zero"), -1);
  ASSERT_EQ(addPlain(-2, "negative"), -1);
  EXPECT_EQ(legend().sSearchClassIndex(3), 1);
  EXPECT_EQ(legend().sSearchClassIndex(4), -1);

  // A number set to 0 by index is found by no number.
  classFixInfo zero = fix(0, "zero");
  // Setting by index accepts the number 0 that adding refuses. The entry stays live, yet lookups
  // treat numbers below 1 as unknown, so it can be reached by index alone.
  ASSERT_EQ(legend().sSetClassInfoByIndex(1, &zero), 1);
  EXPECT_EQ(legend().sSearchClassIndex(0), -1);
  EXPECT_EQ(legend().sSearchClassIndex(-1), -1);
  char name[LEG_CLASS_NAME_SIZE];
  EXPECT_EQ(legend().sGetClassName(0, name), 0);

  // Two live entries with one number: the lower index wins.
  classFixInfo seven = fix(7, "second seven");
  // Setting by index does not check for duplicates, so the table now holds 7 at indices 0 and 1.
  // This is how a test gets a repeated number, which sAddOneClass would refuse.
  ASSERT_EQ(legend().sSetClassInfoByIndex(1, &seven), 1);
  EXPECT_EQ(legend().sSearchClassIndex(7), 0);
  ASSERT_EQ(legend().sGetClassName(7, name), 1);
  EXPECT_STREQ(name, "seven");
  EXPECT_EQ(legend().sGetClassName(7, nullptr), 0);
  EXPECT_EQ(legend().sWriteClassName(7, nullptr), 0);

  // Deleting 7 and adding it again puts it at the end.
  ASSERT_EQ(legend().sDeleteClass(7), 1);
  // The first delete took index 0, so the second entry with 7 answers now. Deleting by number
  // removes one entry per call.
  EXPECT_EQ(legend().sSearchClassIndex(7), 1);
  ASSERT_EQ(legend().sDeleteClass(7), 1);
  EXPECT_EQ(legend().sSearchClassIndex(7), -1);
  // Both deleted entries keep their places until the table is packed, so the new class gets index
  // 2 and not a reused slot.
  EXPECT_EQ(addPlain(7, "new seven"), 2);
  EXPECT_EQ(legend().sSearchClassIndex(7), 2);
}

TEST_F(ClassTableTest, CountsAndDeletedIndices) {
  ASSERT_EQ(addPlain(1, "a"), 0);
  ASSERT_EQ(addPlain(2, "b"), 1);
  ASSERT_EQ(addPlain(3, "c"), 2);
  ASSERT_EQ(legend().sDeleteClass(2), 1);
  LEGLONG live = -1;
  // The return value counts the entries including deleted ones, here 3, and is the bound for
  // indices. The number of live ones, here 2, goes through the pointer, which may be null.
  EXPECT_EQ(legend().sGetClassNum(&live), 3);
  EXPECT_EQ(live, 2);
  EXPECT_EQ(legend().sGetClassNum(nullptr), 3);
  // Deletion works in place: the number becomes 0, the name empty and the mark 1, while the entry
  // stays in the vector. The indices of later classes therefore do not move.
  EXPECT_EQ(+table()[1].fix.classNo, 0);
  EXPECT_EQ(table()[1].fix.className[0], '\0');
  EXPECT_EQ(table()[1].deleted, 1);

  // Index -1, the count and a deleted index are unusable by every index
  // operation; sDeleteClassByIndex alone takes a deleted entry.
  for (int index : {-1, 3, 1}) {
    SCOPED_TRACE("index " + std::to_string(index));
    EXPECT_EQ(legend().sIsDeletedClass(index), 1);
    classFixInfo f = fix(9, "nine");
    classInfo r = record(9, "nine");
    CATT_STRU* s = nullptr;
    char* v = nullptr;
    LEGLONG l = 0;
    EXPECT_EQ(legend().sGetClassInfoByIndex(index, &f), 0);
    EXPECT_EQ(legend().sSetClassInfoByIndex(index, &f), 0);
    EXPECT_EQ(legend().sCloneOneClass(index, &r), 0);
    EXPECT_EQ(legend().sPutOneClass(index, &r), 0);
    EXPECT_EQ(legend().sGetClassAttByIndex(index, &s, &v, &l), 0);
    EXPECT_EQ(legend().sSetClassAttByIndex(index, nullptr, nullptr, 0), 0);
    EXPECT_EQ(legend().sDeleteClassAttByIndex(index), 0);
    // For index 1 this deletes an entry that is already deleted, which still reports success.
    // Indices -1 and 3 lie outside the table and give 0.
    EXPECT_EQ(legend().sDeleteClassByIndex(index), index == 1 ? 1 : 0);
  }
  EXPECT_EQ(legend().sIsDeletedClass(0), 0);
  EXPECT_EQ(legend().sSearchClassIndex(9), -1);  // nothing was put
}

TEST_F(ClassTableTest, NamesAreCutTo32Characters) {
  ASSERT_EQ(addPlain(1, "a"), 0);
  std::string forty(40, 'n');
  ASSERT_EQ(legend().sWriteClassName(1, &forty[0]), 1);
  // Eight bytes more than a name needs, filled with 'x', so that a write behind the terminator
  // shows. A cut name takes 32 characters and a zero at index 32, which leaves name[33] as the
  // first byte that must keep its 'x'.
  char name[LEG_CLASS_NAME_SIZE + 8];
  std::memset(name, 'x', sizeof name);
  ASSERT_EQ(legend().sGetClassName(1, name), 1);
  EXPECT_EQ(std::string(name), std::string(32, 'n'));
  EXPECT_EQ(name[33], 'x');  // nothing written behind the terminator

  // A source name that fills its field without a terminator.
  classFixInfo full = fix(1, "");
  // Fills the whole field, terminator position included. The copy has to stop at 32 characters and
  // add its own zero, or reading the stored name would run on into the bytes that follow.
  std::memset(full.className, 'm', sizeof full.className);
  full.attLength = 12345;
  ASSERT_EQ(legend().sSetClassInfoByIndex(0, &full), 1);
  EXPECT_EQ(std::string(table()[0].fix.className), std::string(32, 'm'));
  EXPECT_EQ(+table()[0].fix.attLength, 0);  // not taken from the source
  EXPECT_EQ(table()[0].fix.classExtra[0], 1);

  classInfo unterminated = record(2, "");
  std::memset(unterminated.fix.className, 'u', sizeof unterminated.fix.className);
  ASSERT_EQ(legend().sAddOneClass(&unterminated), 1);
  EXPECT_EQ(std::string(table()[1].fix.className), std::string(32, 'u'));
  // Entry 1 already has number 2, and putting a second 2 at index 0 succeeds. Like setting by
  // index, putting does not apply the duplicate check that adding does.
  ASSERT_EQ(legend().sPutOneClass(0, &unterminated), 1);
  EXPECT_EQ(std::string(table()[0].fix.className), std::string(32, 'u'));
}

TEST_F(ClassTableTest, FixedPartsByIndex) {
  ASSERT_EQ(addWithAttributes(5, "five"), 0);
  classFixInfo got;
  ASSERT_EQ(legend().sGetClassInfoByIndex(0, &got), 1);
  EXPECT_EQ(+got.classNo, 5);
  EXPECT_STREQ(got.className, "five");
  EXPECT_EQ(+got.attLength, +table()[0].fix.attLength);
  // A block carries 8 bytes for its two sizes besides the structure and the values, so a class
  // with real attributes must be longer than that.
  EXPECT_GT(+got.attLength, 8);
  EXPECT_EQ(got.classExtra[31], 32);
  EXPECT_EQ(legend().sGetClassInfoByIndex(0, nullptr), 0);
  EXPECT_EQ(legend().sSetClassInfoByIndex(0, nullptr), 0);

  // Setting by index keeps the block, its length and the extra bytes.
  char* const block = table()[0].attBlock;
  classFixInfo other = fix(6, "six");
  other.attLength = 3;
  std::memset(other.classExtra, 0xEE, sizeof other.classExtra);
  ASSERT_EQ(legend().sSetClassInfoByIndex(0, &other), 1);
  EXPECT_EQ(+table()[0].fix.classNo, 6);
  EXPECT_STREQ(table()[0].fix.className, "six");
  EXPECT_EQ(+table()[0].fix.attLength, +got.attLength);
  EXPECT_EQ(table()[0].fix.classExtra[0], 1);
  EXPECT_EQ(+table()[0].attBlock, block);
}

TEST_F(ClassTableTest, ClonesOwnTheirBlocks) {
  // A 60-byte block: S = 40 (one field named "values"), 12 bytes of values.
  CATT_STRU forty;
  ASSERT_EQ(forty.addField("values", ATT_TYPE_BINARY, 12), 0);
  classFixInfo f = fix(4, "four");
  ASSERT_EQ(legend().sAddNewClass(&f, &forty, values_, 12), 0);
  // 40 bytes of structure, 12 of values and 8 for the two sizes make 60.
  ASSERT_EQ(+table()[0].fix.attLength, 60);
  legend().SetChangeFlag(0);

  classInfo copy;
  // A recognisable fill, so that a field the clone fails to write does not pass for a zero. It
  // also means the old attBlock is garbage, which the clone must overwrite and not release.
  std::memset(&copy, 0x55, sizeof copy);
  ASSERT_EQ(legend().sCloneOneClass(0, &copy), 1);
  EXPECT_EQ(+copy.fix.classNo, 4);
  EXPECT_EQ(+copy.fix.attLength, 60);
  EXPECT_EQ(copy.deleted, 0);
  char* const copyBlock = copy.attBlock;
  ASSERT_NE(copyBlock, nullptr);
  ASSERT_NE(copyBlock, +table()[0].attBlock);
  EXPECT_EQ(std::memcmp(copyBlock, +table()[0].attBlock, 60), 0);
  // Changing one byte of the copy must not show in the table. Equal contents alone would not prove
  // that the two blocks are separate.
  copyBlock[50] = 'Z';
  EXPECT_NE(+table()[0].attBlock[50], 'Z');

  // Record to record: deleted mark included, a separate block again.
  copy.deleted = 1;
  classInfo second;
  // Unlike cloning by index, which refuses a deleted entry, this form takes a record marked
  // deleted and copies the mark.
  ASSERT_EQ(legend().sCloneOneClass(&copy, &second), 1);
  EXPECT_EQ(second.deleted, 1);
  EXPECT_EQ(+second.fix.attLength, 60);
  char* const secondBlock = second.attBlock;
  ASSERT_NE(secondBlock, copyBlock);
  EXPECT_EQ(secondBlock[50], 'Z');
  EXPECT_EQ(+copy.attBlock, copyBlock);  // the source is unchanged

  // A record without a usable block gives none.
  classInfo bare = record(8, "eight", copyBlock, 0);
  // The clone overwrites the target without releasing the block it held. That block is still
  // reachable through secondBlock, which is why the pointer was saved and is released at the end.
  ASSERT_EQ(legend().sCloneOneClass(&bare, &second), 1);
  EXPECT_EQ(+second.attBlock, nullptr);
  EXPECT_EQ(+second.fix.attLength, 0);
  EXPECT_EQ(legend().sCloneOneClass(nullptr, &second), 0);
  EXPECT_EQ(legend().sCloneOneClass(&bare, nullptr), 0);
  EXPECT_EQ(legend().sCloneOneClass(0, nullptr), 0);
  EXPECT_EQ(legend().GetChangeFlag(), 0);  // cloning is no edit
  // A cloned block belongs to the caller and is released with attrkitFreeMemory. The legend does
  // not know of it.
  attrkitFreeMemory(copyBlock);
  attrkitFreeMemory(secondBlock);
}

TEST_F(ClassTableTest, PutAndAddCopyTheSourceBlock) {
  ASSERT_EQ(addWithAttributes(1, "one"), 0);
  // Eight zero bytes are the smallest complete block: two sizes, both 0, with nothing after them.
  // The array is on the stack, so the table must hold a copy; it could not release this one.
  char block[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  classInfo source = record(2, "two", block, 8);
  source.deleted = 1;  // ignored: the entry stays live
  ASSERT_EQ(legend().sPutOneClass(0, &source), 1);
  EXPECT_EQ(+table()[0].fix.classNo, 2);
  EXPECT_EQ(+table()[0].fix.attLength, 8);
  EXPECT_EQ(table()[0].deleted, 0);
  EXPECT_NE(+table()[0].attBlock, block);
  EXPECT_EQ(legend().sPutOneClass(0, nullptr), 0);

  classInfo noBlock = record(3, "three", block, 0);
  // The length decides whether there is a block: with length 0 the entry gets none, although the
  // source pointer is not null.
  ASSERT_EQ(legend().sAddOneClass(&noBlock), 1);
  EXPECT_EQ(+table()[1].attBlock, nullptr);
  EXPECT_EQ(+table()[1].fix.attLength, 0);
  EXPECT_EQ(legend().sAddOneClass(nullptr), -1);
}

TEST_F(ClassTableTest, AttributesRoundTrip) {
  ASSERT_EQ(addWithAttributes(1, "one"), 0);
  CATT_STRU* s = nullptr;
  char* v = nullptr;
  LEGLONG l = 0;
  // Reading hands out a new structure and a new values buffer, both owned by the caller. On a
  // later call with the same variables the objects they point to are replaced, so they must start
  // as null or as valid objects.
  ASSERT_EQ(legend().sGetClassAttByIndex(0, &s, &v, &l), 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->fieldCount(), 2);
  EXPECT_EQ(s->recordLength, 12);
  EXPECT_EQ(l, 12);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::memcmp(v, values_, 12), 0);

  // Replacing them: new block, new length; a mismatch keeps the old ones.
  CATT_STRU small;
  ASSERT_EQ(small.addField("b", ATT_TYPE_BYTE, 1), 0);
  char one = 'q';
  ASSERT_EQ(legend().sSetClassAttByIndex(0, &small, &one, 1), 1);
  const int32_t length = table()[0].fix.attLength;
  // The new length follows the same sum as before: the structure's size, 1 byte of values and 8
  // bytes for the two sizes.
  EXPECT_EQ(length, small.CalSize() + 1 + 8);
  char* const block = table()[0].attBlock;
  // The structure's record is 1 byte long and 2 are offered. The refusal has to come before the
  // old block is given up, which the unchanged pointer and length show.
  EXPECT_EQ(legend().sSetClassAttByIndex(0, &small, &one, 2), 0);
  EXPECT_EQ(+table()[0].attBlock, block);
  EXPECT_EQ(+table()[0].fix.attLength, length);
  ASSERT_EQ(legend().sGetClassAttByIndex(0, &s, &v, &l), 1);  // replaces s and v
  EXPECT_EQ(s->recordLength, 1);
  EXPECT_EQ(v[0], 'q');

  // Without a block: success with nothing.
  ASSERT_EQ(legend().sDeleteClassAttByIndex(0), 1);
  EXPECT_EQ(+table()[0].attBlock, nullptr);
  EXPECT_EQ(+table()[0].fix.attLength, 0);
  // Fresh variables are used because s and v still own the results of the previous read, which are
  // released below.
  CATT_STRU* s2 = nullptr;
  char* v2 = nullptr;
  ASSERT_EQ(legend().sGetClassAttByIndex(0, &s2, &v2, &l), 1);
  EXPECT_EQ(s2, nullptr);
  EXPECT_EQ(v2, nullptr);
  EXPECT_EQ(l, 0);
  // The two results need different releases: the structure is a C++ object and takes delete, while
  // the values are a plain buffer from the library.
  delete s;
  attrkitFreeMemory(v);
}

TEST_F(ClassTableTest, BlocksRunningPastTheirLengthAreRefused) {
  // Blocks whose sizes claim more than the class's attLength holds.
  struct Case {
    const char* what;
    std::vector<char> bytes;
  } cases[] = {
      {"structure size past the end", {100, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"values size past the end", {0, 0, 0, 0, 5, 0, 0, 0, 'a', 'b'}},
      {"negative structure size", {char(0xF0), char(0xFF), char(0xFF), char(0xFF), 0, 0, 0, 0, 0, 0}},
      {"negative values size", {0, 0, 0, 0, char(0xFF), char(0xFF), char(0xFF), char(0xFF), 0, 0}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    classInfo r = record(1, "bad", c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    // Adding copies the block without looking at its sizes; reading is where they are checked. In
    // the first case a structure of 100 bytes is claimed in a block of 10. In the second 5 bytes
    // of values are claimed where 2 remain after the two sizes.
    ASSERT_EQ(legend().sAddOneClass(&r), 0);
    // Starts with a real object rather than null, so the check below shows that a failed read also
    // takes over what the caller passed and leaves null instead of a stale pointer.
    CATT_STRU* s = new CATT_STRU;
    char* v = nullptr;
    LEGLONG l = -1;
    EXPECT_EQ(legend().sGetClassAttByIndex(0, &s, &v, &l), 0);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(l, 0);
    // Empties the table so that the next case can add number 1 again and find it at index 0.
    legend().sClearClassArray();
  }
}

TEST_F(ClassTableTest, AddNewClassWhoseAttributesFail) {
  ASSERT_EQ(addPlain(1, "one"), 0);
  legend().SetDispMsgFlag(0);
  // Earlier unsaved edits stay marked.
  for (int16_t before : {int16_t(0), int16_t(1), int16_t(3)}) {
    SCOPED_TRACE("flag before " + std::to_string(before));
    boxes_.clear();
    legend().SetChangeFlag(before);
    classFixInfo f = fix(2, "two");
    // 11 bytes do not fit the 12-byte record, so the class is added and its attributes then fail.
    // The checks that follow require the whole step undone: no entry, the old count, and the
    // change flag at its earlier value, even 3, rather than reset to 0 or 1.
    EXPECT_EQ(legend().sAddNewClass(&f, &structure_, values_, 11), -1);
    EXPECT_EQ(legend().sSearchClassIndex(2), -1);
    EXPECT_EQ(legend().sGetClassNum(nullptr), 1);
    EXPECT_EQ(legend().GetChangeFlag(), before);
    // Message 12 is shown whatever the message flag says; 8 is silenced.
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].text, "添加新类时，属性设置失败!");
    EXPECT_EQ(boxes_.boxes()[0].style, PLATFORM_MB_OK);
  }
  legend().SetDispMsgFlag(1);
  boxes_.clear();
  classFixInfo f = fix(2, "two");
  EXPECT_EQ(legend().sAddNewClass(&f, &structure_, values_, 11), -1);
  ASSERT_EQ(boxes_.boxes().size(), 2u);
  EXPECT_EQ(boxes_.boxes()[0].text, platform::loadString(8));
  EXPECT_EQ(boxes_.boxes()[1].text, platform::loadString(12));

  classFixInfo taken = fix(1, "dup");
  // These three are refused for the class itself, before attributes come into play, so no message
  // appears and the box count stays at 2.
  EXPECT_EQ(legend().sAddNewClass(&taken, nullptr, nullptr, 0), -1);
  EXPECT_EQ(legend().sAddNewClass(nullptr, nullptr, nullptr, 0), -1);
  classFixInfo zero = fix(0, "zero");
  EXPECT_EQ(legend().sAddNewClass(&zero, nullptr, nullptr, 0), -1);
  EXPECT_EQ(boxes_.boxes().size(), 2u);
}

TEST_F(ClassTableTest, PackingAndClearing) {
  ASSERT_EQ(addWithAttributes(1, "one"), 0);
  ASSERT_EQ(addWithAttributes(5, "five"), 1);
  ASSERT_EQ(addPlain(2, "two"), 2);
  ASSERT_EQ(legend().sDeleteClass(5), 1);  // keeps its block until packed
  EXPECT_NE(+table()[1].attBlock, nullptr);
  legend().SetChangeFlag(0);
  // Packing closes the gap and keeps the order of the rest, so class 2 moves from index 2 to 1 and
  // lookups must follow. The flag is set because an entry went; the next call removes nothing and
  // leaves it at 0.
  legend().sPackClassArray();
  ASSERT_EQ(legend().sGetClassNum(nullptr), 2);
  EXPECT_EQ(+table()[0].fix.classNo, 1);
  EXPECT_EQ(+table()[1].fix.classNo, 2);
  EXPECT_EQ(legend().sSearchClassIndex(2), 1);
  EXPECT_EQ(legend().GetChangeFlag(), 1);

  legend().SetChangeFlag(0);
  legend().sPackClassArray();  // nothing to remove
  EXPECT_EQ(legend().sGetClassNum(nullptr), 2);
  EXPECT_EQ(legend().GetChangeFlag(), 0);

  classFixInfo zero = fix(0, "zero");
  // A live entry with number 0 counts as removable: packing drops it just like a deleted one.
  ASSERT_EQ(legend().sSetClassInfoByIndex(0, &zero), 1);
  legend().SetChangeFlag(0);
  legend().sPackClassArray();
  ASSERT_EQ(legend().sGetClassNum(nullptr), 1);
  EXPECT_EQ(+table()[0].fix.classNo, 2);
  EXPECT_EQ(legend().GetChangeFlag(), 1);

  legend().SetChangeFlag(0);
  legend().sClearClassArray();
  EXPECT_EQ(legend().sGetClassNum(nullptr), 0);
  EXPECT_EQ(legend().GetChangeFlag(), 1);
  legend().SetChangeFlag(0);
  // Clearing marks the legend changed even when there was nothing to clear, unlike packing.
  legend().sClearClassArray();  // already empty
  EXPECT_EQ(legend().GetChangeFlag(), 1);
}

// What a lookup by number must give: the walk of the table from index 0
// to the first live entry with the number.
int32_t walkFor(const std::vector<classInfo>& table, int32_t number) {
  // Numbers below 1 find nothing, even when a live entry has been given 0 by a put or set. Without
  // this line the walk would report that entry and disagree with the legend.
  if (number <= 0) return -1;
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].deleted == 0 && table[i].fix.classNo == number) return static_cast<int32_t>(i);
  return -1;
}

// A long run of every operation that adds, renumbers, deletes or removes
// entries, over few numbers, so that numbers repeat (through put and set),
// come back after deletion and move with packing. After each step every
// lookup by number agrees with the walk of the table, and so do the adds'
// refusals.
TEST_F(ClassTableTest, LookupsByNumberAgreeWithAWalkOfTheTableThroughEveryOperation) {
  legend().SetDispMsgFlag(0);
  // A fixed seed makes the steps the same in each run, so a step named in a failure can be reached
  // again. The plain remainder is used because the results of the standard distributions differ
  // between libraries.
  std::mt19937 rng(20270104u);
  auto below = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int step = 0; step < 4000; ++step) {
    const int32_t number = below(11) - 1;  // -1 to 9
    const int size = static_cast<int>(table().size());
    const int index = below(size + 2) - 1;  // -1 to the entry count
    // The ranges below act as weights: 38 in 100 steps try to add, 28 delete, 5 pack and 1 clears.
    // Clearing is rare so that the table has time to grow and collect repeated and deleted
    // entries.
    const int operation = below(100);
    const std::string what = "step " + std::to_string(step) + ", operation " +
                             std::to_string(operation) + ", number " + std::to_string(number) +
                             ", index " + std::to_string(index);
    SCOPED_TRACE(what);
    // Worked out before the operation, from the walk and not from the legend's own lookup, so the
    // expected refusals do not depend on the code being tested. The same goes for size, the index
    // an accepted class must get.
    const bool free = number > 0 && walkFor(table(), number) < 0;
    if (operation < 30) {
      EXPECT_EQ(addPlain(number, "plain"), free ? size : -1);
    } else if (operation < 38) {
      EXPECT_EQ(addWithAttributes(number, "attributes"), free ? size : -1);
    } else if (operation < 42) {
      classFixInfo f = fix(number, "refused");
      // This fails for one of two reasons: the number is refused, or 11 bytes do not fit the
      // record. Either way the table must end with the size it had.
      EXPECT_EQ(legend().sAddNewClass(&f, &structure_, values_, 11), -1);
      EXPECT_EQ(static_cast<int>(table().size()), size);
    } else if (operation < 54) {
      classInfo r = record(number, "put");
      const bool usable = legend().sIsDeletedClass(index) == 0;
      EXPECT_EQ(legend().sPutOneClass(index, &r), usable ? 1 : 0);
    } else if (operation < 66) {
      classFixInfo f = fix(number, "set");
      const bool usable = legend().sIsDeletedClass(index) == 0;
      EXPECT_EQ(legend().sSetClassInfoByIndex(index, &f), usable ? 1 : 0);
    } else if (operation < 80) {
      const int32_t found = walkFor(table(), number);
      EXPECT_EQ(legend().sDeleteClass(number), found >= 0 ? 1 : 0);
      if (found >= 0) {
        EXPECT_EQ(table()[static_cast<size_t>(found)].deleted, 1);
      }
    } else if (operation < 94) {
      // The index need only lie inside the table: deleting an entry twice succeeds, so no check
      // for a live entry is made here.
      EXPECT_EQ(legend().sDeleteClassByIndex(index), index >= 0 && index < size ? 1 : 0);
    } else if (operation < 99) {
      legend().sPackClassArray();
    } else {
      legend().sClearClassArray();
    }
    // Compares lookups for the numbers the steps can use and for 10, which none of them uses. The
    // assertion ends the test at the first disagreement, since later steps would only repeat its
    // effects.
    for (int32_t n = -1; n <= 10; ++n)
      ASSERT_EQ(legend().sSearchClassIndex(n), walkFor(table(), n)) << "looking up " << n;
  }
}

// A loaded table may hold a number more than once: the first entry with it
// answers, the next one once the first is deleted; loading again replaces
// what the lookups know.
TEST_F(ClassTableTest, LookupsInALoadedTableWithRepeatedNumbers) {
  auto classes = [](std::vector<int32_t> numbers) {
    std::vector<testsupport::FixtureClass> out;
    for (int32_t n : numbers) {
      testsupport::FixtureClass c;
      c.classNo = n;
      c.name = "class " + std::to_string(n);
      out.push_back(c);
    }
    return out;
  };
  testsupport::TempDir dir;
  const std::string first = dir.file("first.cln");
  const std::string second = dir.file("second.cln");
  testsupport::writeFileBytes(first, testsupport::buildFile({}, classes({3, 5, 3, 7, 5, 3})));
  testsupport::writeFileBytes(second, testsupport::buildFile({}, classes({7, 9, 7})));
  // The legend takes its path as a writable char pointer, so the name is copied to a buffer with
  // its own terminator.
  std::vector<char> firstName(first.begin(), first.end());
  firstName.push_back('\0');
  std::vector<char> secondName(second.begin(), second.end());
  secondName.push_back('\0');

  std::unique_ptr<MapLegend> loaded(new MapLegend(firstName.data()));
  loaded->SetDispMsgFlag(0);
  // Refers to the vector inside the legend, so the reference stays good while packing and loading
  // change its contents.
  std::vector<classInfo>& entries = Access::classArray(*loaded);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(loaded->sSearchClassIndex(3), 0);
  EXPECT_EQ(loaded->sSearchClassIndex(5), 1);
  EXPECT_EQ(loaded->sSearchClassIndex(7), 3);
  ASSERT_EQ(loaded->sDeleteClass(3), 1);
  EXPECT_EQ(loaded->sSearchClassIndex(3), 2);
  ASSERT_EQ(loaded->sDeleteClassByIndex(2), 1);
  // Entries 0 and 2 are deleted, so the third 3, at index 5, answers. It is also why adding
  // another 3 is refused just below.
  EXPECT_EQ(loaded->sSearchClassIndex(3), 5);
  classInfo three = record(3, "three");
  EXPECT_EQ(loaded->sAddOneClass(&three), -1);
  ASSERT_EQ(loaded->sDeleteClass(5), 1);
  EXPECT_EQ(loaded->sSearchClassIndex(5), 4);
  classFixInfo seven = fix(7, "seven");
  ASSERT_EQ(loaded->sSetClassInfoByIndex(4, &seven), 1);  // index 4 now holds 7, after index 3
  EXPECT_EQ(loaded->sSearchClassIndex(5), -1);
  EXPECT_EQ(loaded->sSearchClassIndex(7), 3);
  ASSERT_EQ(loaded->sDeleteClass(7), 1);
  // Index 3 is deleted now, so the entry renumbered from 5 to 7 takes over. Live entries are left
  // at 4 and 5, with numbers 7 and 3, which packing moves to 0 and 1.
  EXPECT_EQ(loaded->sSearchClassIndex(7), 4);
  loaded->sPackClassArray();  // [7, 3]
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(loaded->sSearchClassIndex(7), 0);
  EXPECT_EQ(loaded->sSearchClassIndex(3), 1);
  loaded->SetChangeFlag(0);

  loaded->readlegend(secondName.data());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(loaded->sSearchClassIndex(3), -1);
  EXPECT_EQ(loaded->sSearchClassIndex(7), 0);
  EXPECT_EQ(loaded->sSearchClassIndex(9), 1);
  ASSERT_EQ(loaded->sDeleteClass(7), 1);
  EXPECT_EQ(loaded->sSearchClassIndex(7), 2);
  // TearDown clears the flag of the fixture's legend alone. This one needs its own reset, or its
  // destructor would offer to save.
  loaded->SetChangeFlag(0);
}

TEST_F(ClassTableTest, ChangeFlagOfEveryOperation) {
  // Each operation runs on a table [1 with attributes, 2 plain, deleted]
  // with the flag at 0.
  char block[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    std::function<int32_t(MapLegend&)> run;
    // The expected return value, or the entry count afterwards for the two operations that return
    // nothing. Added classes give 3 and not 2, because the deleted entry still holds index 2.
    int32_t result;
    // The expected change flag afterwards. Reads and refused edits leave 0, and so does setting
    // the head record; deleting the already deleted entry 2 counts as an edit and gives 1.
    int16_t flag;
  } cases[] = {
      {"sGetClassHeadInfo", [](MapLegend& l) { classHeadInfo h; return l.sGetClassHeadInfo(&h); }, 1, 0},
      {"sSetClassHeadInfo", [](MapLegend& l) { classHeadInfo h{}; return l.sSetClassHeadInfo(&h); }, 1, 0},
      {"sGetClassNum", [](MapLegend& l) { LEGLONG n; return l.sGetClassNum(&n); }, 3, 0},
      {"sSearchClassIndex", [](MapLegend& l) { return l.sSearchClassIndex(2); }, 1, 0},
      {"sGetClassName", [](MapLegend& l) { char n[33]; return l.sGetClassName(1, n); }, 1, 0},
      {"sWriteClassName", [](MapLegend& l) { char n[] = "x"; return l.sWriteClassName(1, n); }, 1, 1},
      {"sWriteClassName unknown", [](MapLegend& l) { char n[] = "x"; return l.sWriteClassName(9, n); }, 0, 0},
      {"sIsDeletedClass", [](MapLegend& l) { return l.sIsDeletedClass(2); }, 1, 0},
      {"sGetClassInfoByIndex", [](MapLegend& l) { classFixInfo f; return l.sGetClassInfoByIndex(0, &f); }, 1, 0},
      {"sSetClassInfoByIndex", [](MapLegend& l) { classFixInfo f = fix(4, "f"); return l.sSetClassInfoByIndex(0, &f); }, 1, 1},
      {"sCloneOneClass index", [](MapLegend& l) {
         classInfo r; const int16_t ok = l.sCloneOneClass(0, &r); attrkitFreeMemory(r.attBlock); return ok; }, 1, 0},
      {"sCloneOneClass record", [&block](MapLegend& l) {
         classInfo s = record(1, "s", block, 8), r; const int16_t ok = l.sCloneOneClass(&s, &r);
         attrkitFreeMemory(r.attBlock); return ok; }, 1, 0},
      {"sPutOneClass", [&block](MapLegend& l) { classInfo s = record(9, "s", block, 8); return l.sPutOneClass(1, &s); }, 1, 1},
      {"sPutOneClass deleted", [&block](MapLegend& l) { classInfo s = record(9, "s", block, 8); return l.sPutOneClass(2, &s); }, 0, 0},
      {"sAddOneClass", [](MapLegend& l) { classInfo s = record(9, "s"); return l.sAddOneClass(&s); }, 3, 1},
      {"sAddOneClass duplicate", [](MapLegend& l) { classInfo s = record(2, "s"); return l.sAddOneClass(&s); }, -1, 0},
      {"sAddNewClass", [](MapLegend& l) { classFixInfo f = fix(9, "n"); return l.sAddNewClass(&f, nullptr, nullptr, 0); }, 3, 1},
      {"sGetClassAttByIndex", [](MapLegend& l) {
         CATT_STRU* s = nullptr; char* v = nullptr; LEGLONG n = 0;
         const int16_t ok = l.sGetClassAttByIndex(0, &s, &v, &n); delete s; attrkitFreeMemory(v); return ok; }, 1, 0},
      {"sSetClassAttByIndex", [](MapLegend& l) { return l.sSetClassAttByIndex(1, nullptr, nullptr, 0); }, 1, 1},
      {"sDeleteClassAttByIndex", [](MapLegend& l) { return l.sDeleteClassAttByIndex(0); }, 1, 1},
      {"sDeleteClass", [](MapLegend& l) { return l.sDeleteClass(2); }, 1, 1},
      {"sDeleteClass unknown", [](MapLegend& l) { return l.sDeleteClass(8); }, 0, 0},
      {"sDeleteClassByIndex", [](MapLegend& l) { return l.sDeleteClassByIndex(2); }, 1, 1},
      {"sDeleteClassByIndex outside", [](MapLegend& l) { return l.sDeleteClassByIndex(3); }, 0, 0},
      {"sPackClassArray", [](MapLegend& l) { l.sPackClassArray(); return l.sGetClassNum(nullptr); }, 2, 1},
      {"sClearClassArray", [](MapLegend& l) { l.sClearClassArray(); return l.sGetClassNum(nullptr); }, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilds the table for each case, so the order of the cases does not matter. The flag is
    // reset last, because building the table sets it.
    legend().sClearClassArray();
    ASSERT_EQ(addWithAttributes(1, "one"), 0);
    ASSERT_EQ(addPlain(2, "two"), 1);
    ASSERT_EQ(addPlain(3, "three"), 2);
    ASSERT_EQ(legend().sDeleteClassByIndex(2), 1);
    legend().SetChangeFlag(0);
    EXPECT_EQ(c.run(legend()), c.result);
    EXPECT_EQ(legend().GetChangeFlag(), c.flag);
    EXPECT_EQ(platform::resourceContextDepth(), 0);
  }
}

TEST_F(ClassTableTest, AllocationFailuresChangeNothing) {
  ASSERT_EQ(addWithAttributes(1, "one"), 0);
  ASSERT_EQ(addPlain(2, "two"), 1);
  const int32_t length = table()[0].fix.attLength;
  char* const block = table()[0].attBlock;
  legend().SetChangeFlag(0);
  // Made after the two classes, so their memory is not in its counts. liveAllocations() then shows
  // just what the failing operations below left behind, which must be nothing. Each trigger fires
  // once and has to be set again before the next call.
  testsupport::FaultEnv env;

  env.failAllocationAt(1);
  // The number 77 and the name show whether a failed clone has written to its target before it had
  // the memory for the block.
  classInfo target = record(77, "untouched");
  EXPECT_EQ(legend().sCloneOneClass(0, &target), 0);
  EXPECT_EQ(+target.fix.classNo, 77);

  env.failAllocationAt(1);
  // Borrows the block of entry 0 with its true length, so that adding and putting have something
  // to copy and therefore to allocate.
  classInfo source = record(3, "three", block, length);
  EXPECT_EQ(legend().sAddOneClass(&source), -1);
  env.failAllocationAt(1);
  EXPECT_EQ(legend().sPutOneClass(1, &source), 0);
  EXPECT_EQ(+table()[1].fix.classNo, 2);
  env.failAllocationAt(1);
  // Setting no structure and no values still needs memory for a new block, so it can fail. The old
  // block must survive that, which the next two checks show.
  EXPECT_EQ(legend().sSetClassAttByIndex(0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(+table()[0].attBlock, block);
  EXPECT_EQ(+table()[0].fix.attLength, length);
  env.failAllocationAt(1);
  classFixInfo f = fix(4, "four");
  EXPECT_EQ(legend().sAddNewClass(&f, nullptr, nullptr, 0), -1);
  EXPECT_EQ(legend().sGetClassNum(nullptr), 2);
  EXPECT_EQ(legend().GetChangeFlag(), 0);
  EXPECT_EQ(env.liveAllocations(), 0);

  // Reading: the values buffer cannot be had.
  env.failAllocationAt(1);
  CATT_STRU* s = nullptr;
  char* v = nullptr;
  LEGLONG l = -1;
  // With no room for the values the read gives nothing at all: the structure is not handed out
  // alone, and the length goes from -1 to 0.
  EXPECT_EQ(legend().sGetClassAttByIndex(0, &s, &v, &l), 0);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(env.liveAllocations(), 0);
}

}  // namespace
