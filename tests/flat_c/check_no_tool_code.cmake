# Checks that the shared library holds none of clntool's own system
# services: they are linked into the tool, never into the library. Reads
# the whole symbol table (defined symbols, hidden ones included), so that a
# helper compiled in but not exported is found too.
#
# Usage: cmake -DLIBRARY=<shared library> -DNM=<nm> -P check_no_tool_code.cmake
if(NOT LIBRARY OR NOT NM)
  message(FATAL_ERROR "LIBRARY and NM must be given")
endif()
execute_process(COMMAND ${NM} --defined-only -C ${LIBRARY}
                OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${LIBRARY} failed: ${errors}")
endif()
if(symbols STREQUAL "")
  message(FATAL_ERROR "${LIBRARY} has no symbol table to check (stripped?)")
endif()
# A function the library does keep must be found, so that the check is
# known to read names the way they are written.
if(NOT symbols MATCHES "platform::nextUtf8Character")
  message(FATAL_ERROR "the symbol table of ${LIBRARY} does not show its own helpers")
endif()
set(found)
foreach(name removeOnTermination keepOnTermination DeferTermination standardInputIsTerminal
             standardOutputIsTerminal standardErrorIsTerminal setBinaryStandardStreams
             characterColumns fileKind isNullDevice absolutePath)
  if(symbols MATCHES "platform::${name}")
    list(APPEND found ${name})
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "${LIBRARY} holds the tool's services: ${found}")
endif()
