# clang 16 with LLVM's libc++ and libc++abi (Debian's clang-16, libc++-16-dev,
# libc++abi-16-dev): the standard library macOS builds against, on Linux.
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-stdlib=libc++")
