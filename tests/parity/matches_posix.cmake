# Runs ordinal_legend on Windows (under the emulator, in the code page of
# the environment's locale) and the same program of a POSIX build, and
# compares what they print, line endings aside, and the legends they write,
# byte for byte.
#
# Usage: cmake -DPROGRAM=ordinal_legend.exe -DDLL=legendkit.dll -DEMULATOR="env|...|wine"
#              -DPOSIX_PROGRAM=ordinal_legend -DWORK=<dir> -P matches_posix.cmake
# Without POSIX_PROGRAM (a Windows build on its own) the test says SKIPPED
# and is skipped, unless CI=true; one that does not exist fails it.
cmake_minimum_required(VERSION 3.25)
if(NOT PROGRAM OR NOT DLL OR NOT EMULATOR OR NOT WORK)
  message(FATAL_ERROR "PROGRAM, DLL, EMULATOR and WORK must be given")
endif()
string(REPLACE "|" ";" emulator "${EMULATOR}")
if(NOT POSIX_PROGRAM)
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "no POSIX ordinal_legend given (LEGENDKIT_POSIX_ORDINAL_LEGEND)")
  endif()
  message("SKIPPED: no POSIX ordinal_legend given (LEGENDKIT_POSIX_ORDINAL_LEGEND)")
  return()
endif()
if(NOT EXISTS ${POSIX_PROGRAM})
  message(FATAL_ERROR "the POSIX ordinal_legend ${POSIX_PROGRAM} does not exist")
endif()

# The same file name in two folders: the results name the file.
set(posix_file ${WORK}/posix/LEGEND.CLN)
set(windows_file ${WORK}/windows/LEGEND.CLN)
file(MAKE_DIRECTORY ${WORK}/posix ${WORK}/windows)
execute_process(COMMAND ${POSIX_PROGRAM} ${posix_file} RESULT_VARIABLE status
                OUTPUT_FILE ${WORK}/posix.txt ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the POSIX ordinal_legend failed (${status}): ${errors}")
endif()
# Wine's drive Z: is the Unix root.
execute_process(COMMAND ${emulator} ${PROGRAM} Z:${DLL} Z:${windows_file} RESULT_VARIABLE status
                OUTPUT_FILE ${WORK}/windows.txt ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ordinal_legend.exe failed (${status}): ${errors}")
endif()

file(READ ${WORK}/posix.txt posix_text)
file(READ ${WORK}/windows.txt windows_text)
string(REPLACE "\r\n" "\n" windows_text "${windows_text}")
if(NOT posix_text STREQUAL windows_text)
  message(FATAL_ERROR "the results differ:\n-- POSIX\n${posix_text}\n-- Windows\n${windows_text}")
endif()
file(SHA256 ${posix_file} posix_hash)
file(SHA256 ${windows_file} windows_hash)
file(SIZE ${posix_file} size)
if(NOT posix_hash STREQUAL windows_hash)
  message(FATAL_ERROR "the legend written on Windows differs from the POSIX library's")
endif()
message(STATUS "the same results and the same legend (${size} bytes)")
