# Runs the check asked to fail: it must exit non-zero and say why.
set(ENV{TOOLCHAIN_CHECK_FAIL} 1)
execute_process(COMMAND ${PROGRAM} --gtest_filter=Toolchain.FailsWhenAsked
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0 OR NOT out MATCHES "asked to fail")
  message(FATAL_ERROR "a failing test went unnoticed (status ${status}):\n${out}")
endif()
message(STATUS "failed as asked (status ${status})")
