#!/usr/bin/env bash
# yarv against the worst rosters a repository can hold (a benchmark, not a test):
#   bash bench/yarv_worst_roster.sh YARV [REPS]
# Each shape is written as large as the roster bounds allow (2 MiB, 250,000
# values), plus one just past each bound and one at the 64 MiB read cap of
# other state files. Prints "<shape> <bytes> <exit> <median wall s> <peak MiB>"
# for `live pick-spec` in a repository holding it. Target: every line < 1 s.
set -euo pipefail
yarv=$(realpath "$1") reps=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
cap, values = 2 << 20, 250000
def write(name, head, item, tail, sep=",", count=None, size=cap):
    parts, used, i = [], len(head) + len(tail), 0
    while count is None or i < count:
        piece = item(i)
        if used + len(piece) + len(sep) > size:
            break
        parts.append(piece)
        used += len(piece) + len(sep)
        i += 1
    d = os.path.join(work, name, ".claude")
    os.makedirs(d)
    with open(os.path.join(d, "LIVE_AGENT_IDS.json"), "w") as f:
        f.write(head + sep.join(parts) + tail)
top = '{"version":2,"ids":[],"x":'
agent = lambda i: '{"id":"a%d","last_active":"2026-05-%02dT%02d:%02d:00Z"}' % (i, 1 + i % 28, i % 24, i % 60)
write("wide-object", top + "{", lambda i: '"k%d":0' % i, "}}", count=values - 10)
write("one-key-repeated", top + "{", lambda i: '"k":0', "}}", count=values - 10)
write("flat-array", top + "[", lambda i: "0", "]}", count=values - 10)
write("short-strings", top + "[", lambda i: '"abcdef"', "]}", count=values - 10)
write("empty-objects", top + "[", lambda i: "{}", "]}", count=values // 2 - 10)
write("one-long-string", top + '"', lambda i: "a" * 1000, '"}', sep="")
write("escapes", top + '"', lambda i: "\\u00e9", '"}', sep="")
write("agents", '{"version":2,"ids":[', agent, '],"last_used":"a0"}')
write("one-agent-repeated", '{"version":2,"ids":[', lambda i: agent(0), '],"last_used":"a0"}')
write("invalid-agents", '{"version":2,"ids":[', lambda i: '{"id":"-x%d","last_active":"2026-05-10T14:00:00Z"}' % i, "]}")
write("past-the-values", top + "[", lambda i: "0", "]}")
write("past-the-bytes", top + '"', lambda i: "a" * 1000, '"}', sep="", size=cap + 4096)
write("at-64-MiB", top + '"', lambda i: "a" * 1000, '"}', sep="", size=64 << 20)
PY
for dir in "$work"/*/; do
  name=$(basename "$dir")
  [[ $name == home ]] && continue
  bytes=$(stat -c %s "$dir/.claude/LIVE_AGENT_IDS.json")
  status=0
  (cd "$dir" && env HOME="$work/home" QIV_HOME="$work/home/.qiv" "$yarv" live pick-spec >/dev/null 2>&1) || status=$?
  walls="" peaks=""
  for ((r = 1; r <= reps; r++)); do
    # GNU time: wall seconds and peak KiB of the one process.
    out=$( (cd "$dir" && env HOME="$work/home" QIV_HOME="$work/home/.qiv" \
            /usr/bin/time -f '%e %M' "$yarv" live pick-spec 2>&1 >/dev/null || true) | tail -n 1)
    walls+="${out% *} " peaks+="${out#* } "
  done
  med() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  printf '%-20s %9s %s %6s %5.0f\n' "$name" "$bytes" "$status" "$(med "$walls")" "$(awk -v k="$(med "$peaks")" 'BEGIN { print k / 1024 }')"
done
