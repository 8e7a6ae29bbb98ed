# The Windows zip of this build: `cmake --build <tree> --target zip` writes
# legendkit-VERSION-win32.zip (or -win64.zip) in the build folder, laid out
# as a Windows SDK:
#   bin/      legendkit.dll, clntool.exe
#   include/  the public headers (legendkit/...)
#   lib/      liblegendkit.dll.a (MinGW), legendkit.lib (MSVC, written by
#             llvm-dlltool from the module-definition file), legendkit.def
#   README.md, CHANGELOG.md, LICENSE
if(LEGENDKIT_ARCH STREQUAL "i686")
  set(LEGENDKIT_ZIP_WIDTH win32)
  set(LEGENDKIT_ZIP_MACHINE i386)
else()
  set(LEGENDKIT_ZIP_WIDTH win64)
  set(LEGENDKIT_ZIP_MACHINE i386:x86-64)
endif()
set(LEGENDKIT_ZIP_NAME legendkit-${PROJECT_VERSION}-${LEGENDKIT_ZIP_WIDTH})
find_program(LEGENDKIT_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14
             DOC "llvm-dlltool, which writes the MSVC import library of the zip")
if(TARGET clntool)
  set(LEGENDKIT_ZIP_CLNTOOL $<TARGET_FILE:clntool>)
  set(LEGENDKIT_ZIP_DEPENDS legendkit clntool)
else()
  set(LEGENDKIT_ZIP_CLNTOOL "")
  set(LEGENDKIT_ZIP_DEPENDS legendkit)
endif()
add_custom_target(zip
  COMMAND ${CMAKE_COMMAND}
          -DNAME=${LEGENDKIT_ZIP_NAME}
          -DWORK=${PROJECT_BINARY_DIR}/zip
          -DOUTPUT=${PROJECT_BINARY_DIR}/${LEGENDKIT_ZIP_NAME}.zip
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DDLL=$<TARGET_FILE:legendkit>
          -DIMPORT_LIBRARY=$<TARGET_LINKER_FILE:legendkit>
          -DDEF=${LEGENDKIT_DEF}
          -DCLNTOOL=${LEGENDKIT_ZIP_CLNTOOL}
          -DDLLTOOL=${LEGENDKIT_LLVM_DLLTOOL}
          -DMACHINE=${LEGENDKIT_ZIP_MACHINE}
          -P ${PROJECT_SOURCE_DIR}/cmake/make_zip.cmake
  DEPENDS ${LEGENDKIT_ZIP_DEPENDS}
  COMMENT "Writing ${LEGENDKIT_ZIP_NAME}.zip"
  VERBATIM)
