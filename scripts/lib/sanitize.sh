# shellcheck shell=bash
# The one AddressSanitizer + UBSan build of the tree and the environment the
# reruns under scripts/test.d share. Sourced, never run.
#
# Testing rules (the whole `.ci/run` must stay under 45 minutes on a
# two-core machine with every module in; scripts/test.sh prints each
# suite's wall time):
# - Sanitizer and valgrind reruns keep their value by covering the native
#   paths each suite exists for (buffer bounds, reference counts, error
#   paths, re-entrant callbacks, fuzz), not by re-running every matrix case.
#   The tests a rerun needs carry `@pytest.mark.native`; a rerun selects
#   `-m native` (one or two rows of a table whose rows differ only in values,
#   not all of them).
# - Corpus and differential tests over a whole standard library run once, in
#   the plain run (`@pytest.mark.corpus`), never under a sanitizer.
# - A rerun adds no tests of its own and builds nothing itself: it names its
#   targets on a "# san-targets:" line, and one tree, ${TARV_BUILD:-build}-san
#   (unoptimised, which on two cores costs far less in building than it costs
#   the reruns), is configured and built once per CI run, in one ninja call,
#   with the targets of every script.
# - A rerun whose tests start processes passes `-n "$SAN_JOBS"` (xdist).
# - Native units run in the plain build (ctest); a rerun repeats a unit only
#   for a longer seeded random run under the sanitizer.
# See tests/tarvtest.py for the rules of the suites themselves.
#
# Use, in scripts/test.d/<suite>.sh:
#
#   #!/usr/bin/env bash
#   # <what the rerun covers, and why>
#   # san-targets: duvadera_foo foo_probe stage_ide
#   set -euo pipefail
#   cd "$(dirname "$0")/../.."
#   source scripts/lib/sanitize.sh
#   san_build                        # configure and build once; a no-op after test.sh did
#   san_units "$SAN_BUILD/tests/foo_units" --gtest_brief=1
#   san_pytest tests/foo -m native   # /usr/bin/python3 -m pytest with TARV_BUILD=$SAN_BUILD
#
# san_pytest runs pytest with san_env exported: the runtime (libasan, then
# libubsan) preloaded into the uninstrumented interpreter and every
# interpreter it starts, PYTHONMALLOC=malloc, the first error fatal
# (abort_on_error, halt_on_error), leak checks off (the interpreter itself
# leaks by design), the runtime's reports of itself suppressed (asan.supp),
# TARV_BUILD naming the sanitizer tree, and output captured at the sys level
# only, so that a report written before an abort is seen.
# Its last line is pytest's summary, which scripts/test.sh counts.
#
# Suites that start other interpreters themselves (the debugger matrix)
# export `san_env --children` instead: the same, but the runtime is named in
# TARV_SANITIZER_PRELOAD (space-separated) for the interpreters a test
# starts, and LD_PRELOAD stays unset in pytest's own process (see
# scripts/test.d/runmonitor.sh).
#
# Instrumented executables (units, the launcher) link the runtime themselves:
# san_units runs one with leak checks on and no preload; LSAN_OPTIONS (e.g.
# suppressions) passes through.

SAN_BUILD=${TARV_BUILD:-build}-san
SAN_PYTHON=/usr/bin/python3
SAN_JOBS=${TARV_JOBS:-$(nproc)}  # for pytest -n, where a rerun's tests start processes
SAN_ASAN_OPTIONS=abort_on_error=1:suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/asan.supp
SAN_UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# The targets every rerun names on its "# san-targets:" line.
san_targets() {
  sed -n 's/^# san-targets://p' scripts/test.d/*.sh | tr -s ' \t' '\n' | sed '/^$/d' | sort -u
}

# Configures the sanitizer tree and builds every rerun's targets in one ninja
# call. scripts/test.sh calls it once before the reruns and
# exports TARV_SAN_BUILT, so that the reruns it starts skip it.
san_build() {
  [ "${TARV_SAN_BUILT:-}" = "$SAN_BUILD" ] && return 0
  local log="$SAN_BUILD/san-build.log" targets
  mkdir -p "$SAN_BUILD"
  # Unoptimised: on two cores it builds in a sixth of the time of -O2 (-O1
  # takes two thirds), far more than the reruns lose; and C asserts are on.
  cmake -S . -B "$SAN_BUILD" -G Ninja -DTARV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
    ${TARV_CMAKE_ARGS:-} >"$log" 2>&1 || { cat "$log"; return 1; }
  mapfile -t targets < <(san_targets)
  ninja -C "$SAN_BUILD" -j "$SAN_JOBS" "${targets[@]}" >"$log" 2>&1 \
    || { tail -n 60 "$log"; return 1; }
  export TARV_SAN_BUILT=$SAN_BUILD
}

# Exports the environment of an uninstrumented /usr/bin/python3 loading
# instrumented modules; --children leaves the preload to the interpreters the
# tests start (TARV_SANITIZER_PRELOAD).
# shellcheck disable=SC2120
san_env() {
  local preload
  preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
  if [ "${1:-}" = --children ]; then
    export TARV_SANITIZER_PRELOAD=$preload
  else
    export LD_PRELOAD=${preload// /:}
  fi
  export ASAN_OPTIONS=detect_leaks=0:$SAN_ASAN_OPTIONS
  export UBSAN_OPTIONS=$SAN_UBSAN_OPTIONS
  # Objects the interpreter frees go back to malloc, where ASan watches them.
  export PYTHONMALLOC=malloc
  export TARV_BUILD=$SAN_BUILD
}

# /usr/bin/python3 -m pytest under san_env (in a subshell: the caller's own
# commands run without the preload). Output is captured at the sys level only,
# so that a sanitizer report written to file descriptor 2 before an abort is
# not lost with pytest's capture file.
san_pytest() {
  ( san_env && exec "$SAN_PYTHON" -m pytest -q -p no:cacheprovider --capture=sys "$@" )
}

# Runs an instrumented executable with leak checks on; LSAN_OPTIONS (e.g.
# suppressions) passes through.
san_units() {
  ASAN_OPTIONS=detect_leaks=1:$SAN_ASAN_OPTIONS UBSAN_OPTIONS=$SAN_UBSAN_OPTIONS "$@"
}
