#!/bin/sh
# Builds the .deb in the current build directory so that one commit always
# gives the same bytes: every time stamp is the last commit's (unless
# SOURCE_DATE_EPOCH is set already), and cpack, which takes file and
# directory modes from the umask, gets a fixed one.
# Usage: deb.sh CPACK SOURCE_DIR
set -eu
umask 022
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$2" log -1 --format=%ct) || {
    echo "deb: no git history to take the time stamps from; set SOURCE_DATE_EPOCH" >&2
    exit 1
  }
fi
export SOURCE_DATE_EPOCH
exec "$1" -G DEB
