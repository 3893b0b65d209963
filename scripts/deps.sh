#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the peers need, when
# any is missing. Usage: scripts/deps.sh [build|test|bench|web]
set -euo pipefail

build_pkgs=(cmake ninja-build g++ pkg-config libpng-dev zlib1g-dev nlohmann-json3-dev libcli11-dev libimagequant-dev console-setup-linux)
test_pkgs=(libgtest-dev netpbm imagemagick python3-pil ffmpeg clang libclang-rt-14-dev clang-format)
# The desktop adapters (gdk-pixbuf loader, GIMP plug-in) and their tests
# inside the real programs.
build_pkgs+=(libgdk-pixbuf-2.0-dev libgimp2.0-dev)
test_pkgs+=(libgdk-pixbuf2.0-bin shared-mime-info gimp)
# linux-perf: the profiles that say where a benchmark's time goes.
bench_pkgs=(libbenchmark-dev time linux-perf)
# The browser build and its tests (scripts/build-web.sh).
web_pkgs=(emscripten nodejs chromium libgtest-dev)

want=("${build_pkgs[@]}")
case "${1:-build}" in
  build) ;;
  test) want+=("${test_pkgs[@]}") ;;
  bench) want+=("${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
  web) want+=("${web_pkgs[@]}") ;;
  *) echo "usage: $0 [build|test|bench|web]" >&2; exit 2 ;;
esac
# The benchmarks are part of every build when their library is there.
want+=(libbenchmark-dev)

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
