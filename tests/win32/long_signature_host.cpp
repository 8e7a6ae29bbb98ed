// A C++ host of legendkit.dll that declares the members of MapLegend it
// calls itself, with `long` wherever the class takes or returns a 32-bit
// long (values lengths, class numbers and indices, item codes), as a host
// written from the interface's own description does. It links against the
// import library: a member that the DLL exports with another parameter
// type (`int` for `long`) leaves this program unlinked. Then it calls each
// of them once and checks what it gets.
//
// Built with -DHOST_LONG=int it is a host of 1.0.0, whose class declared
// those parameters `int`: it imports the names 1.0.0 exported, which the
// DLL keeps as second names of the same members.
//
// The object itself comes from the flat interface, so the host needs none
// of the class's data members.
//
// Usage: long_signature_host       Exit status 0 when all holds.
#include <cstdio>
#include <cstring>

#include <legendkit/Map_Leg.h>

#ifndef HOST_LONG
#define HOST_LONG long
#endif
#define HOST_STRING_(x) #x
#define HOST_STRING(x) HOST_STRING_(x)
typedef HOST_LONG HostLong;

class __declspec(dllimport) MapLegend {
 public:
  HostLong GetCLNCodeNum(const char* code);
  short GetCLNCodeChar(char* code, HostLong value);
  short sAppendCLNPNT(LEGENDITEM* item, PNT_INFOstruct* info, CATT_STRU* structure, char* values,
                      HostLong valuesLength);
  short sAppendCLNLIN(LEGENDITEM* item, LIN_INFOstruct* info, CATT_STRU* structure, char* values,
                      HostLong valuesLength);
  short sAppendCLNREG(LEGENDITEM* item, REG_INFOstruct* info, CATT_STRU* structure, char* values,
                      HostLong valuesLength);
  short sInsertCLNPNT(int position, LEGENDITEM* item, PNT_INFOstruct* info, CATT_STRU* structure,
                      char* values, HostLong valuesLength);
  short sInsertCLNLIN(int position, LEGENDITEM* item, LIN_INFOstruct* info, CATT_STRU* structure,
                      char* values, HostLong valuesLength);
  short sInsertCLNREG(int position, LEGENDITEM* item, REG_INFOstruct* info, CATT_STRU* structure,
                      char* values, HostLong valuesLength);
  short sGetCLNAttInfo(int position, CATT_STRU** structure, char** values,
                       HostLong* valuesLength);
  short sSetCLNAttInfo(int position, CATT_STRU* structure, char* values, HostLong valuesLength);
  HostLong sGetCLNCode(int position);
  short sSetCLNCode(int position, HostLong code);
  HostLong sGetClassNum(HostLong* liveCount);
  HostLong sSearchClassIndex(HostLong classNo);
  short sGetClassName(HostLong classNo, char* name);
  short sWriteClassName(HostLong classNo, char* name);
  HostLong sAddNewClass(classFixInfo* info, CATT_STRU* structure, char* values,
                        HostLong valuesLength);
  short sGetClassAttByIndex(int index, CATT_STRU** structure, char** values,
                            HostLong* valuesLength);
  short sSetClassAttByIndex(int index, CATT_STRU* structure, char* values,
                            HostLong valuesLength);
  short sDeleteClassAttByIndex(HostLong index);
  short sDeleteClass(HostLong classNo);
  short sDeleteClassByIndex(HostLong index);
  HostLong sConvertAttToMem(CATT_STRU* structure, char* values, HostLong valuesLength,
                            char** block);
  short sConvertMemToAtt(char* block, CATT_STRU** structure, char** values,
                         HostLong* valuesLength);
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
  char values[4] = {35, 0, 0, 0};
  const HostLong length = 4;

  LEGENDITEM item;
  std::memset(&item, 0, sizeof item);
  std::strcpy(item.primaryText, "Well");
  check(legend->sAppendCLNPNT(&item, nullptr, structure, values, length) == 1, "sAppendCLNPNT");
  check(legend->sAppendCLNLIN(&item, nullptr, nullptr, nullptr, 0) == 1, "sAppendCLNLIN");
  check(legend->sAppendCLNREG(&item, nullptr, nullptr, nullptr, 0) == 1, "sAppendCLNREG");
  check(legend->sInsertCLNPNT(0, &item, nullptr, nullptr, nullptr, 0) == 1, "sInsertCLNPNT");
  check(legend->sInsertCLNLIN(0, &item, nullptr, nullptr, nullptr, 0) == 1, "sInsertCLNLIN");
  check(legend->sInsertCLNREG(0, &item, nullptr, nullptr, nullptr, 0) == 1, "sInsertCLNREG");
  // The point with the values is now at position 3.
  CATT_STRU* out = nullptr;
  char* outValues = nullptr;
  HostLong outLength = -1;
  check(legend->sGetCLNAttInfo(3, &out, &outValues, &outLength) == 1 && outLength == 4 &&
            outValues != nullptr && outValues[0] == 35,
        "sGetCLNAttInfo hands out the 4 bytes of values");
  attrkitDestroyStructure(out);
  attrkitFreeMemory(outValues);
  check(legend->sSetCLNAttInfo(3, structure, values, length) == 1, "sSetCLNAttInfo");
  check(legend->sSetCLNAttInfo(3, structure, values, 3) == 0, "sSetCLNAttInfo refuses a short length");

  legend->sSetCLNCode(3, -123456L);
  check(legend->sGetCLNCode(3) == -123456L, "sSetCLNCode and sGetCLNCode");
  char code[4];
  legend->GetCLNCodeChar(code, 0x01020304L);
  check(legend->GetCLNCodeNum(code) == 0x01020304L, "GetCLNCodeChar and GetCLNCodeNum");

  classFixInfo fix;
  std::memset(&fix, 0, sizeof fix);
  fix.classNo = 7;
  std::strcpy(fix.className, "Wells");
  check(legend->sAddNewClass(&fix, structure, values, length) == 0, "sAddNewClass");
  fix.classNo = 8;
  check(legend->sAddNewClass(&fix, nullptr, nullptr, 0) == 1, "sAddNewClass of a second class");
  HostLong live = -1;
  check(legend->sGetClassNum(&live) == 2 && live == 2, "sGetClassNum");
  check(legend->sSearchClassIndex(8L) == 1, "sSearchClassIndex");
  char renamed[] = "Springs";
  check(legend->sWriteClassName(7L, renamed) == 1, "sWriteClassName");
  char name[LEG_CLASS_NAME_SIZE];
  check(legend->sGetClassName(7L, name) == 1 && std::strcmp(name, "Springs") == 0, "sGetClassName");
  out = nullptr;
  outValues = nullptr;
  outLength = -1;
  check(legend->sGetClassAttByIndex(0, &out, &outValues, &outLength) == 1 && outLength == 4,
        "sGetClassAttByIndex");
  attrkitDestroyStructure(out);
  attrkitFreeMemory(outValues);
  check(legend->sSetClassAttByIndex(1, structure, values, length) == 1, "sSetClassAttByIndex");
  check(legend->sDeleteClassAttByIndex(1L) == 1, "sDeleteClassAttByIndex");
  check(legend->sDeleteClass(8L) == 1, "sDeleteClass");
  check(legend->sDeleteClassByIndex(0L) == 1, "sDeleteClassByIndex");
  live = -1;
  legend->sGetClassNum(&live);
  check(live == 0, "no live class is left");

  char* block = nullptr;
  const HostLong blockLength = legend->sConvertAttToMem(structure, values, length, &block);
  check(blockLength > 8 && block != nullptr, "sConvertAttToMem");
  out = nullptr;
  outValues = nullptr;
  outLength = -1;
  check(legend->sConvertMemToAtt(block, &out, &outValues, &outLength) == 1 && outLength == 4 &&
            outValues != nullptr && outValues[0] == 35,
        "sConvertMemToAtt");
  attrkitDestroyStructure(out);
  attrkitFreeMemory(outValues);
  attrkitFreeMemory(block);
  attrkitDestroyStructure(structure);

  _LEGSetChangeFlag(legend, 0);
  _LEGDeleteLegend(legend);
  std::printf("%s signatures: %s\n", HOST_STRING(HOST_LONG),
              failures == 0 ? "all checks passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}
