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
  execute_process(COMMAND ${emulator} ${TOOL} info --codepage ${code_page} ${windows_name}
    RESULT_VARIABLE status OUTPUT_VARIABLE summary ERROR_VARIABLE errors)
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
  # Standard output holds the same bytes as a file, LF line ends included
  # (read from files: execute_process would drop a CR before an LF).
  set(json_file ${WORK}/windows-${code_page}.json)
  set(json_stdout ${WORK}/windows-${code_page}-stdout.json)
  set(info_stdout ${WORK}/windows-${code_page}-info.txt)
  file(REMOVE ${json_file})
  execute_process(COMMAND ${emulator} ${TOOL} export --codepage ${code_page} -q ${windows_name}
    RESULT_VARIABLE status OUTPUT_FILE ${json_stdout} ERROR_VARIABLE errors)
  execute_process(COMMAND ${emulator} ${TOOL} export --codepage ${code_page} -q ${windows_name}
                          -o Z:${json_file}
    RESULT_VARIABLE file_status ERROR_VARIABLE file_errors)
  execute_process(COMMAND ${emulator} ${TOOL} info --codepage ${code_page} ${windows_name}
    RESULT_VARIABLE info_status OUTPUT_FILE ${info_stdout} ERROR_VARIABLE info_errors)
  if(NOT status EQUAL 0 OR NOT file_status EQUAL 0 OR NOT info_status EQUAL 0)
    message(FATAL_ERROR "clntool.exe export or info (${code_page}) failed: "
                        "${errors}${file_errors}${info_errors}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${json_stdout} ${json_file}
    RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "clntool.exe export writes other bytes to standard output than to a file "
                        "(${code_page})")
  endif()
  file(READ ${info_stdout} info_bytes HEX)
  if(info_bytes MATCHES "^(..)*0d")
    message(FATAL_ERROR "clntool.exe info ends its lines with CR LF (${code_page})")
  endif()
endforeach()
