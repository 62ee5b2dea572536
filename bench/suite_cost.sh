#!/usr/bin/env bash
# The suite's own cost per case (not a test; CTest never runs it):
#   bash bench/suite_cost.sh          # ROUNDS=N (default 30), IDLE="0 2000"
# Builds what scripts/golden.sh builds (the golden preset) and runs
# bench_suite_cost: the whole suite beside the bare runs of its own tool
# command lines on the homes it wrote, on TMPDIR (else /tmp) and on
# /dev/shm, each with no idle processes added and with 2,000.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-30}
read -r -a idle_counts <<<"${IDLE:-0 2000}"
cmake --preset golden >/dev/null
cmake --build --preset golden --target golden_live yarv bench_suite_cost >/dev/null
bin=build/golden
for tmp in "${TMPDIR:-/tmp}" /dev/shm; do
  [[ -d $tmp && -w $tmp ]] || continue
  for idle in "${idle_counts[@]}"; do
    echo "== TMPDIR=$tmp ($(stat -f -c %T "$tmp")), $idle idle processes added"
    TMPDIR=$tmp "$bin/bench/bench_suite_cost" "$bin/tests/golden_live" "$bin/yarv/yarv" "$rounds" "$idle"
  done
done
