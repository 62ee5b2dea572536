#!/usr/bin/env bash
# yarv at scale (a benchmark, not a test):
#   bash bench/yarv_scale.sh YARV BENCH_MEASURE [AGENTS] [LIVE] [REPS]
# A roster of AGENTS ids (default 25000), the first LIVE (default 2500) of
# them with a session whose pid is this shell's; prints one line per command:
# "<command> <median wall s> <median peak MiB>". Run by bench/run.sh.
set -euo pipefail
yarv=$(realpath "$1") measure=$(realpath "$2") agents=${3:-25000} live=${4:-2500} reps=${5:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
state=$work/home/.qiv
mkdir -p "$work/repo/.claude" "$state/psyches/tracked/agents/agent0"
printf '# agent0\n' >"$state/psyches/tracked/agents/agent0/live_context.md"
python3 - "$work" "$agents" "$live" "$$" <<'PY'
import os, sys
work, agents, live, pid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
entries = ",".join('{"id":"agent%d","last_active":"2026-05-%02dT%02d:%02d:00Z"}' % (i, 1 + i % 28, i % 24, i % 60)
                   for i in range(agents))
with open(os.path.join(work, "repo/.claude/LIVE_AGENT_IDS.json"), "w") as f:
    f.write('{"version":2,"ids":[%s],"last_used":"agent0"}' % entries)
for i in range(live):
    d = os.path.join(work, "home/.qiv/yarvery/agent%d" % i)
    os.makedirs(d)
    open(os.path.join(d, "ready"), "w").close()
    with open(os.path.join(d, "info.json"), "w") as f:
        f.write('{"yarv_id":"agent%d","started":"2026-05-10T14:00:00Z","pid":%s,"state":"live"}' % (i, pid))
PY
cp "$work/repo/.claude/LIVE_AGENT_IDS.json" "$work/roster.orig"
run() {  # NAME ARGS...: medians of REPS runs in the repo
  local name=$1 walls="" peaks="" out
  shift
  for ((r = 1; r <= reps; r++)); do
    cp "$work/roster.orig" "$work/repo/.claude/LIVE_AGENT_IDS.json"
    rm -rf "$state/psyches/tracked/agents/forked"
    out=$(cd "$work/repo" && env HOME="$work/home" QIV_HOME="$state" "$measure" 1 -- "$yarv" "$@" 2>/dev/null)
    walls+="${out% *} " peaks+="${out#* } "
  done
  med() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  echo "$name $(med "$walls") $(awk -v b="$(med "$peaks")" 'BEGIN { printf "%.0f", b / 1048576 }')"
}
run pick-spec live pick-spec >/dev/null
run pick-spec live pick-spec
run pick-spec--resolve live pick-spec --resolve "agent$((agents - 1))"
run list--all live list --all
run fork live fork agent0 forked
