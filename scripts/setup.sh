#!/usr/bin/env bash
# Installs the system packages every component lists under deps/apt, then
# configures, builds and stages the tree under build/stage.
set -euo pipefail
cd "$(dirname "$0")/.."

pkgs=$(cat deps/apt/*.txt | sed -e 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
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

BUILD=${TARV_BUILD:-build}
cmake -S . -B "$BUILD" -G Ninja ${TARV_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
