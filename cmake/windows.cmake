# The Windows form of the library: legendkit.dll, a 32-bit or 64-bit DLL
# whose export table is fixed by module/exports.list, with its string table
# and version as resources, linked against the static C and C++ runtimes so
# that it imports only system DLLs, and a working import library.
enable_language(RC)

# The module-definition file of this architecture, from the one list of
# the exports.
include(${PROJECT_SOURCE_DIR}/cmake/export_list.cmake)
set(LEGENDKIT_EXPORT_LIST ${PROJECT_SOURCE_DIR}/module/exports.list)
set(LEGENDKIT_DEF ${PROJECT_BINARY_DIR}/legendkit.def)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(LEGENDKIT_ARCH x86_64)
else()
  set(LEGENDKIT_ARCH i686)
endif()
legendkit_write_def(LIST ${LEGENDKIT_EXPORT_LIST} ARCH ${LEGENDKIT_ARCH} OUTPUT ${LEGENDKIT_DEF})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LEGENDKIT_EXPORT_LIST})
set(LEGENDKIT_RESOURCE_DIR ${PROJECT_BINARY_DIR}/resources)
file(MAKE_DIRECTORY ${LEGENDKIT_RESOURCE_DIR})

# The string table as a resource, generated from the one table in
# resources/string_table.cpp, so that the two cannot differ.
set(LEGENDKIT_STRINGS_RC ${LEGENDKIT_RESOURCE_DIR}/strings.rc)
add_custom_command(OUTPUT ${LEGENDKIT_STRINGS_RC}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/resources/string_table.cpp
          -DOUTPUT=${LEGENDKIT_STRINGS_RC} -P ${PROJECT_SOURCE_DIR}/cmake/string_table_rc.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/string_table.cpp
          ${PROJECT_SOURCE_DIR}/cmake/string_table_rc.cmake
  COMMENT "Generating the string table resource")
add_library(legendkit_strings OBJECT ${LEGENDKIT_STRINGS_RC})
# Everything that links the library's objects (the DLL, the unit tests, the
# tool) carries the table, because strings are loaded from the module that
# holds the library's code. A resource object is never pulled out of an
# archive, so it is linked as an object of its own.
target_sources(legendkit_internal INTERFACE $<TARGET_OBJECTS:legendkit_strings>)

# VERSIONINFO with the project version.
configure_file(${PROJECT_SOURCE_DIR}/resources/version.rc.in
  ${LEGENDKIT_RESOURCE_DIR}/version.rc @ONLY)
target_sources(legendkit PRIVATE $<TARGET_OBJECTS:legendkit_strings>
  ${LEGENDKIT_RESOURCE_DIR}/version.rc)

set_target_properties(legendkit PROPERTIES
  OUTPUT_NAME legendkit
  PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
  ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${LEGENDKIT_DEF})
# 32-bit: --kill-at, the exported names carry no @N; --enable-stdcall-fixup
# binds the decorated entries of the .def to the functions quietly. The
# export list of the linker is kept to build the import library from. The
# operating-system and subsystem versions are those of the oldest Windows
# that has every function the library imports (Vista, 6.0: GetTickCount64,
# GetFinalPathNameByHandleA, LocaleNameToLCID, SetFileInformationByHandle).
set(LEGENDKIT_LINKER_DEF ${PROJECT_BINARY_DIR}/legendkit-linked.def)
set(LEGENDKIT_PE_VERSION_LINK
  "LINKER:--major-os-version,6,--minor-os-version,0"
  "LINKER:--major-subsystem-version,6,--minor-subsystem-version,0")
if(LEGENDKIT_ARCH STREQUAL "i686")
  target_link_options(legendkit PRIVATE "LINKER:--kill-at,--enable-stdcall-fixup")
endif()
target_link_options(legendkit PRIVATE ${LEGENDKIT_DEF} "LINKER:--no-undefined"
  "LINKER:--output-def,${LEGENDKIT_LINKER_DEF}" ${LEGENDKIT_PE_VERSION_LINK}
  -static -static-libgcc -static-libstdc++)
# The runtimes are the DLL's own: its entry point gives their memory back
# when it is unloaded (platform/win32/module.cpp).
target_compile_definitions(legendkit_objects PRIVATE LEGENDKIT_STATIC_RUNTIME)

# The import library, written by dlltool from the generated .def and the
# C++ members of the linker's list. On 32-bit x86 the one that ld writes
# has undecorated names, which a C caller declaring the functions __stdcall
# cannot link against: dlltool -k writes symbols that are decorated and
# imports that name the undecorated exports. On x86-64 nothing is
# decorated, symbols and exports alike.
set(LEGENDKIT_IMPORT_DEF ${PROJECT_BINARY_DIR}/legendkit-import.def)
if(LEGENDKIT_ARCH STREQUAL "i686")
  set(LEGENDKIT_DLLTOOL_KILL_AT -k)
else()
  set(LEGENDKIT_DLLTOOL_KILL_AT "")
endif()
add_custom_command(TARGET legendkit POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DFIXED=${LEGENDKIT_DEF} -DLINKED=${LEGENDKIT_LINKER_DEF}
          -DOUTPUT=${LEGENDKIT_IMPORT_DEF} -P ${PROJECT_SOURCE_DIR}/cmake/import_def.cmake
  COMMAND ${CMAKE_DLLTOOL} ${LEGENDKIT_DLLTOOL_KILL_AT} -d ${LEGENDKIT_IMPORT_DEF}
          -D legendkit.dll -l $<TARGET_LINKER_FILE:legendkit>
  COMMENT "Writing the import library of legendkit.dll"
  VERBATIM)

# Programs built here link the runtimes statically too, so that they run
# under Wine or on a bare Windows without MinGW's DLLs.
set(LEGENDKIT_WIN32_EXE_LINK -static -static-libgcc -static-libstdc++ ${LEGENDKIT_PE_VERSION_LINK})

# The locales and the private Wine prefix of the test runs (32-bit or
# 64-bit, as the build), made once (a few seconds).
if(CMAKE_CROSSCOMPILING AND LEGENDKIT_LOCPATH)
  find_program(LEGENDKIT_LOCALEDEF localedef)
  foreach(locale "C;C.UTF-8" "zh_CN;zh_CN.UTF-8")
    list(GET locale 0 source)
    list(GET locale 1 name)
    if(NOT EXISTS ${LEGENDKIT_LOCPATH}/${name}/LC_CTYPE)
      file(MAKE_DIRECTORY ${LEGENDKIT_LOCPATH})
      execute_process(COMMAND ${LEGENDKIT_LOCALEDEF} -i ${source} -f UTF-8 ${LEGENDKIT_LOCPATH}/${name}
        RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
      if(NOT EXISTS ${LEGENDKIT_LOCPATH}/${name}/LC_CTYPE)
        message(WARNING "localedef ${name} failed (${status}): the code page ${name} tests will fail")
      endif()
    endif()
  endforeach()
endif()
if(CMAKE_CROSSCOMPILING AND LEGENDKIT_WINEPREFIX AND NOT EXISTS ${LEGENDKIT_WINEPREFIX}/system.reg)
  find_program(LEGENDKIT_WINEBOOT wineboot)
  message(STATUS "Creating the Wine prefix ${LEGENDKIT_WINEPREFIX}")
  execute_process(
    COMMAND env WINEPREFIX=${LEGENDKIT_WINEPREFIX} WINEARCH=${LEGENDKIT_WINEARCH} WINEDEBUG=-all
            LOCPATH=${LEGENDKIT_LOCPATH} LC_ALL=C.UTF-8 DISPLAY= ${LEGENDKIT_WINEBOOT} --init
    RESULT_VARIABLE wineboot_status OUTPUT_QUIET ERROR_QUIET)
  if(NOT wineboot_status EQUAL 0)
    message(WARNING "wineboot --init failed (${wineboot_status}): the tests cannot run")
  endif()
endif()
