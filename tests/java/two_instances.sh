#!/bin/bash
# Two instances of one package under two user ids, each a JVM test process
# of its own through run_jvm_test.sh (and so through its gate): the first
# runs MultiInstanceSuite.first as user id 10123 and writes a ready file
# once its SDK listens; then the second runs MultiInstanceSuite.second as
# user id 1010123 (the same application id for Android user 10). Each must
# see the other. Fails when either fails. Both run from one stage of what
# they read (tests/support/app_user_stage.sh), so that the build tree BUILD
# may lie where the two user ids cannot reach; WORKBASE, CLASSPATH,
# LIBRARY_PATH and TOOLS_DIR lie in BUILD.
#
#   two_instances.sh WRAPPER JAVA WORKBASE MAKE_APK CLASSPATH LIBRARY_PATH TOOLS_DIR BUILD
set -u
wrapper=$1 java=$2 base=$3 make_apk=$4 classpath=$5 libpath=$6 tools=$7 build=$8
package=com.example.riskhost.twice
first_uid=10123
second_uid=1010123
stager="$(dirname "$0")/../support/app_user_stage.sh"
stage=$(bash "$stager" create "$build") || exit 1
trap 'bash "$stager" remove "$stage"' EXIT
to="$stage/build"
base=${base//"$build"/$to} classpath=${classpath//"$build"/$to}
libpath=${libpath//"$build"/$to} tools=${tools//"$build"/$to}
rm -rf "$base"
mkdir -p "$base"
ready="$base/first/ready"

instance() {  # instance NAME UID OTHER_UID
  local work="$base/$1"
  bash "$wrapper" --java "$java" --workdir "$work" --uid "$2" --package "$package" --make-apk "$make_apk" -- \
    -Xcheck:jni -Xss1m -Djava.library.path="$libpath" -Drisk.test.dir="$work" \
    -Drisk.mirror.dir="$work/mirrors" -Drisk.tools.dir="$tools" -Drisk.ready.file="$ready" \
    -Drisk.other.uid="$3" -cp "$classpath" com.qz.risktest.TestRunner com.qz.risktest.MultiInstanceSuite "$1"
}

instance first "$first_uid" "$second_uid" &
first_pid=$!
for _ in $(seq 600); do
  [ -e "$ready" ] && break
  kill -0 "$first_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -e "$ready" ]; then
  echo "two_instances.sh: the first instance never became ready"
  kill "$first_pid" 2>/dev/null
  wait "$first_pid"
  exit 1
fi
instance second "$second_uid" "$first_uid"
second_rc=$?
wait "$first_pid"
first_rc=$?
echo "two_instances.sh: first exited with $first_rc, second with $second_rc"
[ "$first_rc" = 0 ] && [ "$second_rc" = 0 ]
