#!/bin/bash
# Runs a command that must fail, and passes only when it fails in the way
# expected: a non-zero exit status, a line of its output matching each
# --expect pattern, and no line matching any --reject pattern (extended
# regular expressions). The self-tests of the JVM gate and of the test runner
# use it, so that a failure for some other reason (a missing class, a crash)
# does not count as the expected one.
#
#   expect_failure.sh [--expect REGEX]... [--reject REGEX]... -- COMMAND...
set -u
expect=()
reject=()
while [ $# -gt 0 ]; do
  case "$1" in
    --expect) expect+=("$2"); shift 2 ;;
    --reject) reject+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "expect_failure.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ $# -eq 0 ] || [ ${#expect[@]} -eq 0 ]; then
  echo "expect_failure.sh: a command and at least one --expect are required" >&2
  exit 2
fi
output=$("$@" 2>&1)
rc=$?
printf '%s\n' "$output"
ok=1
if [ "$rc" = 0 ]; then
  echo "expect_failure.sh: the command passed; it must fail"
  ok=0
fi
for pattern in "${expect[@]}"; do
  if ! printf '%s\n' "$output" | grep -Eq -- "$pattern"; then
    echo "expect_failure.sh: no line matches <$pattern>"
    ok=0
  fi
done
for pattern in "${reject[@]}"; do
  if printf '%s\n' "$output" | grep -Eq -- "$pattern"; then
    echo "expect_failure.sh: a line matches <$pattern>, which must not appear"
    ok=0
  fi
done
if [ "$ok" = 1 ]; then
  echo "expect_failure.sh: failed as expected (exit status $rc)"
  exit 0
fi
exit 1
