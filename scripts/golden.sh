#!/usr/bin/env bash
# Builds yarv and the golden suite (nothing else: the self-tests and
# benchmarks are for scripts/test.sh), in a tree of their own (build/golden),
# then runs the suite against that yarv.
# Arguments go to golden_live (case-name words, --gtest_* flags).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh golden
cmake --preset golden >/dev/null
cmake --build --preset golden
exec build/golden/tests/golden_live "$@"
