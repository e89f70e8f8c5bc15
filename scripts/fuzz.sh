#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/*_fuzz.cc) with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, then runs each one for a fixed time.
#
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR defaults to build/fuzz under the source tree, SECONDS (per target)
# to 60; a lone number is taken as SECONDS. Only the fuzz targets are built.
# Each target keeps its corpus in BUILD_DIR/corpus/<target> between runs and
# also reads fuzz/corpus/<target> when that folder exists. Crash inputs land in
# BUILD_DIR/artifacts. The script fails when a target cannot be built or when
# any run ends in a crash, a sanitizer report, a timeout or running out of
# memory.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"
seconds=60
if [[ $# -ge 1 && "$1" =~ ^[0-9]+$ && $# -eq 1 ]]; then
  seconds="$1"
elif [[ $# -ge 1 ]]; then
  build="$1"
  [[ $# -ge 2 ]] && seconds="$2"
fi
if [[ ! "$seconds" =~ ^[0-9]+$ ]] || [[ "$seconds" -lt 1 ]]; then
  echo "fuzz.sh: SECONDS must be a positive whole number, not '$seconds'" >&2
  exit 2
fi
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac

targets=()
for src in "$root"/fuzz/*_fuzz.cc; do
  [[ -e "$src" ]] || continue
  name="$(basename "$src" .cc)"
  targets+=("$name")
done
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "fuzz.sh: no fuzz/*_fuzz.cc targets" >&2
  exit 2
fi

jobs="$(nproc 2>/dev/null || echo 2)"
echo "== configuring $build"
cmake -S "$root" -B "$build" \
  -DRISK_BUILD_FUZZ=ON -DRISK_SANITIZE=ON -DRISK_BUILD_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
echo "== building ${#targets[@]} targets: ${targets[*]}"
cmake --build "$build" --target "${targets[@]}" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
mkdir -p "$build/artifacts" "$build/logs"
failed=()
for name in "${targets[@]}"; do
  binary="$build/fuzz/$name"
  if [[ ! -x "$binary" ]]; then
    echo "fuzz.sh: $name was not built at $binary" >&2
    failed+=("$name")
    continue
  fi
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  dirs=("$corpus")
  [[ -d "$root/fuzz/corpus/$name" ]] && dirs+=("$root/fuzz/corpus/$name")
  log="$build/logs/$name.log"
  echo "== $name: ${seconds}s"
  if "$binary" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$name-" "${dirs[@]}" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$log" | sed "s/^/   /" || true
  else
    echo "!! $name failed; last lines of $log:"
    tail -n 40 "$log" | sed "s/^/   /"
    failed+=("$name")
  fi
done

if [[ ${#failed[@]} -ne 0 ]]; then
  echo "fuzz.sh: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: all ${#targets[@]} targets ran ${seconds}s without a crash"
