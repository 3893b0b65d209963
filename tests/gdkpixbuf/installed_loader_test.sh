#!/usr/bin/env bash
# Installs the build into a temporary prefix and opens a PCX file through
# the installed loader, which must find its module and the Toolbox library
# from there; checks the thumbnailer entry and the GIMP plug-in's place.
#   installed_loader_test.sh BUILD_DIR QUERY_LOADERS SAMPLE [PRELOAD]
set -euo pipefail
build=$(realpath "$1")
query=$2
sample=$(realpath "$3")
preload=${4:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
loader=$(find "$prefix" -name libpixbufloader-pcx.so)
case "$loader" in
  "$prefix"/lib/*/gdk-pixbuf-2.0/*/loaders/libpixbufloader-pcx.so | "$prefix"/lib/gdk-pixbuf-2.0/*/loaders/*) ;;
  *) echo "loader not in the prefix's gdk-pixbuf module folder: '$loader'" >&2; exit 1 ;;
esac
grep -q '^Exec=gdk-pixbuf-thumbnailer -s %s %u %o$' "$prefix/share/thumbnailers/pcx.thumbnailer"
grep -q '^MimeType=image/vnd.zbrush.pcx;image/x-pcx;image/x-dcx;$' "$prefix/share/thumbnailers/pcx.thumbnailer"
grep -q 'type="image/x-dcx"' "$prefix/share/mime/packages/pcx-dcx.xml"
if [ -d "$build/lib/gimp" ]; then
  test -x "$prefix/lib/gimp/2.0/plug-ins/file-pcx-module/file-pcx-module"
fi
# A loader built with the sanitizers needs their runtime in programs built
# without them.
run() { if [ -n "$preload" ]; then env LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 "$@"; else "$@"; fi; }
# Run from elsewhere, without the build tree's module in reach.
cd /
run "$query" "$loader" > "$prefix/loaders.cache"
grep -q '"pcx"' "$prefix/loaders.cache"
env -u PCX_MODULE GDK_PIXBUF_MODULE_FILE="$prefix/loaders.cache" \
  bash -c "$(declare -f run); preload='$preload'; run gdk-pixbuf-thumbnailer -s 32 '$sample' '$prefix/thumb.png'"
test -s "$prefix/thumb.png"
head -c 8 "$prefix/thumb.png" | od -An -c | grep -q 'P   N   G'
echo "installed loader works from $prefix"
