# Every public name must be a global symbol of the archive under its plain
# (unmangled) name, and every other global symbol must be C++ in namespace
# tarvik. Run as: cmake -DNM=... -DARCHIVE=... -P check_symbols.cmake
#
# Besides those, only the toolchain's own may appear: standard-library
# template instantiations and inline functions (weak, merged with every
# other copy at link time), the personality routine's reference, and names
# reserved to the implementation ("__", e.g. sanitizer instrumentation).
cmake_minimum_required(VERSION 3.16)

function(global_symbols out)
  execute_process(COMMAND ${NM} -g --defined-only ${ARGN} ${ARCHIVE} OUTPUT_VARIABLE listing
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "nm failed on ${ARCHIVE}")
  endif()
  # One "type name" entry per symbol; names hold no ';' and no newline.
  string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" lines "${listing}")
  list(TRANSFORM lines REPLACE "^[0-9a-f]+ " "")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

global_symbols(mangled)
global_symbols(demangled -C)
list(LENGTH mangled count)
list(LENGTH demangled demangled_count)
if(NOT count EQUAL demangled_count)
  message(FATAL_ERROR "nm and nm -C list different numbers of symbols (${count}, ${demangled_count})")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../support/board_symbols.cmake)
set(names ${TARVIK_BOARD_SYMBOLS})
foreach(name IN LISTS names)
  if(NOT "${mangled}" MATCHES "(^|;)[TDBRC] ${name}(;|$)")
    message(SEND_ERROR "missing global symbol: ${name}")
  endif()
endforeach()

# The namespace a mangled name belongs to, read from its first component:
# after special-name prefixes (vtable TV, typeinfo TI/TS, VTT TT, guard
# variable GV, thunks Th/Tv, a local entity's enclosing function Z) and the
# nested-name marker N with its qualifiers.
function(owner_of symbol out)
  string(REGEX REPLACE "^_Z" "" rest "${symbol}")
  string(REGEX REPLACE "^(T[VTIS]|G[VR]|T[HW]|Th[n0-9]+_|Tv[n0-9]+_[n0-9]+_|Z)" "" rest "${rest}")
  string(REGEX REPLACE "^N[rVKRO]*" "" rest "${rest}")
  if(rest MATCHES "^6tarvik")
    set(owner tarvik)
  elseif(rest MATCHES "^(St|S[absiod]|9__gnu_cxx)")
    set(owner std)
  elseif(rest MATCHES "^(nw|na|dl|da)")
    set(owner new_delete)  # the global (placement) operator new and delete
  else()
    set(owner other)
  endif()
  set(${out} ${owner} PARENT_SCOPE)
endfunction()

math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET mangled ${i} entry)
  list(GET demangled ${i} shown)
  string(SUBSTRING "${entry}" 0 1 type)
  string(SUBSTRING "${entry}" 2 -1 name)
  string(SUBSTRING "${shown}" 2 -1 shown)
  # W, V: weak; u: unique global (static locals of inline functions).
  set(weak OFF)
  if(type MATCHES "[WVu]")
    set(weak ON)
  endif()
  if(name MATCHES "^_Z")
    owner_of(${name} owner)
    if(owner STREQUAL "tarvik" OR (weak AND owner MATCHES "^(std|new_delete)$"))
      continue()
    endif()
    message(SEND_ERROR "global C++ symbol outside namespace tarvik: ${shown} (${type} ${name})")
  elseif(NOT name IN_LIST names AND NOT name MATCHES "^__"
         AND NOT (weak AND name MATCHES "^DW\\.ref\\."))
    message(SEND_ERROR "unexpected exported symbol: ${name} (${type})")
  endif()
endforeach()
