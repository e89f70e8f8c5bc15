#!/bin/sh
# Checks that the shared object is fit for Android: it needs only libraries
# that every Android device has (libc, libm, libdl, liblog, libz) and, on
# this Debian build, the dynamic loader; only JNI_OnLoad exported, no text
# relocations, DT_HASH and DT_GNU_HASH tables, no thread-local storage at
# all (Android's loader handles TLS relocations only from API level 29 on,
# and the library supports older ones), full RELRO (GNU_RELRO + BIND_NOW),
# load segments aligned for 16 KiB pages, and the expected machine.
set -eu
# With a third argument "android", the artefact of an Android build: the
# libraries by their Android names only, and no loader.
lib="$1"
machine="$2"   # "Intel 80386" or "Advanced Micro Devices X86-64"
target="${3:-debian}"
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -f "$lib" ] || fail "no such library: $lib"
readelf -h "$lib" | grep -q "Machine: *$machine" || fail "machine is not $machine"

case "$machine" in
  "Intel 80386") loader="ld-linux\.so\.2" ;;
  *) loader="ld-linux-x86-64\.so\.2" ;;
esac
allowed="^(libc\.so(\.6)?|libm\.so(\.6)?|libdl\.so(\.2)?|liblog\.so|libz\.so(\.1)?|$loader)\$"
if [ "$target" = android ]; then
  allowed="^(libc\.so|libm\.so|libdl\.so|liblog\.so|libz\.so)\$"
fi
needed=$(readelf -dW "$lib" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]$/\1/p')
[ -n "$needed" ] || fail "no NEEDED entry at all (not a dynamically linked library?)"
extra=$(echo "$needed" | grep -Ev "$allowed" || true)
[ -z "$extra" ] || fail "NEEDED libraries outside the allow-list: $(echo $extra)"

exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
[ "$exported" = "JNI_OnLoad" ] || fail "exported symbols: $(echo $exported)"

dyn=$(readelf -d "$lib")
echo "$dyn" | grep -q TEXTREL && fail "text relocations present"
echo "$dyn" | grep -q STATIC_TLS && fail "initial-exec thread-local storage (STATIC_TLS)"
echo "$dyn" | grep -Eq 'BIND_NOW|FLAGS.*NOW' || fail "not linked with -z now"
echo "$dyn" | grep -q '(HASH)' || fail "no DT_HASH (Android's loader before API 23 needs it)"
echo "$dyn" | grep -q '(GNU_HASH)' || fail "no DT_GNU_HASH"

segs=$(readelf -lW "$lib")
echo "$segs" | grep -q '^ *TLS ' && fail "thread-local storage (a TLS segment)"
readelf -rW "$lib" | grep -Eq 'R_(X86_64|386)_(TLS|DTP|TPOFF)' &&
  fail "thread-local storage (TLS relocations)"
echo "$segs" | grep -q GNU_RELRO || fail "no GNU_RELRO segment"
echo "$segs" | awk '$1 == "LOAD" { if ($NF != "0x4000") { bad = 1 } } END { exit bad }' \
  || fail "LOAD segments not aligned to 16 KiB"
echo "$segs" | grep GNU_STACK | grep -q RWE && fail "executable stack"
echo "ok: $lib"
