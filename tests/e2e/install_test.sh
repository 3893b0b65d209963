#!/usr/bin/env bash
# Installs the build into a temporary prefix and converts a file with the
# installed command, which must find its module and resources from there.
set -euo pipefail
build=$(realpath "$1")
sample=$(realpath "$2")
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/pcx"
test -f "$prefix/share/man/man1/pcx.1"
# No library under a generic name in the shared library folder.
if find "$prefix" -name 'libtoolbox*' | grep -q .; then
  echo "a generic libtoolbox is installed:" >&2
  find "$prefix" -name 'libtoolbox*' >&2
  exit 1
fi
# Run from elsewhere, without the build tree's module in reach.
cd /
env -u PCX_MODULE "$prefix/bin/pcx" convert "$sample" "$prefix/out.ppm" -q
env -u PCX_MODULE "$prefix/bin/pcx" convert "$prefix/out.ppm" "$prefix/again.pcx" --mode indexed -q
env -u PCX_MODULE "$prefix/bin/pcx" convert "$prefix/again.pcx" "$prefix/back.ppm" -q
cmp "$prefix/out.ppm" "$prefix/back.ppm"
if command -v pcxtoppm >/dev/null; then
  pcxtoppm "$sample" 2>/dev/null | cmp - "$prefix/out.ppm"
fi
env -u PCX_MODULE "$prefix/bin/pcx" about | grep -q "PCX"
echo "installed command works from $prefix"
