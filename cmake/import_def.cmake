# Writes the module-definition file from which dlltool makes the import
# library of legendkit.dll: every export the linker wrote (LINKED, from
# --output-def, undecorated because of --kill-at), with the decorated
# symbol of the fixed list (FIXED, the .def generated from module/exports.list) for each __stdcall
# entry, so that callers declaring those functions __stdcall link.
#
# Usage: cmake -DFIXED=legendkit.def -DLINKED=linked.def -DOUTPUT=import.def -P import_def.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT FIXED OR NOT LINKED OR NOT OUTPUT)
  message(FATAL_ERROR "FIXED, LINKED and OUTPUT must be given")
endif()

file(STRINGS ${FIXED} fixed_lines REGEX "^ +[A-Za-z_][A-Za-z0-9_]*@[0-9]+")
foreach(line IN LISTS fixed_lines)
  if(line MATCHES "^ +([A-Za-z_][A-Za-z0-9_]*)(@[0-9]+)")
    set(decorated_${CMAKE_MATCH_1} "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  endif()
endforeach()

file(STRINGS ${LINKED} linked_lines)
set(out "LIBRARY \"legendkit.dll\"\nEXPORTS\n")
set(in_exports FALSE)
foreach(line IN LISTS linked_lines)
  if(line MATCHES "^EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports AND line MATCHES "^[ \t]+\"?([^\" \t@=]+)\"?( = [^ \t]+)?[ \t]+(@[0-9]+.*)$")
    # "name [= internal] @ordinal [DATA]": the internal name does not
    # matter to an import library.
    set(name "${CMAKE_MATCH_1}")
    set(rest " ${CMAKE_MATCH_3}")
    if(DEFINED decorated_${name})
      set(name "${decorated_${name}}")
    endif()
    string(APPEND out "    ${name}${rest}\n")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${out}")
