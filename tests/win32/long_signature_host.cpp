// A C++ host of legendkit.dll that declares the members of MapLegend it
// calls itself, with `long` wherever the class takes or returns a 32-bit
// long (values lengths, class numbers and indices, item codes), as a host
// written from the interface's own description does. It links against the
// import library: a member that the DLL exports with another parameter
// type (`int` for `long`) leaves this program unlinked. Then it calls each
// of them once and checks what it gets.
//
// The object itself comes from the flat interface, so the host needs none
// of the class's data members.
//
// Usage: long_signature_host       Exit status 0 when all holds.
#include <cstdio>
#include <cstring>

#include <legendkit/Map_Leg.h>

// Declares the imported members by hand and runs them against one legend in memory: items first,
// then classes, then the packing of attributes into a block. On Windows int and long are both 32
// bits wide but are encoded differently in a C++ symbol, so a wrong parameter type shows at link
// time and not at run time. Some compilers leave the return type out of the symbol, so the checks
// on returned values matter too. With no data members here, the size of the class is not the real
// one: use it only through a pointer from _LEGCreateLegend.
class __declspec(dllimport) MapLegend {
 public:
  long GetCLNCodeNum(const char* code);
  short GetCLNCodeChar(char* code, long value);
  short sAppendCLNPNT(LEGENDITEM* item, PNT_INFOstruct* info, CATT_STRU* structure, char* values,
                      long valuesLength);
  short sAppendCLNLIN(LEGENDITEM* item, LIN_INFOstruct* info, CATT_STRU* structure, char* values,
                      long valuesLength);
  short sAppendCLNREG(LEGENDITEM* item, REG_INFOstruct* info, CATT_STRU* structure, char* values,
                      long valuesLength);
  short sInsertCLNPNT(int position, LEGENDITEM* item, PNT_INFOstruct* info, CATT_STRU* structure,
                      char* values, long valuesLength);
  short sInsertCLNLIN(int position, LEGENDITEM* item, LIN_INFOstruct* info, CATT_STRU* structure,
                      char* values, long valuesLength);
  short sInsertCLNREG(int position, LEGENDITEM* item, REG_INFOstruct* info, CATT_STRU* structure,
                      char* values, long valuesLength);
  // Both out pointers receive memory that the caller gives back, the structure with
  // attrkitDestroyStructure and the values with attrkitFreeMemory.
  short sGetCLNAttInfo(int position, CATT_STRU** structure, char** values, long* valuesLength);
  short sSetCLNAttInfo(int position, CATT_STRU* structure, char* values, long valuesLength);
  long sGetCLNCode(int position);
  short sSetCLNCode(int position, long code);
  long sGetClassNum(long* liveCount);
  long sSearchClassIndex(long classNo);
  short sGetClassName(long classNo, char* name);
  short sWriteClassName(long classNo, char* name);
  // Returns the index of the new class, so 0 is the success of a first class and not a failure as
  // with the short results.
  long sAddNewClass(classFixInfo* info, CATT_STRU* structure, char* values, long valuesLength);
  // The index is int here and in the setter below, but long in the two deletes by index. Keep each
  // as it is, since the symbol depends on it.
  short sGetClassAttByIndex(int index, CATT_STRU** structure, char** values, long* valuesLength);
  short sSetClassAttByIndex(int index, CATT_STRU* structure, char* values, long valuesLength);
  short sDeleteClassAttByIndex(long index);
  short sDeleteClass(long classNo);
  short sDeleteClassByIndex(long index);
  long sConvertAttToMem(CATT_STRU* structure, char* values, long valuesLength, char** block);
  short sConvertMemToAtt(char* block, CATT_STRU** structure, char** values, long* valuesLength);
};

namespace {

int failures = 0;

// A failed check is counted and the run goes on. Later checks build on the state left by earlier
// ones, so one failure can bring on others; read the first one printed.
void check(bool condition, const char* what) {
  if (!condition) {
    ++failures;
    std::fprintf(stderr, "FAILED: %s\n", what);
  }
}

}  // namespace

int main() {
  MapLegend* legend = _LEGCreateLegend();
  if (legend == nullptr) return 1;
  _LEGSetDispMsgFlag(legend, 0);

  CATT_STRU* structure = attrkitCreateStructure();
  attrkitAddField(structure, "DEPTH", ATT_TYPE_LONG, 4);
  // The bytes of one 4-byte long of value 35, lowest byte first, matching the single field DEPTH.
  char values[4] = {35, 0, 0, 0};
  const long length = 4;

  LEGENDITEM item;
  std::memset(&item, 0, sizeof item);
  std::strcpy(item.primaryText, "Well");
  check(legend->sAppendCLNPNT(&item, nullptr, structure, values, length) == 1, "sAppendCLNPNT");
  check(legend->sAppendCLNLIN(&item, nullptr, nullptr, nullptr, 0) == 1, "sAppendCLNLIN");
  check(legend->sAppendCLNREG(&item, nullptr, nullptr, nullptr, 0) == 1, "sAppendCLNREG");
  // Each insert at 0 pushes the earlier items back by one: point, line, region become region,
  // line, point, and then the three appended ones.
  check(legend->sInsertCLNPNT(0, &item, nullptr, nullptr, nullptr, 0) == 1, "sInsertCLNPNT");
  check(legend->sInsertCLNLIN(0, &item, nullptr, nullptr, nullptr, 0) == 1, "sInsertCLNLIN");
  check(legend->sInsertCLNREG(0, &item, nullptr, nullptr, nullptr, 0) == 1, "sInsertCLNREG");
  // The point with the values is now at position 3.
  CATT_STRU* out = nullptr;
  char* outValues = nullptr;
  // Preset to a value no success gives, so a call that leaves the length unwritten fails the
  // check.
  long outLength = -1;
  check(legend->sGetCLNAttInfo(3, &out, &outValues, &outLength) == 1 && outLength == 4 &&
            outValues != nullptr && outValues[0] == 35,
        "sGetCLNAttInfo hands out the 4 bytes of values");
  attrkitDestroyStructure(out);
  attrkitFreeMemory(outValues);
  check(legend->sSetCLNAttInfo(3, structure, values, length) == 1, "sSetCLNAttInfo");
  // One byte less than the 4 that the structure's field needs.
  check(legend->sSetCLNAttInfo(3, structure, values, 3) == 0, "sSetCLNAttInfo refuses a short length");

  // Negative and outside the 16-bit range, so a lost sign or a cut to short would show.
  legend->sSetCLNCode(3, -123456L);
  check(legend->sGetCLNCode(3) == -123456L, "sSetCLNCode and sGetCLNCode");
  char code[4];
  // Four different bytes, so one dropped or repeated on the way does not come back as the same
  // number.
  legend->GetCLNCodeChar(code, 0x01020304L);
  check(legend->GetCLNCodeNum(code) == 0x01020304L, "GetCLNCodeChar and GetCLNCodeNum");

  classFixInfo fix;
  std::memset(&fix, 0, sizeof fix);
  fix.classNo = 7;
  std::strcpy(fix.className, "Wells");
  // Class numbers 7 and 8 get indices 0 and 1, so a call that mixes up number and index cannot
  // pass unnoticed.
  check(legend->sAddNewClass(&fix, structure, values, length) == 0, "sAddNewClass");
  fix.classNo = 8;
  check(legend->sAddNewClass(&fix, nullptr, nullptr, 0) == 1, "sAddNewClass of a second class");
  long live = -1;
  check(legend->sGetClassNum(&live) == 2 && live == 2, "sGetClassNum");
  check(legend->sSearchClassIndex(8L) == 1, "sSearchClassIndex");
  char renamed[] = "Springs";
  check(legend->sWriteClassName(7L, renamed) == 1, "sWriteClassName");
  // sGetClassName takes no buffer size, so the array must have the full name size.
  char name[LEG_CLASS_NAME_SIZE];
  check(legend->sGetClassName(7L, name) == 1 && std::strcmp(name, "Springs") == 0, "sGetClassName");
  out = nullptr;
  outValues = nullptr;
  outLength = -1;
  check(legend->sGetClassAttByIndex(0, &out, &outValues, &outLength) == 1 && outLength == 4,
        "sGetClassAttByIndex");
  attrkitDestroyStructure(out);
  attrkitFreeMemory(outValues);
  // Class 8 was added without attributes; it gets them here and loses them in the next call.
  check(legend->sSetClassAttByIndex(1, structure, values, length) == 1, "sSetClassAttByIndex");
  check(legend->sDeleteClassAttByIndex(1L) == 1, "sDeleteClassAttByIndex");
  check(legend->sDeleteClass(8L) == 1, "sDeleteClass");
  // Class 8 went by its number, so index 0 still means class 7.
  check(legend->sDeleteClassByIndex(0L) == 1, "sDeleteClassByIndex");
  live = -1;
  legend->sGetClassNum(&live);
  check(live == 0, "no live class is left");

  char* block = nullptr;
  const long blockLength = legend->sConvertAttToMem(structure, values, length, &block);
  check(blockLength > 8 && block != nullptr, "sConvertAttToMem");
  out = nullptr;
  outValues = nullptr;
  outLength = -1;
  // The call is given no block length, so the block itself must tell how much it holds.
  check(legend->sConvertMemToAtt(block, &out, &outValues, &outLength) == 1 && outLength == 4 &&
            outValues != nullptr && outValues[0] == 35,
        "sConvertMemToAtt");
  attrkitDestroyStructure(out);
  attrkitFreeMemory(outValues);
  attrkitFreeMemory(block);
  // Freed last, because the same structure is passed to calls all the way down to
  // sConvertAttToMem.
  attrkitDestroyStructure(structure);

  // The calls above changed the legend, so the change flag is cleared before it is deleted
  // unsaved.
  _LEGSetChangeFlag(legend, 0);
  _LEGDeleteLegend(legend);
  std::printf("%s\n", failures == 0 ? "long signatures: all checks passed" : "long signatures: FAILED");
  return failures == 0 ? 0 : 1;
}
