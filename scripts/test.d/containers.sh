#!/usr/bin/env bash
# The container modules' native paths under AddressSanitizer and UBSan: the
# blob reader's truncation and fuzz tests must show no read outside the data,
# no out-of-range shift and no pointer overflow; the recency dictionary's
# random, re-entrant and long-chain tests no use after free.
# san-targets: duvadera_bytestore duvadera_utf8text duvadera_recencydict containers_probe stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
# Shorter long chains: a recursive release takes well over 80 bytes of stack
# per link (more under ASan), so 100,000 links still overflow an 8 MB stack.
CONTAINERS_CHAIN_LENGTH=${CONTAINERS_CHAIN_LENGTH:-100000} san_pytest -n "$SAN_JOBS" tests/containers -m native
