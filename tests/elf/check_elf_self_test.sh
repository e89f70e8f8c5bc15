#!/bin/sh
# The ELF check can pass and can fail: a probe that needs only allowed
# libraries (libz, libm) passes; a probe that needs libstdc++.so fails, and
# a probe with a thread-local variable fails, and one without DT_HASH
# fails, and one that may be unloaded (no -z nodelete) fails, each for that
# reason.
#   check_elf_self_test.sh CHECK MACHINE ALLOWED_PROBE CXX_PROBE TLS_PROBE GNU_HASH_PROBE
#                          DELETABLE_PROBE
set -eu
check="$1"
machine="$2"
allowed="$3"
cxx="$4"
tls="$5"
gnu_hash="$6"
deletable="$7"
fail() { echo "FAIL: $*" >&2; exit 1; }

readelf -dW "$allowed" | grep -q 'NEEDED.*\[libz\.so' || fail "allowed probe does not need libz"
readelf -dW "$allowed" | grep -q 'NEEDED.*\[libm\.so' || fail "allowed probe does not need libm"
"$check" "$allowed" "$machine" || fail "a library needing only libz and libm was refused"

readelf -dW "$cxx" | grep -q 'NEEDED.*\[libstdc++\.so' || fail "C++ probe does not need libstdc++"
if out=$("$check" "$cxx" "$machine" 2>&1); then
  fail "a library needing libstdc++.so passed the check"
fi
echo "$out" | grep -q 'NEEDED libraries outside the allow-list:.*libstdc++\.so' ||
  fail "refused for another reason than its NEEDED entry: $out"

readelf -lW "$tls" | grep -q '^ *TLS ' || fail "TLS probe has no TLS segment"
if out=$("$check" "$tls" "$machine" 2>&1); then
  fail "a library with thread-local storage passed the check"
fi
echo "$out" | grep -q 'thread-local storage' ||
  fail "refused for another reason than its thread-local storage: $out"

readelf -dW "$gnu_hash" | grep -q '(HASH)' && fail "GNU-hash probe has a DT_HASH"
if out=$("$check" "$gnu_hash" "$machine" 2>&1); then
  fail "a library without DT_HASH passed the check"
fi
echo "$out" | grep -q 'no DT_HASH' || fail "refused for another reason than its hash table: $out"

readelf -dW "$deletable" | grep -Eq 'FLAGS_1.*NODELETE' && fail "deletable probe has NODELETE"
if out=$("$check" "$deletable" "$machine" 2>&1); then
  fail "a library without NODELETE passed the check"
fi
echo "$out" | grep -q 'nodelete' || fail "refused for another reason than its NODELETE flag: $out"
echo "ok: the check accepts $allowed and refuses $cxx, $tls, $gnu_hash and $deletable"
