#!/bin/sh
# Builds the .deb in the current build directory so that one commit always
# gives the same bytes: every time stamp is the last commit's (unless
# SOURCE_DATE_EPOCH is set already), and cpack, which takes file and
# directory modes from the umask, gets a fixed one.
# Usage: deb.sh CPACK SOURCE_DIR
set -eu
umask 022
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$2" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
exec "$1" -G DEB
