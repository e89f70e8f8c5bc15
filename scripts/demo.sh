#!/bin/sh
# The demo: builds the library for the target ABI (i386; DEMO_ARCH=x86_64 for
# the 64-bit build), starts the reference risk server on loopback, and runs
# the library inside a JVM twice: the first process creates the SDK, stores
# values, raises events and talks to the server; a fresh second process reads
# the stored values back. Finally it shows what the server decoded.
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
echo "== reference risk server on 127.0.0.1:$port"

run_jvm() {
  RISK_SYSTEM_PROPERTIES="$root/tests/java/demo/demo.prop" "$java" -Xcheck:jni \
    -Drisk.mirror.dir="$work/mirrors" \
    -Djava.library.path="$build/src:$build/tests/java/lib" \
    -cp "$build/tests/java/classes" Demo "$@"
}

echo "== first process"
run_jvm store "$work/data" "http://127.0.0.1:$port" 2>&1 | sed 's/^/  /'
echo "== second, fresh process"
run_jvm readback "$work/data" 2>&1 | sed 's/^/  /'

echo "== what the server decoded"
/usr/bin/python3 - "$port" <<'PY'
import json, sys, urllib.request
port = sys.argv[1]
records = json.load(urllib.request.urlopen("http://127.0.0.1:%s/__requests" % port))
if not records:
    print("  (no requests)")
for r in records:
    print("  %s %s scheme=%s sign_ok=%s kind=%s" % (r.get("path"), "?" + r.get("raw_query", ""),
          r.get("scheme"), r.get("sign_ok"), r.get("kind")))
    header = r.get("header") or {}
    if header:
        print("    header: " + json.dumps({k: v for k, v in header.items() if k != "fields"}, sort_keys=True))
    entries = r.get("entries") or {}
    if entries:
        print("    entries: " + json.dumps(entries, sort_keys=True))
    if r.get("reply_token"):
        print("    answered token: " + r["reply_token"])
PY
