# Dependencies for toolchains that Debian's packaged builds don't fit.
#
# Debian's libgtest is built with g++ and libstdc++ for Linux: a libc++ or a
# MinGW build cannot link it. golden_live_gtest_from_source() builds
# GoogleTest from Debian's `googletest` source package with this project's
# toolchain, installs it under build/deps/gtest-<name> of the source tree
# (shared by every build tree of that toolchain) and points find_package at it.

set(GOLDEN_LIVE_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
  "GoogleTest sources, for toolchains that need their own GoogleTest build")

function(golden_live_gtest_from_source name)
  set(prefix "${PROJECT_SOURCE_DIR}/build/deps/gtest-${name}")
  set(work "${prefix}.build")
  if(NOT EXISTS "${GOLDEN_LIVE_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "No GoogleTest sources in ${GOLDEN_LIVE_GTEST_SOURCE_DIR}: "
      "install Debian's googletest package (bash scripts/setup.sh all)")
  endif()

  # Everything that makes the library differ; a change rebuilds it.
  set(args
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_GMOCK=OFF
    -DINSTALL_GTEST=ON
    -DCMAKE_INSTALL_PREFIX=${prefix}
    -DCMAKE_INSTALL_LIBDIR=lib)
  if(CMAKE_TOOLCHAIN_FILE)
    list(APPEND args "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}")
  else()
    list(APPEND args "-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}")
  endif()
  if(CMAKE_CXX_FLAGS)
    list(APPEND args "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}")
  endif()
  file(READ "${GOLDEN_LIVE_GTEST_SOURCE_DIR}/CMakeLists.txt" source_version)
  string(SHA256 source_version "${source_version}")
  set(stamp_text "${args};${CMAKE_CXX_COMPILER_ID};${CMAKE_CXX_COMPILER_VERSION};${source_version}")
  if(CMAKE_TOOLCHAIN_FILE)
    file(READ "${CMAKE_TOOLCHAIN_FILE}" toolchain_text)
    string(APPEND stamp_text ";${toolchain_text}")
  endif()
  string(SHA256 stamp "${stamp_text}")

  # Two configures of the same toolchain at once build it once.
  file(MAKE_DIRECTORY "${PROJECT_SOURCE_DIR}/build/deps")
  file(LOCK "${prefix}.lock" GUARD FUNCTION TIMEOUT 1800)
  set(stamp_file "${prefix}/built-with.sha256")
  set(built "")
  if(EXISTS "${stamp_file}")
    file(READ "${stamp_file}" built)
  endif()
  if(NOT built STREQUAL stamp)
    message(STATUS "Building GoogleTest for ${name} into ${prefix}")
    file(REMOVE_RECURSE "${prefix}" "${work}")
    # The launcher (ccache) speeds the rebuild after a wiped build/.
    if(CMAKE_CXX_COMPILER_LAUNCHER)
      list(APPEND args "-DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}")
    endif()
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -S "${GOLDEN_LIVE_GTEST_SOURCE_DIR}" -B "${work}" -G "${CMAKE_GENERATOR}" ${args}
      OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE failed)
    if(NOT failed)
      execute_process(
        COMMAND "${CMAKE_COMMAND}" --build "${work}" --target install --parallel 2
        OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE failed)
    endif()
    if(failed)
      message(FATAL_ERROR "GoogleTest build for ${name} failed:\n${out}")
    endif()
    file(REMOVE_RECURSE "${work}")
    file(WRITE "${stamp_file}" "${stamp}")
  endif()
  set(GTest_DIR "${prefix}/lib/cmake/GTest" CACHE PATH "GoogleTest built for ${name}" FORCE)
endfunction()

# nlohmann/json is header-only, but its CMake package names /usr/include as
# its include directory, which would put glibc's headers in front of a cross
# compiler's own. Stage a prefix that holds only its headers and its package
# files (which locate the headers relative to themselves).
function(golden_live_stage_nlohmann_json)
  find_path(system_json_include nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_path(system_json_package nlohmann_jsonConfig.cmake
    PATHS /usr/share/cmake/nlohmann_json /usr/lib/cmake/nlohmann_json NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT system_json_include OR NOT system_json_package)
    message(FATAL_ERROR "nlohmann/json not found: install Debian's nlohmann-json3-dev")
  endif()
  set(prefix "${CMAKE_BINARY_DIR}/deps/nlohmann_json")
  file(COPY "${system_json_include}/nlohmann" DESTINATION "${prefix}/include")
  file(GLOB package_files "${system_json_package}/*.cmake")
  file(COPY ${package_files} DESTINATION "${prefix}/share/cmake/nlohmann_json")
  set(nlohmann_json_DIR "${prefix}/share/cmake/nlohmann_json" CACHE PATH "nlohmann/json headers alone" FORCE)
endfunction()
