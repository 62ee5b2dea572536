#!/usr/bin/env bash
# Builds yarv and the golden suite (nothing else: the self-tests and
# benchmarks are for scripts/test.sh), then runs the suite against that yarv.
# Arguments go to golden_live (case-name words, --gtest_* flags).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh golden
cmake --preset debug >/dev/null
cmake --build --preset debug --target golden_live yarv
exec build/debug/tests/golden_live "$@"
