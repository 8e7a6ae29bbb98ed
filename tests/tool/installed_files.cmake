# Script run by the clntool.Installed test: installs the build into a
# private prefix and checks that the program, its manual page and its bash
# completion are where man, bash-completion and the PATH look for them, and
# that the installed README's links to the JSON form and its schemas lead
# to installed files.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}): ${err}")
endif()
foreach(path bin/clntool share/man/man1/clntool.1 share/bash-completion/completions/clntool)
  if(NOT EXISTS ${WORK_DIR}/${path})
    message(FATAL_ERROR "${path} is not installed")
  endif()
endforeach()
set(docdir ${WORK_DIR}/share/doc/legendkit)
file(READ ${docdir}/README.md readme)
foreach(doc json-format.md clntool.schema.json clntool-info.schema.json clntool-check.schema.json)
  if(NOT readme MATCHES "\\]\\(docs/${doc}\\)")
    message(FATAL_ERROR "the README does not link to docs/${doc}")
  endif()
  if(NOT EXISTS ${docdir}/docs/${doc})
    message(FATAL_ERROR "the README links to docs/${doc}, which is not installed beside it")
  endif()
endforeach()
execute_process(COMMAND ${WORK_DIR}/bin/clntool --version RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^clntool [0-9]+\\.[0-9]+\\.[0-9]+")
  message(FATAL_ERROR "the installed clntool does not run: ${rc} ${out}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
