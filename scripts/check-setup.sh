#!/usr/bin/env bash
# Tests `scripts/setup.sh golden` away from Debian: on a PATH without
# apt-get it must pass where everything is there, and name what is missing
# with how to get it, exit non-zero, where something is not; with an
# apt-get it must ask it for the Debian package of what is missing.
# Each row runs a copy of the scripts (no configured tree beside them, so
# the CMake probe runs) with PATH made of links to this machine's programs,
# less those the row takes away, plus the row's own stand-ins.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/golden_live-setup-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# A stop signal ends the script through its EXIT trap, so the scratch goes too.
trap 'exit 129' HUP; trap 'exit 130' INT; trap 'exit 143' TERM
mkdir -p "$scratch/project/scripts"
cp -R "$root/scripts/setup.sh" "$root/scripts/probe" "$scratch/project/scripts/"

# The programs setup.sh, CMake and the compilers call, as links in one
# folder: the machine's own where it has them.
mkdir "$scratch/all"
for program in bash env sh cat dirname id ln mktemp rm sed grep tail tr ls uname \
    cmake ninja c++ g++ gcc cc clang++ clang as ld ld.bfd ld.gold mold \
    x86_64-linux-gnu-as x86_64-linux-gnu-ld x86_64-linux-gnu-ld.bfd; do
  found=$(command -v "$program" 2>/dev/null) || continue
  ln -s "$found" "$scratch/all/$program"
done
for version in $(compgen -c | grep -E '^(g\+\+|gcc|clang\+\+|clang)-[0-9]+$' | sort -u); do
  ln -s "$(command -v "$version")" "$scratch/all/$version"
done
real_cmake=$(command -v cmake)
for need in bash cmake ninja; do
  [ -e "$scratch/all/$need" ] || { echo "check-setup: $need is needed" >&2; exit 1; }
done

failures=0
# row NAME EXPECTED_STATUS REMOVED STAND_INS PHRASES...: REMOVED names the
# programs taken away, STAND_INS puts <program>=<stand-in below> on PATH;
# every phrase must be in the output or apt-get's log, "!phrase" in neither.
row() {
  local name=$1 expected=$2 removed=$3 stand_ins=$4 status=0
  shift 4
  local bin=$scratch/$name
  rm -rf "$bin" "$scratch/apt.log"
  cp -P -R "$scratch/all" "$bin"
  for program in apt-get apt $removed; do rm -f "$bin/$program"; done
  for stand_in in $stand_ins; do
    rm -f "$bin/${stand_in%%=*}"
    stand_in_"${stand_in#*=}" >"$bin/${stand_in%%=*}"
    chmod +x "$bin/${stand_in%%=*}"
  done
  PATH=$bin env -u CXX bash "$scratch/project/scripts/setup.sh" golden >"$scratch/out" 2>&1 || status=$?
  local ok=1 phrase
  [ "$status" -eq "$expected" ] || { ok=0; echo "  exit status $status, expected $expected"; }
  for phrase in "$@"; do
    case $phrase in
      !*) if grep -qF -- "${phrase#!}" "$scratch/out" "$scratch/apt.log" 2>/dev/null; then ok=0; echo "  holds: ${phrase#!}"; fi ;;
      *) grep -qF -- "$phrase" "$scratch/out" "$scratch/apt.log" 2>/dev/null || { ok=0; echo "  lacks: $phrase"; } ;;
    esac
  done
  if ((ok)); then
    echo "ok   $name"
  else
    echo "FAIL $name"; sed 's/^/  | /' "$scratch/out"
    failures=$((failures + 1))
  fi
}

stand_in_apt_get() {  # records what it was asked, installs nothing
  printf '#!/bin/sh\necho "apt-get $*" >>%q\n' "$scratch/apt.log"
}
stand_in_apt_get_ninja() {  # records what it was asked, installs ninja-build's program
  printf '#!/bin/sh\necho "apt-get $*" >>%q\n' "$scratch/apt.log"
  printf 'case " $* " in *" ninja-build "*) ln -sf %q "$(dirname "$0")/ninja" ;; esac\n' "$(command -v ninja)"
}
stand_in_sudo() { printf '#!/bin/sh\nexec "$@"\n'; }
stand_in_old_cmake() {  # a CMake too old for the presets
  printf '#!/bin/sh\necho "cmake version 3.18.4"\n'
}
stand_in_cmake_without_gtest() {  # the real CMake, finding no GoogleTest
  printf '#!/bin/sh\nexec %q "$@" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON\n' "$real_cmake"
}

row everything_there_no_apt 0 "" "" "!setup:"
row no_ninja_no_apt 1 "ninja" "" \
  "  - Ninja" "apt-get install ninja-build" "dnf install ninja-build" \
  "pacman -S mingw-w64-ucrt-x86_64-ninja" "brew install ninja" "!command not found"
row old_cmake_no_apt 1 "" "cmake=old_cmake" \
  "CMake 3.25 or newer (found 3.18)" "apt-get install cmake" "brew install cmake" "!Ninja"
row no_compiler_no_apt 1 "c++ g++ clang++ $(cd "$scratch/all" && ls | grep -E '^(g|clang)\+\+-' | tr '\n' ' ')" "" \
  "a C++20 compiler" "dnf install gcc-c++" "xcode-select --install" "!command not found"
row no_gtest_no_apt 1 "" "cmake=cmake_without_gtest" \
  "  - GoogleTest" "apt-get install libgtest-dev" "dnf install gtest-devel" \
  "pacman -S mingw-w64-ucrt-x86_64-gtest" "brew install googletest" "!nlohmann"
row no_ninja_apt_installs_it 1 "ninja" "apt-get=apt_get sudo=sudo" \
  "apt-get install -y -qq --no-install-recommends ninja-build" "  - Ninja"
row no_ninja_apt_installs_it_then_builds 0 "ninja" "apt-get=apt_get_ninja sudo=sudo" \
  "apt-get install -y -qq --no-install-recommends ninja-build" "!the build needs"
row no_ninja_nor_cmake_apt_installs_both 1 "ninja cmake" "apt-get=apt_get sudo=sudo" \
  "apt-get install -y -qq --no-install-recommends cmake ninja-build"

if ((failures)); then
  echo "check-setup: $failures row(s) failed" >&2
  exit 1
fi
echo "check-setup: setup.sh finds, installs with apt-get or names what the build needs"
