#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/*_fuzz.cc) with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, then runs each one for a fixed time.
#
#   scripts/fuzz.sh [options] [BUILD_DIR] [SECONDS]
#
# The short run (what scripts/test.sh runs): one process per target for
# SECONDS (default 60). The long run, for releases:
#
#   scripts/fuzz.sh --long            an hour a target, one worker per core
#
# Options:
#   --long            SECONDS defaults to 3600, libFuzzer's -fork=JOBS with
#                     JOBS = all cores, crashes, timeouts and out-of-memory
#                     inputs are collected and the run goes on; coverage per
#                     code origin is printed (as with --coverage)
#   --seconds N       time per target (also the positional SECONDS)
#   --jobs N          fork workers of the long run (default: nproc)
#   --only "A B"      run only these targets (names without _fuzz or with)
#   --coverage        after each target, replay its corpus once and print the
#                     covered edges by where the code comes from: ours (src/),
#                     generated (protoc-c output), minizip, protobuf-c,
#                     harness (fuzz/, tests/) and other (C++ library headers)
#   --system-deps     link Debian's uninstrumented minizip and protobuf-c (for
#                     comparison; default BUILD_DIR becomes build/fuzz-system)
#   --fresh           start from the committed seeds only (the corpus kept in
#                     BUILD_DIR/corpus/<target> is emptied first)
#
# By default the decoders of outside input, minizip and protobuf-c, are the
# instrumented builds of scripts/fuzz_deps.sh (Debian's source packages,
# fetched once), so that libFuzzer can steer into them.
#
# BUILD_DIR defaults to build/fuzz under the source tree. Each target keeps
# its corpus in BUILD_DIR/corpus/<target> between runs and also reads the
# committed seeds in fuzz/corpus/<target>; fuzz/<target>.dict is passed as
# its dictionary when it exists. Crash inputs land in BUILD_DIR/artifacts,
# logs in BUILD_DIR/logs.
#
# For each target the script prints the executions, libFuzzer's edge (cov:)
# and feature (ft:) counts, the corpus size and every crash input of the run.
# It fails when a target cannot be built or when any run ends in (short run)
# or found (long run) a crash, a sanitizer report, a timeout or running out
# of memory.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build=""
seconds=""
long=0
jobs=""
only=""
coverage=0
system_deps=0
fresh=0
positional=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --long) long=1; shift ;;
    --seconds) seconds="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --coverage) coverage=1; shift ;;
    --system-deps) system_deps=1; shift ;;
    --fresh) fresh=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    --*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) positional+=("$1"); shift ;;
  esac
done
if [[ ${#positional[@]} -eq 1 && "${positional[0]}" =~ ^[0-9]+$ ]]; then
  seconds="${positional[0]}"
elif [[ ${#positional[@]} -ge 1 ]]; then
  build="${positional[0]}"
  [[ ${#positional[@]} -ge 2 ]] && seconds="${positional[1]}"
fi
if [[ -z "$seconds" ]]; then
  if [[ $long -eq 1 ]]; then seconds=3600; else seconds=60; fi
fi
if [[ -z "$build" ]]; then
  if [[ $system_deps -eq 1 ]]; then build="$root/build/fuzz-system"; else build="$root/build/fuzz"; fi
fi
if [[ ! "$seconds" =~ ^[0-9]+$ ]] || [[ "$seconds" -lt 1 ]]; then
  echo "fuzz.sh: SECONDS must be a positive whole number, not '$seconds'" >&2
  exit 2
fi
[[ $long -eq 1 ]] && coverage=1
if [[ -z "$jobs" ]]; then jobs="$(nproc 2>/dev/null || echo 2)"; fi
if [[ ! "$jobs" =~ ^[0-9]+$ ]] || [[ "$jobs" -lt 1 ]]; then
  echo "fuzz.sh: --jobs must be a positive whole number, not '$jobs'" >&2
  exit 2
fi
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac

targets=()
for src in "$root"/fuzz/*_fuzz.cc; do
  [[ -e "$src" ]] || continue
  name="$(basename "$src" .cc)"
  if [[ -n "$only" ]]; then
    keep=0
    for w in $only; do
      [[ "$name" == "$w" || "$name" == "${w}_fuzz" ]] && keep=1
    done
    [[ $keep -eq 1 ]] || continue
  fi
  targets+=("$name")
done
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "fuzz.sh: no fuzz/*_fuzz.cc targets${only:+ match '$only'}" >&2
  exit 2
fi

deps_args=()
if [[ $system_deps -eq 0 ]]; then
  echo "== instrumented minizip and protobuf-c"
  prefix="$("$root/scripts/fuzz_deps.sh" | tail -n 1)"
  deps_args=(-DRISK_FUZZ_DEPS_PREFIX="$prefix")
else
  echo "== Debian's uninstrumented minizip and protobuf-c (--system-deps)"
  deps_args=(-DRISK_FUZZ_DEPS_PREFIX=)
fi

build_jobs="$(nproc 2>/dev/null || echo 2)"
[[ "$build_jobs" -gt 8 ]] && build_jobs=8
echo "== configuring $build"
cmake -S "$root" -B "$build" \
  -DRISK_BUILD_FUZZ=ON -DRISK_SANITIZE=ON -DRISK_BUILD_TESTS=OFF "${deps_args[@]}" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
echo "== building ${#targets[@]} targets: ${targets[*]}"
cmake --build "$build" --target "${targets[@]}" -j "$build_jobs"

# A fuzz build that links a decoder dynamically is not the one meant here.
for name in "${targets[@]}"; do
  if readelf -d "$build/fuzz/$name" 2>/dev/null | grep -Eq 'NEEDED.*(libminizip|libprotobuf-c)'; then
    if [[ $system_deps -eq 0 ]]; then
      echo "fuzz.sh: $name links a shared minizip or protobuf-c, not the instrumented archives" >&2
      exit 1
    fi
  fi
done

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
mkdir -p "$build/artifacts" "$build/logs"

# Covered edges of the corpus, by where the code comes from.
coverage_split() {
  local binary="$1" corpus="$2" out="$3"
  "$binary" -runs=0 -print_coverage=1 -timeout=25 -rss_limit_mb=2560 "$corpus" >"$out" 2>&1 || true
  awk -v root="$root" '
    /^COVERED_FUNC:/ {
      split($5, e, "/"); n = e[1]; file = $NF
      if (index(file, "/minizip-")) g = "minizip"
      else if (index(file, "/protobuf-c-")) g = "protobuf-c"
      else if (index(file, ".pb-c.")) g = "generated"
      else if (index(file, root "/src/")) g = "ours"
      else if (index(file, root "/fuzz/") || index(file, root "/tests/")) g = "harness"
      else g = "other"
      sum[g] += n
    }
    END {
      printf "ours %d, generated %d, minizip %d, protobuf-c %d, harness %d, other %d",
        sum["ours"], sum["generated"], sum["minizip"], sum["protobuf-c"], sum["harness"], sum["other"]
    }' "$out"
}

mode="short run, one process"
[[ $long -eq 1 ]] && mode="long run, -fork=$jobs"
echo "== ${#targets[@]} targets, ${seconds}s each ($mode)"
failed=()
summary=()
for name in "${targets[@]}"; do
  binary="$build/fuzz/$name"
  if [[ ! -x "$binary" ]]; then
    echo "fuzz.sh: $name was not built at $binary" >&2
    failed+=("$name")
    continue
  fi
  corpus="$build/corpus/$name"
  [[ $fresh -eq 1 ]] && rm -rf "$corpus"
  mkdir -p "$corpus"
  dirs=("$corpus")
  [[ -d "$root/fuzz/corpus/$name" ]] && dirs+=("$root/fuzz/corpus/$name")
  flags=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1
         -artifact_prefix="$build/artifacts/$name-")
  [[ -f "$root/fuzz/$name.dict" ]] && flags+=(-dict="$root/fuzz/$name.dict")
  if [[ $long -eq 1 ]]; then
    flags+=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  log="$build/logs/$name.log"
  marker="$build/logs/$name.start"
  touch "$marker"
  echo "== $name: ${seconds}s"
  rc=0
  "$binary" "${flags[@]}" "${dirs[@]}" >"$log" 2>&1 || rc=$?

  # The last status line: "#<execs> ... cov: <edges> ft: <features> corp: <units>/...".
  status="$(grep -E '^#[0-9]+.*cov: [0-9]+' "$log" | tail -n 1 || true)"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  [[ -n "$execs" ]] || execs="$(echo "$status" | sed -n 's/^#\([0-9]*\).*/\1/p')"
  cov="$(echo "$status" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')"
  ft="$(echo "$status" | sed -n 's/.*ft: \([0-9]*\).*/\1/p')"
  corp="$(echo "$status" | sed -n 's/.*corp: \([0-9]*\).*/\1/p')"
  crashes=()
  while IFS= read -r f; do crashes+=("$f"); done < <(find "$build/artifacts" -name "$name-*" -newer "$marker" -type f | sort)
  line="$name: executions ${execs:-?}, edges (cov) ${cov:-?}, features (ft) ${ft:-?}, corpus ${corp:-?}"
  echo "   $line"
  if [[ $coverage -eq 1 ]]; then
    split="$(coverage_split "$binary" "$corpus" "$build/logs/$name.coverage")"
    echo "   covered edges by origin: $split"
    line="$line; by origin: $split"
  fi
  for f in "${crashes[@]}"; do echo "   crash input: $f"; done
  summary+=("$line${crashes[*]:+; crash inputs: ${crashes[*]}}")
  if [[ $rc -ne 0 || ${#crashes[@]} -ne 0 ]]; then
    echo "!! $name failed (exit $rc); last lines of $log:"
    tail -n 40 "$log" | sed "s/^/   /"
    failed+=("$name")
  fi
done

echo "== summary ($mode, ${seconds}s per target)"
for s in "${summary[@]}"; do echo "   $s"; done
if [[ ${#failed[@]} -ne 0 ]]; then
  echo "fuzz.sh: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: all ${#targets[@]} targets ran ${seconds}s without a crash"
