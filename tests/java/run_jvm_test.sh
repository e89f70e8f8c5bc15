#!/bin/bash
# Runs one JVM test process and fails it when the JVM exits non-zero or when
# it reported anything in its output. The JVM (-Xcheck:jni in particular)
# reports problems it does not stop for as text only: "WARNING in native
# method: ...", "WARNING: JNI local refs: ...", "Warning: SIGSEGV handler
# modified!", "Warning: Calling other JNI functions in the scope of
# Get/Release...Critical", "OpenJDK ... VM warning: ...". So every line that
# starts with WARNING, Warning or FATAL, and every "VM warning:" line, fails
# the run, whatever follows.
#
#   run_jvm_test.sh --java JAVA [--props FILE] --workdir DIR [--keep]
#                   [--device-runner EXE --device FIXTURE_DIR]
#                   [--uid UID --package PACKAGE --make-apk TOOL [--stage-build DIR]]
#                   -- JVM-ARGS...
#
# --props names the system properties file the native side reads
# (RISK_SYSTEM_PROPERTIES); without it no property exists. With --device the
# JVM runs on that made-up device through the device runner (device_jvm.cc),
# with the device's own properties; its skip code 77 is passed on. With --uid
# the JVM runs as that user id (and group, without supplementary groups), as
# an application does, and the scratch directory holds the device layout of
# app_layout.sh for PACKAGE (needs root). With --stage-build the user id
# reads nothing from the build tree DIR, which may lie where it cannot reach
# (a checkout in a home directory of mode 0700): what it needs is staged by
# tests/support/app_user_stage.sh, every occurrence of DIR in the JVM's
# arguments, in the scratch directory and in RISK_INJECTION_FIXTURES names
# the staged copy instead, the properties file is staged too, and the stage
# is removed when the JVM has ended (its output is kept in the scratch
# directory given). The scratch
# directory is emptied first unless --keep is given. The JVM's standard
# output and error go to one file in the scratch directory, which is printed
# when the JVM has ended.
set -u
java=""
props=""
workdir=""
keep=0
runner=""
device=""
uid=""
package=""
make_apk=""
stage_build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --java) java=$2; shift 2 ;;
    --props) props=$2; shift 2 ;;
    --workdir) workdir=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --device-runner) runner=$2; shift 2 ;;
    --device) device=$2; shift 2 ;;
    --uid) uid=$2; shift 2 ;;
    --package) package=$2; shift 2 ;;
    --make-apk) make_apk=$2; shift 2 ;;
    --stage-build) stage_build=$2; shift 2 ;;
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
given_workdir=$workdir
stage=""
if [ -n "$uid" ] && [ -n "$stage_build" ]; then
  stager="$(dirname "$0")/../support/app_user_stage.sh"
  stage=$(bash "$stager" create "$stage_build") || exit 1
  trap 'bash "$stager" remove "$stage"' EXIT
  to="$stage/build"
  case "$workdir" in
    "$stage_build"/*) workdir="$to/${workdir#"$stage_build"/}" ;;
    *) echo "run_jvm_test.sh: --workdir must lie in the build tree $stage_build" >&2; exit 2 ;;
  esac
  mkdir -p "$workdir"
  staged=()
  for arg in "$@"; do staged+=("${arg//"$stage_build"/$to}"); done
  set -- "${staged[@]}"
  if [ -n "${RISK_INJECTION_FIXTURES:-}" ]; then
    export RISK_INJECTION_FIXTURES="${RISK_INJECTION_FIXTURES//"$stage_build"/$to}"
  fi
  if [ -n "$props" ]; then
    cp "$props" "$stage/system.prop"
    chmod 0644 "$stage/system.prop"
    props="$stage/system.prop"
  fi
fi
if [ -n "$props" ]; then
  export RISK_SYSTEM_PROPERTIES="$props"
else
  unset RISK_SYSTEM_PROPERTIES
fi
run=("$java")
if [ -n "$uid" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "run_jvm_test.sh: --uid needs root" >&2
    exit 2
  fi
  bash "$(dirname "$0")/app_layout.sh" "$workdir" "$uid" "$package" "$make_apk"
  # No performance-data file: the user id has no account and no home.
  run=(setpriv --reuid="$uid" --regid="$uid" --clear-groups "$java" -XX:-UsePerfData)
fi
log="$workdir/jvm-output.$$.log"
if [ -n "$device" ]; then
  "$runner" --device "$device" -- "${run[@]}" "$@" >"$log" 2>&1
else
  "${run[@]}" "$@" >"$log" 2>&1
fi
rc=$?
cat "$log"
if [ "$workdir" != "$given_workdir" ]; then cp "$log" "$given_workdir/"; fi
status=0
reported=$(grep -E '^[[:space:]]*(WARNING|Warning|FATAL)|VM warning:' "$log")
if [ -n "$reported" ]; then
  echo "run_jvm_test.sh: the JVM reported problems in its output:"
  printf '%s\n' "$reported" | sed 's/^/run_jvm_test.sh:   /'
  status=1
fi
if [ "$rc" != 0 ]; then
  echo "run_jvm_test.sh: the JVM exited with $rc"
  # 77 (not run: no namespaces) stands only when nothing else failed.
  if [ "$rc" != 77 ] || [ "$status" = 0 ]; then status=$rc; fi
fi
exit "$status"
