#!/usr/bin/env bash
# Makes sure what a use of this repository needs is there.
#   setup.sh golden   build the suite and our yarv, and run it (scripts/golden.sh):
#                     a C++20 compiler, CMake >= 3.25, Ninja, GoogleTest and
#                     nlohmann/json. What is missing is installed with apt-get
#                     where there is one; elsewhere it is named, with how to
#                     get it, and the script fails.
#   setup.sh all      every stage of scripts/test.sh (the default): the above
#                     and the Debian packages of the other stages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# what_is_missing: one line per missing need, as "<key> <what>".
what_is_missing() {
  local version
  if ! command -v cmake >/dev/null 2>&1; then
    echo "cmake CMake 3.25 or newer"
  else
    version=$(cmake --version 2>/dev/null | sed -n '1s/^cmake version \([0-9][0-9]*\.[0-9][0-9]*\).*/\1/p')
    local major=${version%%.*} minor=${version#*.}
    if [ -z "$version" ] || [ "$major" -lt 3 ] || { [ "$major" -eq 3 ] && [ "$minor" -lt 25 ]; }; then
      echo "cmake CMake 3.25 or newer (found ${version:-an unknown version})"
    fi
  fi
  command -v ninja >/dev/null 2>&1 || echo "ninja Ninja"
  if [ -n "${CXX:-}" ]; then
    command -v "${CXX%% *}" >/dev/null 2>&1 || echo "compiler a C++20 compiler (CXX=$CXX is not found)"
  elif ! command -v c++ >/dev/null 2>&1 && ! command -v g++ >/dev/null 2>&1 \
       && ! command -v clang++ >/dev/null 2>&1; then
    echo "compiler a C++20 compiler (g++ 12 or clang 16, as tested here)"
  fi
}

# what_cmake_lacks: with the programs there, asks CMake itself for C++20,
# GoogleTest and nlohmann/json, as the build will look for them. Once a
# tree has configured (build.ninja is there), its own configure says what
# it lacks.
what_cmake_lacks() {
  [ -f "$root/build/golden/build.ninja" ] && return 0
  local probe out
  probe=$(mktemp -d "${TMPDIR:-/tmp}/golden_live-probe-XXXXXX")
  out=$(cmake -S "$root/scripts/probe" -B "$probe" -G Ninja 2>&1) || true
  rm -rf "$probe"
  printf '%s\n' "$out" | sed -n 's/^-- golden_live missing: //p'
  if ! printf '%s\n' "$out" | grep -q '^-- golden_live probe done'; then
    printf '%s\n' "$out" | tail -n 20 >&2
    echo "compiler a C++20 compiler that CMake can use (its check above failed)"
  fi
}

# how_to_get KEY: its Debian, Fedora, MSYS2 (UCRT64) and Homebrew packages,
# one per line; "-" where that system has it otherwise.
how_to_get() {
  case $1 in
    cmake) printf '%s\n' cmake cmake mingw-w64-ucrt-x86_64-cmake cmake ;;
    ninja) printf '%s\n' ninja-build ninja-build mingw-w64-ucrt-x86_64-ninja ninja ;;
    compiler) printf '%s\n' g++ gcc-c++ mingw-w64-ucrt-x86_64-gcc - ;;
    gtest) printf '%s\n' libgtest-dev gtest-devel mingw-w64-ucrt-x86_64-gtest googletest ;;
    json) printf '%s\n' nlohmann-json3-dev json-devel mingw-w64-ucrt-x86_64-nlohmann-json nlohmann-json ;;
  esac
}

check_golden() {  # prints what is missing; true when nothing is
  local missing
  missing=$(what_is_missing)
  [ -z "$missing" ] && missing=$(what_cmake_lacks)
  [ -z "$missing" ] && return 0
  printf '%s\n' "$missing"
  return 1
}

apt_install() {  # apt_install PACKAGE...
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing $*"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@"
}

setup_golden() {
  local missing key what packages tried=""
  # The libraries are asked of CMake only once the programs are there, so a
  # second round may find more to install; the same need twice is not met.
  while ! missing=$(check_golden); do
    if ! command -v apt-get >/dev/null 2>&1 || [ "$missing" = "$tried" ]; then
      break
    fi
    packages=()
    while read -r key _; do
      packages+=("$(how_to_get "$key" | sed -n 1p)")
    done <<<"$missing"
    apt_install "${packages[@]}"
    tried=$missing
  done
  [ -n "$missing" ] || return 0
  local debian=() fedora=() msys2=() brew=() get
  while read -r key _; do
    get=($(how_to_get "$key"))
    debian+=("${get[0]}") fedora+=("${get[1]}") msys2+=("${get[2]}")
    [ "${get[3]}" = - ] || brew+=("${get[3]}")
  done <<<"$missing"
  {
    echo "setup: the build needs what is not here:"
    while read -r key what; do
      echo "  - $what"
    done <<<"$missing"
    echo "Install it, then run again:"
    echo "  Debian, Ubuntu:  apt-get install ${debian[*]}"
    echo "  Fedora:          dnf install ${fedora[*]}"
    echo "  MSYS2 (UCRT64):  pacman -S ${msys2[*]}"
    if ((${#brew[@]})); then
      echo "  macOS:           brew install ${brew[*]}"
    fi
    if [[ $missing == *compiler* ]]; then
      echo "  macOS compiler:  xcode-select --install"
    fi
    echo "Programs elsewhere: put them on PATH, or name the compiler with CXX and"
    echo "the libraries' prefix with CMAKE_PREFIX_PATH."
  } >&2
  return 1
}

setup_all() {  # the Debian packages of every stage of scripts/test.sh
  local packages=(cmake ninja-build g++ libgtest-dev nlohmann-json3-dev
    googletest                                   # GoogleTest sources, built per toolchain
    clang-16 libc++-16-dev libc++abi-16-dev      # the libc++ stage
    g++-mingw-w64-x86-64-posix wine64            # the Windows stage
    mold                                         # a faster linker (optional elsewhere)
    python3 git)
  # npm (the CI example's schema check) may come with a nodejs of another
  # origin; Debian's npm would then conflict with it.
  command -v npm >/dev/null || packages+=(npm)
  if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
    echo "setup: scripts/test.sh runs on Debian 12 (its stages need these Debian packages: ${packages[*]})" >&2
    return 1
  fi
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    apt_install "${missing[@]}"
  fi
}

case "${1:-all}" in
  golden) setup_golden ;;
  all) setup_all ;;
  *) echo "usage: setup.sh [golden|all]" >&2; exit 2 ;;
esac
