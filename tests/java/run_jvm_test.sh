#!/bin/bash
# Runs one JVM test process and fails it when the JVM exits non-zero or when
# its output has a JNI check warning (-Xcheck:jni prints "WARNING in native
# method: ..." and "WARNING: JNI local refs: ..." without failing the run).
#
#   run_jvm_test.sh --java JAVA [--props FILE] --workdir DIR [--keep] -- JVM-ARGS...
#
# --props names the system properties file the native side reads
# (RISK_SYSTEM_PROPERTIES); without it no property exists. The scratch
# directory is emptied first unless --keep is given.
set -u
java=""
props=""
workdir=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --java) java=$2; shift 2 ;;
    --props) props=$2; shift 2 ;;
    --workdir) workdir=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --) shift; break ;;
    *) echo "run_jvm_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$java" ] || [ -z "$workdir" ]; then
  echo "run_jvm_test.sh: --java and --workdir are required" >&2
  exit 2
fi
if [ "$keep" = 0 ]; then rm -rf "$workdir"; fi
mkdir -p "$workdir"
if [ -n "$props" ]; then
  export RISK_SYSTEM_PROPERTIES="$props"
else
  unset RISK_SYSTEM_PROPERTIES
fi
log="$workdir/jvm-output.$$.log"
"$java" "$@" >"$log" 2>&1
rc=$?
cat "$log"
if grep -E "WARNING in native method|WARNING: JNI local refs" "$log" >/dev/null; then
  echo "run_jvm_test.sh: JNI check warnings in the output"
  exit 1
fi
if [ "$rc" != 0 ]; then
  echo "run_jvm_test.sh: the JVM exited with $rc"
fi
exit "$rc"
