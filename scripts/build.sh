#!/bin/sh
# Configures and builds one variant into build/<variant>.
#   scripts/build.sh x86_64|i386|asan|asan32|tsan|bench|bench32|android-x86|android-x86_64
#                    [extra cmake args...]
# android-*: the library for Android at API level 21 with Debian's clang
# against bionic (cmake/toolchain-android.cmake; README "Android builds").
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
variant="$1"; shift
jobs=$(nproc 2>/dev/null || echo 2)
args="-DCMAKE_BUILD_TYPE=RelWithDebInfo"
case "$variant" in
  x86_64) ;;
  i386) args="$args -DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-i386.cmake" ;;
  asan) args="-DCMAKE_BUILD_TYPE=Debug -DRISK_SANITIZE=ON" ;;
  asan32) args="-DCMAKE_BUILD_TYPE=Debug -DRISK_SANITIZE=ON -DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-i386.cmake" ;;
  tsan) args="-DCMAKE_BUILD_TYPE=Debug -DRISK_TSAN=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++" ;;
  bench) args="-DCMAKE_BUILD_TYPE=Release -DRISK_BUILD_BENCH=ON -DRISK_BUILD_TESTS=OFF" ;;
  bench32) args="-DCMAKE_BUILD_TYPE=Release -DRISK_BUILD_BENCH=ON -DRISK_BUILD_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-i386.cmake" ;;
  android-x86|android-x86_64)
    args="$args -DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-android.cmake -DRISK_ANDROID_ABI=${variant#android-}" ;;
  *) echo "unknown variant: $variant" >&2; exit 2 ;;
esac
# shellcheck disable=SC2086
cmake -S "$root" -B "$root/build/$variant" $args "$@" >/dev/null
cmake --build "$root/build/$variant" -j"$jobs"
