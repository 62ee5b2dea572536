# Build speed: a precompiled header of GoogleTest and nlohmann/json shared by
# every program that uses GoogleTest, and a faster linker where there is one.
# README.md ("Build times") has the measurements behind each choice.

include(CheckLinkerFlag)

# mold links ELF programs; without it the compiler's default linker does.
# Debian's mingw-w64 g++ 12 accepts -fuse-ld=lld yet still runs GNU ld
# (its -Wl,-v says so), so the Windows build keeps GNU ld.
if(NOT DEFINED GOLDEN_LIVE_LINKER)
  set(linker "")
  if(NOT WIN32 AND NOT APPLE)
    check_linker_flag(CXX "-fuse-ld=mold" GOLDEN_LIVE_HAS_MOLD)
    if(GOLDEN_LIVE_HAS_MOLD)
      set(linker mold)
    endif()
  endif()
  set(GOLDEN_LIVE_LINKER "${linker}" CACHE STRING "The linker passed as -fuse-ld=, empty for the compiler's default")
endif()
if(GOLDEN_LIVE_LINKER)
  add_link_options(-fuse-ld=${GOLDEN_LIVE_LINKER})
endif()
message(STATUS "linker: ${GOLDEN_LIVE_LINKER}")

option(GOLDEN_LIVE_PCH "Precompile GoogleTest and nlohmann/json for the test programs" ON)

# golden_live_precompile_tests(): every test program that uses GoogleTest,
# here or in a subdirectory, reuses one precompiled header. The suite and
# yarv do without: scripts/golden.sh builds only them, and for their few
# sources the header costs more than it saves. Called once, after every
# target is defined.
function(golden_live_precompile_tests)
  if(NOT GOLDEN_LIVE_PCH)
    return()
  endif()
  add_library(golden_live_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(golden_live_pch PRIVATE GTest::gtest nlohmann_json::nlohmann_json)
  target_compile_options(golden_live_pch PRIVATE ${GOLDEN_LIVE_WARNINGS})
  target_precompile_headers(golden_live_pch PRIVATE <gtest/gtest.h> <nlohmann/json.hpp>)
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(libraries ${target} LINK_LIBRARIES)
      if(libraries MATCHES "(^|;)(GTest::gtest|GTest::gtest_main|golden_live_suite|golden_self_runner)(;|$)"
         AND NOT target MATCHES "^(golden_live_pch|golden_live_suite|golden_live|golden_live_scratch)$")
        target_precompile_headers(${target} REUSE_FROM golden_live_pch)
      endif()
    endforeach()
  endwhile()
endfunction()

# The suite as scripts/golden.sh builds it (the golden preset): its own code
# at -Og and, on ELF systems, its C++ runtime linked in. That roughly
# halves the suite's own share of a run beside the tool runs it judges
# (bench/README.md); the -O0 presets stay for stepping through and for the
# sanitizers. Called once, after the suite's targets are defined.
option(GOLDEN_LIVE_LEAN_SUITE "Build the suite at -Og and link its C++ runtime statically" OFF)
function(golden_live_lean_suite)
  if(NOT GOLDEN_LIVE_LEAN_SUITE)
    return()
  endif()
  set(targets platform golden_live_suite golden_live golden_live_paths)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    foreach(target IN LISTS targets)
      target_compile_options(${target} PRIVATE -Og)
    endforeach()
  endif()
  # Fewer libraries to load and relocate at each start; Windows builds
  # link theirs statically already, and macOS has no static libc++.
  if(NOT WIN32 AND NOT APPLE)
    check_linker_flag(CXX "-static-libstdc++" GOLDEN_LIVE_HAS_STATIC_LIBSTDCXX)
    check_linker_flag(CXX "-static-libgcc" GOLDEN_LIVE_HAS_STATIC_LIBGCC)
    if(GOLDEN_LIVE_HAS_STATIC_LIBSTDCXX AND GOLDEN_LIVE_HAS_STATIC_LIBGCC)
      target_link_options(golden_live PRIVATE -static-libstdc++ -static-libgcc)
    endif()
  endif()
endfunction()
