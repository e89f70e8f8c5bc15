#!/bin/bash
# Runs a command where private namespaces cannot be had, and passes only when
# it ends with the expected exit status and prints a line matching each
# --expect pattern (extended regular expressions). As root the command runs
# as the unprivileged user nobody (65534), whose unshare(2) is refused; any
# other user is refused already. The self-tests of the device fixtures use it:
# without namespaces a fixture test must say so loudly, and fail under CI.
#
#   without_namespaces.sh --status N [--expect REGEX]... -- COMMAND...
set -u
status=""
expect=()
while [ $# -gt 0 ]; do
  case "$1" in
    --status) status=$2; shift 2 ;;
    --expect) expect+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "without_namespaces.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ $# -eq 0 ] || [ -z "$status" ]; then
  echo "without_namespaces.sh: --status and a command are required" >&2
  exit 2
fi
if [ "$(id -u)" = 0 ]; then
  if ! command -v setpriv >/dev/null 2>&1; then
    echo "without_namespaces.sh: setpriv (util-linux) is needed to drop root"
    exit 1
  fi
  drop=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  # A program that nobody cannot reach where it lies (a build tree in a home
  # directory of mode 0700) runs from a copy in a directory of root's, mode
  # 0755, removed at the end.
  stage=""
  staged=()
  for arg in "$@"; do
    if [ "${arg#/}" != "$arg" ] && [ -f "$arg" ] && [ -x "$arg" ] && ! "${drop[@]}" test -x "$arg"; then
      if [ -z "$stage" ]; then
        install -d -m 0755 -o 0 -g 0 /var/lib/risk-tests
        stage=$(mktemp -d /var/lib/risk-tests/stage.XXXXXX)
        chmod 0755 "$stage"
        trap 'rm -rf "$stage"' EXIT
      fi
      install -d -m 0755 "$stage/${#staged[@]}"
      install -m 0755 "$arg" "$stage/${#staged[@]}/"
      arg="$stage/${#staged[@]}/$(basename "$arg")"
    fi
    staged+=("$arg")
  done
  set -- "${drop[@]}" "${staged[@]}"
fi
output=$(cd / && "$@" 2>&1)
rc=$?
printf '%s\n' "$output"
ok=1
if [ "$rc" != "$status" ]; then
  echo "without_namespaces.sh: exit status $rc, expected $status"
  ok=0
fi
for pattern in "${expect[@]}"; do
  if ! printf '%s\n' "$output" | grep -Eq -- "$pattern"; then
    echo "without_namespaces.sh: no line matches <$pattern>"
    ok=0
  fi
done
[ "$ok" = 1 ] && echo "without_namespaces.sh: as expected (exit status $rc)"
[ "$ok" = 1 ]
