#!/usr/bin/env bash
# Builds and tests everything CI checks: formatting, the generated table,
# the release build with its tests, the whole suite under ASan+UBSan and
# under TSan, the product built with clang, and the fuzz targets. Stops at
# the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n=== %s ===\n' "$*"; }

step "format"
files=$(git ls-files 'src/*.cc' 'src/*.h' 'tests/*.cc' |
        grep -v printable_table.cc)
# shellcheck disable=SC2086
clang-format --dry-run -Werror $files

step "generated printability table"
python3 tools/gen_printable.py | diff -u src/flags/printable_table.cc - ||
  { echo "src/flags/printable_table.cc is stale: regenerate it" >&2; exit 1; }

for preset in release asan tsan; do
  step "build and test: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

step "build with clang"
cmake --preset clang >/dev/null
cmake --build --preset clang

step "lint"
bash tools/tidy.sh build/release

step "hardening of the release binary"
bash tools/check-hardening.sh build/release/ferrow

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
