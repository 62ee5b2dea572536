#!/usr/bin/env bash
# Benchmarks (not tests; CTest never runs them):  bash bench/run.sh
# Builds a Release tree in build/bench, runs every bench and prints one table.
# BENCH_REPS (default 5) rounds feed each median. The contenders take turns
# within a round, so a burst of load from elsewhere hits them all alike.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/bench
reps=${BENCH_REPS:-5}

echo "building a Release tree in $build ..." >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target bench_writer bench_measure bench_capture bench_fixture_runs golden_live yarv >/dev/null

bin=$build/bench
writer=$bin/bench_writer
yarv=$build/yarv/yarv
golden_live=$build/tests/golden_live
# The interpreter itself: a launcher shim would add its own start-up.
python=$(python3 -c 'import sys; print(sys.executable)')
rust=""
if command -v rustc >/dev/null 2>&1; then
  rustc -O -o "$bin/rust_capture" "$root/bench/capture.rs"
  rust=$bin/rust_capture
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib_of() { awk -v b="$1" 'BEGIN { printf "%.0f", b / 1048576 }'; }
verdict() { awk -v v="$1" -v op="$2" -v t="$3" 'BEGIN { ok = (op == "<=") ? v <= t : v >= t; print ok ? "met" : "MISSED" }'; }
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# sample NAME CMD...: one run of CMD in a process of its own; its wall time
# and peak memory join NAME's samples. A failing CMD fails the script.
declare -A wall=() peak=()
sample() {
  local name=$1 out
  shift
  out=$("$bin/bench_measure" 1 -- "$@")
  wall[$name]+="${out% *} "
  peak[$name]+="${out#* } "
}

mib=$((1024 * 1024))
size=$((256 * mib))
total=$((2 * size))
half=$((128 * mib))
# Just past a power of two, where a buffer grown by doubling copies the most.
odd=$((half + 4 * 1024))
odd_total=$((2 * odd))
phrase='No psyche agents.'
# The whole-case tool: list-psyches writes 128 MiB of output on each stream
# (stdout first) and passes; everything else is the real yarv.
cat >"$work/yarv" <<EOF
#!/bin/sh
case "\$2" in
  list-psyches) exec '$writer' --sequential --stderr-prefix '$phrase
' 128M 128M ;;
esac
exec '$yarv' "\$@"
EOF
chmod +x "$work/yarv"

for ((round = 1; round <= reps; round++)); do
  echo "capture, round $round of $reps ..." >&2
  sample ours "$bin/bench_capture" keep "$size" "$size" -- "$writer" 256M 256M
  sample raw "$bin/bench_capture" discard "$size" "$size" -- "$writer" 256M 256M
  sample python "$python" "$root/bench/capture.py" "$size" "$size" "$writer" 256M 256M
  if [[ -n $rust ]]; then sample rust "$rust" "$size" "$size" "$writer" 256M 256M; fi
  sample ours_odd "$bin/bench_capture" keep "$odd" "$odd" -- "$writer" "$odd" "$odd"
  sample raw_odd "$bin/bench_capture" discard "$odd" "$odd" -- "$writer" "$odd" "$odd"
  sample python_odd "$python" "$root/bench/capture.py" "$odd" "$odd" "$writer" "$odd" "$odd"
  if [[ -n $rust ]]; then sample rust_odd "$rust" "$odd" "$odd" "$writer" "$odd" "$odd"; fi
done
# Short, and prone to bursts of page-zeroing time: three times the rounds.
echo "whole case ..." >&2
for ((round = 1; round <= reps * 3; round++)); do
  sample case env YARV_BINARY="$work/yarv" "$golden_live" --gtest_filter=live.golden_list_psyches_empty
  sample bare_case "$bin/bench_capture" keep "$half" "$((half + ${#phrase} + 1))" -- "$work/yarv" live list-psyches
done

echo "suite cost ..." >&2
suite_reps=$((reps * 3))
out=$(env YARV_BINARY="$yarv" "$bin/bench_fixture_runs" suite "$suite_reps" "$golden_live")
read -r suite_s bare_s suite_cpu bare_cpu <<<"$out"
# The same on a tmpfs, where making and removing sandboxes costs next to
# nothing: what is left is the suite's own cost.
shm=""
if [[ $(stat -f -c %T /dev/shm 2>/dev/null) == tmpfs && -w /dev/shm ]]; then
  out=$(env YARV_BINARY="$yarv" TMPDIR=/dev/shm "$bin/bench_fixture_runs" suite "$suite_reps" "$golden_live")
  read -r shm_suite_s shm_bare_s shm_suite_cpu shm_bare_cpu <<<"$out"
  shm=yes
fi

echo "pick-spec ..." >&2
pick_rows=()
for scale in "1000 100" "10000 1000" "25000 2500"; do
  read -r agents live <<<"$scale"
  out=$(env YARV_BINARY="$yarv" "$bin/bench_fixture_runs" picker "$agents" "$live" "$reps")
  pick_rows+=("$agents $live $out")
done

echo "yarv at 25,000 agents / 2,500 live ..." >&2
scale_out=$(bash "$root/bench/yarv_scale.sh" "$yarv" "$bin/bench_measure" 25000 2500 "$reps")

# ---- the table ---------------------------------------------------------------
w() { median "${wall[$1]}"; }
p() { median "${peak[$1]}"; }
ours_s=$(w ours)

echo
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); medians of $reps rounds"
echo
# capture_rows SUFFIX CAPTURED_BYTES: the contenders' rows of one capture size.
capture_rows() {
  local suffix=$1 captured=$2 base
  base=$(w "ours$suffix")
  printf '  %-38s %8s %9s %14s %10s\n' contender "wall s" "peak MiB" "peak/captured" "time/ours"
  row() {
    printf '  %-38s %8.3f %9s %14s %10s\n' "$1" "$(w "$2$suffix")" "$(mib_of "$(p "$2$suffix")")" \
      "$(ratio "$(p "$2$suffix")" "$captured")" "$(ratio "$(w "$2$suffix")" "$base")"
  }
  row "ours: platform::run" ours
  row "raw pipe rate (drained, not kept)" raw
  row "Python subprocess.run(capture_output)" python
  if [[ -n $rust ]]; then
    row "Rust Command::output()" rust
  else
    echo "  Rust: skipped, rustc is not on PATH"
  fi
}
echo "capture of 256 MiB stdout + 256 MiB stderr written at once"
capture_rows "" "$total"
py_x=$(ratio "$(w python)" "$ours_s")
echo "  target >= 3x faster than Python: ${py_x}x, $(verdict "$py_x" ">=" 3)"
if [[ -n $rust ]]; then
  rust_x=$(ratio "$(w rust)" "$ours_s")
  echo "  target at least as fast as Rust: ${rust_x}x, $(verdict "$rust_x" ">=" 1)"
fi
peak_x=$(ratio "$(p ours)" "$total")
echo "  target peak <= 1.1x the bytes captured: ${peak_x}x, $(verdict "$peak_x" "<=" 1.1)"
echo
echo "capture of 128 MiB + 4 KiB stdout + the same stderr written at once"
capture_rows _odd "$odd_total"
odd_peak_x=$(ratio "$(p ours_odd)" "$odd_total")
echo "  target peak <= 1.1x the bytes captured: ${odd_peak_x}x, $(verdict "$odd_peak_x" "<=" 1.1)"
echo
echo "whole case: live.golden_list_psyches_empty, its tool writing 128 MiB to each stream (medians of $((reps * 3)))"
printf '  %-38s %8s %9s\n' "" "wall s" "peak MiB"
printf '  %-38s %8.3f %9s\n' "golden_live, that one case" "$(w case)" "$(mib_of "$(p case)")"
printf '  %-38s %8.3f %9s\n' "the same tool captured by platform::run" "$(w bare_case)" "$(mib_of "$(p bare_case)")"
echo "  ratio: time $(ratio "$(w case)" "$(w bare_case)")x, peak $(ratio "$(p case)" "$(p bare_case)")x"
echo
echo "suite cost: the whole suite beside its fourteen tool runs alone (medians of $suite_reps)"
printf '  %-52s %8s %9s\n' "" "wall s" "cpu s"
suite_rows() {
  printf '  %-52s %8.3f %9.3f\n' "golden_live, all cases ($1)" "$2" "$4"
  printf '  %-52s %8.3f %9.3f\n' "the fourteen runs in a bare loop ($1)" "$3" "$5"
  local x
  x=$(ratio "$2" "$3")
  echo "  ratio ($1): wall ${x}x (target <= 1.3: $(verdict "$x" "<=" 1.3)), cpu $(ratio "$4" "$5")x"
}
suite_rows "TMPDIR=${TMPDIR:-/tmp}" "$suite_s" "$bare_s" "$suite_cpu" "$bare_cpu"
if [[ -n $shm ]]; then
  suite_rows "TMPDIR=/dev/shm" "$shm_suite_s" "$shm_bare_s" "$shm_suite_cpu" "$shm_bare_cpu"
fi
echo
echo "yarv live pick-spec, every session's pid live"
printf '  %8s %8s %8s  %s\n' agents live "wall s" kind
for r in "${pick_rows[@]}"; do
  read -r agents live pick_s kind <<<"$r"
  printf '  %8s %8s %8.3f  %s\n' "$agents" "$live" "$pick_s" "$kind"
  if [[ $agents == 10000 ]]; then target_s=$pick_s; fi
done
echo "  target under 1 s at 10,000 / 1,000: $(verdict "$target_s" "<=" 1)"
echo
echo "yarv live commands at 25,000 agents / 2,500 live sessions (medians of $reps)"
printf '  %-28s %8s %9s  %s\n' command "wall s" "peak MiB" "target < 1 s, < 100 MB"
while read -r name wall_s peak_mib; do
  ok=$(awk -v w="$wall_s" -v p="$peak_mib" 'BEGIN { print (w < 1 && p * 1.048576 < 100) ? "met" : "MISSED" }')
  printf '  %-28s %8.3f %9s  %s\n' "${name//--/ --}" "$wall_s" "$peak_mib" "$ok"
done <<<"$scale_out"
