# Installation: the shared library with VERSION and SOVERSION, the public
# headers under include/legendkit, a CMake package giving the namespaced
# target legendkit::legendkit, and a pkg-config file.
include(CMakePackageConfigHelpers)

set(LEGENDKIT_PUBLIC_HEADERS
  legend/export.h
  legend/legend_types.h
  legend/legend.h
  suite/attrkit.h
  suite/shellkit.h
  platform/platform_host.h)
if(EXISTS ${PROJECT_SOURCE_DIR}/flat/Map_Leg.h)
  list(APPEND LEGENDKIT_PUBLIC_HEADERS flat/Map_Leg.h)
endif()
foreach(header ${LEGENDKIT_PUBLIC_HEADERS})
  get_filename_component(header_dir ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/legendkit/${header_dir})
endforeach()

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

configure_file(${PROJECT_SOURCE_DIR}/cmake/legendkit.pc.in ${PROJECT_BINARY_DIR}/legendkit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/legendkit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
