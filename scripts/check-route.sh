#!/usr/bin/env bash
# Runs the Linux job of docs/ci-example.yml the way a yarv repository that
# adopted the suite runs it: a scratch yarv repository with this project's
# HEAD as its golden_live submodule and its own golden files, checked out
# with its submodule, a stand-in tool built where YARV_BINARY says (our
# yarv), then the job's own golden_live step, its commands and variables
# read from the workflow file. It must be green for that tool, red for a
# broken copy of it, and a bless must rewrite the repository's golden files
# and nothing in the submodule.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
workflow=$root/docs/ci-example.yml
job() { python3 "$root/scripts/ci_steps.py" "$workflow" linux "$@"; }
fail() { echo "check-route: $*" >&2; exit 1; }

# Every step of the job is accounted for: a new one must be taught here.
#   container-git  installs git in the job's container: here the host's git
#   (checkout)     actions/checkout with its submodules: a clone below
#   build-yarv     the maintainer's build: here a stand-in
#   golden-live    run as written
#   (upload)       keeps the report: checked to be where the job looks
steps=$(job steps | tr '\n' ' ')
[ "$steps" = "container-git - build-yarv golden-live - " ] \
  || fail "the linux job's steps are now: $steps; teach this script what to do with each"
[ "$(job with actions/checkout@v4 submodules)" = true ] \
  || fail "the linux job's checkout does not fetch the submodule"
[ "$(job with actions/upload-artifact@v4 path)" = golden-linux.xml ] \
  || fail "the linux job uploads another report than golden-linux.xml"
golden_step=$(job run golden-live)
mapfile -t job_env < <(job env)
command -v git >/dev/null || fail "git is needed"

head=$(git -C "$root" rev-parse HEAD)
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "check-route: testing commit $head; changes not committed are not part of it"
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/golden_live-route-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# A stop signal ends the script through its EXIT trap, so the scratch goes too.
trap 'exit 129' HUP; trap 'exit 130' INT; trap 'exit 143' TERM
git=(git -c protocol.file.allow=always -c user.name=route -c user.email=route@localhost
  -c init.defaultBranch=main -c advice.detachedHead=false)

# The yarv repository as its maintainer sets it up.
upstream=$scratch/yarv-upstream
"${git[@]}" init -q "$upstream"
"${git[@]}" -C "$upstream" submodule add -q "$root" golden_live
"${git[@]}" -C "$upstream/golden_live" checkout -q --detach "$head"
mkdir -p "$upstream/tests/golden"
cp -R "$upstream/golden_live/tests/golden/live" "$upstream/tests/golden/live"
printf '/target/\n/golden-linux.xml\n' >"$upstream/.gitignore"
"${git[@]}" -C "$upstream" add -A
"${git[@]}" -C "$upstream" commit -q -m "golden_live as a submodule, golden files here"

# actions/checkout with submodules: true.
repo=$scratch/yarv
"${git[@]}" clone -q --recurse-submodules "$upstream" "$repo"
[ "$(git -C "$repo/golden_live" rev-parse HEAD)" = "$head" ] || fail "the checkout's submodule is not $head"

# build-yarv: our yarv, built apart from the suite, stands in for the
# maintainer's tool at the path YARV_BINARY names.
tool_path=
for assignment in "${job_env[@]}"; do
  [[ $assignment == YARV_BINARY=* ]] && tool_path=${assignment#YARV_BINARY=}
done
[ -n "$tool_path" ] || fail "the linux job does not set YARV_BINARY"
[[ $tool_path != /* ]] || fail "YARV_BINARY is absolute; the job builds the tool in its checkout"
stand_in_build=$scratch/stand-in-build
cmake -S "$repo/golden_live" -B "$stand_in_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_UNITY_BUILD=ON \
  -DGOLDEN_LIVE_SUITE_ONLY=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$stand_in_build" --target yarv >/dev/null
mkdir -p "$repo/$(dirname "$tool_path")"
cp "$stand_in_build/yarv/yarv" "$repo/$tool_path"
tool=$repo/$tool_path

# run_golden_step NAME [VAR=VALUE...]: the job's golden_live step, in the
# checkout, with the job's variables (and CI=true, as on GitHub) and these.
run_golden_step() {
  local name=$1
  shift
  (cd "$repo" && env CI=true "${job_env[@]}" "$@" \
    bash --noprofile --norc -eo pipefail -c "$golden_step" >"$scratch/$name.out" 2>"$scratch/$name.err") \
    && status=0 || status=$?
}
show() {  # show NAME: what a failed expectation saw
  echo "--- stdout of the $1 run" >&2; tail -n 40 "$scratch/$1.out" >&2
  echo "--- stderr of the $1 run" >&2; tail -n 40 "$scratch/$1.err" >&2
}
names_tool() {  # names_tool NAME: the suite's output names the judged tool, from YARV_BINARY
  grep -qxF "[   TOOL   ] $tool (YARV_BINARY)" "$scratch/$1.out" ||
    { show "$1"; fail "the $1 run does not name $tool as the tool it judged"; }
}

# Green for the stand-in, the report where the job uploads it from.
run_golden_step green
[ "$status" -eq 0 ] || { show green; fail "the golden_live step failed ($status) for a good tool"; }
grep -q '^\[  PASSED  \] 14 tests\.' "$scratch/green.out" || { show green; fail "the green run did not pass 14 cases"; }
names_tool green
[ -f "$repo/golden-linux.xml" ] || fail "no golden-linux.xml in the checkout, where the job uploads it from"
grep -q '<testsuites tests="14" failures="0"' "$repo/golden-linux.xml" || fail "golden-linux.xml does not hold 14 passed cases"
[ ! -e "$repo/golden_live/golden-linux.xml" ] || fail "the report was written in the submodule"

# Red for a broken copy: `live list` prints one line too many.
rm "$tool"
cat >"$tool" <<EOF
#!/bin/sh
if [ "\$#" -eq 2 ] && [ "\$1" = live ] && [ "\$2" = list ]; then
  '$stand_in_build/yarv/yarv' "\$@" && status=0 || status=\$?
  echo "one line too many"
  exit \$status
fi
exec '$stand_in_build/yarv/yarv' "\$@"
EOF
chmod +x "$tool"
run_golden_step broken
[ "$status" -eq 101 ] || { show broken; fail "the golden_live step exited $status for a broken tool, not 101"; }
grep -q '^\[  FAILED  \] live\.golden_list_empty' "$scratch/broken.out" || { show broken; fail "list_empty did not fail for a tool whose list prints a line too many"; }
names_tool broken

# A bless, as a maintainer runs it at home (no CI), rewrites the
# repository's golden file and leaves the submodule as it was.
run_golden_step bless CI= GOLDEN_LIVE_BLESS=1
[ "$status" -eq 0 ] || { show bless; fail "the bless run exited $status"; }
changed=$(git -C "$repo" status --porcelain --ignore-submodules=none)
[ "$changed" = " M tests/golden/live/list_empty.stdout" ] \
  || { show bless; fail "the bless changed in the repository: ${changed:-nothing}"; }
[ "$(cat "$repo/tests/golden/live/list_empty.stdout")" = "one line too many" ] || fail "the blessed stdout is not the tool's"
[ -z "$(git -C "$repo/golden_live" status --porcelain)" ] || fail "the bless changed the submodule"
run_golden_step blessed
[ "$status" -eq 0 ] || { show blessed; fail "the run after the bless failed ($status)"; }

# A golden folder named with a quote, a backslash, a dollar and blanks is
# the folder read, byte for byte.
odd="$scratch/golden \"odd\" \\ \$dir"
cp -R "$repo/tests/golden/live" "$odd"
echo 7 >"$odd/list_empty.exitcode"
run_golden_step odd GOLDEN_LIVE_GOLDEN_DIR="$odd"
[ "$status" -eq 101 ] && grep -q 'Which is: 7' "$scratch/odd.out" \
  || { show odd; fail "the suite did not read the golden folder $odd"; }

echo "check-route: the linux job of docs/ci-example.yml is green for $tool_path, red for a broken one, blesses into the repository, and reads the golden folder it is given"
