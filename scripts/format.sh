#!/usr/bin/env bash
# Formats every C and C++ source of the tree with clang-format (.clang-format
# at the top); with --check, lists the files that differ and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'src/*.c' 'src/*.mm' 'ide/native/*.cpp' \
  'ide/native/*.h' 'tests/*.cpp' 'tests/*.c' 'tests/*.h' 'bench/*.c' 'bench/*.cpp')
if [ "${1:-}" = --check ]; then
  # One process for the whole tree; it names each file that would change.
  rc=0
  out=$(clang-format --dry-run --Werror "${files[@]}" 2>&1) || rc=$?
  [ $rc -eq 0 ] && exit 0
  bad=$(sed -nE 's/^([^:]+):[0-9]+:[0-9]+: error: code should be clang-formatted.*/\1/p' <<<"$out" \
    | sort -u)
  echo "${bad:-$out}"
  exit 1
fi
clang-format -i "${files[@]}"
