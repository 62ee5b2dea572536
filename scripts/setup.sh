#!/usr/bin/env bash
# Installs the Debian packages that a use of this repository needs, only the
# missing ones.
#   setup.sh golden   build the suite and our yarv, and run it (scripts/golden.sh)
#   setup.sh all      every stage of scripts/test.sh (the default)
set -euo pipefail

golden=(cmake ninja-build g++ libgtest-dev nlohmann-json3-dev)
case "${1:-all}" in
  golden) packages=("${golden[@]}") ;;
  all)
    packages=("${golden[@]}"
      googletest                                   # GoogleTest sources, built per toolchain
      clang-16 libc++-16-dev libc++abi-16-dev      # the libc++ stage
      g++-mingw-w64-x86-64-posix wine64            # the Windows stage
      mold                                         # a faster linker (optional elsewhere)
      python3)
    # npm (the CI example's schema check) may come with a nodejs of another
    # origin; Debian's npm would then conflict with it.
    command -v npm >/dev/null || packages+=(npm)
    ;;
  *) echo "usage: setup.sh [golden|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
