#!/bin/sh
# Smoke run of every benchmark binary of one bench build: each runs once with
# the smallest iteration settings (one iteration of every benchmark, one
# repetition) and must end by itself within BENCH_TIMEOUT seconds (default
# 300), exit with 0 and print its closing ratio table. It checks that every
# benchmark runs to its end, never how fast.
#   scripts/bench_smoke.sh BUILD_DIR      (e.g. build/bench)
set -eu
build="$1"
limit="${BENCH_TIMEOUT:-300}"
benches=$(find "$build/bench" -maxdepth 1 -type f -name '*_bench' -perm -u+x 2>/dev/null | sort)
if [ -z "$benches" ]; then
  echo "bench_smoke.sh: no benchmark binaries under $build/bench" >&2
  exit 1
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
failed=0
for bench in $benches; do
  name=$(basename "$bench")
  echo "-- $name" >&2
  rc=0
  timeout --kill-after=10 "$limit" "$bench" --benchmark_min_time=0 --benchmark_repetitions=1 \
    >"$out" 2>&1 || rc=$?
  cat "$out"
  if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
    echo "bench_smoke.sh: $name did not end within $limit s" >&2
    failed=1
  elif [ "$rc" != 0 ]; then
    echo "bench_smoke.sh: $name exited with $rc" >&2
    failed=1
  elif ! grep -Eq '^run +.* ratio +target +verdict$' "$out"; then
    echo "bench_smoke.sh: $name printed no ratio table" >&2
    failed=1
  fi
done
exit "$failed"
