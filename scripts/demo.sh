#!/bin/sh
# The demo: builds the library for the target ABI (i386; DEMO_ARCH=x86_64 for
# the 64-bit build), starts the reference risk server on loopback and runs the
# library inside a JVM twice, the way an app's Java layer uses it:
#   1. a first process fetches a device token (and shows the fingerprint as
#      the server decoded it), serves the next call from memory, delivers risk
#      events and runs a situation report;
#   2. a fresh process over the same storage is served from the store, makes a
#      degrade token with the server out of reach and decodes it with the
#      back-end decoder, and exports a scene record and deciphers it.
# Each process's library log follows its output.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
arch="${DEMO_ARCH:-i386}"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$arch" >/dev/null
build="$root/build/$arch"
case "$arch" in
  i386) java=/usr/lib/jvm/java-17-openjdk-i386/bin/java ;;
  *) java=/usr/lib/jvm/java-17-openjdk-amd64/bin/java ;;
esac

work=$(mktemp -d /tmp/risk-demo.XXXXXX)
fifo="$work/server-stdin"
mkfifo "$fifo"
/usr/bin/python3 -B "$root/tools/reference_server/reference_server.py" --port 0 \
  --exit-on-stdin-eof <"$fifo" >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
exec 3>"$fifo"   # the server runs until this descriptor closes
cleanup() { exec 3>&-; wait "$server_pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT INT TERM

port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/server.out" 2>/dev/null | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "reference server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
echo "== reference risk server on 127.0.0.1:$port, library built for $arch"

run_jvm() {
  log="$work/jvm-$1.log"
  status=0
  RISK_SYSTEM_PROPERTIES="$root/tests/java/demo/demo.prop" "$java" -Xcheck:jni \
    -Drisk.mirror.dir="$work/mirrors" \
    -Djava.library.path="$build/src" \
    -cp "$build/tests/java/classes" Demo "$1" "$work/data" "http://127.0.0.1:$port" \
    "$root/tools/risk_decoder/risk_decoder.py" 2>"$log" || status=$?
  if [ -s "$log" ]; then
    echo "  library log:"
    sed 's/^/    /' "$log"
  fi
  return "$status"
}

echo "== first process"
run_jvm first
echo "== second, fresh process"
run_jvm second
