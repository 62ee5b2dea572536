#!/usr/bin/env bash
# Builds yarv and the golden suite (nothing else: the self-tests and
# benchmarks are for scripts/test.sh), in a tree of their own (build/golden),
# then runs the suite against that yarv.
# Arguments go to golden_live (case-name words, --gtest_* flags).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
# Two runs at once would install and build over each other (a truncated
# object, a failed build): the second waits for the first one's build.
exec 9>build/golden.lock
if command -v flock >/dev/null 2>&1; then
  flock 9
fi
bash scripts/setup.sh golden
cmake --preset golden >/dev/null
cmake --build --preset golden
exec 9>&-
exec build/golden/tests/golden_live "$@"
