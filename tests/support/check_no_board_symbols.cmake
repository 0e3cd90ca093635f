cmake_minimum_required(VERSION 3.16)
# Fails when PROGRAM has a public name of the board link library (defined or referenced),
# except those in ALLOWED (comma-separated). PROOF is a regular expression the nm listing must
# match, so that a listing without the program's own symbols (e.g. a stripped program) does not
# pass for clean. Run as: cmake -DNM=... -DPROGRAM=... -DPROOF=... [-DALLOWED=a,b] -P this
include(${CMAKE_CURRENT_LIST_DIR}/board_symbols.cmake)
set(board_symbols ${TARVIK_BOARD_SYMBOLS})
if(ALLOWED)
  string(REPLACE "," ";" allowed "${ALLOWED}")
  list(REMOVE_ITEM board_symbols ${allowed})
endif()

execute_process(COMMAND ${NM} ${PROGRAM} OUTPUT_VARIABLE listing ERROR_VARIABLE nm_errors
                RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "nm ${PROGRAM} failed: ${nm_errors}")
endif()
if(NOT listing MATCHES "${PROOF}")
  message(FATAL_ERROR "${PROGRAM}: nm shows no ${PROOF}; cannot check its symbols")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  if(line MATCHES "([^ \t]+)$")
    list(APPEND names "${CMAKE_MATCH_1}")
  endif()
endforeach()
set(found "")
foreach(symbol IN LISTS board_symbols)
  if(symbol IN_LIST names)
    list(APPEND found ${symbol})
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "${PROGRAM} carries board link library symbols: ${found}")
endif()
message(STATUS "${PROGRAM}: no board link library symbols")
