cmake_minimum_required(VERSION 3.16)
# Fails when PROGRAM has a symbol (defined or referenced) of the board link library.
# pinMode and digitalWrite are left out: wiringPi has functions of those names too.
include(${CMAKE_CURRENT_LIST_DIR}/../support/board_symbols.cmake)
set(board_symbols ${TARVIK_BOARD_SYMBOLS})
list(REMOVE_ITEM board_symbols pinMode digitalWrite)

execute_process(COMMAND ${NM} ${PROGRAM} OUTPUT_VARIABLE listing ERROR_VARIABLE nm_errors
                RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "nm ${PROGRAM} failed: ${nm_errors}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  if(line MATCHES "([^ \t]+)$")
    list(APPEND names "${CMAKE_MATCH_1}")
  endif()
endforeach()

# A listing without the tool's own calls would prove nothing (e.g. a stripped program).
if(NOT "wiringPiSetupGpio" IN_LIST names)
  message(FATAL_ERROR "${PROGRAM}: nm shows no wiringPiSetupGpio; cannot check its symbols")
endif()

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
