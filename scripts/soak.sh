#!/usr/bin/env bash
# The long runs on demand: the store's kill loop, the JVM mix of all
# seventeen natives with hostile arguments, and the event burst, each with
# counts that can be raised. The defaults are what CI affords (about a minute
# in all); scripts/test.sh runs them once.
#
#   scripts/soak.sh [options]
#
# Options (or the environment variable in brackets):
#   --build DIR     a built test tree (default build/x86_64; an i386 tree
#                   runs on the 32-bit JVM)                     [SOAK_BUILD]
#   --kills N       kills of the store writer                  [SOAK_KILLS, 300]
#   --threads N     Java threads of the mix                    [SOAK_THREADS, 64]
#   --calls N       native calls per thread and round (3 rounds) [SOAK_CALLS, 100]
#   --jvm-events N  events of the burst from Java threads      [SOAK_JVM_EVENTS, 2000]
#   --burst N       Java-side events of the native burst       [SOAK_BURST, 20000]
#   --library N     library events raised during that burst    [SOAK_LIBRARY_EVENTS, 200]
#   --seed N        seed of the mix's choices                  [SOAK_SEED, 20240611]
#   --only "kill jvm burst"   run only these parts
#
# For example, a release soak:
#   scripts/soak.sh --kills 2000 --calls 5000 --jvm-events 20000 --burst 200000
#
# Printed: kills survived, native calls made, resident set size at start and
# end of the JVM and of the burst driver, and events lost by origin. The
# script fails when a part fails: a store file torn or holding a value that
# no acknowledged put wrote, a native that answers wrongly or a JNI check
# warning, a thread that dies, or an event that the library raised itself
# lost. Events that Java sends beyond the dispatcher's budget may be dropped
# by design; their count is printed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SOAK_BUILD:-$root/build/x86_64}"
kills="${SOAK_KILLS:-300}"
threads="${SOAK_THREADS:-64}"
calls="${SOAK_CALLS:-100}"
jvm_events="${SOAK_JVM_EVENTS:-2000}"
burst="${SOAK_BURST:-20000}"
library="${SOAK_LIBRARY_EVENTS:-200}"
seed="${SOAK_SEED:-20240611}"
only="kill jvm burst"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --kills) kills="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --calls) calls="$2"; shift 2 ;;
    --jvm-events) jvm_events="$2"; shift 2 ;;
    --burst) burst="$2"; shift 2 ;;
    --library) library="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "soak.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for v in kills threads calls jvm_events burst library seed; do
  if [[ ! "${!v}" =~ ^[0-9]+$ ]]; then
    echo "soak.sh: $v must be a whole number, not '${!v}'" >&2
    exit 2
  fi
done
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  echo "soak.sh: $build is not a configured build (scripts/build.sh x86_64 makes one)" >&2
  exit 2
fi
want() { [[ " $only " == *" $1 "* ]]; }

jobs="$(nproc 2>/dev/null || echo 2)"
[[ "$jobs" -gt 8 ]] && jobs=8
targets=()
want kill && targets+=(store_tests)
want jvm && targets+=(risk_shared risk_java_classes)
want burst && targets+=(event_burst_soak)
if [[ ${#targets[@]} -ne 0 ]]; then
  cmake --build "$build" --target "${targets[@]}" -j "$jobs" >/dev/null
fi

work="$build/soak"
rm -rf "$work"
mkdir -p "$work"
summary=()
failed=()
started=$(date +%s)

# ---- the store's kill loop ----------------------------------------------------
if want kill; then
  echo "== store kill loop: $kills kills of a writer putting in a loop"
  log="$work/kill.log"
  t0=$(date +%s)
  if TMPDIR="$work" RISK_STORE_KILLS="$kills" "$build/tests/store_tests" \
      --gtest_filter='StoreCrashSafety.*' >"$log" 2>&1; then
    info="$(sed -n 's/^\[ info     \] //p' "$log" | tail -n 1)"
    line="kill loop: $kills kills survived, both files loaded old-or-new every time ($info) in $(( $(date +%s) - t0 ))s"
  else
    tail -n 30 "$log" | sed 's/^/   /' || true
    line="kill loop: FAILED (see $log)"
    failed+=(kill)
  fi
  echo "   $line"
  summary+=("$line")
fi

# ---- the JVM mix and its event burst -------------------------------------------
if want jvm; then
  if file -L "$build"/src/libQZRiskComm-*.so | grep -q "ELF 32-bit"; then
    jdk=/usr/lib/jvm/java-17-openjdk-i386
  else
    jdk=/usr/lib/jvm/java-17-openjdk-amd64
  fi
  echo "== JVM mix: $threads threads x $calls calls of all natives, then $jvm_events events from Java ($jdk)"
  log="$work/jvm.log"
  jvmwork="$work/jvm"
  t0=$(date +%s)
  # The JVM tests' own wrapper: it fails the run on any JNI check warning.
  # The heap is fixed and touched at start, so that the resident set size
  # grows only with what the library and the VM allocate outside it.
  if bash "$root/tests/java/run_jvm_test.sh" --java "$jdk/bin/java" --workdir "$jvmwork" \
      --props "$root/tests/java/props/api24.prop" -- \
      -Xcheck:jni -Xss1m -Xms768m -Xmx768m -XX:+AlwaysPreTouch -Djava.library.path="$build/src:$build/tests/java/lib" \
      -Drisk.test.dir="$jvmwork" -Drisk.soak.threads="$threads" -Drisk.soak.calls="$calls" \
      -Drisk.soak.events="$jvm_events" -Drisk.soak.seed="$seed" \
      -cp "$build/tests/java/classes" com.qz.risktest.TestRunner com.qz.risktest.SoakSuite mix >"$log" 2>&1; then
    status=ok
  else
    status=failed
    failed+=(jvm)
  fi
  grep '^soak:' "$log" | sed 's/^soak: /   /' || true
  if [[ $status == failed ]]; then
    { grep -v '^soak:' "$log" || true; } | tail -n 30 | sed 's/^/   /'
  fi
  while IFS= read -r l; do summary+=("${l#soak: }"); done < <(grep '^soak:' "$log")
  summary+=("jvm: $status in $(( $(date +%s) - t0 ))s")
fi

# ---- the event burst with the library's own findings ---------------------------
if want burst; then
  echo "== event burst: $burst events from Java-side threads, $library library findings during it and one after"
  log="$work/burst.log"
  t0=$(date +%s)
  if "$build/tests/soak/event_burst_soak" --java "$burst" --threads 8 --library "$library" >"$log" 2>&1; then
    status=ok
  else
    status=failed
    failed+=(burst)
  fi
  grep '^soak:' "$log" | sed 's/^soak: /   /' || true
  if [[ $status == failed ]]; then
    { grep -v '^soak:' "$log" || true; } | tail -n 20 | sed 's/^/   /'
  fi
  while IFS= read -r l; do summary+=("${l#soak: }"); done < <(grep '^soak:' "$log")
  summary+=("burst: $status in $(( $(date +%s) - t0 ))s")
fi

echo "== soak summary ($(( $(date +%s) - started ))s, logs in $work)"
for s in "${summary[@]}"; do echo "   $s"; done
if [[ ${#failed[@]} -ne 0 ]]; then
  echo "soak.sh: failed: ${failed[*]}" >&2
  exit 1
fi
echo "soak.sh: every part passed"
