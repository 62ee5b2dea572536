#!/usr/bin/env bash
# Builds yarv and the golden suite (nothing else: the self-tests and
# benchmarks are for scripts/test.sh), in a tree of their own (build/golden),
# then runs the suite against that yarv, or against YARV_BINARY.
# Arguments go to golden_live (case-name words, --gtest_* flags).
#
# The build happens in this project; the suite runs in the directory you
# started this script from, so a relative YARV_BINARY or --gtest_output
# path is taken from there. GOLDEN_LIVE_GOLDEN_DIR (a path, relative to
# where you stand) names the folder of golden files the suite reads and
# blesses; unset, the project's own tests/golden/live.
# CMAKE_BUILD_PARALLEL_LEVEL sets how many compile jobs run at once.
set -euo pipefail
caller=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
golden_dir=${GOLDEN_LIVE_GOLDEN_DIR:-$root/tests/golden/live}
case $golden_dir in
  /*) ;;
  *) golden_dir=$caller/$golden_dir ;;
esac
# MSYS2's bash sees C:\ as /c/; the Windows CMake does not.
if command -v cygpath >/dev/null 2>&1; then
  golden_dir=$(cygpath -m "$golden_dir")
fi
(
  cd "$root"
  mkdir -p build
  # Two runs at once would install and build over each other (a truncated
  # object, a failed build): the second waits for the first one's build.
  exec 9>build/golden.lock
  if command -v flock >/dev/null 2>&1; then
    flock 9
  fi
  bash scripts/setup.sh golden
  # Always given, so that a folder named once does not stick to the tree.
  cmake --preset golden -DGOLDEN_LIVE_GOLDEN_DIR:STRING="$golden_dir" >/dev/null
  cmake --build --preset golden
)
exec "$root/build/golden/tests/golden_live" "$@"
