# End-to-end self-tests: golden_live (or golden_live_scratch) run as a child
# against faulty tools, odd YARV_BINARY values and odd command lines.

# Stands in for yarv to record what the tool is given, then runs yarv.
add_executable(golden_self_tool_probe ${CMAKE_CURRENT_LIST_DIR}/tool_probe.cpp)
target_compile_options(golden_self_tool_probe PRIVATE ${GOLDEN_LIVE_WARNINGS})
target_link_libraries(golden_self_tool_probe PRIVATE platform)
target_compile_definitions(golden_self_tool_probe PRIVATE YARV_BIN="$<TARGET_FILE:yarv>")
add_dependencies(golden_self_tool_probe yarv)

# Whether the runner of this build finds and ends what a tool leaves behind.
if(GOLDEN_LIVE_PLATFORM_FLAVOUR STREQUAL "linux")
  set(golden_self_finds_leftovers true)
else()
  set(golden_self_finds_leftovers false)
endif()

foreach(name faults golden_files suite_env suite_cli)
  set(target golden_self_${name}_test)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp)
  target_compile_options(${target} PRIVATE ${GOLDEN_LIVE_WARNINGS})
  target_link_libraries(${target} PRIVATE golden_self_runner GTest::gtest_main Threads::Threads)
  golden_live_build_paths(${target} "${GOLDEN_LIVE_GOLDEN_DIR}" "${GOLDEN_LIVE_DEFAULT_TOOL_TEXT}")
  target_compile_definitions(${target} PRIVATE
    ${GOLDEN_LIVE_SELF_TEST_DEFINITIONS}
    GOLDEN_SELF_TOOL_PROBE="$<TARGET_FILE:golden_self_tool_probe>"
    GOLDEN_SELF_FINDS_LEFTOVERS=${golden_self_finds_leftovers})
  add_dependencies(${target} golden_live golden_live_scratch yarv golden_self_tool_probe)
endforeach()

foreach(name faults suite_env suite_cli)
  golden_self_tests(golden_self_${name}_test)
endforeach()

# These plant files under the scratch root, which others' tests share.
golden_self_tests(golden_self_golden_files_test RESOURCE_LOCK scratch_root)

# Signals to and from the suite; the launcher starts it as some callers do.
add_executable(golden_self_suite_launcher ${CMAKE_CURRENT_LIST_DIR}/suite_launcher.cpp)
target_compile_options(golden_self_suite_launcher PRIVATE ${GOLDEN_LIVE_WARNINGS})
target_include_directories(golden_self_suite_launcher PRIVATE ${PROJECT_SOURCE_DIR}/platform/tests)
add_executable(golden_self_suite_signals_test ${CMAKE_CURRENT_LIST_DIR}/suite_signals_test.cpp)
target_compile_options(golden_self_suite_signals_test PRIVATE ${GOLDEN_LIVE_WARNINGS})
target_link_libraries(golden_self_suite_signals_test PRIVATE golden_self_runner GTest::gtest_main Threads::Threads)
golden_live_build_paths(golden_self_suite_signals_test "${PROJECT_SOURCE_DIR}" "${GOLDEN_LIVE_DEFAULT_TOOL_TEXT}")
target_compile_definitions(golden_self_suite_signals_test PRIVATE
  ${GOLDEN_LIVE_SELF_TEST_DEFINITIONS}
  GOLDEN_SELF_LAUNCHER="$<TARGET_FILE:golden_self_suite_launcher>")
add_dependencies(golden_self_suite_signals_test golden_live yarv golden_self_suite_launcher)
golden_self_tests(golden_self_suite_signals_test)
