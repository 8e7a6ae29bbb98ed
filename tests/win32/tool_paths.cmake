# clntool.exe under Wine with file and folder names beyond ASCII, in the
# ANSI code page the locale gives: GBK names in code page 936, "café" in
# 1252. Each name is used as an argument (relative, and absolute through a
# folder of such a name) and as the current folder; the files are the
# ones the POSIX build writes, and the tool's messages show the names as
# UTF-8. The texts are GBK throughout.
#
# Usage: cmake -DTOOL=clntool.exe -DEMULATOR="env|...|wine" -DLOCALE=zh_CN.UTF-8
#              -DFOLDER=用户 -DNAME=地图 -DMISSING=没有 [-DPOSIX_TOOL=clntool]
#              -DWORK=<dir> -P tool_paths.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var TOOL EMULATOR LOCALE FOLDER NAME MISSING WORK)
  if(NOT ${var})
    message(FATAL_ERROR "${var} must be given")
  endif()
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")
set(folder ${WORK}/${FOLDER})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${folder})

# Runs clntool.exe in `dir` with the arguments; fails the test unless it
# exits with `expected`. Leaves standard error in `errors`.
function(tool dir expected)
  execute_process(COMMAND env LC_ALL=${LOCALE} CLNTOOL_CODEPAGE=GBK ${emulator} ${TOOL} ${ARGN}
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL expected)
    message(FATAL_ERROR "clntool.exe ${ARGN} (in ${dir}, ${LOCALE}): exit ${status}, not ${expected}\n${err}")
  endif()
  set(errors "${err}" PARENT_SCOPE)
  set(output "${out}" PARENT_SCOPE)
endfunction()

# In the folder of such a name, with names of such characters: a legend
# written, summed up, exported and imported back.
set(cln ${NAME}.CLN)
tool(${folder} 0 demo -q ${cln})
tool(${folder} 0 info ${cln})
if(NOT output MATCHES "File: ${NAME}\\.CLN\n")
  message(FATAL_ERROR "info does not name ${cln}:\n${output}")
endif()
tool(${folder} 0 export -q ${cln} -o ${NAME}.json)
tool(${folder} 0 import -q ${NAME}.json -o ${NAME}-back.CLN)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${folder}/${cln} ${folder}/${NAME}-back.CLN
  RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "export and import of ${cln} changed it")
endif()

# Named absolutely, from a folder of ASCII name: a sort in place, which
# keeps the old version beside the file.
tool(${WORK} 0 sort -q Z:${folder}/${NAME}-back.CLN --key code --descending)
if(NOT EXISTS "${folder}/${NAME}-back.CLN~")
  message(FATAL_ERROR "sort in place of Z:${folder}/${NAME}-back.CLN kept no backup")
endif()

# JSON gets the names in UTF-8: relative, and absolute through the folder.
tool(${folder} 0 info --json ${cln})
if(NOT output MATCHES "\"file\": \"${NAME}\\.CLN\"")
  message(FATAL_ERROR "info --json does not name ${cln} in UTF-8:\n${output}")
endif()
tool(${WORK} 0 check --json ${FOLDER}/${cln})
if(NOT output MATCHES "\"file\": \"${FOLDER}/${NAME}\\.CLN\"")
  message(FATAL_ERROR "check --json does not name ${FOLDER}/${cln} in UTF-8:\n${output}")
endif()
tool(${folder} 0 diff --json ${cln} Z:${folder}/${cln})
if(NOT output MATCHES "\"a\": \"${NAME}\\.CLN\"" OR
   NOT output MATCHES "\"b\": \"Z:${folder}/${NAME}\\.CLN\"")
  message(FATAL_ERROR "diff --json does not name its files in UTF-8:\n${output}")
endif()

# A missing file is named in the message as the user wrote it.
tool(${folder} 1 info ${MISSING}.CLN)
if(NOT errors STREQUAL "clntool: error: ${MISSING}.CLN: no such file\n")
  message(FATAL_ERROR "the message does not show the name readably: ${errors}")
endif()

if(POSIX_TOOL)
  execute_process(COMMAND env CLNTOOL_CODEPAGE=GBK ${POSIX_TOOL} demo -q ${WORK}/posix.CLN
    RESULT_VARIABLE status)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${folder}/${cln} ${WORK}/posix.CLN
    RESULT_VARIABLE differ)
  if(NOT status EQUAL 0 OR NOT differ EQUAL 0)
    message(FATAL_ERROR "the demo legend of clntool.exe in ${LOCALE} differs from the POSIX tool's")
  endif()
endif()
message(STATUS "${LOCALE}: clntool.exe reads and writes ${FOLDER}/${cln}")
