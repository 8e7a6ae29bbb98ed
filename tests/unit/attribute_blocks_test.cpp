// Attribute blocks: building and reading, at the byte level, with length
// checks and failing allocations.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "legendkit/legend.h"
#include "platform/env.h"
#include "legendkit/platform_host.h"
#include "legendkit/attrkit.h"
#include "legendkit/shellkit.h"
#include "support/fault_env.h"
#include "support/legend_access.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace {

using Access = MapLegendTestAccess;

// Puts the lowest byte first, so the expected layout is little-endian whatever the host's own
// order. Each byte passes through unsigned char before it is widened; a plain char holding 0xFF
// could sign-extend and set all the higher bits. The final memcpy moves the bit pattern into the
// signed type, so FF FF FF FF reads as -1.
int32_t readI32(const char* at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  int32_t out;
  std::memcpy(&out, &v, sizeof out);
  return out;
}

// The vector must already hold at + 4 bytes, since operator[] checks no range. Going through the
// unsigned type keeps the shifts well defined for negative values: -8 is stored as F8 FF FF FF.
void writeI32(std::vector<char>& b, size_t at, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// The result is binary and may contain zero bytes, so compare it as a std::string with its length,
// as the layout test does, never as a C string.
std::string savedForm(CATT_STRU& s) {
  std::string out(static_cast<size_t>(s.CalSize()), '\0');
  s.Save(&out[0], s.CalSize(), 0);
  return out;
}

class AttributeBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before the next call replaces the process-wide setting, so that TearDown can put it
    // back.
    previousSystemDirectory_ = getSystemInfo(0)->systemDirectory;
    ASSERT_EQ(shellkitSetSystemDirectory(sys_.path().c_str()), 1);
    // Built after the directory switch, so the constructor already runs against the temporary
    // directory.
    legend_.reset(new MapLegend());
    // A structure whose saved form is 40 bytes, describing 12 bytes.
    ASSERT_EQ(forty_.addField("values", ATT_TYPE_BINARY, 12), 0);
    // 40 is the 28-byte header plus one entry: 1 byte of name length, 6 for "values", 1 for the
    // type and 4 for the field length. The literal offsets in the tests below rest on this size.
    ASSERT_EQ(forty_.CalSize(), 40);
  }
  void TearDown() override {
    // The legend goes first, so its destructor still runs with the temporary directory set. The
    // context depth is checked last, when nothing of the legend is left to hold a context open.
    legend_.reset();
    shellkitSetSystemDirectory(previousSystemDirectory_.c_str());
    EXPECT_EQ(platform::resourceContextDepth(), 0);
  }
  MapLegend& legend() { return *legend_; }

  testsupport::TempDir sys_;
  testsupport::ScriptedMessageBoxes boxes_;
  std::string previousSystemDirectory_;
  std::unique_ptr<MapLegend> legend_;
  CATT_STRU forty_;
  // Exactly as long as the record of forty_ and without a terminator, so it has to be compared by
  // length.
  char values_[12] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'};
};

TEST_F(AttributeBlocksTest, SixtyByteBlockLayout) {
  char* block = nullptr;
  // 60 = 4 (structure size) + 40 (saved structure) + 4 (values size) + 12 (values). The parts
  // therefore start at offsets 0, 4, 44 and 48, which the checks below read directly.
  ASSERT_EQ(legend().sConvertAttToMem(&forty_, values_, 12, &block), 60);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(readI32(block), 40);
  EXPECT_EQ(std::string(block + 4, 40), savedForm(forty_));
  EXPECT_EQ(readI32(block + 44), 12);
  EXPECT_EQ(std::memcmp(block + 48, values_, 12), 0);

  CATT_STRU* structure = nullptr;
  char* values = nullptr;
  // Starts at a value no successful read gives, so a length that was not written would show up.
  LEGLONG length = -1;
  ASSERT_EQ(legend().sConvertMemToAtt(block, &structure, &values, &length), 1);
  ASSERT_NE(structure, nullptr);
  EXPECT_EQ(structure->fieldCount(), 1);
  EXPECT_EQ(structure->recordLength, 12);
  EXPECT_EQ(length, 12);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(std::memcmp(values, values_, 12), 0);
  // The caller owns all three results, and they are released in two ways: the structure with
  // delete, the values and the block with attrkitFreeMemory.
  delete structure;
  attrkitFreeMemory(values);
  attrkitFreeMemory(block);
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(AttributeBlocksTest, BlocksWithoutStoredValues) {
  // Saved form of 35 bytes: the 28-byte header and an entry of 1 + 1 + 1 + 4. Blocks built from it
  // here take 43 bytes, with the values size at offset 39.
  CATT_STRU ten;
  ASSERT_EQ(ten.addField("t", ATT_TYPE_STRING, 10), 0);
  // In each row the values part must come out empty. The length argument counts for nothing when
  // the structure or the values are missing: 12 and 10 both end up as a stored 0.
  struct Case {
    const char* what;
    CATT_STRU* structure;
    char* values;
    int32_t length;
    int32_t structSize;
  } cases[] = {
      {"nothing", nullptr, nullptr, 0, 0},
      {"values without structure", nullptr, values_, 12, 0},
      {"values of length 0", &ten, values_, 0, ten.CalSize()},
      {"structure without values", &ten, nullptr, 10, ten.CalSize()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char* block = nullptr;
    ASSERT_EQ(legend().sConvertAttToMem(c.structure, c.values, c.length, &block),
              c.structSize + 8);
    EXPECT_EQ(readI32(block), c.structSize);
    // The values size sits right behind the structure part, so its offset moves with that part: 4
    // with no structure, 39 with the ten-byte field.
    EXPECT_EQ(readI32(block + 4 + c.structSize), 0);

    CATT_STRU* structure = nullptr;
    char* values = nullptr;
    LEGLONG length = -1;
    ASSERT_EQ(legend().sConvertMemToAtt(block, &structure, &values, &length), 1);
    // A structure size of 0 still yields an object, an empty one, which the caller has to delete.
    // The values pointer stays null instead.
    ASSERT_NE(structure, nullptr);
    EXPECT_EQ(structure->fieldCount(), c.structure ? 1 : 0);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(length, 0);
    delete structure;
    attrkitFreeMemory(block);
  }
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(AttributeBlocksTest, LengthMismatchShowsMessage8AndKeepsTheOldBlock) {
  char* block = nullptr;
  // Two zero sizes and nothing else. This gives the refused calls below a held block that they
  // must leave alone.
  ASSERT_EQ(legend().sConvertAttToMem(nullptr, nullptr, 0, &block), 8);
  char* const old = block;
  // 11 bytes against a record of 12. The length is checked before the held block is given up, so
  // both the pointer and its contents survive.
  EXPECT_EQ(legend().sConvertAttToMem(&forty_, values_, 11, &block), 0);
  EXPECT_EQ(block, old);
  EXPECT_EQ(readI32(block), 0);
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].text, platform::loadString(8));
  EXPECT_EQ(boxes_.boxes()[0].style, PLATFORM_MB_OK);

  legend().SetDispMsgFlag(0);
  // One byte too many is refused like one too few. The flag silences the message but does not
  // change the result.
  EXPECT_EQ(legend().sConvertAttToMem(&forty_, values_, 13, &block), 0);
  EXPECT_EQ(block, old);
  EXPECT_EQ(boxes_.boxes().size(), 1u);  // silenced

  // The length matches here, so the refusal comes from the missing out-pointer alone.
  EXPECT_EQ(legend().sConvertAttToMem(&forty_, values_, 12, nullptr), 0);
  attrkitFreeMemory(block);
}

TEST_F(AttributeBlocksTest, BuildingReplacesTheHeldBlock) {
  // Set up before the first block, so that both the allocation and the later release of that block
  // are counted.
  testsupport::FaultEnv env;
  char* block = nullptr;
  ASSERT_EQ(legend().sConvertAttToMem(nullptr, nullptr, 0, &block), 8);
  EXPECT_EQ(env.liveAllocations(), 1);
  ASSERT_EQ(legend().sConvertAttToMem(&forty_, values_, 12, &block), 60);
  EXPECT_EQ(env.liveAllocations(), 1);  // the 8-byte block went
  EXPECT_EQ(readI32(block), 40);

  // Out of memory: the held block stays as it was.
  env.failAllocationAt(1);
  // The failure position counts from the failAllocationAt call, since this environment has already
  // served two allocations. The held block can survive only because the new one is obtained before
  // the old one is released.
  EXPECT_EQ(legend().sConvertAttToMem(nullptr, nullptr, 0, &block), 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(readI32(block), 40);
  attrkitFreeMemory(block);
  EXPECT_EQ(env.liveAllocations(), 0);
}

TEST_F(AttributeBlocksTest, StructurePartsOf28BytesOrFewerAreNotLoaded) {
  // 28 bytes of junk after S = 28: an empty structure, no crash.
  std::vector<char> block(8 + 28, '\x7F');
  // 28 is the size of a saved structure with no fields, so a part this short cannot describe a
  // field.
  writeI32(block, 0, 28);
  // Offset 32 = 4 + 28 is where the values size is read. Without this write the filler there would
  // be taken as a huge size.
  writeI32(block, 32, 0);
  CATT_STRU* structure = nullptr;
  ASSERT_EQ(legend().sConvertMemToAtt(block.data(), &structure, nullptr, nullptr), 1);
  ASSERT_NE(structure, nullptr);
  EXPECT_EQ(structure->fieldCount(), 0);

  // A damaged form of more than 28 bytes also leaves the structure empty.
  std::string form = savedForm(forty_);
  // Byte 28 is the name length and 29 the "v", so byte 30 is the "a" of "values". The name changes
  // while the stored checksum does not.
  form[30] ^= 1;
  std::vector<char> damaged(8 + form.size(), 0);
  writeI32(damaged, 0, static_cast<int32_t>(form.size()));
  std::memcpy(damaged.data() + 4, form.data(), form.size());
  // Still 1: a structure part that cannot be loaded counts as empty, while a size that cannot be
  // right makes the read fail, as the tests on refused sizes show.
  ASSERT_EQ(legend().sConvertMemToAtt(damaged.data(), &structure, nullptr, nullptr), 1);
  EXPECT_EQ(structure->fieldCount(), 0);
  delete structure;
}

TEST_F(AttributeBlocksTest, ReadingANullBlockClearsWithoutFreeing) {
  testsupport::FaultEnv env;
  CATT_STRU mine;
  // Points at an object on the stack, so a delete inside the call would be an error and not just a
  // wrong count.
  CATT_STRU* structure = &mine;
  // Taken from the current environment, which makes it visible to the allocation count checked
  // below.
  char* held = static_cast<char*>(platform::currentEnv()->allocate(4));
  char* values = held;
  LEGLONG length = 77;
  ASSERT_EQ(legend().sConvertMemToAtt(nullptr, &structure, &values, &length), 1);
  EXPECT_EQ(structure, nullptr);
  EXPECT_EQ(values, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(env.liveAllocations(), 1);  // not freed
  // Released through held, because the call has set values to null without freeing the buffer.
  attrkitFreeMemory(held);
}

TEST_F(AttributeBlocksTest, ReadingReplacesWhatTheOutPointersHold) {
  testsupport::FaultEnv env;
  char* block = nullptr;
  ASSERT_EQ(legend().sConvertAttToMem(&forty_, values_, 12, &block), 60);
  // On the heap, because the call may replace the object behind this pointer. Structures are
  // outside the allocation count, which covers buffers taken from the environment.
  CATT_STRU* structure = new CATT_STRU;
  char* values = static_cast<char*>(platform::currentEnv()->allocate(3));
  LEGLONG length = 0;
  ASSERT_EQ(legend().sConvertMemToAtt(block, &structure, &values, &length), 1);
  EXPECT_EQ(env.liveAllocations(), 2);  // block and new values; the old 3 bytes went
  EXPECT_EQ(structure->recordLength, 12);

  // Without a values out-pointer the length is not written.
  LEGLONG untouched = -5;
  ASSERT_EQ(legend().sConvertMemToAtt(block, nullptr, nullptr, &untouched), 1);
  EXPECT_EQ(untouched, -5);
  delete structure;
  attrkitFreeMemory(values);
  attrkitFreeMemory(block);
}

TEST_F(AttributeBlocksTest, ValuesAllocationFailureWhileReading) {
  char* block = nullptr;
  ASSERT_EQ(legend().sConvertAttToMem(&forty_, values_, 12, &block), 60);
  // Installed after the block is built, so the first counted allocation is the values buffer of
  // the read.
  testsupport::FaultEnv env;
  env.failAllocationAt(1);
  CATT_STRU* structure = nullptr;
  char* values = nullptr;
  LEGLONG length = -1;
  EXPECT_EQ(legend().sConvertMemToAtt(block, &structure, &values, &length), 0);
  // The structure part was readable, yet it is not handed out: a failed read gives nothing at all.
  EXPECT_EQ(structure, nullptr);
  EXPECT_EQ(values, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(env.liveAllocations(), 0);
  attrkitFreeMemory(block);
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(AttributeBlocksTest, CheckedReadRefusesSizesPastTheHolderLength) {
  // A 60-byte block read with various known lengths and damaged sizes.
  char* built = nullptr;
  ASSERT_EQ(legend().sConvertAttToMem(&forty_, values_, 12, &built), 60);
  // Keeps the intact bytes, so each row damages a fresh copy and rows cannot affect one another.
  const std::vector<char> good(built, built + 60);
  attrkitFreeMemory(built);
  struct Case {
    const char* what;
    // -2 can mark "leave as built" because no row needs to write -2 itself.
    int32_t structSize;  // written at 0 unless -2
    int32_t valuesSize;  // written at 44 unless -2
    int32_t holderLength;
    int16_t result;
  } cases[] = {
      {"exact", -2, -2, 60, 1},
      {"holder longer", -2, -2, 64, 1},
      {"values past the end", -2, 13, 60, 0},
      {"holder one short", -2, -2, 59, 0},
      {"structure past the end", 1000, -2, 60, 0},
      {"negative structure", -4, -2, 60, 0},
      {"negative values", -2, -1, 60, 0},
      {"huge values", -2, INT32_MAX, 60, 0},
      {"holder below 8", -2, -2, 7, 0},
      {"negative holder", -2, -2, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> block = good;
    // Padded to 64 for the row whose holder is longer than the block.
    block.resize(64, 0);
    if (c.structSize != -2) writeI32(block, 0, c.structSize);
    if (c.valuesSize != -2) writeI32(block, 44, c.valuesSize);
    // Only the holder's bytes are readable to the sanitizers.
    std::vector<char> exact(block.begin(),
                            block.begin() + (c.holderLength > 0 ? c.holderLength : 8));
    // Not null, so a refused read has to clear what the pointer held rather than merely leave it
    // unset.
    CATT_STRU* structure = new CATT_STRU;
    char* values = nullptr;
    LEGLONG length = -1;
    // The values begin at 48, so a values size of 13 needs 61 bytes where 60 are known, and the
    // intact block needs 60 where 59 are known. INT32_MAX also covers overflow: 48 + INT32_MAX
    // does not fit in 32 bits and must not wrap round to a small end offset. Fewer than 8 bytes
    // cannot hold even the two sizes.
    EXPECT_EQ(Access::convertMemToAttChecked(legend(), exact.data(), c.holderLength, &structure,
                                             &values, &length),
              c.result);
    if (c.result == 1) {
      ASSERT_NE(structure, nullptr);
      EXPECT_EQ(structure->recordLength, 12);
      EXPECT_EQ(length, 12);
    } else {
      EXPECT_EQ(structure, nullptr);
      EXPECT_EQ(values, nullptr);
      EXPECT_EQ(length, 0);
    }
    delete structure;
    attrkitFreeMemory(values);
  }
}

TEST_F(AttributeBlocksTest, NegativeSizesAreRefusedWithoutAKnownLength) {
  std::vector<char> block(8, 0);
  // With no holder length there is no end to check against, but a negative size is still
  // recognisable as wrong.
  writeI32(block, 0, -8);
  CATT_STRU* structure = nullptr;
  EXPECT_EQ(legend().sConvertMemToAtt(block.data(), &structure, nullptr, nullptr), 0);
  EXPECT_EQ(structure, nullptr);
  // With a structure size of 0 the values size moves to offset 4, where the next line places the
  // bad one.
  writeI32(block, 0, 0);
  writeI32(block, 4, -1);
  char* values = nullptr;
  LEGLONG length = 9;
  EXPECT_EQ(legend().sConvertMemToAtt(block.data(), nullptr, &values, &length), 0);
  EXPECT_EQ(length, 0);
}

}  // namespace
