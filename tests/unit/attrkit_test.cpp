// The attribute structure: fields, record length, and the saved form that
// only Save's own output passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "legendkit/attrkit.h"

namespace {

// Reference CRC-32 (bitwise), so that tests can forge forms whose
// checksum is right but whose content is not.
uint32_t referenceCrc(const std::vector<unsigned char>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A checksum cannot cover itself. Skipping the four bytes, rather than reading them as zero,
    // makes the result independent of what they hold, so a form can be sealed again without
    // clearing them first.
    if (i >= 24 && i < 28) continue;  // the checksum field itself
    crc ^= bytes[i];
    // Handles the lowest bit first, with the polynomial in its reflected form; shifting the other
    // way would need the mirrored constant.
    for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

void putU32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t getU32(const std::vector<unsigned char>& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return v;
}

// Has to be the last change made to a form, since any later edit outside bytes 24 to 27 makes the
// stored checksum wrong again.
void reseal(std::vector<unsigned char>& b) { putU32(b, 24, referenceCrc(b)); }

// Also checks the contract between the two calls: Save returns the number of bytes that CalSize
// announced.
std::vector<unsigned char> saved(CATT_STRU& s) {
  std::vector<unsigned char> out(static_cast<size_t>(s.CalSize()));
  EXPECT_EQ(s.Save(reinterpret_cast<char*>(out.data()), static_cast<int32_t>(out.size()), 0),
            static_cast<int32_t>(out.size()));
  return out;
}

// The size is separate from the vector's own, so that a test can claim fewer bytes than are really
// there.
int32_t load(CATT_STRU& s, const std::vector<unsigned char>& b, size_t size) {
  return s.Load(reinterpret_cast<const char*>(b.data()), static_cast<int32_t>(size), 0);
}

// Three fields: name (text 20), code (long 4), area (double 8).
void fillSample(CATT_STRU& s) {
  // addField returns the index of the new field, hence 0, 1 and 2. A failing ASSERT leaves only
  // this helper, not the calling test, which would then go on with fewer fields.
  ASSERT_EQ(s.addField("name", ATT_TYPE_STRING, 20), 0);
  ASSERT_EQ(s.addField("code", ATT_TYPE_LONG, 4), 1);
  ASSERT_EQ(s.addField("area", ATT_TYPE_DOUBLE, 8), 2);
}

TEST(AttrkitStructure, FieldsLayOutTheRecordOneAfterAnother) {
  CATT_STRU s;
  EXPECT_EQ(s.recordLength, 0);
  fillSample(s);
  // 20 + 4 + 8, with no padding between the fields.
  EXPECT_EQ(s.recordLength, 32);
  EXPECT_EQ(s.fieldCount(), 3);
  std::string name;
  int32_t type = -1, length = -1, offset = -1;
  ASSERT_TRUE(s.field(2, &name, &type, &length, &offset));
  EXPECT_EQ(name, "area");
  EXPECT_EQ(type, ATT_TYPE_DOUBLE);
  EXPECT_EQ(length, 8);
  // The lengths of the two fields before it, 20 + 4.
  EXPECT_EQ(offset, 24);
  // An index equal to the count is refused like a negative one, and outputs the caller does not
  // want may be null.
  EXPECT_FALSE(s.field(3, &name, nullptr, nullptr, nullptr));
  EXPECT_FALSE(s.field(-1, nullptr, nullptr, nullptr, nullptr));
  s.clear();
  EXPECT_EQ(s.fieldCount(), 0);
  EXPECT_EQ(s.recordLength, 0);
}

TEST(AttrkitStructure, AddFieldRefusesBadNamesTypesAndLengths) {
  const std::string longest(ATT_FIELD_NAME_MAX, 'n');
  // Both long names live in named strings, because the table keeps bare pointers from c_str() that
  // must stay valid through the loop.
  const std::string tooLong(ATT_FIELD_NAME_MAX + 1, 'n');
  // Two rules meet in this table. Text and binary fields take any positive length, such as 1000,
  // while a short, long, float or double must have exactly its own width: 2, 4, 4 and 8. The name
  // limit is inclusive, and the type after ATT_TYPE_BINARY is already unknown.
  struct Case {
    const char* name;
    int32_t type;
    int32_t length;
    bool accepted;
  } cases[] = {
      {nullptr, ATT_TYPE_LONG, 4, false},       {"", ATT_TYPE_LONG, 4, false},
      {tooLong.c_str(), ATT_TYPE_BYTE, 1, false}, {longest.c_str(), ATT_TYPE_BYTE, 1, true},
      {"t", -1, 4, false},                      {"t", ATT_TYPE_BINARY + 1, 4, false},
      {"t", ATT_TYPE_STRING, 0, false},         {"t", ATT_TYPE_BINARY, -5, false},
      {"t", ATT_TYPE_SHORT, 4, false},          {"t", ATT_TYPE_SHORT, 2, true},
      {"t", ATT_TYPE_LONG, 2, false},           {"t", ATT_TYPE_FLOAT, 4, true},
      {"t", ATT_TYPE_DOUBLE, 4, false},         {"t", ATT_TYPE_BINARY, 1000, true},
  };
  for (const Case& c : cases) {
    CATT_STRU s;
    const int32_t result = s.addField(c.name, c.type, c.length);
    // A std::string must not be built from a null pointer, so the null row needs a substitute
    // text.
    SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " type " + std::to_string(c.type) +
                 " length " + std::to_string(c.length));
    EXPECT_EQ(result, c.accepted ? 0 : -1);
    EXPECT_EQ(s.fieldCount(), c.accepted ? 1 : 0);
    // A refused field leaves no trace, neither in the count nor in the record length.
    EXPECT_EQ(s.recordLength, c.accepted ? c.length : 0);
  }
}

TEST(AttrkitStructure, AddFieldRefusesARecordBeyond32Bits) {
  CATT_STRU s;
  // Leaves room for exactly four more bytes, so the next field brings the record to INT32_MAX and
  // is still accepted.
  ASSERT_EQ(s.addField("big", ATT_TYPE_BINARY, INT32_MAX - 4), 0);
  EXPECT_EQ(s.addField("more", ATT_TYPE_LONG, 4), 1);
  // One byte more would overflow the signed 32-bit record length. The refusal has to come before
  // the addition, and the old sum stays.
  EXPECT_EQ(s.addField("over", ATT_TYPE_BYTE, 1), -1);
  EXPECT_EQ(s.recordLength, INT32_MAX);
}

TEST(AttrkitSavedForm, EmptySavesTo28BytesAndFieldsToMore) {
  CATT_STRU empty;
  // The header alone. One field named "a" adds 1 + 1 + 1 + 4 bytes, which makes 35.
  EXPECT_EQ(empty.CalSize(), 28);
  CATT_STRU one;
  ASSERT_EQ(one.addField("a", ATT_TYPE_BYTE, 1), 0);
  EXPECT_GT(one.CalSize(), 28);
  // Empty structures round-trip too.
  std::vector<unsigned char> form = saved(empty);
  CATT_STRU back;
  // Gives the target a field, so that loading the empty form must remove it and not just succeed.
  ASSERT_EQ(back.addField("x", ATT_TYPE_BYTE, 1), 0);
  EXPECT_EQ(load(back, form, form.size()), 1);
  EXPECT_EQ(back.fieldCount(), 0);
}

TEST(AttrkitSavedForm, LoadRebuildsWhatSaveWrote) {
  CATT_STRU s;
  fillSample(s);
  const std::vector<unsigned char> form = saved(s);
  // Each of the three names has four letters, so each entry takes 10 bytes and the whole form 58.
  EXPECT_EQ(form.size(), 28u + (1 + 4 + 1 + 4) * 3);
  EXPECT_EQ(std::memcmp(form.data(), "LKAS", 4), 0);
  // The header words checked here are the total size at 8, the field count at 12, the record
  // length at 16 and the checksum at 24. The mutation test further down changes the version at 4
  // and the reserved word at 20.
  EXPECT_EQ(getU32(form, 8), form.size());
  EXPECT_EQ(getU32(form, 12), 3u);
  EXPECT_EQ(getU32(form, 16), 32u);
  EXPECT_EQ(getU32(form, 24), referenceCrc(form));

  CATT_STRU back;
  ASSERT_EQ(load(back, form, form.size()), 1);
  EXPECT_EQ(back.recordLength, 32);
  ASSERT_EQ(back.fieldCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    std::string n1, n2;
    int32_t t1, t2, l1, l2, o1, o2;
    ASSERT_TRUE(s.field(i, &n1, &t1, &l1, &o1));
    ASSERT_TRUE(back.field(i, &n2, &t2, &l2, &o2));
    EXPECT_EQ(n1, n2);
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(l1, l2);
    EXPECT_EQ(o1, o2);
  }
  // Saving again gives the same bytes.
  EXPECT_EQ(saved(back), form);
}

// A form loaded again, after another, after a rejected near copy of it and
// after an accepted one that differs in a byte, gives its own fields each
// time: what Load remembers of the last accepted form never stands in for
// a form that differs from it.
TEST(AttrkitSavedForm, RepeatedLoadsGiveEachFormItsOwnFields) {
  CATT_STRU s;
  fillSample(s);
  const std::vector<unsigned char> form = saved(s);
  std::vector<unsigned char> renamed = form;
  // Byte 28 holds the name length, so 29 is the first letter. The size, the count and the record
  // length stay the same, which makes this form as close to the original as an accepted one can
  // be.
  renamed[29] = 'N';  // "name" -> "Name"
  reseal(renamed);
  std::vector<unsigned char> broken = form;
  broken[29] = 'N';  // the same change without a new checksum
  CATT_STRU other;
  ASSERT_EQ(other.addField("id", ATT_TYPE_LONG, 4), 0);
  const std::vector<unsigned char> otherForm = saved(other);

  struct Step {
    const std::vector<unsigned char>* bytes;
    int32_t result;
    const char* firstName;
    int32_t record;
  };
  // The order matters. The rejected copy comes right after the form it resembles, the renamed form
  // follows the original directly, and the original returns after both a rejection and other
  // accepted forms, so stale fields would surface at one of these steps.
  const Step steps[] = {{&form, 1, "name", 32},     {&form, 1, "name", 32},
                        {&broken, 0, nullptr, 0},   {&form, 1, "name", 32},
                        {&renamed, 1, "Name", 32},  {&otherForm, 1, "id", 4},
                        {&form, 1, "name", 32},     {&broken, 0, nullptr, 0}};
  for (size_t k = 0; k < sizeof steps / sizeof *steps; ++k) {
    SCOPED_TRACE(k);
    // A new structure for each step, destroyed at the end of the pass, so later steps also run
    // after earlier structures of the same form are gone.
    CATT_STRU back;
    ASSERT_EQ(load(back, *steps[k].bytes, steps[k].bytes->size()), steps[k].result);
    EXPECT_EQ(back.recordLength, steps[k].record);
    std::string name;
    if (steps[k].firstName == nullptr) {
      EXPECT_EQ(back.fieldCount(), 0);
      // A rejected load leaves no field 0 to compare, and the empty structure would not save to
      // the rejected bytes either.
      continue;
    }
    ASSERT_TRUE(back.field(0, &name, nullptr, nullptr, nullptr));
    EXPECT_EQ(name, steps[k].firstName);
    EXPECT_EQ(saved(back), *steps[k].bytes);
  }
}

// The fields of a structure destroyed unchanged are taken back for the
// next structure of the same form. A structure its host changed before
// destroying it, the fields of a form that is no longer the last one, and
// a structure that already holds fields never lend their fields to another.
TEST(AttrkitSavedForm, FieldsTakenBackFromDestroyedStructuresAreTheFormsOwn) {
  CATT_STRU sample;
  fillSample(sample);
  const std::vector<unsigned char> form = saved(sample);
  CATT_STRU other;
  ASSERT_EQ(other.addField("id", ATT_TYPE_LONG, 4), 0);
  const std::vector<unsigned char> otherForm = saved(other);
  auto expectForm = [](CATT_STRU& s, const std::vector<unsigned char>& bytes) {
    EXPECT_EQ(saved(s), bytes);
  };

  // Changed by its host, then destroyed.
  auto* changed = new CATT_STRU;
  ASSERT_EQ(load(*changed, form, form.size()), 1);
  ASSERT_EQ(changed->addField("extra", ATT_TYPE_LONG, 4), 3);
  delete changed;
  // The hardest change to notice: three fields again, with the same types, lengths and 32-byte
  // record. Only the first name differs, "nome" for "name", so comparing counts or record lengths
  // would not reveal it.
  auto* renamedField = new CATT_STRU;
  ASSERT_EQ(load(*renamedField, form, form.size()), 1);
  renamedField->clear();
  ASSERT_EQ(renamedField->addField("nome", ATT_TYPE_STRING, 20), 0);
  ASSERT_EQ(renamedField->addField("code", ATT_TYPE_LONG, 4), 1);
  ASSERT_EQ(renamedField->addField("area", ATT_TYPE_DOUBLE, 8), 2);
  delete renamedField;
  {
    CATT_STRU back;
    ASSERT_EQ(load(back, form, form.size()), 1);
    expectForm(back, form);
  }  // destroyed unchanged: its fields are kept for the next

  // Another form accepted while those fields are kept: they are dropped.
  CATT_STRU held;
  // Stays alive while the same form is loaded into again and later into full, so those loads
  // cannot be served with the fields held owns.
  ASSERT_EQ(load(held, otherForm, otherForm.size()), 1);
  CATT_STRU again;
  ASSERT_EQ(load(again, otherForm, otherForm.size()), 1);
  expectForm(again, otherForm);
  EXPECT_EQ(again.recordLength, 4);

  // A structure that holds fields gets its own copy.
  CATT_STRU full;
  fillSample(full);
  // The target already has the three sample fields. They must be replaced by the single "id"
  // field, not added to.
  ASSERT_EQ(load(full, otherForm, otherForm.size()), 1);
  expectForm(full, otherForm);
  // Checked once more at the end, because the load into full must not have disturbed another live
  // structure of the same form.
  expectForm(held, otherForm);
}

TEST(AttrkitSavedForm, SaveRefusesAShortDestination) {
  CATT_STRU s;
  fillSample(s);
  // The filler makes a write visible: after the refused Save the first byte must still be 0x5A.
  std::vector<char> buffer(static_cast<size_t>(s.CalSize()), '\x5A');
  EXPECT_EQ(s.Save(buffer.data(), s.CalSize() - 1, 0), 0);
  EXPECT_EQ(buffer[0], '\x5A');
  EXPECT_EQ(s.Save(nullptr, s.CalSize(), 0), 0);
}

TEST(AttrkitSavedForm, SaveWritesTheRecordTheFieldsGive) {
  CATT_STRU s;
  fillSample(s);
  // recordLength is a public member that hosts can overwrite. Save adds up the field lengths
  // instead, 20 + 4 + 8, so the wrong 99 never reaches the form.
  s.recordLength = 99;  // changed by hand
  const std::vector<unsigned char> form = saved(s);
  CATT_STRU back;
  ASSERT_EQ(load(back, form, form.size()), 1);
  EXPECT_EQ(back.recordLength, 32);
}

// Every failing load leaves a structure that had fields empty.
void expectRejected(const std::vector<unsigned char>& bytes, size_t size, const std::string& what) {
  CATT_STRU s;
  // Without an old field, an implementation that returns early on bad input and leaves the
  // structure untouched would pass as well.
  ASSERT_EQ(s.addField("old", ATT_TYPE_LONG, 4), 0);
  SCOPED_TRACE(what);
  EXPECT_EQ(load(s, bytes, size), 0);
  EXPECT_EQ(s.fieldCount(), 0);
  EXPECT_EQ(s.recordLength, 0);
}

TEST(AttrkitSavedForm, EveryTruncationAndEveryFlippedByteIsRejected) {
  CATT_STRU s;
  fillSample(s);
  const std::vector<unsigned char> form = saved(s);
  // Starts at 0. The vector keeps all its bytes and only the claimed size shrinks, so what is
  // tested is whether Load respects the size it is given.
  for (size_t size = 0; size < form.size(); ++size)
    expectRejected(form, size, "truncated to " + std::to_string(size));
  std::vector<unsigned char> longer = form;
  longer.push_back(0);
  expectRejected(longer, longer.size(), "one byte more than saved");
  for (size_t i = 0; i < form.size(); ++i) {
    // The lowest bit, the highest bit and all bits of each byte. Over 58 bytes that makes 174
    // damaged forms, those with a damaged checksum field included.
    for (unsigned char mask : {0x01, 0x80, 0xFF}) {
      std::vector<unsigned char> bad = form;
      bad[i] ^= mask;
      expectRejected(bad, bad.size(), "byte " + std::to_string(i) + " ^ " + std::to_string(mask));
    }
  }
  CATT_STRU t;
  // 28 would be a valid size for an empty structure, so it is the null pointer that causes the
  // refusal.
  EXPECT_EQ(t.Load(nullptr, 28, 0), 0);
}

TEST(AttrkitSavedForm, ResealedInconsistentFormsAreRejected) {
  CATT_STRU s;
  fillSample(s);
  const std::vector<unsigned char> form = saved(s);
  // Field entries start at 28: name length, name, type, byte length.
  constexpr size_t first = 28, firstType = 28 + 1 + 4, firstLength = firstType + 1;
  // The mutations are lambdas without captures, which is what lets them convert to plain function
  // pointers. They may still use the offsets above, because those are constexpr: 28, 33 and 34 for
  // a four-letter first name.
  struct Mutation {
    const char* what;
    void (*apply)(std::vector<unsigned char>&);
  } mutations[] = {
      {"other tag", [](std::vector<unsigned char>& b) { b[0] = 'X'; }},
      {"version 2", [](std::vector<unsigned char>& b) { b[4] = 2; }},
      {"reserved word set", [](std::vector<unsigned char>& b) { b[20] = 1; }},
      {"total size one less", [](std::vector<unsigned char>& b) { putU32(b, 8, getU32(b, 8) - 1); }},
      {"count one more", [](std::vector<unsigned char>& b) { putU32(b, 12, 4); }},
      {"count one less", [](std::vector<unsigned char>& b) { putU32(b, 12, 2); }},
      {"negative count", [](std::vector<unsigned char>& b) { putU32(b, 12, 0xFFFFFFFFu); }},
      {"record length off", [](std::vector<unsigned char>& b) { putU32(b, 16, 33); }},
      {"negative record length", [](std::vector<unsigned char>& b) { putU32(b, 16, 0x80000000u); }},
      {"name length 0", [](std::vector<unsigned char>& b) { b[first] = 0; }},
      {"name length past the end", [](std::vector<unsigned char>& b) { b[first] = 200; }},
      {"zero byte in name", [](std::vector<unsigned char>& b) { b[first + 2] = 0; }},
      {"unknown type", [](std::vector<unsigned char>& b) { b[firstType] = 7; }},
      {"text of length 0", [](std::vector<unsigned char>& b) { putU32(b, firstLength, 0); }},
      {"negative field length",
       [](std::vector<unsigned char>& b) { putU32(b, firstLength, 0xFFFFFFF0u); }},
      {"text field retyped as a long of width 20",
       [](std::vector<unsigned char>& b) { b[firstType] = ATT_TYPE_LONG; }},
  };
  for (const Mutation& m : mutations) {
    std::vector<unsigned char> bad = form;
    m.apply(bad);
    // Sealed after the change, so the checksum is right and the rejection has to come from a check
    // of the content. Without this the rows would all fail on the checksum and prove nothing about
    // those checks.
    reseal(bad);
    expectRejected(bad, bad.size(), m.what);
  }
}

TEST(AttrkitSavedForm, RandomBytesAreRejected) {
  // A fixed seed, and the standard fixes the sequence of mt19937, so a failing round can be
  // repeated by its number.
  std::mt19937 random(20240613u);
  for (int round = 0; round < 500; ++round) {
    // 28 to 127 bytes: never shorter than a header, so the inputs are not turned away for that
    // reason alone.
    std::vector<unsigned char> bytes(static_cast<size_t>(28 + random() % 100));
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    // Even rounds get the right tag and version 1, so they reach the checks behind those two. Odd
    // rounds stay random from the first byte.
    if (round % 2 == 0) std::memcpy(bytes.data(), "LKAS\x01\x00\x00\x00", 8);
    expectRejected(bytes, bytes.size(), "random round " + std::to_string(round));
  }
}

TEST(AttrkitCHelpers, BuildAndReadAStructure) {
  CATT_STRU* s = attrkitCreateStructure();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(attrkitAddField(s, "population", ATT_TYPE_LONG, 4), 0);
  EXPECT_EQ(attrkitAddField(s, "label", ATT_TYPE_STRING, 12), 1);
  // A short must be exactly 2 bytes wide. The refused field is absent from the count and from the
  // record length of 4 + 12 checked next.
  EXPECT_EQ(attrkitAddField(s, "bad", ATT_TYPE_SHORT, 3), -1);
  EXPECT_EQ(attrkitFieldCount(s), 2);
  EXPECT_EQ(attrkitRecordLength(s), 16);

  char name[5];
  // The filler has no zero in it, so the terminator found below must have been written by the
  // call.
  std::memset(name, 'x', sizeof name);
  int32_t type = -1, length = -1, offset = -1;
  ASSERT_EQ(attrkitGetField(s, 1, name, sizeof name, &type, &length, &offset), 1);
  EXPECT_STREQ(name, "labe");  // cut to the buffer with its terminator
  EXPECT_EQ(type, ATT_TYPE_STRING);
  EXPECT_EQ(length, 12);
  EXPECT_EQ(offset, 4);
  // Index 2 equals the count and is therefore one past the last field.
  EXPECT_EQ(attrkitGetField(s, 2, name, sizeof name, &type, &length, &offset), 0);
  attrkitDestroyStructure(s);

  // With a null structure each helper gives its plain failure or empty answer, and both release
  // functions accept null as a no-op.
  EXPECT_EQ(attrkitAddField(nullptr, "a", ATT_TYPE_BYTE, 1), -1);
  EXPECT_EQ(attrkitFieldCount(nullptr), 0);
  EXPECT_EQ(attrkitRecordLength(nullptr), 0);
  EXPECT_EQ(attrkitGetField(nullptr, 0, name, sizeof name, nullptr, nullptr, nullptr), 0);
  attrkitDestroyStructure(nullptr);
  attrkitFreeMemory(nullptr);
}

}  // namespace
