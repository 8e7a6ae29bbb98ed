# Runs the C host's null-handle pass and checks its diagnostics: exactly
# one line on standard error per call, each naming Map_Leg and the export
# that was called, in the order of the calls.
#
# Usage: cmake -DHOST=<flat_host> -DLIBRARY=<shared library> -DWORK=<dir>
#              -P run_null_handle.cmake
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND ${HOST} ${LIBRARY} ${WORK} null-handle
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
message("${out}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "host failed (${status}):\n${err}")
endif()

string(REGEX MATCHALL "called [A-Za-z0-9_]+" calls "${out}")
string(REGEX REPLACE "called " "" calls "${calls}")
string(REGEX REPLACE "\n$" "" err "${err}")
string(REPLACE "\n" ";" lines "${err}")
set(named "")
foreach(line ${lines})
  if(line MATCHES "^Map_Leg: ([A-Za-z0-9_]+): ")
    list(APPEND named "${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "unexpected line on standard error: ${line}")
  endif()
endforeach()

list(LENGTH calls call_count)
if(call_count LESS 36)
  message(FATAL_ERROR "only ${call_count} calls were made")
endif()
if(NOT "${named}" STREQUAL "${calls}")
  message(FATAL_ERROR "diagnostics do not match the calls\ncalls: ${calls}\ndiagnostics: ${named}")
endif()
message(STATUS "${call_count} calls, one diagnostic each")
