#!/usr/bin/env bash
# The OS utility modules' suite again under AddressSanitizer and UBSan: the
# listing's joined paths near PATH_MAX, the pasteboard's conversions against
# the stand-in runtime and the descriptor list must stay within their memory.
# The whole suite is native paths (the shim tests append their shim to the
# preloaded sanitizer runtime).
# san-targets: tarvutils_callhelpers tarvutils_osextras tarvbase_fsprobe fakeobjc fakeobjc_nosend osshim stage_ide
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/sanitize.sh
san_build
san_pytest tests/osutils
