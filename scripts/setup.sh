#!/bin/sh
# Brings a Debian 12 machine (run as root, or with sudo available) to the
# point where the whole project builds and tests for i386 and x86_64.
# Idempotent: when every package is present it only checks and returns.
set -eu

AMD64_PKGS="build-essential cmake g++ g++-multilib clang lld llvm libclang-rt-14-dev \
  pkg-config binutils file zlib1g-dev libminizip-dev libprotobuf-c-dev protobuf-c-compiler \
  libjsoncpp-dev uuid-dev libgtest-dev libgmock-dev libbenchmark-dev libssl-dev \
  openjdk-17-jdk-headless python3 python3-cryptography python3-protobuf"
I386_PKGS="libc6-dev:i386 libstdc++-12-dev:i386 zlib1g-dev:i386 libminizip-dev:i386 \
  libprotobuf-c-dev:i386 libjsoncpp-dev:i386 uuid-dev:i386 libgtest-dev:i386 \
  libgmock-dev:i386 libbenchmark-dev:i386 libssl-dev:i386 openjdk-17-jdk-headless:i386 \
  lib32asan8 lib32ubsan1"

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

missing=""
for p in $AMD64_PKGS $I386_PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

export DEBIAN_FRONTEND=noninteractive
if [ -n "$missing" ]; then
  echo "setup: installing:$missing" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# ---------------------------------------------------------------------------
# Zydis decoder archives (begin)
#
# The inline-hook engine decodes instructions with Zydis 4.0. Debian ships it
# only as a shared library, which the product must not need at run time, so
# Debian's own source package is built here as decoder-only static
# position-independent archives, one per architecture, against the Zycore
# headers of libzycore-dev (ZYAN_SYSTEM_ZYCORE; no Zycore code is linked):
#   build/third_party/zydis/<x86_64|i386>/{include,lib/libZydis.a}
# build/ is outside git. Skipped when both archives exist.
zydis_root="$(cd "$(dirname "$0")/.." && pwd)/build/third_party/zydis"
if [ ! -f "$zydis_root/x86_64/lib/libZydis.a" ] || [ ! -f "$zydis_root/i386/lib/libZydis.a" ]; then
  zy_missing=""
  for p in libzycore-dev:amd64 libzycore-dev:i386; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      zy_missing="$zy_missing $p"
    fi
  done
  zy_update=""
  # A deb-src entry for bookworm main, on the same archive as the binary one
  # (the $(...) fields are apt's own format, not the shell's).
  # shellcheck disable=SC2016
  if ! apt-get indextargets --no-release-info --format '$(RELEASE) $(COMPONENT)' \
      'Created-By: Sources' 2>/dev/null | grep -qx 'bookworm main'; then
    # shellcheck disable=SC2016
    zy_uri=$(apt-get indextargets --no-release-info --format '$(REPO_URI)' \
      'Created-By: Packages' 'Release: bookworm' 'Component: main' 2>/dev/null | head -n 1)
    [ -n "$zy_uri" ] || { echo "setup: no bookworm main archive configured" >&2; exit 1; }
    zy_keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    {
      echo "Types: deb-src"
      echo "URIs: $zy_uri"
      echo "Suites: bookworm"
      echo "Components: main"
      if [ -f "$zy_keyring" ]; then echo "Signed-By: $zy_keyring"; fi
    } | $SUDO tee /etc/apt/sources.list.d/risk-bookworm-src.sources >/dev/null
    zy_update=1
  fi
  if [ -n "$zy_missing" ]; then
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      $SUDO dpkg --add-architecture i386
      zy_update=1
    fi
  fi
  if [ -n "$zy_update" ] || [ -n "$zy_missing" ]; then
    $SUDO apt-get update -qq
  fi
  if [ -n "$zy_missing" ]; then
    echo "setup: installing:$zy_missing" >&2
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -qq --no-install-recommends $zy_missing >/dev/null
  fi

  # The unpacked source lands in source/ only once apt-get source has finished.
  if [ ! -d "$zydis_root/source" ]; then
    echo "setup: fetching the zydis source package" >&2
    rm -rf "$zydis_root/source.part"
    mkdir -p "$zydis_root/source.part"
    (cd "$zydis_root/source.part" && apt-get source -qq zydis >/dev/null 2>&1) \
      || { echo "setup: apt-get source zydis failed" >&2; exit 1; }
    mv "$zydis_root/source.part" "$zydis_root/source"
  fi
  zy_src=$(find "$zydis_root/source" -maxdepth 2 -name CMakeLists.txt -path '*/zydis-*/*' | head -n 1)
  [ -n "$zy_src" ] || { echo "setup: no zydis source in $zydis_root/source" >&2; exit 1; }
  zy_src=$(dirname "$zy_src")

  for zy_arch in x86_64 i386; do
    [ -f "$zydis_root/$zy_arch/lib/libZydis.a" ] && continue
    echo "setup: building the Zydis decoder for $zy_arch" >&2
    zy_flags="-O2 -fPIC -fvisibility=hidden -ffunction-sections -fdata-sections"
    zy_libdir=x86_64-linux-gnu
    if [ "$zy_arch" = i386 ]; then
      zy_flags="-m32 $zy_flags"
      zy_libdir=i386-linux-gnu
    fi
    rm -rf "$zydis_root/build-${zy_arch:?}" "$zydis_root/${zy_arch:?}"
    cmake -S "$zy_src" -B "$zydis_root/build-$zy_arch" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
      -DCMAKE_C_FLAGS="$zy_flags" -DCMAKE_CXX_FLAGS="$zy_flags" \
      -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_PREFIX="$zydis_root/$zy_arch" \
      -DCMAKE_INSTALL_LIBDIR=lib -DZycore_DIR="/usr/lib/$zy_libdir/cmake/zycore" \
      -DZYAN_SYSTEM_ZYCORE=ON -DZYDIS_BUILD_SHARED_LIB=OFF -DZYDIS_FEATURE_DECODER=ON \
      -DZYDIS_FEATURE_FORMATTER=OFF -DZYDIS_FEATURE_ENCODER=OFF -DZYDIS_BUILD_TOOLS=OFF \
      -DZYDIS_BUILD_EXAMPLES=OFF -DZYDIS_BUILD_DOXYGEN=OFF \
      -DZYDIS_BUILD_MAN=OFF >/dev/null
    cmake --build "$zydis_root/build-$zy_arch" -j4 >/dev/null
    cmake --install "$zydis_root/build-$zy_arch" >/dev/null
  done
fi
# Zydis decoder archives (end)
# ---------------------------------------------------------------------------
