#!/bin/bash
# Lays out an installed application under a JVM test's scratch directory, as
# Android lays it out, for a JVM that runs as the application's user id:
#
#   WORKDIR/device/data            root 0771
#   WORKDIR/device/data/app/PKG-1  root 0755, holding base.apk (root 0644)
#   WORKDIR/device/data/data       root 0771
#   WORKDIR/device/data/data/PKG   the application's, 0700
#   WORKDIR/device/data/user       root 0711, with 0 a link to ../data
#
# so that the package cannot be removed and nothing above the data directory
# can be listed by the application. The scratch directory itself becomes
# the application's (its mirrors and logs live there).
#
#   app_layout.sh WORKDIR UID PACKAGE MAKE_APK
set -eu
workdir=$1
uid=$2
package=$3
make_apk=$4
device="$workdir/device"
mkdir -p "$device/data/app/$package-1" "$device/data/data/$package" "$device/data/user"
"$make_apk" "$device/data/app/$package-1/base.apk"
ln -sfn ../data "$device/data/user/0"
chown -R 0:0 "$device"
chmod 0755 "$device" "$device/data/app/$package-1"
chmod 0771 "$device/data" "$device/data/app" "$device/data/data"
chmod 0711 "$device/data/user"
chmod 0644 "$device/data/app/$package-1/base.apk"
chown "$uid:$uid" "$device/data/data/$package" "$workdir"
chmod 0700 "$device/data/data/$package"
chmod 0755 "$workdir"
