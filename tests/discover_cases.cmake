# Writes the CTest file of the suite's cases, one test per case as the suite
# lists them. Run after every link of the suite:
#   cmake -D SUITE=<suite> -D OUTPUT=<file> -D WORKING_DIRECTORY=<dir>
#         -D CTEST_TIMEOUT=<s> -D SUITE_TIME_LIMIT=<s> [-D EMULATOR=<command>]
#         -P discover_cases.cmake
# EMULATOR (a list; empty for a native build) runs a cross-built suite, such
# as Wine for Windows: for the listing and in every test.
#
# Written here rather than by gtest_discover_tests, which gives every case
# the skip pattern "[  SKIPPED ]": a failing case quotes the tool's output,
# so a tool printing that text would turn failures into skips and a red run
# green. A case of this suite is passed or failed, whatever it prints.
#
# SUITE_TIME_LIMIT goes to each case as GOLDEN_LIVE_DEFAULT_TIMEOUT, below
# CTEST_TIMEOUT, so that a hung tool fails its case with what it printed and
# the rerun line before CTest kills the suite; a GOLDEN_LIVE_TIMEOUT of the
# maintainer's still wins.

foreach(required SUITE OUTPUT WORKING_DIRECTORY CTEST_TIMEOUT SUITE_TIME_LIMIT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "discover_cases.cmake needs -D ${required}=...")
  endif()
endforeach()
if(NOT SUITE_TIME_LIMIT LESS CTEST_TIMEOUT)
  message(FATAL_ERROR "the suite's time limit (${SUITE_TIME_LIMIT} s) must be below CTest's (${CTEST_TIMEOUT} s)")
endif()

# The variables that steer a run would change what is listed, or refuse it.
foreach(name GTEST_FILTER TESTBRIDGE_TEST_ONLY GTEST_REPEAT GTEST_OUTPUT XML_OUTPUT_FILE
             GTEST_THROW_ON_FAILURE GTEST_BREAK_ON_FAILURE GTEST_CATCH_EXCEPTIONS GTEST_STREAM_RESULT_TO
             GTEST_RANDOM_SEED GTEST_STACK_TRACE_DEPTH GTEST_TOTAL_SHARDS GTEST_SHARD_INDEX
             GTEST_SHARD_STATUS_FILE)
  unset(ENV{${name}})
endforeach()

execute_process(
  COMMAND ${EMULATOR} "${SUITE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listing the cases of ${SUITE} failed (${status}):\n${errors}${listing}")
endif()

set(script "")
set(count 0)
set(runner "")
foreach(word IN LISTS EMULATOR SUITE)
  string(APPEND runner "[==[${word}]==] ")
endforeach()
# A Windows suite ends its lines with CR LF.
string(REPLACE "\r" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_]+)\\.$")
    set(suite_name "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([A-Za-z0-9_]+)$" AND DEFINED suite_name)
    set(name "${suite_name}.${CMAKE_MATCH_1}")
    string(APPEND script
      "add_test([==[golden_live.${name}]==] ${runner}[==[--gtest_filter=${name}]==])\n"
      "set_tests_properties([==[golden_live.${name}]==] PROPERTIES"
      " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
      " LABELS golden TIMEOUT ${CTEST_TIMEOUT}"
      " ENVIRONMENT GOLDEN_LIVE_DEFAULT_TIMEOUT=${SUITE_TIME_LIMIT})\n")
    math(EXPR count "${count} + 1")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "unexpected line in the case list of ${SUITE}: ${line}")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${SUITE} lists no case")
endif()
# Written aside and renamed, so that a CTest reading the list meanwhile sees
# the old one or the new one, whole.
string(RANDOM LENGTH 8 suffix)
file(WRITE "${OUTPUT}.${suffix}" "${script}")
file(RENAME "${OUTPUT}.${suffix}" "${OUTPUT}")
