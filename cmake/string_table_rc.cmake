# Writes the library's string table as a Windows resource script, from the
# one table of texts in resources/string_table.cpp (its kEntries array, in
# identifier order from 1). The script is UTF-8; windres stores UTF-16.
#
# Usage: cmake -DINPUT=string_table.cpp -DOUTPUT=strings.rc -P string_table_rc.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "INPUT and OUTPUT must be given")
endif()

file(READ ${INPUT} source)
string(FIND "${source}" "kEntries" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${INPUT}: no kEntries table")
endif()
string(SUBSTRING "${source}" ${at} -1 source)
string(FIND "${source}" "};" end)
string(SUBSTRING "${source}" 0 ${end} table)
# One literal per line: "text",
string(REGEX MATCHALL "\n[ ]*\"[^\n]*\",[ ]*" literals "${table}")

set(rc "// Generated from resources/string_table.cpp; do not edit.\n")
# Tagged Chinese (Simplified), LANG_CHINESE 0x04 with
# SUBLANG_CHINESE_SIMPLIFIED 0x02: language 0x804, the language of the texts.
string(APPEND rc "#pragma code_page(65001)\n\nLANGUAGE 0x04, 0x02\nSTRINGTABLE\nBEGIN\n")
set(id 0)
foreach(literal IN LISTS literals)
  math(EXPR id "${id} + 1")
  string(REGEX REPLACE "^\n[ ]*\"(.*)\",[ ]*$" "\\1" text "${literal}")
  # The table's texts hold no escapes; anything a C literal and a resource
  # string would read differently is refused rather than guessed at.
  if(text MATCHES "[\\\\\"]")
    message(FATAL_ERROR "${INPUT}: entry ${id} holds a quote or a backslash")
  endif()
  string(APPEND rc "  ${id}, \"${text}\"\n")
endforeach()
if(NOT id EQUAL 13)
  message(FATAL_ERROR "${INPUT}: ${id} entries found, 13 expected")
endif()
string(APPEND rc "END\n")
file(WRITE ${OUTPUT}.new "${rc}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
