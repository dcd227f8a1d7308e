#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over the program's sources,
# using the compile commands of a configured build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
files=$(git ls-files 'src/*.cc' | grep -v -e printable_table.cc -e '-win32')
# shellcheck disable=SC2086
printf '%s\n' $files | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet
