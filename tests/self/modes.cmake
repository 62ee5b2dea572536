# The suite's bless / keep / time-limit modes and its mismatch report, run
# end to end through golden_live_scratch. Every test rewrites the scratch
# root's golden folder, which other self-tests share: hence the lock.
add_executable(golden_live_modes_test ${CMAKE_CURRENT_LIST_DIR}/modes_test.cpp)
target_compile_options(golden_live_modes_test PRIVATE ${GOLDEN_LIVE_WARNINGS})
target_compile_definitions(golden_live_modes_test PRIVATE ${GOLDEN_LIVE_SELF_TEST_DEFINITIONS})
target_link_libraries(golden_live_modes_test PRIVATE golden_self_runner GTest::gtest_main)
target_include_directories(golden_live_modes_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/tests)
golden_live_build_paths(golden_live_modes_test "${GOLDEN_LIVE_GOLDEN_DIR}" "${GOLDEN_LIVE_DEFAULT_TOOL_TEXT}")
add_dependencies(golden_live_modes_test golden_live_scratch yarv)
golden_self_tests(golden_live_modes_test RESOURCE_LOCK scratch_root TIMEOUT 300)

# The scratch suite pauses between the steps of a blessing where a test asks
# (bless_pauses.cpp), so that a test can kill it there.
target_sources(golden_live_scratch PRIVATE ${CMAKE_CURRENT_LIST_DIR}/bless_pauses.cpp)
target_compile_definitions(golden_live_scratch_paths PRIVATE GOLDEN_LIVE_BLESS_PAUSES)
