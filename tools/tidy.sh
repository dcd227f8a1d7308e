#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over the program's sources,
# using the compile commands of a configured build directory. Prints findings
# only: clang-tidy's per-file "N warnings generated." counters (warnings in
# system headers that it hides anyway) are dropped. Fails if clang-tidy does.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
files=$(git ls-files 'src/*.cc' | grep -v -e printable_table.cc -e '-win32')
# shellcheck disable=SC2086
printf '%s\n' $files |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2>&1 |
  { grep -v -E '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$' || true; }
