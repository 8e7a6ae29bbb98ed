# clntool.exe under Wine writes the demo legend and reads it back with
# info; the file is byte for byte the one the POSIX clntool writes, in each
# code page given.
#
# Usage: cmake -DTOOL=clntool.exe -DEMULATOR="env|...|wine" -DPOSIX_TOOL=clntool
#              -DWORK=<dir> -P tool_matches_posix.cmake
# Without POSIX_TOOL (a Windows build on its own) the test says SKIPPED and
# is skipped; a POSIX_TOOL that does not exist fails it.
cmake_minimum_required(VERSION 3.25)
if(NOT TOOL OR NOT EMULATOR OR NOT WORK)
  message(FATAL_ERROR "TOOL, EMULATOR and WORK must be given")
endif()
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(MAKE_DIRECTORY ${WORK})

if(NOT POSIX_TOOL)
  message("SKIPPED: no POSIX clntool given (LEGENDKIT_POSIX_CLNTOOL), nothing to compare with")
  return()
endif()
if(NOT EXISTS ${POSIX_TOOL})
  message(FATAL_ERROR "the POSIX clntool ${POSIX_TOOL} does not exist")
endif()

foreach(code_page GBK UTF-8)
  set(windows_file ${WORK}/windows-${code_page}.CLN)
  # Wine's drive Z: is the Unix root.
  set(windows_name Z:${windows_file})
  set(posix_file ${WORK}/posix-${code_page}.CLN)
  file(REMOVE ${windows_file} ${posix_file})
  execute_process(COMMAND ${emulator} ${TOOL} demo --codepage ${code_page} -q ${windows_name}
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "clntool.exe demo (${code_page}) failed (${status}): ${errors}")
  endif()
  # Standard output is read from a file: execute_process would drop a CR
  # before an LF.
  set(summary_file ${WORK}/windows-${code_page}-info.txt)
  execute_process(COMMAND ${emulator} ${TOOL} info --codepage ${code_page} ${windows_name}
    RESULT_VARIABLE status OUTPUT_FILE ${summary_file} ERROR_VARIABLE errors)
  file(READ ${summary_file} summary)
  if(NOT status EQUAL 0 OR NOT summary MATCHES "Code page: ${code_page}")
    message(FATAL_ERROR "clntool.exe info (${code_page}) failed (${status}):\n${summary}\n${errors}")
  endif()
  execute_process(COMMAND ${POSIX_TOOL} demo --codepage ${code_page} -q ${posix_file}
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the POSIX clntool demo (${code_page}) failed (${status}): ${errors}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${windows_file} ${posix_file}
    RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "the demo legends of clntool.exe and clntool differ (${code_page})")
  endif()
  # The summaries agree too, line ends included.
  execute_process(COMMAND ${POSIX_TOOL} info --codepage ${code_page} ${posix_file}
    RESULT_VARIABLE status OUTPUT_VARIABLE posix_summary)
  string(REPLACE "${windows_name}" "FILE" summary "${summary}")
  string(REPLACE "${posix_file}" "FILE" posix_summary "${posix_summary}")
  message(STATUS "${code_page}: demo legends identical\n${summary}")
  if(NOT summary STREQUAL posix_summary)
    message(FATAL_ERROR "the summaries differ (${code_page}):\n${summary}\n---\n${posix_summary}")
  endif()
  # So do their exports on standard output, byte for byte.
  set(json_file ${WORK}/windows-${code_page}.json)
  set(posix_json ${WORK}/posix-${code_page}.json)
  execute_process(COMMAND ${emulator} ${TOOL} export --codepage ${code_page} -q ${windows_name}
    RESULT_VARIABLE status OUTPUT_FILE ${json_file} ERROR_VARIABLE errors)
  execute_process(COMMAND ${POSIX_TOOL} export --codepage ${code_page} -q ${posix_file}
    RESULT_VARIABLE posix_status OUTPUT_FILE ${posix_json})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${json_file} ${posix_json}
    RESULT_VARIABLE differ)
  if(NOT status EQUAL 0 OR NOT posix_status EQUAL 0 OR NOT differ EQUAL 0)
    message(FATAL_ERROR "the exports of clntool.exe and clntool differ (${code_page}): ${errors}")
  endif()
endforeach()

# Rescue and rewrites in place: repair of a legend cut short, sort of two
# files in place and recode in place give the POSIX tool's bytes, and the
# rewrites in place keep each file's previous version as FILE~.
set(source ${WORK}/posix-GBK.CLN)
set(cut ${WORK}/cut.CLN)
execute_process(COMMAND head -c 4500 ${source} OUTPUT_FILE ${cut} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the cut legend cannot be made")
endif()
file(REMOVE ${WORK}/windows-repaired.CLN ${WORK}/posix-repaired.CLN)
execute_process(COMMAND ${emulator} ${TOOL} repair -q Z:${cut} -o Z:${WORK}/windows-repaired.CLN
  RESULT_VARIABLE status ERROR_VARIABLE errors)
execute_process(COMMAND ${POSIX_TOOL} repair -q ${cut} -o ${WORK}/posix-repaired.CLN
  RESULT_VARIABLE posix_status)
if(NOT status EQUAL 1 OR NOT posix_status EQUAL 1 OR NOT errors MATCHES "left out item 8")
  message(FATAL_ERROR "repair of a cut legend: clntool.exe ${status}, clntool ${posix_status}: ${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/windows-repaired.CLN
                        ${WORK}/posix-repaired.CLN RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "the repaired legends of clntool.exe and clntool differ")
endif()

foreach(side windows posix)
  foreach(n 1 2)
    file(REMOVE ${WORK}/${side}-sort${n}.CLN~)
    configure_file(${source} ${WORK}/${side}-sort${n}.CLN COPYONLY)
  endforeach()
  file(REMOVE ${WORK}/${side}-recode.CLN~)
  configure_file(${source} ${WORK}/${side}-recode.CLN COPYONLY)
endforeach()
execute_process(COMMAND ${emulator} ${TOOL} sort -q --key code --descending
                        Z:${WORK}/windows-sort1.CLN Z:${WORK}/windows-sort2.CLN
  RESULT_VARIABLE status ERROR_VARIABLE errors)
execute_process(COMMAND ${emulator} ${TOOL} recode -q --from GBK --to UTF-8 Z:${WORK}/windows-recode.CLN
  RESULT_VARIABLE recode_status ERROR_VARIABLE recode_errors)
execute_process(COMMAND ${POSIX_TOOL} sort -q --key code --descending ${WORK}/posix-sort1.CLN
                        ${WORK}/posix-sort2.CLN)
execute_process(COMMAND ${POSIX_TOOL} recode -q --from GBK --to UTF-8 ${WORK}/posix-recode.CLN)
if(NOT status EQUAL 0 OR NOT recode_status EQUAL 0)
  message(FATAL_ERROR "clntool.exe sort or recode in place failed: ${errors}${recode_errors}")
endif()
foreach(name sort1 sort2 recode)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/windows-${name}.CLN
                          ${WORK}/posix-${name}.CLN RESULT_VARIABLE differ)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/windows-${name}.CLN~ ${source}
                  RESULT_VARIABLE backup_differs)
  if(NOT differ EQUAL 0 OR NOT backup_differs EQUAL 0)
    message(FATAL_ERROR "clntool.exe ${name} in place: not the POSIX tool's bytes, or no backup")
  endif()
endforeach()
