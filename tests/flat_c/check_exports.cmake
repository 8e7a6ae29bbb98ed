# Checks the dynamic symbol table of the shared library: every symbol of the
# public interface is exported, and nothing else is (no C++ runtime, no
# template instantiations, no ICU, no internal helpers).
#
# Usage: cmake -DLIBRARY=<shared library> -DNM=<nm> [-DSOURCE_DIR=<tree>]
#              -P check_exports.cmake

# Every build of the library runs it, so it asks for no more than the
# library's build does.
cmake_minimum_required(VERSION 3.13)

if(NOT LIBRARY OR NOT NM)
  message(FATAL_ERROR "LIBRARY and NM must be given")
endif()

# The flat interface and the C entry points, by exact name.
set(flat_exports
  _LEGCreateLegend _LEGLoadLegend _LEGLoadALegend _LEGDeleteLegend _LEGSaveLegend
  _LEGGetSizeCount _LEGGetLogCount _LEGGetSortArray _LEGSetName _LEGGetName
  _LEGGetName1 _LEGSetChangeFlag _LEGGetChangeFlag _LEGSetDispMsgFlag
  _LEGGetDispMsgFlag _LEGAppendCLNPNT _LEGAppendCLNLIN _LEGAppendCLNREG
  _LEGDeleteCLN _LEGClearAllCLNs _LEGIsDeletedCLN _LEGGetCLNType _LEGGetCLNLegItem
  _LEGSetCLNLegItem _LEGGetCLNPntInfo _LEGGetCLNLinInfo _LEGGetCLNRegInfo
  _LEGSetCLNPntInfo _LEGSetCLNLinInfo _LEGSetCLNRegInfo _LEGGetCLNAttInfo
  _LEGSetCLNAttInfo _LEGInsertCLNPNT _LEGInsertCLNLIN _LEGInsertCLNREG
  _LEGMoveCLN _LEGExchangeCLN _LEGRelink _LEGSortCLN)
# Added after the fixed 39, numbered 40 on; the version function follows
# them (42), and the flat exports added after it take the numbers after
# that (43 on).
set(added_flat_exports _LEGLoadALegendReadOnly _LEGGetLastOutcome)
set(flat_exports_after_version _LEGGetLastOutcomeReason)
set(c_exports
  ${flat_exports} ${added_flat_exports} ${flat_exports_after_version}
  selectFile getSystemInfo shellkitSetSelectFileHandler shellkitSetSystemDirectory
  platformSetMessageBoxHandler platformSetMessageHandler platformSetCodePage
  legendkitVersion
  attrkitCreateStructure attrkitDestroyStructure attrkitAddField attrkitFieldCount
  attrkitGetField attrkitRecordLength attrkitFreeMemory)

# Every member of the two exported classes, public and private.
set(legend_members
  MapLegend ~MapLegend readlegend savelegend SetName GetName GetName1 SetChangeFlag
  GetChangeFlag SetDispMsgFlag GetDispMsgFlag CloseLegend Read Save
  sConvertLegItemToHeadInfo sConvertHeadInfoToLegItem GetCLNCodeNum GetCLNCodeChar
  sAppendCLNPNT sAppendCLNLIN sAppendCLNREG sInsertCLNPNT sInsertCLNLIN sInsertCLNREG
  sDeleteCLN sIsDeletedCLN sClearAllCLNs GetSizeCount GetLogCount GetSortArray sMoveCLN
  sExchangeCLN sRelink sSortCLN sGetCLNType sGetCLNHeadInfo sGetCLNLegItem
  sSetCLNLegItem sGetCLNPntInfo sGetCLNLinInfo sGetCLNRegInfo sSetCLNPntInfo
  sSetCLNLinInfo sSetCLNRegInfo sGetCLNAttInfo sSetCLNAttInfo sGetCLNCode sSetCLNCode
  sGetCLNClassCode sSetCLNClassCode sGetClassHeadInfo sSetClassHeadInfo sGetClassNum
  sSearchClassIndex sGetClassName sWriteClassName sIsDeletedClass sGetClassInfoByIndex
  sSetClassInfoByIndex sCloneOneClass sPutOneClass sAddOneClass sAddNewClass
  sGetClassAttByIndex sSetClassAttByIndex sDeleteClassAttByIndex sDeleteClass
  sDeleteClassByIndex sPackClassArray sClearClassArray sConvertAttToMem sConvertMemToAtt
  DispMessage DeleteAndResetAll OfferToSave MakeUnnamed TakePath FindCLNItem
  GetCLNBufferFromFile ReadCLNFromFileToMem GetCLNGraphicInfo SetCLNGraphicInfo
  AppendCLN SortItemByStr SortItemByInt SortItemByRule InitSortTypeArray
  ConvertMemToAttChecked GetOpenMode GetLastOutcome GetLastOutcomeReason)
set(structure_members
  CATT_STRU ~CATT_STRU CalSize Load Save addField fieldCount field fieldBytes clear)
set(class_data
  "vtable for MapLegend" "typeinfo for MapLegend" "typeinfo name for MapLegend"
  "vtable for CATT_STRU" "typeinfo for CATT_STRU" "typeinfo name for CATT_STRU")

# The flat exports keep their numbers (1 to 39, the order above, then the
# added ones from 40, the version function, then those added after it) in
# the header, the ELF export list and the Windows module-definition file.
if(SOURCE_DIR)
  file(READ ${SOURCE_DIR}/include/legendkit/Map_Leg.h header)
  string(REGEX MATCHALL "LEGENDKIT_CALL _LEG[A-Za-z0-9]+\\(" header_names "${header}")
  string(REGEX REPLACE "LEGENDKIT_CALL |\\(" "" header_names "${header_names}")
  file(READ ${SOURCE_DIR}/module/legendkit.map map)
  string(REGEX MATCHALL "_LEG[A-Za-z0-9]+;" map_names "${map}")
  string(REPLACE ";;" ";" map_names "${map_names}")
  string(REGEX REPLACE ";$" "" map_names "${map_names}")
  # Every numbered entry of the Windows export list, in order, carries the
  # next number: the flat exports, with the version function among them,
  # then the other C entry points.
  file(STRINGS ${SOURCE_DIR}/module/exports.list list_lines
       REGEX "^[A-Za-z_][A-Za-z0-9_]*[ 	]+[0-9-]+[ 	]+[0-9]+")
  set(def_names "")
  set(ordinal 0)
  set(version_ordinal 0)
  foreach(line ${list_lines})
    math(EXPR ordinal "${ordinal} + 1")
    if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ 	]+[0-9-]+[ 	]+${ordinal}$")
      message(FATAL_ERROR "exports.list: entry ${ordinal} is not numbered ${ordinal}: ${line}")
    endif()
    set(name "${CMAKE_MATCH_1}")
    if(name STREQUAL "legendkitVersion")
      set(version_ordinal ${ordinal})
    elseif(name MATCHES "^_LEG")
      list(APPEND def_names "${name}")
    endif()
  endforeach()
  set(all_flat_exports ${flat_exports} ${added_flat_exports} ${flat_exports_after_version})
  # The version function follows the 39 and the ones added before it.
  list(LENGTH flat_exports before_version)
  list(LENGTH added_flat_exports added_count)
  math(EXPR expected_version_ordinal "${before_version} + ${added_count} + 1")
  if(NOT version_ordinal EQUAL expected_version_ordinal)
    message(FATAL_ERROR
      "exports.list: legendkitVersion is not at ordinal ${expected_version_ordinal}")
  endif()
  foreach(source header map def)
    if(NOT "${${source}_names}" STREQUAL "${all_flat_exports}")
      message(FATAL_ERROR "the flat exports of the ${source} are not the 39 and the added ones "
        "in order:\n${${source}_names}")
    endif()
  endforeach()
endif()

# The same table twice, raw and demangled, in symbol-table order so that
# line i of one is line i of the other.
foreach(form raw demangled)
  set(flags -D --defined-only -p)
  if(form STREQUAL "demangled")
    list(APPEND flags -C)
  endif()
  execute_process(COMMAND ${NM} ${flags} ${LIBRARY}
    OUTPUT_VARIABLE output RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
  endif()
  string(REGEX REPLACE "\n$" "" output "${output}")
  string(REPLACE "\n" ";" ${form}_lines "${output}")
endforeach()

list(LENGTH raw_lines count)
list(LENGTH demangled_lines demangled_count)
if(NOT count EQUAL demangled_count)
  message(FATAL_ERROR "nm gave ${count} raw and ${demangled_count} demangled lines")
endif()

set(unexpected "")
set(found_c "")
set(found_cxx "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET raw_lines ${i} raw_line)
  list(GET demangled_lines ${i} demangled_line)
  if(NOT raw_line MATCHES "^[0-9a-fA-F]* ([A-Za-z]) (.+)$")
    message(FATAL_ERROR "cannot read nm line: ${raw_line}")
  endif()
  set(kind "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "^[0-9a-fA-F]* [A-Za-z] " "" pretty "${demangled_line}")
  if(name MATCHES "^_Z")
    # A member of one of the two classes demangles as "Class::member(...)".
    # A template instance demangles with its return type first, which may
    # itself start with "Class::" ("CATT_STRU::Field& std::vector<...>::
    # emplace_back(...)"): the member name must be followed by its
    # argument list at once, and be one of the class's own.
    set(member_ok FALSE)
    if(pretty MATCHES "^(MapLegend|CATT_STRU)::(~?[A-Za-z_][A-Za-z0-9_]*)\\(")
      set(class "${CMAKE_MATCH_1}")
      set(member "${CMAKE_MATCH_2}")
      if(class STREQUAL "MapLegend")
        set(member_ok_list legend_members)
      else()
        set(member_ok_list structure_members)
      endif()
      if(member IN_LIST ${member_ok_list})
        set(member_ok TRUE)
      endif()
    endif()
    if(member_ok OR pretty IN_LIST class_data)
      list(APPEND found_cxx "${pretty}")
    else()
      list(APPEND unexpected "${pretty} (${name})")
    endif()
  elseif(name IN_LIST c_exports)
    if(NOT kind STREQUAL "T")
      list(APPEND unexpected "${name} (kind ${kind}, expected a function)")
    endif()
    list(APPEND found_c "${name}")
  else()
    list(APPEND unexpected "${name}")
  endif()
endforeach()

set(missing "")
foreach(name ${c_exports})
  if(NOT name IN_LIST found_c)
    list(APPEND missing "${name}")
  endif()
endforeach()
foreach(entry ${class_data})
  if(NOT entry IN_LIST found_cxx)
    list(APPEND missing "${entry}")
  endif()
endforeach()
foreach(class_members legend_members structure_members)
  if(class_members STREQUAL "legend_members")
    set(class MapLegend)
  else()
    set(class CATT_STRU)
  endif()
  foreach(member ${${class_members}})
    set(hit FALSE)
    foreach(symbol ${found_cxx})
      string(FIND "${symbol}" "${class}::${member}(" at)
      if(at EQUAL 0)
        set(hit TRUE)
        break()
      endif()
    endforeach()
    if(NOT hit)
      list(APPEND missing "${class}::${member}")
    endif()
  endforeach()
endforeach()

list(LENGTH found_c c_count)
list(LENGTH found_cxx cxx_count)
message(STATUS "${c_count} C symbols and ${cxx_count} class symbols exported")
if(missing OR unexpected)
  list(JOIN missing "\n  " missing_text)
  list(JOIN unexpected "\n  " unexpected_text)
  message(FATAL_ERROR "export table of ${LIBRARY} is wrong\n"
    "missing:\n  ${missing_text}\nunexpected:\n  ${unexpected_text}")
endif()
