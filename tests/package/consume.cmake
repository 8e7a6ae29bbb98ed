# Script run by the package_consumer test: legendkit as a host project
# meets it.
#   1. The test build installed into a private prefix, used through
#      find_package, through pkg-config, and by the README's C++ example.
#   2. A library-only build with a multiarch library folder
#      (lib/x86_64-linux-gnu), installed and used through pkg-config and
#      find_package.
#   3. The sources added to another project with add_subdirectory: only
#      the library is built.
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGV}\n${out}\n${err}")
  endif()
  set(LAST_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

set(expected "version ${VERSION}, running ${VERSION}\nclasses: 2\n1 roads\n2 rivers\n")
function(expect_consumer_output what)
  if(NOT LAST_OUTPUT STREQUAL expected)
    message(FATAL_ERROR "unexpected output of the ${what}:\n${LAST_OUTPUT}")
  endif()
endfunction()

# Checks what an installation under `prefix` with the library folder
# `libdir` holds, and builds and runs the consumer against it through
# find_package and through pkg-config. Sets PC_FLAGS to pkg-config's flags.
function(check_install prefix libdir name)
  file(GLOB versioned ${prefix}/${libdir}/liblegendkit.so.1.*)
  if(NOT versioned OR NOT EXISTS ${prefix}/${libdir}/liblegendkit.so.1
     OR NOT EXISTS ${prefix}/${libdir}/liblegendkit.so)
    message(FATAL_ERROR "${prefix}/${libdir} lacks the library with its version names")
  endif()
  foreach(header legend.h legend_types.h export.h attrkit.h shellkit.h platform_host.h
                 Map_Leg.h version.h)
    if(NOT EXISTS ${prefix}/include/legendkit/${header})
      message(FATAL_ERROR "header ${header} not installed")
    endif()
  endforeach()
  # The installed headers stand on their own: they name no friend of the
  # class and point at no source file or header that is not installed.
  file(GLOB installed_headers ${prefix}/include/legendkit/*.h)
  foreach(header ${installed_headers})
    file(STRINGS ${header} friends REGEX "friend ")
    file(STRINGS ${header} pointers REGEX "[A-Za-z0-9_]+\\.(cpp|cc|c)([^A-Za-z0-9_]|$)|[a-z_]+/[a-z_]+\\.h")
    set(foreign "")
    foreach(line ${pointers})
      if(NOT line MATCHES "legendkit/[a-z_A-Z]+\\.h")
        list(APPEND foreign "${line}")
      endif()
    endforeach()
    if(friends OR foreign)
      message(FATAL_ERROR "${header} names what a host does not have:\n${friends}\n${foreign}")
    endif()
  endforeach()
  if(NOT EXISTS ${prefix}/share/doc/legendkit/LICENSE)
    message(FATAL_ERROR "the licence is not installed with the documentation")
  endif()

  run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/${name}-cmake
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX})
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/${name}-cmake)
  run(${WORK_DIR}/${name}-cmake/consumer ${WORK_DIR})
  expect_consumer_output("find_package consumer (${name})")

  # Only this installation's pkg-config folder; the flags must lead to it.
  set(ENV{PKG_CONFIG_PATH} "${prefix}/${libdir}/pkgconfig")
  set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/${libdir}/pkgconfig")
  run(pkg-config --modversion legendkit)
  if(NOT LAST_OUTPUT STREQUAL "${VERSION}\n")
    message(FATAL_ERROR "pkg-config gives version ${LAST_OUTPUT}, not ${VERSION}")
  endif()
  run(pkg-config --cflags --libs legendkit)
  string(STRIP "${LAST_OUTPUT}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(libflag "")
  foreach(flag ${flags})
    if(flag MATCHES "^-L(.+)$")
      get_filename_component(libflag "${CMAKE_MATCH_1}" REALPATH)
    endif()
  endforeach()
  get_filename_component(real_libdir "${prefix}/${libdir}" REALPATH)
  if(NOT libflag STREQUAL real_libdir)
    message(FATAL_ERROR "pkg-config's -L is '${libflag}', not ${real_libdir}: ${flags}")
  endif()
  run(${CXX} -std=c++17 ${CONSUMER_DIR}/main.cpp ${flags} -o ${WORK_DIR}/${name}-pc)
  set(ENV{LD_LIBRARY_PATH} "${prefix}/${libdir}")
  run(${WORK_DIR}/${name}-pc ${WORK_DIR})
  expect_consumer_output("pkg-config consumer (${name})")
  set(PC_FLAGS "${flags}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})

# 1. The test build itself.
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
check_install(${prefix} ${LIBDIR} installed)

# The C++ example of the README, against the installed package: it must
# compile and run as shown, with its paths moved into the work directory.
file(READ ${README} readme)
string(FIND "${readme}" "```cpp\n" start)
if(start LESS 0)
  message(FATAL_ERROR "README has no C++ example")
endif()
math(EXPR start "${start} + 7")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "```" stop)
string(SUBSTRING "${rest}" 0 ${stop} example)
string(REPLACE "/data/maps" "${WORK_DIR}/maps" example "${example}")
file(MAKE_DIRECTORY ${WORK_DIR}/maps)
file(WRITE ${WORK_DIR}/readme_example.cpp "${example}")
run(${CXX} -std=c++17 -Wall -Wextra -Werror ${WORK_DIR}/readme_example.cpp ${PC_FLAGS}
    -o ${WORK_DIR}/readme-example)
run(${WORK_DIR}/readme-example)
if(NOT EXISTS ${WORK_DIR}/maps/roads.CLN)
  message(FATAL_ERROR "the README example wrote no legend")
endif()

# 2. A multiarch library folder, as Debian's own packages use.
set(multiarch lib/x86_64-linux-gnu)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/multiarch-build
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_INSTALL_LIBDIR=${multiarch}
    -DLEGENDKIT_BUILD_TESTS=OFF -DLEGENDKIT_BUILD_TOOLS=OFF -DLEGENDKIT_BUILD_BENCHMARKS=OFF)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/multiarch-build --parallel 2)
set(prefix ${WORK_DIR}/multiarch-prefix)
run(${CMAKE_COMMAND} --install ${WORK_DIR}/multiarch-build --prefix ${prefix})
check_install(${prefix} ${multiarch} multiarch)

# 3. Inside another project: the configure step refuses any test, tool or
# benchmark target; the build must leave only the library and the consumer.
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/subproject -B ${WORK_DIR}/subproject
    -DCMAKE_CXX_COMPILER=${CXX} -DLEGENDKIT_SOURCE_DIR=${SOURCE_DIR})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/subproject --parallel 2)
file(GLOB_RECURSE built_programs LIST_DIRECTORIES false ${WORK_DIR}/subproject/*)
foreach(file ${built_programs})
  if(file MATCHES "/(clntool|[a-z_]+_test|[a-z_]+_bench|liblegendkit_internal\\.a)$")
    message(FATAL_ERROR "the subproject build made ${file}")
  endif()
endforeach()
if(NOT EXISTS ${WORK_DIR}/subproject/legendkit/liblegendkit.so)
  message(FATAL_ERROR "the subproject build made no shared library")
endif()
set(ENV{LD_LIBRARY_PATH} "${WORK_DIR}/subproject/legendkit")
run(${WORK_DIR}/subproject/consumer ${WORK_DIR})
expect_consumer_output("add_subdirectory consumer")
