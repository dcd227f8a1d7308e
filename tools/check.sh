#!/usr/bin/env bash
# Builds and tests everything CI checks: formatting, the release build with
# its tests, the whole suite under ASan+UBSan and under TSan, and the fuzz
# targets. Stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n=== %s ===\n' "$*"; }

step "format"
files=$(git ls-files 'src/*.cc' 'src/*.h' 'src/*.cpp' 'tests/*.cc' |
        grep -v printable_table.cc)
# shellcheck disable=SC2086
clang-format --dry-run -Werror $files

for preset in release dev tsan; do
  step "build and test: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

step "lint"
bash tools/tidy.sh build/release

step "hardening of the release binary"
bash tools/check-hardening.sh build/release/ferrow
bash tools/check-hardening.sh build/release/ferrow-stats

step "package"
if [[ $(id -u) == 0 ]]; then
  bash tools/check-package.sh build/release
else
  echo "skipped: installing the .deb needs root"
fi

step "Windows build under wine"
bash tools/check-windows.sh

step "fuzz (${FUZZ_SECONDS:-60} s per target)"
cmake --preset fuzz -DFERROW_FUZZ_SECONDS="${FUZZ_SECONDS:-60}" >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz
