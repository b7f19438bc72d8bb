#!/usr/bin/env bash
# Sets everything up, then runs every test: native units (ctest), the pytest
# suites, the one sanitizer build, and each extra suite under scripts/test.d
# (sanitizer, valgrind and matrix reruns). Prints each suite's wall time, then
# the totals as its last line. The testing rules that keep the whole run
# within its budget are at the top of scripts/lib/sanitize.sh and
# tests/tarvtest.py. TARV_JOBS sets the number of parallel jobs (default: the
# cores this process may use).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
start_all=$(date +%s.%N)
bash scripts/setup.sh || exit 1
BUILD=${TARV_BUILD:-build}
export TARV_BUILD=$BUILD
export TARV_JOBS=${TARV_JOBS:-$(nproc)}
# Suites whose time goes into processes they start (interpreter matrices, GUI
# scenarios, corpus runs) spread over the cores with pytest-xdist; a suite
# that runs in-process finishes sooner without the workers' start-up.
PARALLEL=" completions containers guinative inferencestate launcher quickops runmonitor scopetextcache steptracer "
status=0
passed=0
failed=0
times=()
log=$(mktemp)
trap 'rm -f "$log"' EXIT

count() {  # adds the counts of a runner's closing line to the totals
  local line=$1 n
  n=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '^[0-9]+') && passed=$((passed + n))
  n=$(grep -oE '[0-9]+ (failed|errors?)' <<<"$line" | awk '{s += $1} END {print s + 0}')
  failed=$((failed + n))
}

begin() {  # starts a timed section
  section=$1
  echo "== $section"
  t0=$(date +%s.%N)
}

end() {  # prints and keeps the wall time of the section begun last
  local t
  t=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}')
  echo "-- $section: ${t} s"
  times+=("$(printf '%8s s  %s' "$t" "$section")")
}

times+=("$(printf '%8s s  %s' "$(awk -v a="$start_all" -v b="$(date +%s.%N)" \
  'BEGIN {printf "%.1f", b - a}')" "set-up and build")")

begin "native units"
ctest --test-dir "$BUILD" --output-on-failure -j "$TARV_JOBS" 2>&1 | tee "$log" \
  | grep -vE '^ *Start |Passed +[0-9.]+ sec$'
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
line=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" | tail -1)
if [ -n "$line" ]; then
  total=$(grep -oE 'out of [0-9]+' <<<"$line" | grep -oE '[0-9]+')
  bad=$(grep -oE '[0-9]+ tests failed' <<<"$line" | grep -oE '^[0-9]+')
  passed=$((passed + total - bad)); failed=$((failed + bad))
fi
end

# The sources as scripts/format.sh leaves them: one suite, one clang-format run.
begin "format check"
if bash scripts/format.sh --check; then passed=$((passed + 1)); else status=1; failed=$((failed + 1)); fi
end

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
  case $PARALLEL in *" ${suite#tests/} "*) set -- -n "$TARV_JOBS" "$@" ;; esac
  begin "pytest $suite"
  /usr/bin/python3 -m pytest -q "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  # 5: nothing collected, which is not a failure of the tree.
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 5 ]; then status=1; fi
  count "$(grep -E '(passed|failed|error)' "$log" | tail -1)"
  end
done

# The reruns share one sanitizer tree, built here once with all their targets.
begin "sanitizer build"
# shellcheck source=scripts/lib/sanitize.sh
source scripts/lib/sanitize.sh
if san_build; then
  echo "built $(san_targets | wc -l) targets in $SAN_BUILD"
else
  status=1; failed=$((failed + 1))
fi
end

for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  begin "$extra"
  bash "$extra" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  count "$(grep -E '(passed|failed|error)' "$log" | tail -1)"
  end
done

echo "== wall times ($TARV_JOBS jobs)"
printf '%s\n' "${times[@]}"
printf '%8s s  %s\n' "$(awk -v a="$start_all" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}')" "all"
[ $status -eq 0 ] || [ $failed -gt 0 ] || failed=1
echo "all suites: $passed passed, $failed failed"
exit $status
