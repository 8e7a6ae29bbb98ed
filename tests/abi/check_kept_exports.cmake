# Checks that a library still exports every name a released version
# exported: KEPT is that version's export listing (dll_exports_listing's
# form: "@ORDINAL NAME" for the fixed ordinals, then the other names).
# Against a DLL's listing (LISTING, the same form) each fixed name must
# stand at its ordinal and every other name must be exported; against a
# shared library (LIBRARY, read with NM), which has no ordinals, every
# name must be a defined dynamic symbol. A host built against the released
# version fails to load when one of its names is gone.
#
# Usage: cmake -DKEPT=legendkit-1.0.0.exports -DLISTING=legendkit.exports -P check_kept_exports.cmake
#        cmake -DKEPT=legendkit-1.0.0.exports -DLIBRARY=liblegendkit.so -DNM=nm -P check_kept_exports.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT KEPT OR NOT (LISTING OR (LIBRARY AND NM)))
  message(FATAL_ERROR "KEPT and either LISTING or LIBRARY and NM must be given")
endif()
if(NOT EXISTS ${KEPT})
  message(FATAL_ERROR "${KEPT} does not exist")
endif()
file(STRINGS ${KEPT} kept)
list(LENGTH kept kept_count)
if(kept_count LESS 39)
  message(FATAL_ERROR "${KEPT} lists ${kept_count} names, at least 39 expected")
endif()

set(names "")
set(at_ordinal "")
if(LISTING)
  file(STRINGS ${LISTING} lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^@([0-9]+) (.+)$")
      set(ordinal_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
      list(APPEND names "${CMAKE_MATCH_2}")
    else()
      list(APPEND names "${line}")
    endif()
  endforeach()
else()
  execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                  OUTPUT_VARIABLE dump RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} -D ${LIBRARY} failed: ${errors}")
  endif()
  string(REGEX MATCHALL "(^|\n)[^ \n]+" symbols "${dump}")
  foreach(symbol IN LISTS symbols)
    string(STRIP "${symbol}" symbol)
    # A versioned symbol reads NAME@VERSION or NAME@@VERSION.
    string(REGEX REPLACE "@.*$" "" symbol "${symbol}")
    list(APPEND names "${symbol}")
  endforeach()
endif()

set(missing "")
foreach(line IN LISTS kept)
  if(line MATCHES "^@([0-9]+) (.+)$")
    set(ordinal ${CMAKE_MATCH_1})
    set(name "${CMAKE_MATCH_2}")
    if(LISTING AND NOT "${ordinal_${ordinal}}" STREQUAL "${name}")
      list(APPEND missing "${name} at ordinal ${ordinal} (now '${ordinal_${ordinal}}')")
      continue()
    endif()
  else()
    set(name "${line}")
  endif()
  if(NOT name IN_LIST names)
    list(APPEND missing "${name}")
  endif()
endforeach()
if(missing)
  list(LENGTH missing count)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "${count} of the ${kept_count} names of ${KEPT} are not exported by "
          "${LISTING}${LIBRARY}:\n  ${text}")
endif()
message(STATUS "all ${kept_count} names of ${KEPT} are exported")
