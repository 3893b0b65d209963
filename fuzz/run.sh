#!/usr/bin/env bash
# Builds the fuzzing build and runs each harness for SECONDS on its seeds.
#   fuzz/run.sh SECONDS [JOBS]
# JOBS (default 1) parallel fuzzing processes per harness. New inputs
# collect in build-fuzz/fuzz/corpus/HARNESS; a finding stops its harness,
# is written to build-fuzz/fuzz/findings/, and makes the script fail.
# Each harness's last libFuzzer stats line (#runs, cov, ft) is printed.
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh SECONDS [JOBS]}
jobs=${2:-1}
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DPCX_FUZZ=ON -DPCX_SANITIZE=ON -DPCX_BENCH=OFF -DPCX_TESTS=OFF -DPCX_WERROR=ON >/dev/null
cmake --build "$build" --target fuzz_open fuzz_save fuzz_codec make_seeds

out="$build/fuzz"
"$out/make_seeds" "$out/seeds" >/dev/null
mkdir -p "$out/findings" "$out/logs"

# Extra seed folders, read in place: the shared corpus of damaged files
# and the crashers that once broke the read path.
extra_open=("$root/tests/crashers")
[ -d "$root/../shared/corpus" ] && extra_open+=("$root/../shared/corpus")

status=0
for h in fuzz_open fuzz_save fuzz_codec; do
  corpus="$out/corpus/$h"
  logs="$out/logs/$h"
  rm -rf "$logs"
  mkdir -p "$corpus" "$logs"
  seeds=("$out/seeds/${h#fuzz_}")
  [ "$h" = fuzz_open ] && seeds+=("${extra_open[@]}")
  args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=25 -rss_limit_mb=2048
        -artifact_prefix="$out/findings/$h-" "$corpus" "${seeds[@]}")
  # With several jobs libFuzzer writes one fuzz-N.log per job in the
  # working folder.
  [ "$jobs" -gt 1 ] && args=(-jobs="$jobs" -workers="$jobs" "${args[@]}")
  echo "== $h: ${seconds}s, $jobs job(s)"
  if ! (cd "$logs" && "$out/$h" "${args[@]}" >"$logs/main.log" 2>&1); then
    echo "$h: FINDING, see $logs and $out/findings/" >&2
    status=1
  fi
  for f in "$logs"/*.log; do
    line=$(grep -E '^#[0-9]+' "$f" | tail -1 || true)
    [ -n "$line" ] && echo "$(basename "$f"): $line"
  done
done
exit $status
