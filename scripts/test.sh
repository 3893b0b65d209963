#!/usr/bin/env bash
# Builds everything and runs the tests. Usage:
#   scripts/test.sh            normal build in build/
#   scripts/test.sh --sanitize AddressSanitizer + UBSan build in build-asan/
#   scripts/test.sh --threads  ThreadSanitizer build (clang) in build-tsan/,
#                              running the tests that use several threads
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" test
"$root/scripts/format.sh" --check
dir="$root/build"
opts=()
filter=()
case "${1:-}" in
  --sanitize)
    dir="$root/build-asan"
    opts+=(-DPCX_SANITIZE=ON -DPCX_BENCH=OFF) ;;
  --threads)
    # GCC 12's ThreadSanitizer does not start on this kernel; clang's does.
    dir="$root/build-tsan"
    export CC=clang CXX=clang++
    opts+=(-DPCX_TSAN=ON -DPCX_BENCH=OFF)
    filter=(-R 'Thread|Parallel|CliBatch') ;;
  "") ;;
  *) echo "usage: $0 [--sanitize|--threads]" >&2; exit 2 ;;
esac
[ -n "${CI:-}" ] && opts+=(-DPCX_WERROR=ON)
"$root/scripts/build.sh" "$dir" "${opts[@]}"
ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure "${filter[@]}"
