# Windows x86-64 from Linux with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix:
# the posix thread model, so std::thread works). Programs link libgcc,
# libstdc++ and winpthread statically: they start under Wine, or on a
# Windows machine, with no MinGW DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(GOLDEN_LIVE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${GOLDEN_LIVE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GOLDEN_LIVE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${GOLDEN_LIVE_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot only: /usr/include holds
# glibc's headers, which must never reach this compiler.
set(CMAKE_FIND_ROOT_PATH /usr/${GOLDEN_LIVE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
