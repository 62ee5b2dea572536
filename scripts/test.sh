#!/usr/bin/env bash
# Runs every test: the debug build, the AddressSanitizer + UBSan build, the
# runner's threaded tests under ThreadSanitizer, the portable POSIX path,
# clang 16 with libc++, the Windows build under Wine, and the schema check
# of the CI example. Each stage says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh all
jobs=2
timings=()

stage() {  # stage NAME COMMAND...: runs one stage and notes its wall time
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  timings+=("$(printf '%-10s %4d s' "$name" $((SECONDS - start)))")
  echo "== $name: $((SECONDS - start)) s (load average $(cut -d' ' -f1-3 /proc/loadavg))"
}

full() {  # configure, build and test a preset
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$jobs"
}

tsan() {  # the child-process runner, suites side by side
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs" --target platform_child_process_tests platform_temp_dir_tests \
    platform_text_view_tests golden_self_suite_env_test
  ctest --preset tsan -R '^(platform\.|self\.Concurrency\.)' -j "$jobs"
}

windows() {  # cross-built with mingw-w64, tests under Wine with one wineserver
  cmake --preset windows  # says how long the Wine prefix took to make, the first time
  cmake --build --preset windows -j "$jobs"
  # Every sandbox of this run is gone afterwards: nothing left in the Windows temp folder.
  rm -rf build/windows/wine/drive_c/users/*/Temp/*
  build/windows/wine-session ctest --preset windows -j "$jobs"
  local left
  left=$(find build/windows/wine/drive_c/users -mindepth 2 -path '*/Temp/*' -prune -print)
  if [ -n "$left" ]; then
    echo "left in Wine's temp folder:" >&2
    echo "$left" >&2
    exit 1
  fi
}

stage debug full debug
stage sanitize full sanitize
stage tsan tsan
stage portable full portable
stage libcxx full libcxx
stage windows windows
stage ci-example bash scripts/check-ci-example.sh

echo "== wall time per stage"
printf '%s\n' "${timings[@]}"
echo "total      $SECONDS s"
