#!/bin/bash
# Stages what a test process run as an application's user id must read from
# a build tree into a directory that user can reach, wherever the checkout
# lies (a home directory of mode 0700, say):
#
#   app_user_stage.sh create BUILD_DIR   prints STAGE; BUILD_DIR/<path> of
#                                        every row below is copied to
#                                        STAGE/build/<path>
#   app_user_stage.sh remove STAGE
#
# STAGE is a new directory under /var/lib/risk-tests, root's and of mode
# 0755 on every level (never under a world-writable directory, where another
# user could swap what is staged); STAGE/build/tests/java/work is made for
# the tests' scratch directories. Needs root.
set -eu

# What the user reads: a path under the build tree, and why.
STAGED=(
  "src/*.so|the SDK library the JVM loads"
  "tests/java/lib|the test-only JNI library"
  "tests/java/classes|the test runner, the suites and the Android stand-ins"
  "tests/java/classes-variant|the host class without one native method"
  "tests/java/classes-dumptool|dumping tools' runtime classes"
  "tests/java/classes-hookfw|hook-framework fixture classes"
  "tests/checks_tools/risk_*|tool programs the suites start (tracer, port listener, memory reader)"
  "tests/injection_fixtures/lib|libraries the injection cases load"
)
STAGE_ROOT=/var/lib/risk-tests

die() { echo "app_user_stage.sh: $*" >&2; exit 1; }

case "${1:-}" in
  create)
    build=${2:?app_user_stage.sh create BUILD_DIR}
    [ -d "$build" ] || die "no build tree at $build"
    [ "$(id -u)" = 0 ] || die "needs root"
    umask 022
    install -d -m 0755 -o 0 -g 0 "$STAGE_ROOT"
    # Refuse a stage root that someone else could write into.
    [ -z "$(find "$STAGE_ROOT" -maxdepth 0 \( ! -user 0 -o -perm -o+w -o -perm -g+w \))" ] ||
      die "$STAGE_ROOT is not root's alone"
    stage=$(mktemp -d "$STAGE_ROOT/stage.XXXXXX")
    chmod 0755 "$stage"
    for row in "${STAGED[@]}"; do
      pattern=${row%%|*}
      for src in "$build"/$pattern; do
        [ -e "$src" ] || continue
        dest="$stage/build/${src#"$build"/}"
        mkdir -p "$(dirname "$dest")"
        cp -R "$src" "$dest"
      done
    done
    mkdir -p "$stage/build/tests/java/work"
    chown -R 0:0 "$stage"
    chmod -R u+rwX,go+rX,go-w "$stage"
    echo "$stage"
    ;;
  remove)
    stage=${2:?app_user_stage.sh remove STAGE}
    case "$stage" in
      "$STAGE_ROOT"/stage.*) rm -rf "$stage" ;;
      *) die "not a stage: $stage" ;;
    esac
    ;;
  *)
    echo "usage: app_user_stage.sh create BUILD_DIR | remove STAGE" >&2
    exit 2
    ;;
esac
