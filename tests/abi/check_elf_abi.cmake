# Compares the ABI of the shared library just built with the baseline kept
# in module/abi/ (written by libabigail's abidw from a build with debug
# information; scripts/update-abi.sh writes it again).
#
# abidiff's result is a bit set: 1 an error, 2 a usage error, 4 an ABI
# change of any kind, 8 an incompatible one. A size change of a class is
# reported as 4 alone, so any result but 0 fails, unless the suppression
# file module/abi/accepted.suppr accepts every change reported. An accepted
# change needs the version step of the README's "Versioning" section: a
# new major version for an incompatible change, at least a new minor
# version for any other.
#
# Usage: cmake -DABIDIFF=abidiff -DLIBRARY=liblegendkit.so -DABI_DIR=module/abi
#              -DVERSION=1.2.3 -P check_elf_abi.cmake
cmake_minimum_required(VERSION 3.20)
foreach(var ABIDIFF LIBRARY ABI_DIR VERSION)
  if(NOT ${var})
    message(FATAL_ERROR "${var} must be given")
  endif()
endforeach()

file(GLOB baselines ${ABI_DIR}/liblegendkit-*.abi)
list(LENGTH baselines count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${ABI_DIR} holds ${count} baselines liblegendkit-VERSION.abi, one expected")
endif()
if(NOT baselines MATCHES "liblegendkit-([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.abi$")
  message(FATAL_ERROR "${baselines}: no version in the name")
endif()
set(base_major ${CMAKE_MATCH_1})
set(base_minor ${CMAKE_MATCH_2})
set(base_version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
if(VERSION VERSION_LESS base_version)
  message(FATAL_ERROR "the baseline is of version ${base_version}, newer than the library's ${VERSION}")
endif()

execute_process(COMMAND ${ABIDIFF} --no-show-locs ${baselines} ${LIBRARY}
                RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE errors)
if(status EQUAL 0)
  message(STATUS "ABI of ${LIBRARY} as in ${baselines}")
  return()
endif()
if(NOT status MATCHES "^(4|12)$")
  message(FATAL_ERROR "abidiff failed (${status}): ${errors}${report}")
endif()

set(suppressions ${ABI_DIR}/accepted.suppr)
set(accepted_status 1)
if(EXISTS ${suppressions})
  execute_process(COMMAND ${ABIDIFF} --no-show-locs --suppressions ${suppressions}
                          ${baselines} ${LIBRARY}
                  RESULT_VARIABLE accepted_status OUTPUT_VARIABLE accepted_report
                  ERROR_VARIABLE errors)
endif()
if(NOT accepted_status EQUAL 0)
  message(FATAL_ERROR "the ABI differs from ${baselines} (abidiff ${status}):\n${report}\n"
          "An intended change is accepted in ${suppressions} with the version step of the "
          "README's Versioning section, or recorded by scripts/update-abi.sh.")
endif()

# Every change is accepted: the version must have taken its step.
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 major)
list(GET parts 1 minor)
if(status EQUAL 12)
  if(NOT major GREATER base_major)
    message(FATAL_ERROR "an incompatible ABI change is accepted, but the major version "
            "${major} is that of the baseline ${base_version}:\n${report}")
  endif()
elseif(NOT (major GREATER base_major OR (major EQUAL base_major AND minor GREATER base_minor)))
  message(FATAL_ERROR "an ABI change is accepted, but the version ${VERSION} has no new minor "
          "version over the baseline ${base_version}:\n${report}")
endif()
message(STATUS "ABI changes over ${base_version}, accepted for ${VERSION}:\n${report}")
