#!/bin/sh
# Brings a Debian 12 machine (run as root, or with sudo available) to the
# point where the whole project builds and tests for i386 and x86_64.
# Idempotent: when every package and the PIC libuuid below are present it
# only checks and returns.
set -eu

AMD64_PKGS="build-essential cmake g++ g++-multilib clang lld llvm libclang-rt-14-dev \
  pkg-config binutils file zlib1g-dev libminizip-dev libprotobuf-c-dev protobuf-c-compiler \
  uuid-dev libgtest-dev libgmock-dev libbenchmark-dev libssl-dev \
  openjdk-17-jdk-headless python3 python3-cryptography python3-protobuf \
  libc++-dev android-liblog-dev"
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

# The shared object carries zlib, minizip, protobuf-c and libuuid inside it,
# linked from static archives. Debian's libz.a, libminizip.a and
# libprotobuf-c.a are position-independent enough for that (no text
# relocation once their symbols are local to the library), but its libuuid.a
# is not: its thread-local state uses the local-exec model, which only an
# executable may use. So libuuid is built once more from Debian's own source
# package, as a static PIC archive for each architecture, into
# $PIC_DIR/<multiarch>/libuuid.a, where CMakeLists.txt looks for it.
#
# It is built without thread-local storage (--disable-tls): Android's loader
# handles TLS relocations only from API level 29 on, so the library must
# have none (its one caller serialises the calls instead), and with
# function sections, so that only what is called is linked. The stamp
# libuuid.source names the way it was built; an archive built another way is
# built again.
PIC_DIR=/usr/local/lib/qzrisk-pic
PIC_UUID_WAY="no-tls function-sections"
pic_uuid_missing() {
  for ma in x86_64-linux-gnu i386-linux-gnu; do
    [ -f "$PIC_DIR/$ma/libuuid.a" ] || return 0
    grep -qx "way $PIC_UUID_WAY" "$PIC_DIR/$ma/libuuid.source" 2>/dev/null || return 0
  done
  return 1
}

add_source_entries() {
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $SUDO tee /etc/apt/sources.list.d/qzrisk-deb-src.sources >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list |
      $SUDO tee /etc/apt/sources.list.d/qzrisk-deb-src.list >/dev/null
  fi
  $SUDO apt-get update -qq
}

build_pic_uuid() {
  echo "setup: building a static PIC libuuid from Debian's util-linux source" >&2
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  if ! apt-cache showsrc util-linux 2>/dev/null | grep -q '^Package: util-linux'; then
    add_source_entries
  fi
  # The source of the installed uuid-dev first, then any other version that
  # can be fetched (a mirror may not hold every version it lists).
  want=$(dpkg-query -W -f='${source:Version}\n' uuid-dev 2>/dev/null | head -n 1 || true)
  others=$(apt-cache showsrc util-linux | sed -n 's/^Version: //p' | sort -ru)
  got=""
  for v in $want $others; do
    if (cd "$work" && apt-get source -qq "util-linux=$v" >/dev/null 2>&1); then
      got="$v"
      break
    fi
  done
  [ -n "$got" ] || { echo "setup: no util-linux source package could be fetched" >&2; exit 1; }
  [ "$got" = "$want" ] || echo "setup: libuuid built from util-linux $got (uuid-dev is $want)" >&2
  src=$(find "$work" -maxdepth 1 -type d -name 'util-linux-*' | head -n 1)
  for ma in x86_64-linux-gnu i386-linux-gnu; do
    case "$ma" in
      i386-*) cc="gcc -m32" ;;
      *) cc="gcc" ;;
    esac
    mkdir "$work/$ma"
    if ! (
      cd "$work/$ma"
      "$src/configure" -q --disable-all-programs --enable-libuuid --disable-shared \
        --enable-static --with-pic --disable-nls --without-python --without-systemd \
        --without-udev --disable-bash-completion --disable-asciidoc --disable-poman \
        --disable-tls CC="$cc" CFLAGS="-O2 -g -fPIC -ffunction-sections -fdata-sections" &&
        # Debian's patches touch the build files; nothing here needs regenerating.
        make -s -j4 ACLOCAL=true AUTOMAKE=true AUTOCONF=true AUTOHEADER=true libuuid.la
    ) >"$work/$ma.log" 2>&1; then
      cat "$work/$ma.log" >&2
      echo "setup: building libuuid for $ma failed" >&2
      exit 1
    fi
    $SUDO install -D -m 644 "$work/$ma/.libs/libuuid.a" "$PIC_DIR/$ma/libuuid.a"
    printf 'util-linux %s\nway %s\n' "$got" "$PIC_UUID_WAY" |
      $SUDO tee "$PIC_DIR/$ma/libuuid.source" >/dev/null
  done
}

if pic_uuid_missing; then
  build_pic_uuid
fi

# zlib, minizip and protobuf-c are built once more too, for size: Debian's
# archives are compiled for speed, and they are a fifth of the shared
# object. From the source packages of the installed -dev packages (whose
# headers the library compiles against), -Os, position-independent, a
# section per function and Debian's hardening (stack protector, fortify),
# into $PIC_DIR/<multiarch>/{libz.a,libminizip.a,libprotobuf-c.a}, where
# CMakeLists.txt looks for them. Without unwind tables: no exception crosses
# their frames (the library's minizip callbacks never throw,
# src/wire/memory_zip_io.h). zlib computes its CRC tables on first use
# (DYNAMIC_CRC_TABLE; once, under C11 atomics) instead of carrying them, and
# has no gzip wrapper (NO_GZIP: the library and minizip deflate and inflate
# raw streams only).
# smalldeps.source names the way.
PIC_SMALL_WAY="Os pic function-sections no-unwind-tables stack-protector-strong fortify minizip-package dynamic-crc-table no-gzip"
pic_small_missing() {
  for ma in x86_64-linux-gnu i386-linux-gnu; do
    for a in libz libminizip libprotobuf-c; do
      [ -f "$PIC_DIR/$ma/$a.a" ] || return 0
    done
    grep -qx "way $PIC_SMALL_WAY" "$PIC_DIR/$ma/smalldeps.source" 2>/dev/null || return 0
  done
  return 1
}

# fetch_matching_source <source package> <installed -dev package> <work dir>:
# unpacks the source of the installed version (else the newest fetchable)
# into <work dir>/<source package>; prints the version fetched.
fetch_matching_source() {
  pkg="$1"; dev="$2"; dir="$3/$pkg"
  mkdir -p "$dir"
  if ! apt-cache showsrc "$pkg" 2>/dev/null | grep -q "^Package: $pkg"; then
    add_source_entries
  fi
  want=$(dpkg-query -W -f='${source:Version}\n' "$dev" 2>/dev/null | head -n 1 || true)
  others=$(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -ru)
  for v in $want $others; do
    if (cd "$dir" && apt-get source -qq "$pkg=$v" >/dev/null 2>&1); then
      [ "$v" = "$want" ] || echo "setup: $pkg $v fetched ($dev is $want)" >&2
      echo "$v"
      return 0
    fi
  done
  echo "setup: no $pkg source package could be fetched" >&2
  exit 1
}

build_small_third_party() {
  echo "setup: building size-optimised static PIC zlib, minizip and protobuf-c" >&2
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  zv=$(fetch_matching_source zlib zlib1g-dev "$work")
  mv=$(fetch_matching_source minizip libminizip-dev "$work")
  pv=$(fetch_matching_source protobuf-c libprotobuf-c-dev "$work")
  z=$(find "$work/zlib" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  mz=$(find "$work/minizip" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  pb=$(find "$work/protobuf-c" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  flags="-Os -g -fPIC -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables -fstack-protector-strong -D_FORTIFY_SOURCE=2 -w"
  for ma in x86_64-linux-gnu i386-linux-gnu; do
    case "$ma" in
      i386-*) cc="gcc -m32" ;;
      *) cc="gcc" ;;
    esac
    out="$work/out-$ma"
    mkdir -p "$out/z" "$out/mz" "$out/pb"
    if ! (
      set -e
      for f in adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil \
               gzclose gzlib gzread gzwrite; do
        $cc $flags -DHAVE_UNISTD_H -DHAVE_STDARG_H -D_LARGEFILE64_SOURCE=1 -DDYNAMIC_CRC_TABLE \
          -DNO_GZIP -c "$z/$f.c" -o "$out/z/$f.o"
      done
      # minizip's library sources as Debian's Makefile.am lists them
      # (iowin32.c is Windows only), on the installed zlib.h.
      for f in ioapi mztools unzip zip; do
        $cc $flags -DHAVE_UNISTD_H=1 -I"$mz" -c "$mz/$f.c" -o "$out/mz/$f.o"
      done
      $cc $flags -I"$pb" -c "$pb/protobuf-c/protobuf-c.c" -o "$out/pb/protobuf-c.o"
      ar rcs "$out/libz.a" "$out"/z/*.o
      ar rcs "$out/libminizip.a" "$out"/mz/*.o
      ar rcs "$out/libprotobuf-c.a" "$out"/pb/*.o
    ) >"$work/$ma.log" 2>&1; then
      cat "$work/$ma.log" >&2
      echo "setup: building zlib, minizip or protobuf-c for $ma failed" >&2
      exit 1
    fi
    for a in libz libminizip libprotobuf-c; do
      $SUDO install -D -m 644 "$out/$a.a" "$PIC_DIR/$ma/$a.a"
    done
    printf 'zlib %s\nminizip %s\nprotobuf-c %s\nway %s\n' "$zv" "$mv" "$pv" "$PIC_SMALL_WAY" |
      $SUDO tee "$PIC_DIR/$ma/smalldeps.source" >/dev/null
  done
}

if pic_small_missing; then
  build_small_third_party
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
# build/ is outside git.
#
# The engine needs instruction lengths, mnemonics and the raw immediate and
# displacement fields only, so the decoder is built in its smallest form:
# minimal mode (no operand, attribute or flag tables), without the AVX-512
# (EVEX) and KNC (MVEX) tables (no function prologue uses them; such an
# instruction does not decode and the engine refuses the site), for size.
# The stamp libZydis.source beside each archive names the way it was
# built; an archive built another way is built again. Skipped when both
# archives exist and were built this way.
zydis_root="$(cd "$(dirname "$0")/.." && pwd)/build/third_party/zydis"
ZYDIS_WAY="minimal no-avx512 no-knc Os function-sections"
zydis_missing() {
  for zy_arch in x86_64 i386; do
    [ -f "$zydis_root/$zy_arch/lib/libZydis.a" ] || return 0
    grep -qx "way $ZYDIS_WAY" "$zydis_root/$zy_arch/lib/libZydis.source" 2>/dev/null || return 0
  done
  return 1
}
if zydis_missing; then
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
    if [ -f "$zydis_root/$zy_arch/lib/libZydis.a" ] &&
        grep -qx "way $ZYDIS_WAY" "$zydis_root/$zy_arch/lib/libZydis.source" 2>/dev/null; then
      continue
    fi
    echo "setup: building the Zydis decoder for $zy_arch" >&2
    zy_flags="-Os -fPIC -fvisibility=hidden -ffunction-sections -fdata-sections"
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
      -DZYDIS_MINIMAL_MODE=ON -DZYDIS_FEATURE_AVX512=OFF -DZYDIS_FEATURE_KNC=OFF \
      -DZYDIS_BUILD_EXAMPLES=OFF -DZYDIS_BUILD_DOXYGEN=OFF \
      -DZYDIS_BUILD_MAN=OFF >/dev/null
    cmake --build "$zydis_root/build-$zy_arch" -j4 >/dev/null
    cmake --install "$zydis_root/build-$zy_arch" >/dev/null
    echo "way $ZYDIS_WAY" > "$zydis_root/$zy_arch/lib/libZydis.source"
  done
fi
# Zydis decoder archives (end)
# ---------------------------------------------------------------------------

# ---------------------------------------------------------------------------
# Android builds (begin)
#
# The android-x86 and android-x86_64 variants compile with Debian's clang
# against bionic's headers and link against stubs made from its symbol maps
# (cmake/toolchain-android.cmake). Here:
# - bionic's headers and maps, unpacked from the archive beside the checkout
#   (../shared/bionic/bionic-headers-and-maps.tar.xz, or $RISK_BIONIC_ARCHIVE)
#   into build/third_party/bionic/;
# - what the library links statically, built for each ABI from Debian's
#   source packages by tools/android/third_party/CMakeLists.txt into
#   build/third_party/android/<abi>/{include,lib}: libc++, libc++abi and
#   libunwind from llvm-toolchain-14 (its 130 MB source is fetched once and
#   only libcxx, libcxxabi, libunwind, runtimes and cmake are unpacked),
#   zlib with minizip, protobuf-c, libuuid (util-linux) and the Zydis decoder.
# A stamp per ABI names the sources and the way; skipped when it matches.
android_root="$(cd "$(dirname "$0")/.." && pwd)/build/third_party"
android_way="7 fortify runtime(18 libc++ sources) zlib(Os no-unwind dynamic-crc no-gzip) protobufc(Os no-unwind) uuid(getrandom wrapped) zydis(minimal no-avx512 no-knc Os)"
# The archive: $RISK_BIONIC_ARCHIVE, else shared/bionic/ beside the checkout
# or beside any folder above it. Without it (a checkout far from the data,
# which no registry carries) the Android builds and the API-level checks are
# left out, loudly; everything else is built and tested as always.
android_bionic_archive=""
android_find_archive() {
  if [ -n "${RISK_BIONIC_ARCHIVE:-}" ]; then
    android_bionic_archive=$RISK_BIONIC_ARCHIVE
    return 0
  fi
  d=$(cd "$(dirname "$0")/.." && pwd)
  while [ "$d" != / ]; do
    d=$(dirname "$d")
    a="${d%/}/shared/bionic/bionic-headers-and-maps.tar.xz"
    if [ -f "$a" ]; then android_bionic_archive=$a; return 0; fi
  done
  return 1
}

android_unpack_bionic() {
  if [ -f "$android_root/bionic/COMMIT" ] && [ -f "$android_root/bionic/libc/libc.map.txt" ]; then
    return 0
  fi
  [ -f "$android_bionic_archive" ] ||
    { echo "setup: no bionic archive at $android_bionic_archive (set RISK_BIONIC_ARCHIVE)" >&2; exit 1; }
  echo "setup: unpacking bionic's headers and symbol maps" >&2
  rm -rf "$android_root/bionic.part"
  mkdir -p "$android_root/bionic.part"
  tar -xJf "$android_bionic_archive" -C "$android_root/bionic.part"
  rm -rf "$android_root/bionic"
  mv "$android_root/bionic.part" "$android_root/bionic"
}

# apt-get source of one package into $android_root/android/sources/<name>,
# only once (the directory appears when it is complete).
android_fetch_source() {
  name="$1"
  dest="$android_root/android/sources/$name"
  [ -d "$dest" ] && return 0
  echo "setup: fetching the $name source package" >&2
  rm -rf "$dest.part"
  mkdir -p "$dest.part"
  if [ "$name" = llvm-toolchain-14 ]; then
    (cd "$dest.part" && apt-get source --download-only -qq llvm-toolchain-14 >/dev/null 2>&1) ||
      { echo "setup: apt-get source llvm-toolchain-14 failed" >&2; exit 1; }
    orig=$(find "$dest.part" -maxdepth 1 -name 'llvm-toolchain-14_*.orig.tar.xz' | head -n 1)
    [ -n "$orig" ] || { echo "setup: no llvm-toolchain-14 upstream tarball" >&2; exit 1; }
    top=$(tar -tJf "$orig" | head -n 1 | cut -d/ -f1)
    tar -xJf "$orig" -C "$dest.part" --exclude='*/test' --exclude='*/docs' \
      --exclude='*/benchmarks' --exclude='*/utils' \
      "$top/libcxx/include" "$top/libcxx/src" "$top/libcxxabi/include" "$top/libcxxabi/src" \
      "$top/libunwind/include" "$top/libunwind/src" "$top/runtimes" "$top/cmake"
    mv "$dest.part/$top" "$dest.part/src"
    rm -f "$dest.part"/llvm-toolchain-14_*
  else
    (cd "$dest.part" && apt-get source -qq "$name" >/dev/null 2>&1) ||
      { echo "setup: apt-get source $name failed" >&2; exit 1; }
    src=$(find "$dest.part" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    mv "$src" "$dest.part/src"
    find "$dest.part" -mindepth 1 -maxdepth 1 ! -name src -exec rm -rf {} +
  fi
  mv "$dest.part" "$dest"
}

android_build_third_party() {
  abi="$1"
  out="$android_root/android/$abi"
  stamp="way $android_way"
  if grep -qx "$stamp" "$out/third_party.source" 2>/dev/null; then
    return 0
  fi
  echo "setup: building the C++ runtime and third-party code for Android $abi" >&2
  zy_src=$(find "$android_root/zydis/source" -maxdepth 2 -name CMakeLists.txt -path '*/zydis-*/*' | head -n 1)
  [ -n "$zy_src" ] || { echo "setup: no zydis source (the Zydis block runs first)" >&2; exit 1; }
  srcs="$android_root/android/sources"
  # Zycore's headers alone (not the rest of /usr/include, which is glibc's).
  mkdir -p "$android_root/android/zycore-include"
  ln -sfn /usr/include/Zycore "$android_root/android/zycore-include/Zycore"
  rm -rf "$android_root/android/build-$abi" "$out"
  cmake -S "$(cd "$(dirname "$0")/.." && pwd)/tools/android/third_party" \
    -B "$android_root/android/build-$abi" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$(cd "$(dirname "$0")/.." && pwd)/cmake/toolchain-android.cmake" \
    -DRISK_ANDROID_ABI="$abi" -DCMAKE_INSTALL_PREFIX="$out" \
    -DLLVM_SRC="$srcs/llvm-toolchain-14/src" -DZLIB_SRC="$srcs/zlib/src" \
    -DPROTOBUFC_SRC="$srcs/protobuf-c/src" -DUTIL_LINUX_SRC="$srcs/util-linux/src" \
    -DZYDIS_SRC="$(dirname "$zy_src")" -DZYCORE_INCLUDE="$android_root/android/zycore-include" >/dev/null
  cmake --build "$android_root/android/build-$abi" -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
  cmake --install "$android_root/android/build-$abi" >/dev/null
  {
    for p in llvm-toolchain-14 zlib protobuf-c util-linux; do echo "source $p"; done
    echo "$stamp"
  } > "$out/third_party.source"
  rm -rf "$android_root/android/build-$abi"
}

if [ -f "$android_root/bionic/COMMIT" ] || android_find_archive; then
  android_unpack_bionic
  for p in llvm-toolchain-14 zlib protobuf-c util-linux; do
    android_fetch_source "$p"
  done
  for abi in x86 x86_64; do
    android_build_third_party "$abi"
  done
else
  echo "setup: *** NO BIONIC DATA: no shared/bionic/bionic-headers-and-maps.tar.xz beside the" \
    "checkout or a folder above it, and RISK_BIONIC_ARCHIVE is not set: the Android builds and" \
    "the API-level checks are NOT RUN ***" >&2
fi
# Android builds (end)
# ---------------------------------------------------------------------------
