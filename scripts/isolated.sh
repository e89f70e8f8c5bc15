#!/bin/sh
# Runs a command in private PID, network and mount namespaces (as root):
# processes, listening ports and mounts that tests make are seen only by
# that command's own processes, and nothing else on the machine (another
# build's test run, a real program named like a tool) is seen by its tests.
# Loopback is up in the new network namespace; /proc shows the new PID
# namespace; /tmp is a private tmpfs.
#
#   scripts/isolated.sh COMMAND [ARG...]
set -eu
if [ "$#" -eq 0 ]; then
  echo "isolated.sh: a command is required" >&2
  exit 2
fi
if [ "${RISK_ISOLATED_INNER:-}" = 1 ]; then
  unset RISK_ISOLATED_INNER
  mount --make-rprivate /
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  ip link set lo up 2>/dev/null || ifconfig lo up 2>/dev/null || {
    echo "isolated.sh: cannot bring loopback up" >&2
    exit 1
  }
  # This shell is the namespace's first process: it stays, so that orphaned
  # processes are reaped (no zombie named like a tool lingers in /proc).
  "$@"
  exit $?
fi
RISK_ISOLATED_INNER=1 exec unshare --pid --net --mount --fork --mount-proc --propagation private \
  sh "$0" "$@"
