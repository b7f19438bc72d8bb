#!/usr/bin/env bash
# Installs the system packages every component lists under deps/apt, then
# configures, builds and stages the tree under build/stage. What is already
# in place is not done again: the packages are asked of dpkg only when the
# lists or the installed packages changed since they were last all found,
# the tree is configured only when it never was (or with other
# TARV_CMAKE_ARGS; the build itself configures again when a CMake file
# changed), and ninja builds and stages only what is out of date.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${TARV_BUILD:-build}
mkdir -p "$BUILD"
pkgs=$(cat deps/apt/*.txt | sed -e 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
stamp="$BUILD/.setup-packages"
# dpkg rewrites its status file whenever a package is installed or removed.
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$pkgs" ] && [ "$stamp" -nt /var/lib/dpkg/status ]; then
  pkgs=""
fi
missing=()
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ -n "$pkgs" ]; then
  printf '%s' "$pkgs" >"$stamp"
fi

args=${TARV_CMAKE_ARGS:-}
configured="$BUILD/.setup-cmake-args"
if [ ! -f "$BUILD/build.ninja" ] || [ ! -f "$configured" ] || [ "$(cat "$configured")" != "$args" ]; then
  rm -f "$configured"
  cmake -S . -B "$BUILD" -G Ninja $args >/dev/null
  printf '%s' "$args" >"$configured"
fi
cmake --build "$BUILD" -j "$(nproc)"
