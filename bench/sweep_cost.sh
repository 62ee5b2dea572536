#!/usr/bin/env bash
# The runner's sweep beside bare runs of `true`, with no idle processes and
# with 2,000: bash bench/sweep_cost.sh [rounds] [runs per round] [idle]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench --target bench_sweep_cost >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
build/bench/bench/bench_sweep_cost "${1:-7}" "${2:-100}" "${3:-2000}"
