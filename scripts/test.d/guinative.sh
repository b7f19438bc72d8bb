#!/usr/bin/env bash
# The GUI module's native paths under valgrind's memcheck (the tests marked
# native): idle passes with removals, errors, nested loops and a scheduler
# destroyed by its own callbacks; native key and file-open events; the
# by-type filter; wrapper invalidation and the walks over descendants.
# Headless, one process per scenario, spread over the cores by pytest-xdist;
# a scenario fails on any memcheck error whose stack passes through our
# modules. Argument checks, huge-allocation, timing and memory-growth
# scenarios stay with the plain run. Extra arguments go to pytest.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
BUILD=${TARV_BUILD:-build}
cmake --build "$BUILD" --target TGuiCppImpl guinative_testhook >/dev/null || exit 1
if ! ls "$BUILD"/stage/lib/TGuiCppImpl.* >/dev/null 2>&1; then
  echo "guinative memcheck: TGuiCppImpl is not built (Qt 6 or PyQt6 missing)"
  exit 1
fi
command -v valgrind >/dev/null || { echo "guinative memcheck: valgrind missing"; exit 1; }

TARV_BUILD="$BUILD" TARV_GUI_VALGRIND=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider \
  -n "${TARV_JOBS:-$(nproc)}" -m native tests/guinative "$@"
