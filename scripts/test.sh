#!/bin/sh
# Runs every test: installs what is missing, then builds and tests
#   build/x86_64  unit, JVM (64-bit JVM), reference-server and ELF tests
#   build/i386    the same on the 32-bit JVM (the target ABI)
#   build/android-x86, build/android-x86_64
#                 the library for Android at API level 21 (Debian's clang,
#                 bionic's headers, stubs of its maps); the ELF and API-level
#                 checks of the artefact (nothing of it runs here)
#   build/asan    unit tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   build/asan32  the same for i386
#   build/tsan    unit tests under ThreadSanitizer
#   build/bench, build/bench32
#                 a smoke run of every benchmark binary (scripts/bench_smoke.sh:
#                 one iteration each, under a time limit; never a speed check)
#   build/fuzz    a short run of every libFuzzer target
#   soak          scripts/soak.sh once at its default counts, on build/x86_64
# FUZZ_SECONDS (default 10) sets the time per fuzz target; 0 skips fuzzing.
# SOAK=0 skips the soak; its counts come from the SOAK_* variables that
# scripts/soak.sh reads.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)

# As root, the tests run in private PID, network and mount namespaces
# (scripts/isolated.sh): what they start and the ports they open are not
# seen machine-wide, and nothing else running on the machine (another
# checkout's test run, a program named like a tool) is seen by them.
iso=""
if [ "$(id -u)" = 0 ] && "$root/scripts/isolated.sh" true 2>/dev/null; then
  iso="$root/scripts/isolated.sh"
fi

run_ctest() {
  dir="$1"; shift
  $iso ctest --test-dir "$root/build/$dir" --output-on-failure -j"$jobs" --timeout 600 "$@"
}

for v in x86_64 i386; do
  echo "== $v" >&2
  "$root/scripts/build.sh" "$v"
  run_ctest "$v"
done

if [ -f "$root/build/third_party/bionic/libc/libc.map.txt" ]; then
  for v in android-x86 android-x86_64; do
    echo "== $v" >&2
    "$root/scripts/build.sh" "$v"
    run_ctest "$v"
  done
else
  echo "*** NO BIONIC DATA (see scripts/setup.sh): the Android builds are NOT RUN ***" >&2
fi

for v in asan asan32 tsan; do
  echo "== $v" >&2
  "$root/scripts/build.sh" "$v"
  if [ "$v" = tsan ] && setarch "$(uname -m)" -R true 2>/dev/null; then
    # ThreadSanitizer's fixed memory layout does not survive every kernel's
    # address randomisation; run its tests without it.
    $iso setarch "$(uname -m)" -R ctest --test-dir "$root/build/tsan" --output-on-failure -j"$jobs" \
      --timeout 600 -L unit
  else
    run_ctest "$v" -L unit
  fi
done

for v in bench bench32; do
  echo "== $v (smoke run)" >&2
  "$root/scripts/build.sh" "$v"
  $iso "$root/scripts/bench_smoke.sh" "$root/build/$v"
done

if [ "${FUZZ_SECONDS:-10}" != 0 ]; then
  echo "== fuzz" >&2
  "$root/scripts/fuzz.sh" "$root/build/fuzz" "${FUZZ_SECONDS:-10}"
fi

if [ "${SOAK:-1}" != 0 ]; then
  echo "== soak" >&2
  $iso "$root/scripts/soak.sh" --build "$root/build/x86_64"
fi
echo "all tests passed" >&2
