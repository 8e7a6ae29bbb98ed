// The layout of the exported classes and of the records, as the compiler
// that builds the library lays them out: every size, alignment and member
// offset becomes a line "@layout NAME VALUE" in this file's assembly
// output (compiled with -S only, never assembled or run, so that a cross
// compiler's layout is read without running its code). The type of every
// exported C function, its parameters and calling convention included,
// becomes a string of the output (a C function's exported name says
// nothing of its parameters). layout_listing.cmake collects both.
//
// The members of the classes are private; the probe reads the installed
// headers with `private` taken as `public`, which changes no layout.
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#define private public
#include <legendkit/legend.h>
#include <legendkit/attrkit.h>
#undef private
#include <legendkit/Map_Leg.h>
#include <legendkit/platform_host.h>
#include <legendkit/shellkit.h>
#include <legendkit/version.h>

// The compiler's own spelling of a function's type, with the function's
// name: "... [with T = TYPE; T F = NAME]".
template <typename T, T F>
constexpr const char* signatureOf() {
  return __PRETTY_FUNCTION__;
}
#define LK_SIGNATURE(name)                      \
  extern const char* const lkSignature_##name; \
  const char* const lkSignature_##name = signatureOf<decltype(&name), &name>();
// LK_SIGNATURE of every name of module/exports.list, written by the build.
#include "exported_functions.inc"

// One line of the listing: the label and a constant the compiler prints.
#define LK_VALUE(label, value) \
  __asm__ volatile("# @layout " label " %c0" : : "i"(static_cast<int>(value)))
#define LK_SIZE(type)                     \
  LK_VALUE(#type " size", sizeof(type)); \
  LK_VALUE(#type " align", alignof(type))
#define LK_AT(type, member) LK_VALUE(#type "." #member, offsetof(type, member))

void legendkitLayoutProbe() {
  LK_SIZE(MapLegend);
  LK_AT(MapLegend, changeFlag);
  LK_AT(MapLegend, dispMsgFlag);
  LK_AT(MapLegend, fullPath);
  LK_AT(MapLegend, dirName);
  LK_AT(MapLegend, fileName);
  LK_AT(MapLegend, fileHandle);
  LK_AT(MapLegend, defPntInfo);
  LK_AT(MapLegend, defLinInfo);
  LK_AT(MapLegend, defRegInfo);
  LK_AT(MapLegend, pntSortArray);
  LK_AT(MapLegend, linSortArray);
  LK_AT(MapLegend, regSortArray);
  LK_AT(MapLegend, otherSortArray);
  LK_AT(MapLegend, orderArray);
  LK_AT(MapLegend, clnArray);
  LK_AT(MapLegend, pntCount);
  LK_AT(MapLegend, linCount);
  LK_AT(MapLegend, regCount);
  LK_AT(MapLegend, otherCount);
  LK_AT(MapLegend, itemCount);
  LK_AT(MapLegend, sortArrayBuffer);
  LK_AT(MapLegend, headerTableOffset);
  LK_AT(MapLegend, dataAreaOffset);
  LK_AT(MapLegend, loadedSlotCount);
  LK_AT(MapLegend, dataAreaLength);
  LK_AT(MapLegend, dataAreaCopy);
  LK_AT(MapLegend, classHead);
  LK_AT(MapLegend, classArray);
  LK_VALUE("MapLegend polymorphic", std::is_polymorphic<MapLegend>::value);

  LK_SIZE(CATT_STRU);
  LK_AT(CATT_STRU, recordLength);
  LK_AT(CATT_STRU, fields_);
  LK_VALUE("CATT_STRU polymorphic", std::is_polymorphic<CATT_STRU>::value);

  LK_SIZE(CLNSTRUCT);
  LK_AT(CLNSTRUCT, headInfo);
  LK_AT(CLNSTRUCT, isValid);
  LK_AT(CLNSTRUCT, sortIndex);
  LK_AT(CLNSTRUCT, dataBuffer);
  LK_AT(CLNSTRUCT, ownsData);

  LK_SIZE(LEGENDITEM);
  LK_AT(LEGENDITEM, primaryText);
  LK_AT(LEGENDITEM, secondaryText);
  LK_AT(LEGENDITEM, clnType);
  LK_AT(LEGENDITEM, classCode);
  LK_AT(LEGENDITEM, clnCode);
  LK_AT(LEGENDITEM, reserved);

  LK_SIZE(CLN_HEADINFO);
  LK_AT(CLN_HEADINFO, primaryText);
  LK_AT(CLN_HEADINFO, secondaryText);
  LK_AT(CLN_HEADINFO, clnType);
  LK_AT(CLN_HEADINFO, dataOffset);
  LK_AT(CLN_HEADINFO, dataLength);
  LK_AT(CLN_HEADINFO, classCode);
  LK_AT(CLN_HEADINFO, clnCode);
  LK_AT(CLN_HEADINFO, reserved);

  LK_SIZE(PNT_INFOstruct);
  LK_SIZE(LIN_INFOstruct);
  LK_SIZE(REG_INFOstruct);

  LK_SIZE(classHeadInfo);
  LK_AT(classHeadInfo, classCount);
  LK_AT(classHeadInfo, headByte4);
  LK_AT(classHeadInfo, headByte5);
  LK_AT(classHeadInfo, headByte6);
  LK_AT(classHeadInfo, headByte7);
  LK_AT(classHeadInfo, headByte8);
  LK_AT(classHeadInfo, headReserved);

  LK_SIZE(classFixInfo);
  LK_AT(classFixInfo, classNo);
  LK_AT(classFixInfo, className);
  LK_AT(classFixInfo, attLength);
  LK_AT(classFixInfo, classExtra);

  LK_SIZE(classInfo);
  LK_AT(classInfo, fix);
  LK_AT(classInfo, attBlock);
  LK_AT(classInfo, deleted);

  LK_SIZE(LEGLONG);
}
