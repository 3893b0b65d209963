#!/usr/bin/env bash
# Benchmarks: builds a Release build, compares `pcx convert` with the peer
# PCX tools (netpbm, FFmpeg, Pillow, ImageMagick) on the same large files,
# each case beside its I/O floor (start, read the input, write a file of the
# output's size), then a batch of many small files against mogrify and a
# Pillow pool at several -j values (each beside the floor of reading the
# inputs and writing files of the outputs' sizes into one folder with as
# many threads), then the in-process codec benchmarks.
# Usage:
#   scripts/bench.sh [commands|batch|codec|all]      (default: all)
# The machine should be otherwise idle: the figures move by tens of percent
# while other work runs.
# Environment:
#   BENCH_BUILD    build directory            (default: build-bench)
#   BENCH_WORK     folder for generated files (default: $BENCH_BUILD/bench-work;
#                  inputs are kept there and reused, they are deterministic)
#   BENCH_REPS     timed rounds per case      (default: 5)
#   BENCH_SIZE     image size WxH             (default: 4000x3000)
#   BENCH_KINDS    rgb,idx256,gray,idx16,bitmap (default: all)
#   BENCH_CONTENTS photo,flat                 (default: both)
#   BENCH_TOOLS    ours,netpbm,ffmpeg,pillow,magick (default: all)
#   BENCH_PCX_FROM who makes the PCX files that are opened: netpbm or ours
#                  (default: netpbm)
#   BENCH_FILES    small files in the batch    (default: 1008)
#   BENCH_JOBS     our -j values in the batch  (default: 1,2,4,8,nproc)
#   BENCH_PROCS    mogrify processes / Pillow pool size (default: nproc)
#   BENCH_FILTER   regex for the codec benchmarks (default: all)
#   BENCH_MIN_TIME seconds per codec benchmark  (default: 0.5)
#   BENCH_CODEC_REPS repetitions of each, the median is shown (default: 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-all}
case $what in commands|batch|codec|all) ;; *) echo "usage: scripts/bench.sh [commands|batch|codec|all]" >&2; exit 2 ;; esac

build=${BENCH_BUILD:-$root/build-bench}
work=${BENCH_WORK:-$build/bench-work}
python=/usr/bin/python3  # the system one: it has PIL

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPCX_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

echo "$("$build/bin/pcx" --version 2>/dev/null | head -n1) at $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')," \
     "$(nproc) CPUs, $(uname -r)"

if [[ $what == commands || $what == batch || $what == all ]]; then
  missing=()
  for tool in pcxtoppm ppmtopcx ffmpeg /usr/bin/convert /usr/bin/time; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  # ppmtopcx makes the PCX inputs and pcxtoppm checks every output.
  if ! command -v ppmtopcx >/dev/null || ! command -v pcxtoppm >/dev/null || ! [[ -x /usr/bin/time ]]; then
    echo "bench: netpbm (pcxtoppm, ppmtopcx) and /usr/bin/time are needed" >&2
    exit 1
  fi
  if ! "$python" -c 'import PIL' 2>/dev/null; then
    echo "bench: $python has no PIL, which checks the pixels" >&2
    exit 1
  fi
  ((${#missing[@]})) && echo "bench: not installed, shown as n/a: ${missing[*]}"
fi

if [[ $what == commands || $what == all ]]; then
  json=$work/commands.json
  "$python" "$root/bench/compare.py" commands --pcx "$build/bin/pcx" --gen "$build/bin/pcx_bench_image" \
    --work "$work" --reps "${BENCH_REPS:-5}" --size "${BENCH_SIZE:-4000x3000}" \
    --kinds "${BENCH_KINDS:-rgb,idx256,gray,idx16,bitmap}" --contents "${BENCH_CONTENTS:-photo,flat}" \
    --tools "${BENCH_TOOLS:-ours,netpbm,ffmpeg,pillow,magick}" --pcx-from "${BENCH_PCX_FROM:-netpbm}" \
    --floor-tool "$build/bin/pcx_io_floor" --json "$json"
  echo "(every figure: $json)"
fi

if [[ $what == batch || $what == all ]]; then
  json=$work/batch.json
  "$python" "$root/bench/compare.py" batch --pcx "$build/bin/pcx" --gen "$build/bin/pcx_bench_image" \
    --work "$work" --files "${BENCH_FILES:-1008}" --jobs "${BENCH_JOBS:-1,2,4,8,$(nproc)}" \
    --procs "${BENCH_PROCS:-$(nproc)}" --reps "${BENCH_REPS:-5}" --floor-tool "$build/bin/pcx_io_floor" \
    --json "$json"
  echo "(every figure: $json)"
fi

if [[ $what == codec || $what == all ]]; then
  bench=$build/bin/pcx_codec_bench
  if [[ ! -x $bench ]]; then
    echo "bench: pcx_codec_bench was not built (Google Benchmark not found: install libbenchmark-dev)" >&2
    exit 1
  fi
  mkdir -p "$work"
  out=$work/codec.json
  "$bench" --benchmark_filter="${BENCH_FILTER:-.}" --benchmark_min_time="${BENCH_MIN_TIME:-0.5}" \
    --benchmark_repetitions="${BENCH_CODEC_REPS:-3}" --benchmark_report_aggregates_only=true \
    --benchmark_out="$out" --benchmark_out_format=json >/dev/null
  "$python" "$root/bench/compare.py" codec "$out"
  echo "(every figure: $out)"
fi
