#!/bin/sh
# Brings a Debian 12 machine (run as root, or with sudo available) to the
# point where the whole project builds and tests for i386 and x86_64.
# Idempotent: when every package is present it only checks and returns.
set -eu

AMD64_PKGS="build-essential cmake g++ g++-multilib clang lld llvm libclang-rt-14-dev \
  pkg-config binutils file zlib1g-dev libminizip-dev libprotobuf-c-dev protobuf-c-compiler \
  uuid-dev libgtest-dev libgmock-dev libbenchmark-dev libssl-dev \
  openjdk-17-jdk-headless python3 python3-cryptography python3-protobuf"
I386_PKGS="libc6-dev:i386 libstdc++-12-dev:i386 zlib1g-dev:i386 libminizip-dev:i386 \
  libprotobuf-c-dev:i386 uuid-dev:i386 libgtest-dev:i386 \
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

if [ -z "$missing" ]; then
  exit 0
fi

echo "setup: installing:$missing" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
