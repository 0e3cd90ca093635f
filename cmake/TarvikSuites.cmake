# Says that a test suite is left out, and why. With TARVIK_REQUIRE_ALL_TESTS
# (as CI and scripts/test.sh configure) that is an error: every suite must
# run there, so a missing dependency cannot quietly make the run smaller.
function(tarvik_suite_missing text)
  if(TARVIK_REQUIRE_ALL_TESTS)
    message(FATAL_ERROR "${text}\n(TARVIK_REQUIRE_ALL_TESTS is on: every test suite must be built)")
  else()
    message(WARNING "${text}")
  endif()
endfunction()
