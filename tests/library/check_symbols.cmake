# Every public name must be a global symbol of the archive under its plain
# (unmangled) name. Run as: cmake -DNM=... -DARCHIVE=... -P check_symbols.cmake
execute_process(COMMAND ${NM} -g --defined-only ${ARCHIVE} OUTPUT_VARIABLE symbols
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${ARCHIVE}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../support/board_symbols.cmake)
set(names ${TARVIK_BOARD_SYMBOLS})
foreach(name IN LISTS names)
  if(NOT symbols MATCHES "[0-9a-f]+ [TDBRC] ${name}\n")
    message(SEND_ERROR "missing global symbol: ${name}")
  endif()
endforeach()
# Nothing else is exported from the library's own code.
string(REGEX MATCHALL "[0-9a-f]+ [TDBR] [^\n]+" all "${symbols}")
foreach(line IN LISTS all)
  string(REGEX REPLACE "^[0-9a-f]+ [TDBR] " "" name "${line}")
  list(FIND names "${name}" index)
  if(index EQUAL -1 AND NOT name MATCHES "^_")
    message(SEND_ERROR "unexpected exported symbol: ${name}")
  endif()
endforeach()
