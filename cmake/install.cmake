# Installation: the shared library with VERSION and SOVERSION, the public
# headers under include/legendkit, a CMake package giving the namespaced
# target legendkit::legendkit, and a pkg-config file.
include(CMakePackageConfigHelpers)

# The public headers are the folder include/legendkit, installed as it is:
# hosts write #include <legendkit/legend.h>.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/legendkit
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(TARGETS legendkit EXPORT legendkitTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(LEGENDKIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/legendkit)
install(EXPORT legendkitTargets NAMESPACE legendkit:: DESTINATION ${LEGENDKIT_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/legendkitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/legendkitConfig.cmake
  INSTALL_DESTINATION ${LEGENDKIT_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/legendkitConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/legendkitConfig.cmake
              ${PROJECT_BINARY_DIR}/legendkitConfigVersion.cmake
        DESTINATION ${LEGENDKIT_CMAKE_DIR})

# The pkg-config file finds the prefix from where it lies, so that an
# installed tree can be moved (and `cmake --install --prefix` works): from
# LIBDIR/pkgconfig back up one "/.." per folder of LIBDIR. Absolute
# directories are written as they are.
set(LEGENDKIT_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(LEGENDKIT_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(LEGENDKIT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(LEGENDKIT_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(LEGENDKIT_PC_PREFIX "\${pcfiledir}/..")
  string(REGEX REPLACE "/+" ";" libdir_parts "${CMAKE_INSTALL_LIBDIR}")
  foreach(part IN LISTS libdir_parts)
    if(NOT part STREQUAL "" AND NOT part STREQUAL ".")
      string(APPEND LEGENDKIT_PC_PREFIX "/..")
    endif()
  endforeach()
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(LEGENDKIT_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/legendkit.pc.in ${PROJECT_BINARY_DIR}/legendkit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/legendkit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The licence and the manual go with the documentation.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
