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

configure_file(${PROJECT_SOURCE_DIR}/cmake/legendkit.pc.in ${PROJECT_BINARY_DIR}/legendkit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/legendkit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
