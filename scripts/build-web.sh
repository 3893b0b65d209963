#!/usr/bin/env bash
# Builds the browser version with emscripten: pcx.wasm, pcx.js and the page,
# in build-web/web/site/. With --test, runs its tests too: the codec's unit
# tests under Node, the script's results against the native command's, and
# the page in headless Chromium.
# Usage: scripts/build-web.sh [--test] [DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
run_tests=false
if [ "${1:-}" = "--test" ]; then
  run_tests=true
  shift
fi
dir=${1:-$root/build-web}
"$root/scripts/deps.sh" web
# Debian's emscripten runs its optimiser on Debian's Node modules.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
jobs=${PCX_JOBS:-$(nproc)}

# The resource compiler runs during the build, so it is a native program; the
# tests compare with the native command, built alongside it.
native="$dir/native"
cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPCX_TESTS=OFF -DPCX_BENCH=OFF >/dev/null
cmake --build "$native" -j"$jobs" --target rescompile pcx pcx_format pcx_resources

opts=(-DPCX_RESCOMPILE="$native/tools/rescompile" -DPCX_NATIVE_COMMAND="$native/bin/pcx")
[ -n "${CI:-}" ] && opts+=(-DPCX_WERROR=ON)
emcmake cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${opts[@]}" >/dev/null
cmake --build "$dir" -j"$jobs"
ls -l "$dir/web/site/pcx.wasm"
if $run_tests; then
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure
fi
