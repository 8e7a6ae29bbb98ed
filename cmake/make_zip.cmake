# Run by the zip target (cmake/windows_zip.cmake): stages the zip's files
# under WORK/NAME and packs them into OUTPUT, with NAME/ as its one top
# folder.
foreach(var NAME WORK OUTPUT SOURCE_DIR DLL IMPORT_LIBRARY DEF MACHINE)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "make_zip.cmake: ${var} is not set")
  endif()
endforeach()
if(CLNTOOL STREQUAL "")
  message(FATAL_ERROR "the zip holds clntool.exe: configure with LEGENDKIT_BUILD_TOOLS=ON")
endif()
if(NOT DLLTOOL)
  message(FATAL_ERROR "llvm-dlltool is missing (Debian: llvm); it writes the zip's legendkit.lib")
endif()

set(stage ${WORK}/${NAME})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${stage}/bin ${stage}/include ${stage}/lib)
file(COPY ${DLL} ${CLNTOOL} DESTINATION ${stage}/bin)
file(COPY ${SOURCE_DIR}/include/legendkit DESTINATION ${stage}/include)
file(COPY ${IMPORT_LIBRARY} DESTINATION ${stage}/lib)
configure_file(${DEF} ${stage}/lib/legendkit.def COPYONLY)
file(COPY ${SOURCE_DIR}/README.md ${SOURCE_DIR}/CHANGELOG.md ${SOURCE_DIR}/LICENSE DESTINATION ${stage})

# The MSVC import library: the C exports of the module-definition file. On
# 32-bit x86 the symbols keep their decoration (_name@N for __stdcall, as
# MSVC names them) and -k imports the undecorated names the DLL exports.
set(kill_at "")
if(MACHINE STREQUAL "i386")
  set(kill_at -k)
endif()
execute_process(COMMAND ${DLLTOOL} -m ${MACHINE} ${kill_at} -d ${stage}/lib/legendkit.def
                        -D legendkit.dll -l ${stage}/lib/legendkit.lib
                RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT EXISTS ${stage}/lib/legendkit.lib)
  message(FATAL_ERROR "llvm-dlltool failed (${status}): ${err}")
endif()

file(REMOVE ${OUTPUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUTPUT} --format=zip ${NAME}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not write ${OUTPUT}")
endif()
