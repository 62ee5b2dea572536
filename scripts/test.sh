#!/usr/bin/env bash
# Runs every test: the user's route (scripts/golden.sh), the debug build,
# the AddressSanitizer + UBSan build, the runner's threaded tests under
# ThreadSanitizer, the portable POSIX path, clang 16 with libc++, the
# Windows build under Wine, the schema check of the CI example, and the
# adoption route (the CI example's Linux job in a scratch yarv repository,
# and scripts/setup.sh away from Debian). Each
# stage says how long it took, and how much of that was configuring and
# building and how much testing. Warnings are errors here
# (GOLDEN_LIVE_WERROR) but for the user's route: a user's newer compiler
# that warns must not break their build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh all
jobs=2
timings=()
build_s=0 test_s=0

building() {  # building COMMAND...: runs a configure or build step, counting its time
  local start=$SECONDS
  "$@"
  build_s=$((build_s + SECONDS - start))
}

testing() {  # testing COMMAND...: runs a test step, counting its time
  local start=$SECONDS
  "$@"
  test_s=$((test_s + SECONDS - start))
}

stage() {  # stage NAME COMMAND...: runs one stage and notes its wall time
  local name=$1 start=$SECONDS
  shift
  build_s=0 test_s=0
  echo "== $name"
  "$@"
  local total=$((SECONDS - start))
  timings+=("$(printf '%-10s %4d s   build %4d s   test %4d s' "$name" "$total" "$build_s" "$test_s")")
  echo "== $name: $total s, build $build_s s, test $test_s s (load average $(cut -d' ' -f1-3 /proc/loadavg))"
}

configure() {  # configure PRESET: warnings are errors in every stage
  cmake --preset "$1" -DGOLDEN_LIVE_WERROR=ON
}

full() {  # configure, build and test a preset
  building configure "$1" >/dev/null
  building cmake --build --preset "$1" -j "$jobs"
  testing ctest --preset "$1" -j "$jobs"
}

tsan() {  # the child-process runner, suites side by side
  building configure tsan >/dev/null
  building cmake --build --preset tsan -j "$jobs" --target platform_child_process_tests platform_temp_dir_tests \
    platform_text_view_tests golden_self_suite_env_test
  testing ctest --preset tsan -R '^(platform\.|self\.Concurrency\.)' -j "$jobs"
}

windows() {  # cross-built with mingw-w64, tests under Wine with one wineserver
  building configure windows  # says how long the Wine prefix took to make, the first time
  building cmake --build --preset windows -j "$jobs"
  # Every sandbox of this run is gone afterwards: nothing left in the Windows temp folder.
  rm -rf build/windows/wine/drive_c/users/*/Temp/*
  testing build/windows/wine-session ctest --preset windows -j "$jobs"
  local left
  left=$(find build/windows/wine/drive_c/users -mindepth 2 -path '*/Temp/*' -prune -print)
  if [ -n "$left" ]; then
    echo "left in Wine's temp folder:" >&2
    echo "$left" >&2
    exit 1
  fi
}

golden() {  # scripts/golden.sh as a user runs it: its own tree, warnings left warnings
  building bash scripts/golden.sh --gtest_list_tests >/dev/null
  testing build/golden/tests/golden_live
  testing ctest --preset golden -j "$jobs"
}

route() {  # a yarv repository's route: setup.sh without apt, the CI example's Linux job
  testing bash scripts/check-setup.sh
  testing env CMAKE_BUILD_PARALLEL_LEVEL="$jobs" bash scripts/check-route.sh
}

stage golden golden
stage debug full debug
stage sanitize full sanitize
stage tsan tsan
stage portable full portable
stage libcxx full libcxx
stage windows windows
stage ci-example testing bash scripts/check-ci-example.sh
stage route route

echo "== wall time per stage (build: configure and build; test: CTest or the check)"
printf '%s\n' "${timings[@]}"
echo "total      $SECONDS s"
