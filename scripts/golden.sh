#!/usr/bin/env bash
# Builds yarv and the golden suite, then runs the suite against that yarv.
# Arguments go to golden_live (case-name words, --gtest_* flags).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset debug >/dev/null
cmake --build --preset debug
exec build/debug/tests/golden_live "$@"
