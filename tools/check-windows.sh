#!/usr/bin/env bash
# Cross-builds the Windows .exe and runs its unit and black-box tests under
# wine, in a wine prefix of its own inside the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset win64 >/dev/null
cmake --build --preset win64
export WINEDEBUG=-all
export WINEPREFIX="$PWD/build/win64/wineprefix"
# Boot the prefix once, quietly, and keep one server up for the whole run:
# without this warm-up a test may hang or see wine's own messages.
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot -i >/dev/null 2>&1 || true
wine cmd /c exit >/dev/null 2>&1 || true
ctest --preset win64
