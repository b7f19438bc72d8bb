#!/usr/bin/env bash
# Sets everything up, then runs every test: native units (ctest), the pytest
# suites, and each extra suite under scripts/test.d (sanitizer and matrix runs).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
BUILD=${TARV_BUILD:-build}
export TARV_BUILD=$BUILD
status=0
passed=0
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

count() {  # adds the counts of a runner's closing line to the totals
  local line=$1 n
  n=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '^[0-9]+') && passed=$((passed + n))
  n=$(grep -oE '[0-9]+ (failed|errors?)' <<<"$line" | awk '{s += $1} END {print s + 0}')
  failed=$((failed + n))
}

echo "== native units"
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" 2>&1 | tee "$log" | grep -vE '^ *Start |Passed +[0-9.]+ sec$'
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
line=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" | tail -1)
if [ -n "$line" ]; then
  total=$(grep -oE 'out of [0-9]+' <<<"$line" | grep -oE '[0-9]+')
  bad=$(grep -oE '[0-9]+ tests failed' <<<"$line" | grep -oE '^[0-9]+')
  passed=$((passed + total - bad)); failed=$((failed + bad))
fi

# One pytest process per suite folder: each suite keeps its own conftest and
# module names apart from the others'.
for suite in tests tests/*/; do
  suite=${suite%/}
  if [ "$suite" = tests ]; then
    set -- tests/test_*.py
    [ -e "$1" ] || continue
  else
    ls "$suite"/test_*.py >/dev/null 2>&1 || continue
    set -- "$suite"
  fi
  echo "== pytest $suite"
  /usr/bin/python3 -m pytest -q "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  # 5: nothing collected, which is not a failure of the tree.
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 5 ]; then status=1; fi
  count "$(grep -E '(passed|failed|error)' "$log" | tail -1)"
done

for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $extra"
  bash "$extra" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  count "$(grep -E '(passed|failed|error)' "$log" | tail -1)"
done

[ $status -eq 0 ] || [ $failed -gt 0 ] || failed=1
echo "all suites: $passed passed, $failed failed"
exit $status
