# Writes the layout listing of one compiler: the "@layout NAME VALUE" lines
# of the probe's assembly, in order; the type of each exported C function,
# sorted by name; then the virtual tables of MapLegend and CATT_STRU from
# the compiler's class dump (-fdump-lang-class), their slots in order.
#
# Usage: cmake -DASSEMBLY=probe.s -DCLASS_DUMP=probe.001l.class -DOUTPUT=layout
#              -P layout_listing.cmake
cmake_minimum_required(VERSION 3.20)
foreach(var ASSEMBLY CLASS_DUMP OUTPUT)
  if(NOT ${var})
    message(FATAL_ERROR "${var} must be given")
  endif()
endforeach()

file(STRINGS ${ASSEMBLY} lines REGEX "# @layout ")
set(out "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.*# @layout " "" line "${line}")
  string(APPEND out "${line}\n")
endforeach()
if(NOT out MATCHES "MapLegend size [0-9]+")
  message(FATAL_ERROR "${ASSEMBLY} holds no layout lines")
endif()

# The strings hold "; T F =", which a CMake list would split: read the file
# whole with its semicolons turned into commas.
file(READ ${ASSEMBLY} assembly)
string(REPLACE ";" "," assembly "${assembly}")
string(REGEX MATCHALL "signatureOf\\(\\) \\[with T = [^\n]*, T F = [A-Za-z_][A-Za-z0-9_]*\\]"
       strings "${assembly}")
set(signatures "")
foreach(line IN LISTS strings)
  if(line MATCHES "\\[with T = (.*), T F = ([A-Za-z_][A-Za-z0-9_]*)\\]$")
    list(APPEND signatures "${CMAKE_MATCH_2}: ${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT signatures)
foreach(line IN LISTS signatures)
  string(APPEND out "${line}\n")
endforeach()

# "Vtable for NAME" opens a block that ends at the first empty line; its
# second line names the table and counts its entries.
file(READ ${CLASS_DUMP} dump)
foreach(class MapLegend CATT_STRU)
  string(FIND "${dump}" "Vtable for ${class}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${CLASS_DUMP}: no virtual table of ${class}")
  endif()
  string(SUBSTRING "${dump}" ${at} -1 rest)
  string(FIND "${rest}" "\n\n" end)
  string(SUBSTRING "${rest}" 0 ${end} block)
  # Entries as "offset  (int (*)(...))what": offset and what.
  string(REGEX REPLACE "\n([0-9]+) +\\(int \\(\\*\\)\\(\\.\\.\\.\\)\\)" "\n\\1 " block "${block}")
  string(APPEND out "${block}\n")
endforeach()
file(WRITE ${OUTPUT} "${out}")
