#!/usr/bin/env bash
# Builds the third-party decoders of the fuzz build from Debian's own source
# packages, with the fuzzing instrumentation, so that libFuzzer can steer
# into them: minizip 1.1 (the ZIP container) and protobuf-c 1.4.1 (the
# message runtime). The product builds keep Debian's binary archives; only
# scripts/fuzz.sh uses what this script makes.
#
#   scripts/fuzz_deps.sh [DEPS_DIR]
#
# DEPS_DIR defaults to $RISK_FUZZ_DEPS_DIR, else build/fuzz-deps under the
# source tree (build/ is ignored by git). It holds
#   src/       the unpacked source packages (fetched once with apt-get source)
#   x86_64/    the install prefix: lib/libminizip.a, lib/libprotobuf-c.a,
#              include/, lib/pkgconfig/{minizip,libprotobuf-c}.pc
# The prefix is rebuilt only when the sources or the flags change. The last
# line on standard output is the prefix.
#
# The versions are those of the installed -dev packages, so that the headers
# the library compiles against and the archives it links agree.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="${1:-${RISK_FUZZ_DEPS_DIR:-$root/build/fuzz-deps}}"
case "$deps" in /*) ;; *) deps="$PWD/$deps" ;; esac
src="$deps/src"
prefix="$deps/x86_64"
SUDO=""
if [[ "$(id -u)" != 0 ]]; then SUDO="sudo"; fi

# Same instrumentation as the fuzz targets' own code (scripts/fuzz.sh and
# RISK_SANITIZE): coverage for libFuzzer, ASan, UBSan that stops at the first
# report. -w: their warnings are not ours to fix.
CFLAGS_FUZZ="-w -g -O1 -fPIC -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"

log() { echo "fuzz_deps: $*" >&2; }

# ---- deb-src entry for bookworm main ---------------------------------------
# apt-get source needs a deb-src entry. Other set-up steps add one too (for
# other source packages), so this only adds its own when no deb-src entry for
# Debian's main archive is configured at all, in whatever file or format, and
# it never touches an entry it did not write.
have_deb_src_entry() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    grep -Eq '^[[:space:]]*deb-src[[:space:]].*(debian|bookworm).*[[:space:]]main([[:space:]]|$)' "$f" && return 0
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    # A deb822 stanza whose Types list deb-src and whose Components list main.
    awk 'BEGIN { RS = ""; found = 0 }
         /(^|\n)Types:[^\n]*deb-src/ && /(^|\n)Components:[^\n]*main/ && !/(^|\n)Enabled: *no/ { found = 1 }
         END { exit found ? 0 : 1 }' "$f" && return 0
  done
  return 1
}

ensure_deb_src() {
  if apt-cache showsrc minizip 2>/dev/null | grep -q '^Package: minizip$' &&
     apt-cache showsrc protobuf-c 2>/dev/null | grep -q '^Package: protobuf-c$'; then
    return 0
  fi
  if ! have_deb_src_entry; then
    local entry=/etc/apt/sources.list.d/qzrisk-fuzz-deb-src.sources
    log "adding the deb-src entry $entry"
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
      # Debian's own stanzas, as source entries.
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$entry" >/dev/null
    else
      printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: bookworm" \
        "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
        $SUDO tee "$entry" >/dev/null
    fi
  fi
  log "apt-get update (source lists)"
  $SUDO apt-get update -qq
}

# ---- fetching ----------------------------------------------------------------
# source version of the installed binary package $1
installed_source_version() {
  dpkg-query -W -f='${source:Version}\n' "$1" 2>/dev/null | head -n 1
}

# fetch SOURCE-PACKAGE DEV-PACKAGE UPSTREAM-VERSION: unpacks into $src once.
fetch() {
  local package="$1" dev="$2" upstream="$3"
  local stamp="$src/$package.fetched"
  if [[ -f "$stamp" && -d "$(cat "$stamp")" ]]; then return 0; fi
  ensure_deb_src
  mkdir -p "$src"
  local want
  want="$(installed_source_version "$dev")"
  local versions="$want"
  versions+=" $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -ru | tr '\n' ' ')"
  local v got=""
  for v in $versions; do
    case "$v" in "$upstream"-*) ;; *) continue ;; esac
    log "apt-get source $package=$v"
    if (cd "$src" && apt-get source -qq "$package=$v" >"$src/$package.fetch.log" 2>&1); then
      got="$v"
      break
    fi
  done
  if [[ -z "$got" ]]; then
    cat "$src/$package.fetch.log" >&2 || true
    log "no source package $package $upstream-* could be fetched"
    exit 1
  fi
  [[ "$got" == "$want" ]] || log "$package: built from $got (the installed $dev is ${want:-absent})"
  local dir="$src/$package-$upstream"
  [[ -d "$dir" ]] || { log "apt-get source left no $dir"; exit 1; }
  echo "$dir" >"$stamp"
  echo "$got" >"$src/$package.version"
}

# ---- building ----------------------------------------------------------------
# compile OUT.a OBJDIR CFLAGS... -- SOURCES...
compile_archive() {
  local archive="$1" objdir="$2"; shift 2
  local flags=()
  while [[ "$1" != "--" ]]; do flags+=("$1"); shift; done
  shift
  mkdir -p "$objdir"
  local objects=() f o
  for f in "$@"; do
    o="$objdir/$(basename "$f" .c).o"
    # shellcheck disable=SC2086
    clang $CFLAGS_FUZZ "${flags[@]}" -c "$f" -o "$o"
    objects+=("$o")
  done
  rm -f "$archive"
  llvm-ar rcs "$archive" "${objects[@]}"
}

build_minizip() {
  local dir="$1" version="$2"
  log "building instrumented minizip ($version)"
  # The library's sources as Debian's Makefile.am lists them (iowin32.c is
  # Windows only). Debian's build defines nothing beyond these.
  compile_archive "$prefix/lib/libminizip.a" "$deps/obj/minizip" -I"$dir" -DHAVE_UNISTD_H=1 -- \
    "$dir/ioapi.c" "$dir/mztools.c" "$dir/unzip.c" "$dir/zip.c"
  mkdir -p "$prefix/include/minizip"
  cp "$dir"/{crypt.h,ioapi.h,mztools.h,unzip.h,zip.h} "$prefix/include/minizip/"
  cat >"$prefix/lib/pkgconfig/minizip.pc" <<EOF
prefix=$prefix
exec_prefix=\${prefix}
libdir=\${prefix}/lib
includedir=\${prefix}/include/minizip

Name: minizip
Description: Minizip zip file manipulation library (instrumented for fuzzing, Debian source $version)
Requires:
Version: 1.2.8
Libs: -L\${libdir} -lminizip
Libs.private: -lz
Cflags: -I\${includedir}
EOF
}

build_protobuf_c() {
  local dir="$1" version="$2"
  log "building instrumented protobuf-c ($version)"
  # The runtime is the one file protobuf-c.c; the compiler (protoc-c) stays
  # Debian's.
  # One UBSan check stays off here: parse_tag_and_wiretype shifts a byte
  # promoted to int by up to 28 places ("left shift of 65 by 25 places
  # cannot be represented in type 'int'", protobuf-c.c:2088 in 1.4.1, the
  # fifth byte of a tag), which the fuzzer hits within seconds and which
  # would stop every run there. Every compiler does what the code means;
  # the product links Debian's archive built from the same line.
  compile_archive "$prefix/lib/libprotobuf-c.a" "$deps/obj/protobuf-c" -I"$dir" -fno-sanitize=shift-base -- \
    "$dir/protobuf-c/protobuf-c.c"
  mkdir -p "$prefix/include/protobuf-c"
  cp "$dir/protobuf-c/protobuf-c.h" "$prefix/include/protobuf-c/"
  cat >"$prefix/lib/pkgconfig/libprotobuf-c.pc" <<EOF
prefix=$prefix
exec_prefix=\${prefix}
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: protobuf-c
Description: Protocol Buffers implementation in C (instrumented for fuzzing, Debian source $version)
Version: 1.4.1
Libs: -L\${libdir} -lprotobuf-c
Libs.private:
Cflags: -I\${includedir}
EOF
}

fetch minizip libminizip-dev 1.1
fetch protobuf-c libprotobuf-c-dev 1.4.1
minizip_dir="$(cat "$src/minizip.fetched")"
protobuf_dir="$(cat "$src/protobuf-c.fetched")"
minizip_version="$(cat "$src/minizip.version")"
protobuf_version="$(cat "$src/protobuf-c.version")"

# Rebuild when the versions, the flags, the compiler or this script change.
want_stamp="$(printf '%s\n' "$minizip_version" "$protobuf_version" "$CFLAGS_FUZZ" "$(clang --version | head -n 1)" \
  "$(sha1sum "${BASH_SOURCE[0]}" | cut -d' ' -f1)")"
if [[ -f "$prefix/build.stamp" && "$(cat "$prefix/build.stamp")" == "$want_stamp" ]]; then
  log "instrumented minizip $minizip_version and protobuf-c $protobuf_version are up to date in $prefix"
else
  rm -rf "$prefix" "$deps/obj"
  mkdir -p "$prefix/lib/pkgconfig"
  build_minizip "$minizip_dir" "$minizip_version"
  build_protobuf_c "$protobuf_dir" "$protobuf_version"
  echo "$want_stamp" >"$prefix/build.stamp"
fi
echo "$prefix"
