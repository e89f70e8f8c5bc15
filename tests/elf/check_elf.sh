#!/bin/sh
# Checks that the shared object is fit for Android: only JNI_OnLoad exported,
# no text relocations, full RELRO (GNU_RELRO + BIND_NOW), load segments
# aligned for 16 KiB pages, and the expected machine.
set -eu
lib="$1"
machine="$2"   # "Intel 80386" or "Advanced Micro Devices X86-64"
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -f "$lib" ] || fail "no such library: $lib"
readelf -h "$lib" | grep -q "Machine: *$machine" || fail "machine is not $machine"

exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
[ "$exported" = "JNI_OnLoad" ] || fail "exported symbols: $(echo $exported)"

dyn=$(readelf -d "$lib")
echo "$dyn" | grep -q TEXTREL && fail "text relocations present"
echo "$dyn" | grep -Eq 'BIND_NOW|FLAGS.*NOW' || fail "not linked with -z now"

segs=$(readelf -lW "$lib")
echo "$segs" | grep -q GNU_RELRO || fail "no GNU_RELRO segment"
echo "$segs" | awk '$1 == "LOAD" { if ($NF != "0x4000") { bad = 1 } } END { exit bad }' \
  || fail "LOAD segments not aligned to 16 KiB"
echo "$segs" | grep GNU_STACK | grep -q RWE && fail "executable stack"
echo "ok: $lib"
