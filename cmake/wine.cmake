# Windows programs of a cross build run under Wine: CTest, and GoogleTest's
# test discovery, start every one through the wrapper written here, in a
# Wine prefix of this build tree's own (made once, at configure time).
# The session script keeps one wineserver alive for a whole run of commands.

find_program(GOLDEN_LIVE_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH
  DOC "Wine's loader for 64-bit Windows programs")
find_program(GOLDEN_LIVE_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH
  DOC "Wine's server")
if(NOT GOLDEN_LIVE_WINE64 OR NOT GOLDEN_LIVE_WINESERVER)
  message(FATAL_ERROR "Wine not found: install Debian's wine64 (bash scripts/setup.sh all)")
endif()

set(GOLDEN_LIVE_WINEPREFIX "${CMAKE_BINARY_DIR}/wine")
configure_file("${CMAKE_CURRENT_LIST_DIR}/wine-run.in" "${CMAKE_BINARY_DIR}/wine-run" @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file("${CMAKE_CURRENT_LIST_DIR}/wine-session.in" "${CMAKE_BINARY_DIR}/wine-session" @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run")

if(NOT EXISTS "${GOLDEN_LIVE_WINEPREFIX}/.golden_live-ready" OR NOT EXISTS "${GOLDEN_LIVE_WINEPREFIX}/.golden_live-no-debugger")
  message(STATUS "Making the Wine prefix ${GOLDEN_LIVE_WINEPREFIX}")
  string(TIMESTAMP started "%s")
  execute_process(COMMAND "${CMAKE_BINARY_DIR}/wine-run" --init RESULT_VARIABLE failed)
  string(TIMESTAMP ended "%s")
  math(EXPR took "${ended} - ${started}")
  if(failed)
    message(FATAL_ERROR "Could not make the Wine prefix ${GOLDEN_LIVE_WINEPREFIX}")
  endif()
  message(STATUS "Making the Wine prefix ${GOLDEN_LIVE_WINEPREFIX} - done in ${took} s")
endif()
