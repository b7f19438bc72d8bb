#!/usr/bin/env bash
# The GUI module's main paths under valgrind's memcheck: idle passes with
# removals, errors, nested loops and a scheduler destroyed by its own
# callbacks; native key and file-open events; the by-type filter; wrapper
# invalidation and the walks over descendants. Headless, one process per
# scenario, in parallel shards; a scenario fails on any memcheck error whose
# stack passes through our modules.
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD=${TARV_BUILD:-build}
cmake --build "$BUILD" --target TGuiCppImpl guinative_testhook >/dev/null || exit 1
if ! ls "$BUILD"/stage/lib/TGuiCppImpl.* >/dev/null 2>&1; then
  echo "guinative memcheck: TGuiCppImpl is not built (Qt 6 or PyQt6 missing)"
  exit 1
fi
command -v valgrind >/dev/null || { echo "guinative memcheck: valgrind missing"; exit 1; }

# The main paths, one scenario each where a table has several (argument
# checks, huge-allocation, timing and memory-growth scenarios stay with the
# plain run).
select="priorities_removal or raising_idles or nested_event_loop
  or remove_callback_removing or destroying_the_scheduler
  or (destroyed_by_its_own and not truth and not excepthook)
  or after_the_application_was_deleted[by-file or decides_consumption[True-True
  or kept_event or event_reference[sip.delete or test_file_open_callback
  or without_live_target or forwards_listed_types[[2]-True or child_wrapper
  or releasing_the_holder or wrapped_descendants_in_tree or deleted_while_marked[a1
  or called_with_no_event or after_finalization"
select=${GUINATIVE_MEMCHECK_SELECT:-$select}
mapfile -t ids < <(TARV_BUILD="$BUILD" /usr/bin/python3 -m pytest -q -p no:cacheprovider \
  --collect-only tests/guinative -k "${select//$'\n'/ }" 2>/dev/null | grep '::')
[ ${#ids[@]} -gt 0 ] || { echo "guinative memcheck: no scenario collected"; exit 1; }

jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((j = 0; j < jobs; j++)); do
  shard=()
  for ((i = j; i < ${#ids[@]}; i += jobs)); do shard+=("${ids[i]}"); done
  [ ${#shard[@]} -gt 0 ] || continue
  TARV_BUILD="$BUILD" TARV_GUI_VALGRIND=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider \
    "${shard[@]}" >"$out/$j.log" 2>&1 &
done
wait

passed=0 failed=0
for log in "$out"/*.log; do
  last=$(grep -E '[0-9]+ (passed|failed|errors?)' "$log" | tail -1)
  n=$(grep -oE '[0-9]+ passed' <<<"$last" | grep -oE '^[0-9]+') && passed=$((passed + n))
  n=$(grep -oE '[0-9]+ (failed|errors?)' <<<"$last" | awk '{s += $1} END {print s + 0}')
  failed=$((failed + n))
  if [ -z "$last" ] || grep -qE '[0-9]+ (failed|errors?)' <<<"$last"; then
    cat "$log"
    [ -n "$last" ] || failed=$((failed + 1))
  fi
done
echo "memcheck: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
