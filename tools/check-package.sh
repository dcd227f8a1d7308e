#!/usr/bin/env bash
# Builds the .deb from a configured release build, lints the manual page,
# installs the package, runs the installed files and removes it again.
# Needs root (dpkg -i).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}

for page in doc/ferrow.1 doc/ferrow-stats.1; do
  groff -ww -man -z "$page"
  # man -l prints rendering warnings on stderr; any of them fails the check.
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
  if [[ -n $warnings ]]; then
    echo "manual page warnings in $page:" >&2
    echo "$warnings" >&2
    exit 1
  fi
done

(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^project(ferrow VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="$build/ferrow_${version}_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || { echo "missing $deb" >&2; exit 1; }

if dpkg -s ferrow >/dev/null 2>&1; then
  echo "a ferrow package is installed already; not touching it" >&2
  exit 1
fi
trap 'dpkg -r ferrow >/dev/null 2>&1 || true' EXIT
dpkg -i "$deb"
[[ $(/usr/bin/ferrow --version) == "ferrow v$version" ]]
man -w ferrow
[[ -f /usr/share/bash-completion/completions/ferrow ]]
[[ $(/usr/bin/ferrow-stats --version) == "ferrow-stats v$version" ]]
man -w ferrow-stats
[[ -f /usr/share/bash-completion/completions/ferrow-stats ]]
dpkg -r ferrow
trap - EXIT
! dpkg -s ferrow >/dev/null 2>&1
[[ ! -e /usr/bin/ferrow && ! -e /usr/bin/ferrow-stats ]]
echo "package ok: $deb"
