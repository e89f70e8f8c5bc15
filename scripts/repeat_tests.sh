#!/bin/sh
# Runs a selection of a build's tests again and again, to find the ones that
# fail by chance: N rounds of ctest (stopping at the first failing round)
# inside scripts/isolated.sh, optionally confined to some CPUs beside as many
# busy loops as there are CPUs, as a loaded two-core CI machine would run
# them. Prints a line per round and keeps each failing round's output.
#
#   scripts/repeat_tests.sh [--rounds N] [--cpus LIST] [--busy] BUILD_DIR -- CTEST-ARGS...
#   e.g. scripts/repeat_tests.sh --rounds 20 --cpus 0,1 --busy build/i386 -- -L jvm
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=20
cpus=""
busy=0
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --busy) busy=1; shift ;;
    --) shift; break ;;
    -*) echo "repeat_tests.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
[ -n "${build:-}" ] || { echo "repeat_tests.sh: a build directory is required" >&2; exit 2; }
pin=""
jobs=$(nproc)
if [ -n "$cpus" ]; then
  pin="taskset -c $cpus"
  jobs=$(echo "$cpus" | tr ',' '\n' | wc -l)
fi
loops=""
if [ "$busy" = 1 ]; then
  i=0
  while [ "$i" -lt "$jobs" ]; do
    $pin sh -c 'while :; do :; done' &
    loops="$loops $!"
    i=$((i + 1))
  done
fi
# shellcheck disable=SC2064
trap "kill $loops 2>/dev/null || true" EXIT
logs="$build/repeat-logs"
mkdir -p "$logs"
round=1
while [ "$round" -le "$rounds" ]; do
  start=$(date +%s)
  # shellcheck disable=SC2086
  if $pin "$root/scripts/isolated.sh" ctest --test-dir "$build" -j"$jobs" --timeout 600 \
      --output-on-failure "$@" >"$logs/round-$round.log" 2>&1; then
    echo "round $round of $rounds passed in $(( $(date +%s) - start )) s"
    rm -f "$logs/round-$round.log"
  else
    echo "round $round of $rounds FAILED in $(( $(date +%s) - start )) s; output in $logs/round-$round.log"
    grep -E '^\s+[0-9]+ - ' "$logs/round-$round.log" || true
    exit 1
  fi
  round=$((round + 1))
done
echo "all $rounds rounds passed"
