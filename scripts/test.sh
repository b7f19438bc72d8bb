#!/usr/bin/env bash
# Sets everything up, then runs every test: native units (ctest), the pytest
# suites, and each extra suite under scripts/test.d (sanitizer and matrix runs).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
BUILD=${TARV_BUILD:-build}
status=0

ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" || status=1

/usr/bin/python3 -m pytest -q -p no:cacheprovider tests "$@"
rc=$?
# 5: nothing collected, which is not a failure of the tree.
if [ $rc -ne 0 ] && [ $rc -ne 5 ]; then status=1; fi

for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $extra"
  bash "$extra" || status=1
done
exit $status
