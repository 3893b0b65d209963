#!/usr/bin/env bash
# Builds everything and converts the shipped sample to PNG.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" build
"$root/scripts/build.sh" "$root/build"
"$root/build/bin/pcx" info "$root/examples/sample.pcx"
"$root/build/bin/pcx" convert "$root/examples/sample.pcx" "$root/sample.png"
echo "Wrote $root/sample.png"
