#!/usr/bin/env bash
# Builds and tests everything CI checks: formatting, the generated table,
# the release build with its tests, the whole suite under ASan+UBSan and
# under TSan, the product built with clang, lint, the release binary's
# hardening, the Debian package (from cpack and from debian/), the service
# unit and the Prometheus examples, the Windows build under wine and the
# fuzz targets. Stops at the first failure.
# Writes only below build/ and in temporary directories (and, as root, makes
# network namespaces that the tests remove again); installs nothing, unless
# FERROW_CHECK_INSTALL=1 asks the package check to install and remove the
# .deb (CI does).
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n=== %s ===\n' "$*"; }
started=$SECONDS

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
  # Tests on, whatever an earlier configure of the same tree chose.
  cmake --preset "$preset" -DFERROW_TESTS=ON >/dev/null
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
bash tools/check-hardening.sh build/release/ferrow-stats

step "package"
bash tools/check-package.sh build/release

step "Debian source package"
bash tools/check-debian.sh build/release

step "service unit and Prometheus examples"
bash tools/check-service.sh build/release

step "demo"
if [[ $(id -u) == 0 ]]; then
  demo=$(bash tools/demo.sh build/release/ferrow)
  echo "$demo"
  lab=$(sed -n 's/.*(namespaces \([a-z0-9]*\)-cli.*/\1/p' <<<"$demo")
  replies=$(grep -c '^\[[0-9]*\] Reply from 198\.18\.0\.2:8080: ' <<<"$demo" || true)
  # Three from the first run, five more from the one piped into ferrow-stats.
  [[ -n $lab && $replies == 8 ]] || { echo "demo: $replies replies, want 8" >&2; exit 1; }
  grep -q '^--- ferrow-stats: 5 probes, 5 replies, 0.00% loss, run done ---$' <<<"$demo" ||
    { echo "demo: no ferrow-stats summary of the piped run" >&2; exit 1; }
  if ip netns list | grep -q "^$lab-" || [[ -e /tmp/netlab-$lab ]] ||
     pgrep -f "netlab-$lab/" >/dev/null; then
    echo "demo: lab $lab left something behind" >&2
    exit 1
  fi
else
  echo "skipped: the demo makes network namespaces, which needs root"
fi

step "Windows build under wine"
bash tools/check-windows.sh

step "fuzz (${FUZZ_SECONDS:-60} s per target)"
cmake --preset fuzz -DFERROW_FUZZ_SECONDS="${FUZZ_SECONDS:-60}" >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz

elapsed=$((SECONDS - started))
printf '\nAll checks passed in %dm%02ds.\n' $((elapsed / 60)) $((elapsed % 60))
