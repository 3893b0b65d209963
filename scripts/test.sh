#!/usr/bin/env bash
# Builds everything and runs the tests. Usage:
#   scripts/test.sh            normal build in build/
#   scripts/test.sh --sanitize AddressSanitizer + UBSan build in build-asan/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" test
dir="$root/build"
opts=()
if [ "${1:-}" = "--sanitize" ]; then
  dir="$root/build-asan"
  opts+=(-DPCX_SANITIZE=ON -DPCX_BENCH=OFF)
fi
[ -n "${CI:-}" ] && opts+=(-DPCX_WERROR=ON)
"$root/scripts/build.sh" "$dir" "${opts[@]}"
ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure
