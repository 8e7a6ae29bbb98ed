# The ABI check of legendkit.dll: its export listing (dll_exports_listing)
# and the layout listing of the compiler that built it, each against the
# list of its architecture kept in module/abi/. The number of fixed
# ordinals is that of the kept export list. With KEPT_EXPORTS, the export
# listing of a released version: every name of it must still be exported
# (check_kept_exports), at its ordinal where it had a fixed one.
#
# Usage: cmake -DDLL=legendkit.dll -DOBJDUMP=objdump -DLAYOUT=layout
#              -DEXPECTED_EXPORTS=legendkit-ARCH.exports -DEXPECTED_LAYOUT=legendkit-ARCH.layout
#              [-DKEPT_EXPORTS=legendkit-1.0.0.exports] -DWORK=dir -P check_dll_abi.cmake
cmake_minimum_required(VERSION 3.20)
foreach(var DLL OBJDUMP LAYOUT EXPECTED_EXPORTS EXPECTED_LAYOUT WORK)
  if(NOT ${var})
    message(FATAL_ERROR "${var} must be given")
  endif()
endforeach()
if(NOT EXISTS ${EXPECTED_EXPORTS})
  message(FATAL_ERROR "${EXPECTED_EXPORTS} does not exist (scripts/update-abi.sh writes it)")
endif()
file(STRINGS ${EXPECTED_EXPORTS} fixed REGEX "^@[0-9]+ ")
list(LENGTH fixed fixed_count)
if(fixed_count LESS 39)
  message(FATAL_ERROR "${EXPECTED_EXPORTS} fixes ${fixed_count} ordinals, at least 39 expected")
endif()

set(failures "")
execute_process(COMMAND ${CMAKE_COMMAND} -DDLL=${DLL} -DOBJDUMP=${OBJDUMP}
                        -DFIXED_COUNT=${fixed_count} -DOUTPUT=${WORK}/legendkit.exports
                        -P ${CMAKE_CURRENT_LIST_DIR}/dll_exports_listing.cmake
                RESULT_VARIABLE status)
if(status EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} -DEXPECTED=${EXPECTED_EXPORTS}
                          -DACTUAL=${WORK}/legendkit.exports "-DWHAT=the export table"
                          -P ${CMAKE_CURRENT_LIST_DIR}/compare_listing.cmake
                  RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
  list(APPEND failures "export table")
endif()
foreach(kept IN LISTS KEPT_EXPORTS)
  execute_process(COMMAND ${CMAKE_COMMAND} -DKEPT=${kept} -DLISTING=${WORK}/legendkit.exports
                          -P ${CMAKE_CURRENT_LIST_DIR}/check_kept_exports.cmake
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    get_filename_component(kept_name ${kept} NAME)
    list(APPEND failures "names of ${kept_name}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -DEXPECTED=${EXPECTED_LAYOUT} -DACTUAL=${LAYOUT}
                        "-DWHAT=the layout" -P ${CMAKE_CURRENT_LIST_DIR}/compare_listing.cmake
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  list(APPEND failures "layout")
endif()
if(failures)
  message(FATAL_ERROR "the ABI of ${DLL} differs: ${failures}")
endif()
