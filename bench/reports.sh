#!/usr/bin/env bash
# Cost of a failing case's report beside the same case passing (not a test;
# CTest never runs it):  bash bench/reports.sh
# SUITE=/path/to/golden_live measures another build of the suite (an older
# one, say) with the same tools. BENCH_REPS (default 5) rounds feed each
# median; the runs take turns within a round.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/bench
reps=${BENCH_REPS:-5}

echo "building a Release tree in $build ..." >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target bench_writer bench_measure golden_live yarv >/dev/null
bin=$build/bench
suite=${SUITE:-$build/tests/golden_live}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

phrase='No psyche agents.'
# BENCH_WRITE holds the writer's arguments for the one command it stands in
# for (BENCH_COMMAND); everything else is the real yarv. The writer's output
# is one line of 'x' bytes.
cat >"$work/yarv" <<SH
#!/bin/sh
if [ "\$2" = "\$BENCH_COMMAND" ]; then eval "exec '$bin/bench_writer' --sequential \$BENCH_WRITE"; fi
exec '$build/yarv/yarv' "\$@"
SH
chmod +x "$work/yarv"
# Runs the suite on one case and checks its verdict: golden_live exits 101
# when a case failed, and a crash must not pass for a failure.
cat >"$work/one_case" <<SH
#!/bin/sh
want=\$1; shift
"\$@"
rc=\$?
[ \$rc -eq "\$want" ] || { echo "expected exit \$want, got \$rc" >&2; exit 1; }
SH
chmod +x "$work/one_case"

declare -A wall=() peak=()
# sample NAME EXIT COMMAND WRITER_ARGS CASE
sample() {
  local name=$1 want=$2 command=$3 write=$4 case=$5 out
  out=$(env YARV_BINARY="$work/yarv" BENCH_COMMAND="$command" BENCH_WRITE="$write" \
    "$bin/bench_measure" 1 -- "$work/one_case" "$want" "$suite" --gtest_filter="live.$case")
  wall[$name]+="${out% *} "
  peak[$name]+="${out#* } "
}
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib_of() { awk -v b="$1" 'BEGIN { printf "%.0f", b / 1048576 }'; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t) ? "met" : "MISSED" }'; }

p="--stderr-prefix '$phrase
'"
for ((round = 1; round <= reps; round++)); do
  echo "round $round of $reps ..." >&2
  sample pass_both 0 list-psyches "$p 128M 128M" golden_list_psyches_empty
  sample phrase_both 101 list-psyches "128M 128M" golden_list_psyches_empty
  sample pass_out 0 list-psyches "$p 128M 0" golden_list_psyches_empty
  sample mismatch 101 list "128M 0" golden_list_empty
  sample pass_err64 0 list-psyches "$p 0 64M" golden_list_psyches_empty
  sample phrase_err64 101 list-psyches "0 64M" golden_list_psyches_empty
done

w() { median "${wall[$1]}"; }
m() { median "${peak[$1]}"; }
echo
echo "suite: $suite"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); medians of $reps rounds"
printf '  %-62s %8s %9s\n' "" "wall s" "peak MiB"
pair() {
  local title=$1 fail=$2 pass=$3 tx mx
  printf '  %-62s %8.3f %9s\n' "$title: failing" "$(w "$fail")" "$(mib_of "$(m "$fail")")"
  printf '  %-62s %8.3f %9s\n' "$title: passing" "$(w "$pass")" "$(mib_of "$(m "$pass")")"
  tx=$(ratio "$(w "$fail")" "$(w "$pass")")
  mx=$(ratio "$(m "$fail")" "$(m "$pass")")
  echo "  failing / passing: time ${tx}x ($(verdict "$tx" 1.5) <= 1.5), peak ${mx}x ($(verdict "$mx" 1.5) <= 1.5)"
}
pair "phrase case, 128 MiB on each stream" phrase_both pass_both
pair "list_empty with one 128 MiB line / phrase case, 128 MiB stdout" mismatch pass_out
pair "phrase case, 64 MiB of stderr" phrase_err64 pass_err64
