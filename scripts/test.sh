#!/usr/bin/env bash
# Runs every test: the debug build, the AddressSanitizer + UBSan build,
# the runner's threaded tests under ThreadSanitizer, and a clang build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

for preset in debug sanitize; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$jobs"
done

echo "== tsan (child-process runner, suites side by side)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target platform_child_process_tests platform_temp_dir_tests platform_text_view_tests \
  golden_self_suite_env_test
ctest --preset tsan -R '^(platform\.|self\.Concurrency\.)' -j "$jobs"

echo "== clang"
cmake --preset clang >/dev/null
cmake --build --preset clang
ctest --preset clang -j "$jobs"
