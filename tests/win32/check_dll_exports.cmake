# Checks the export and import tables of legendkit.dll with objdump -p:
# the 39 flat exports by their plain names at ordinals 1 to 39 in their
# fixed order, then the host API that follows them; no decorated "name@N"
# copy of any export; nothing but the library's own C entry points and the
# members of its two classes (no piece of the C++ runtime); and imports of
# system DLLs only (the runtimes are linked in statically). The PE header:
# the machine of the architecture (MACHINE, 14c or 8664) and the
# operating-system and subsystem versions 6.0 that the imported functions
# need. With WINDRES and VERSION, also its resources: a VERSIONINFO of the
# project version and a string table of entries 1 to 13 tagged Chinese
# (Simplified), language 0x804.
#
# Usage: cmake -DDLL=legendkit.dll -DOBJDUMP=objdump -DSOURCE_DIR=<tree> -DMACHINE=14c
#              [-DWINDRES=windres -DVERSION=1.2.3] -P check_dll_exports.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DLL OR NOT OBJDUMP OR NOT SOURCE_DIR OR NOT MACHINE)
  message(FATAL_ERROR "DLL, OBJDUMP, SOURCE_DIR and MACHINE must be given")
endif()

# The fixed ordinals, in order, from the list of the exports.
file(STRINGS ${SOURCE_DIR}/module/exports.list list_lines
     REGEX "^[A-Za-z_][A-Za-z0-9_]*[ \t]+[0-9-]+[ \t]+[0-9]+")
set(fixed "")
foreach(line IN LISTS list_lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+[0-9-]+[ \t]+([0-9]+)")
    list(APPEND fixed "${CMAKE_MATCH_2}:${CMAKE_MATCH_1}")
  endif()
endforeach()
list(LENGTH fixed fixed_count)
if(fixed_count LESS 39)
  message(FATAL_ERROR "exports.list names ${fixed_count} numbered exports, at least 39 expected")
endif()

set(problems "")
# The PE header: e_lfanew at 0x3C, then "PE\0\0" and the 16-bit machine.
file(READ ${DLL} lfanew OFFSET 60 LIMIT 4 HEX)
string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" lfanew "${lfanew}")
math(EXPR header "0x${lfanew}")
file(READ ${DLL} signature OFFSET ${header} LIMIT 6 HEX)
string(REGEX REPLACE "^50450000(..)(..)$" "\\2\\1" machine "${signature}")
math(EXPR machine "0x${machine}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR expected_machine "0x${MACHINE}" OUTPUT_FORMAT HEXADECIMAL)
if(NOT signature MATCHES "^50450000" OR NOT machine EQUAL expected_machine)
  list(APPEND problems "the PE machine is ${machine} (${signature}), ${expected_machine} expected")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${errors}")
endif()
if(NOT dump MATCHES "Ordinal Base ([0-9]+)")
  message(FATAL_ERROR "no export table in ${DLL}")
endif()
set(base ${CMAKE_MATCH_1})

# "[Ordinal/Name Pointer] Table" lists every named export as "[index] name",
# the index counted from the ordinal base.
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no name table in the objdump output")
endif()
string(SUBSTRING "${dump}" ${at} -1 names_part)
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" entries "${names_part}")

set(c_entries selectFile getSystemInfo shellkitSetSelectFileHandler shellkitSetSystemDirectory
  platformSetMessageBoxHandler platformSetMessageHandler platformSetCodePage legendkitVersion
  attrkitCreateStructure attrkitDestroyStructure attrkitAddField attrkitFieldCount
  attrkitGetField attrkitRecordLength attrkitFreeMemory)

set(by_ordinal "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\n\t\\[ *([0-9]+)\\] (.+)$" "\\1;\\2" pair "${entry}")
  list(GET pair 0 index)
  list(GET pair 1 name)
  math(EXPR ordinal "${index} + ${base}")
  set(name_at_${ordinal} "${name}")
  if(name MATCHES "@")
    list(APPEND problems "decorated export ${name}")
  elseif(name MATCHES "^_LEG[A-Za-z0-9]+$" OR name IN_LIST c_entries)
  elseif(name MATCHES "^_ZN?K?9(MapLegend|CATT_STRU)" OR name MATCHES "^_ZT[VI]9(MapLegend|CATT_STRU)$")
  else()
    list(APPEND problems "export ${name} is not the library's")
  endif()
endforeach()

foreach(item IN LISTS fixed)
  string(REPLACE ":" ";" item "${item}")
  list(GET item 0 ordinal)
  list(GET item 1 name)
  if(NOT "${name_at_${ordinal}}" STREQUAL "${name}")
    list(APPEND problems "ordinal ${ordinal} is '${name_at_${ordinal}}', expected ${name}")
  endif()
endforeach()

# Windows 6.0 (Vista) at least, for the system and for the subsystem.
foreach(field OSystem Subsystem)
  if(NOT dump MATCHES "Major${field}Version[ \t]+6\n" OR NOT dump MATCHES "Minor${field}Version[ \t]+0\n")
    string(REGEX MATCH "Major${field}Version[ \t]+[0-9]+" found "${dump}")
    list(APPEND problems "the ${field} version is not 6.0 (${found})")
  endif()
endforeach()

# Imports: system DLLs only.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll_name "${import}")
  string(TOUPPER "${dll_name}" upper)
  if(NOT upper MATCHES "^(KERNEL32|USER32|MSVCRT|ADVAPI32|NTDLL)\\.DLL$")
    list(APPEND problems "imports ${dll_name}, which is not a system DLL")
  endif()
endforeach()

# Resources, as windres reads them back from the DLL.
if(WINDRES AND VERSION)
  execute_process(COMMAND ${WINDRES} -J coff -O rc -i ${DLL} OUTPUT_VARIABLE rc RESULT_VARIABLE status
                  ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    list(APPEND problems "windres cannot read the resources: ${errors}")
  else()
    string(REPLACE "." ", " dotted "${VERSION}")
    if(NOT rc MATCHES "FILEVERSION ${dotted}, 0" OR NOT rc MATCHES "PRODUCTVERSION ${dotted}, 0"
       OR NOT rc MATCHES "VALUE \"FileVersion\", \"${VERSION}\"")
      list(APPEND problems "VERSIONINFO does not carry the version ${VERSION}")
    endif()
    string(REGEX MATCHALL "
  [0-9]+, L\"" ids "${rc}")
    string(REGEX REPLACE "
  ([0-9]+), L\"" "\\1" ids "${ids}")
    if(NOT "${ids}" STREQUAL "1;2;3;4;5;6;7;8;9;10;11;12;13")
      list(APPEND problems "the string table holds the entries '${ids}', not 1 to 13")
    endif()
    # windres writes each resource's language before it.
    if(NOT rc MATCHES "LANGUAGE ([0-9]+), ([0-9]+)\n\nSTRINGTABLE" OR NOT CMAKE_MATCH_1 EQUAL 4
       OR NOT CMAKE_MATCH_2 EQUAL 2)
      list(APPEND problems "the string table is not tagged Chinese (Simplified), 4, 2: "
           "'${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}'")
    endif()
  endif()
endif()

list(LENGTH entries count)
message(STATUS "${count} named exports; ordinals 1 to ${fixed_count} as fixed")
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "export table of ${DLL} is wrong:\n  ${text}")
endif()
