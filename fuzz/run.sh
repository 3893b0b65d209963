#!/usr/bin/env bash
# Builds the fuzzing build and runs the harnesses side by side, each
# for SECONDS on its seeds.
#   fuzz/run.sh SECONDS [JOBS]
# JOBS (default 1) fuzzing processes per harness, so 4 x JOBS cores in all.
# New inputs collect in build-fuzz/fuzz/corpus/HARNESS; a finding stops its
# harness, is written to build-fuzz/fuzz/findings/, and makes the script
# fail. The last libFuzzer stats line of each process (#runs, cov, ft) is
# printed.
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh SECONDS [JOBS]}
jobs=${2:-1}
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DPCX_FUZZ=ON -DPCX_SANITIZE=ON -DPCX_BENCH=OFF -DPCX_TESTS=OFF -DPCX_WERROR=ON >/dev/null
harnesses=(fuzz_open fuzz_save fuzz_codec fuzz_codec_paths)
# The gdk-pixbuf loader's harness, when its development files are there.
pkg-config --exists gdk-pixbuf-2.0 && harnesses+=(fuzz_pixbuf_load)
cmake --build "$build" --target "${harnesses[@]}" make_seeds

# As in the sanitizer build's tests (cmake/SanitizerTestEnvironment.cmake):
# the loader harness loads libraries with thread-local data at run time.
export ASAN_OPTIONS="intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
out="$build/fuzz"
"$out/make_seeds" "$out/seeds" >/dev/null
mkdir -p "$out/findings"
stamp="$out/findings/.started"
touch "$stamp"

# Extra seed folders for opening, read in place: the crashers that once
# broke the read path and other programs' files, damaged ones among them.
extra_open=("$root/tests/crashers" "$root/tests/data/corpus" "$root/tests/data/corpus/cga")

run_one() {
  local h=$1 corpus="$out/corpus/$1" logs="$out/logs/$1"
  rm -rf "$logs"
  mkdir -p "$corpus" "$logs"
  local seeds=("$out/seeds/${h#fuzz_}")
  [ "$h" = fuzz_pixbuf_load ] && seeds=("$out/seeds/open")
  [ "$h" = fuzz_open ] || [ "$h" = fuzz_pixbuf_load ] && seeds+=("${extra_open[@]}")
  local args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=25 -rss_limit_mb=2048
              -artifact_prefix="$out/findings/$h-" "$corpus" "${seeds[@]}")
  # With several jobs libFuzzer writes one fuzz-N.log per job in the
  # working folder.
  [ "$jobs" -gt 1 ] && args=(-jobs="$jobs" -workers="$jobs" "${args[@]}")
  (cd "$logs" && "$out/$h" "${args[@]}" >"$logs/main.log" 2>&1)
}

pids=()
for h in "${harnesses[@]}"; do
  run_one "$h" &
  pids+=($!)
done
status=0
for i in "${!harnesses[@]}"; do
  h=${harnesses[$i]}
  result=ok
  wait "${pids[$i]}" || result=FINDING
  # With several jobs the parent may end well although a job found something.
  [ -n "$(find "$out/findings" -name "$h-*" -newer "$stamp")" ] && result=FINDING
  [ $result = ok ] || status=1
  echo "== $h (${seconds}s, $jobs job(s)): $result"
  for f in "$out/logs/$h"/*.log; do
    line=$(grep -E '^#[0-9]+' "$f" | tail -1 || true)
    [ -n "$line" ] && echo "   $(basename "$f"): $line"
  done
done
[ $status -ne 0 ] && echo "findings in $out/findings/ (replay one with $out/HARNESS_replay FILE)" >&2
exit $status
