#!/usr/bin/env bash
# Configures and builds into a build directory. Usage:
#   scripts/build.sh [DIR] [extra cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
# -l: start no new job while the load is above twice the core count, so that
# several builds on one machine share it instead of swapping.
cmake --build "$dir" -j"$(nproc)" -- -l"$((2 * $(nproc)))"
