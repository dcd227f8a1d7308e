#!/usr/bin/env bash
# Checks the Debian package without touching the packages installed here:
#  - the manual pages render without warnings;
#  - the .deb built from a configured release build and the one built from a
#    fresh tree elsewhere, without the tests and under another umask, are the
#    same bytes;
#  - lintian reports no error and no warning;
#  - control fields (the version is debian/changelog's, as the package
#    built from debian/ has it), file list, modes, the stripped binaries,
#    the changelog, the manual pages, the completions, the service units,
#    the targets file (a conffile) and the monitoring examples are checked
#    in the unpacked tree, and the unpacked binaries run;
#  - its maintainer scripts: the postrm removes the services' state on
#    purge, the prerm stops the exporter on removal.
# Only with FERROW_CHECK_INSTALL=1 (CI sets it) does it also install the
# package with dpkg and take it through a service's life: the installed
# files run, units enabled and started, an upgrade restarts them, a removal
# stops them and keeps the state, a purge leaves nothing
# (tools/check-install.sh); that needs root and a machine without a ferrow
# package or service state of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
fail() { echo "package check: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

for page in doc/*.1; do
  groff -ww -man -z "$page"
  # man -l prints rendering warnings on stderr; any of them fails the check.
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
  [[ -z $warnings ]] || fail "manual page warnings in $page:"$'\n'"$warnings"
done

version=$(sed -n 's/^project(ferrow VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The package's version: the project's with debian/changelog's revision.
deb_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
[[ ${deb_version%-*} == "$version" ]] ||
  fail "debian/changelog is at $deb_version, the project at $version"
name=ferrow_${deb_version}_$(dpkg --print-architecture).deb

# cpack's chatter goes to a log that is shown only when a build fails.
quiet() { "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "failed: $*"; }; }

quiet cmake --build "$build" -j 6 --target deb
deb=$build/$name
[[ -f $deb ]] || fail "missing $deb"

# The second build: another directory, no tests, a stricter umask.
(
  umask 077
  quiet cmake -S . -B "$work/tree" -DCMAKE_BUILD_TYPE=Release \
    -DFERROW_WERROR=ON -DFERROW_TESTS=OFF
  quiet cmake --build "$work/tree" -j 6 --target deb
)
if ! cmp "$deb" "$work/tree/$name"; then
  diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$work/tree/$name") >&2 || true
  fail "two builds of the same commit differ"
fi

# lintian complains about running as root on stderr; that is not a finding.
status=0
findings=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
findings=$(grep -v '^running with root privileges is not recommended!$' \
           <<<"$findings" || true)
[[ $status == 0 && -z $findings ]] ||
  fail "lintian (status $status):"$'\n'"$findings"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == ferrow && $(field Version) == "$deb_version" ]] ||
  fail "package name or version wrong: $(field Package) $(field Version)"
[[ $(field Section) == net && $(field Priority) == optional ]] ||
  fail "section or priority wrong"
[[ $(field Depends) == *libc6* ]] || fail "no dependency on libc6"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@]+@[a-z0-9.-]+\.[a-z]+\>$ ]] ||
  fail "maintainer $(field Maintainer) is not 'name <address>'"

# Owners, modes and places: directories and programs 0755, the rest 0644,
# all root's, nothing outside the usual places.
dpkg-deb -c "$deb" | awk '
  $2 != "root/root" { print "not root-owned: " $6; bad = 1 }
  /^d/ && $1 != "drwxr-xr-x" { print "directory mode: " $1 " " $6; bad = 1 }
  /^-/ && $6 ~ /^\.\/usr\/bin\// && $1 != "-rwxr-xr-x" { print "program mode: " $1 " " $6; bad = 1 }
  /^-/ && $6 !~ /^\.\/usr\/bin\// && $1 != "-rw-r--r--" { print "file mode: " $1 " " $6; bad = 1 }
  /^-/ && $6 !~ /^\.\/(usr\/(bin|share\/(man\/man1|doc\/ferrow|bash-completion\/completions|lintian\/overrides))|lib\/systemd\/system|etc\/ferrow)\// { print "unexpected file: " $6; bad = 1 }
  END { exit bad }' >&2 || fail "file list"

root=$work/root
dpkg-deb -x "$deb" "$root"
programs=$(ls "$root/usr/bin")
[[ -n $programs ]] || fail "no program in the package"
for program in $programs; do
  if readelf -S "$root/usr/bin/$program" | grep -q '\.symtab'; then
    fail "$program is not stripped"
  fi
  page=$root/usr/share/man/man1/$program.1.gz
  [[ -f $page ]] || fail "$program has no manual page"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
  [[ -z $warnings ]] || fail "packed manual page of $program:"$'\n'"$warnings"
done
for program in ferrow ferrow-stats ferrow-exporter; do
  [[ $("$root/usr/bin/$program" --version) == "$program v$version" ]] ||
    fail "unpacked $program --version"
done

# The packed completion: what is typed (a trailing space: the word being
# completed is still empty) and what must be offered.
completion=$root/usr/share/bash-completion/completions/ferrow
[[ -f $completion ]] || fail "no bash completion"
while IFS='|' read -r typed want; do
  read -r -a words <<<"$typed"
  [[ $typed == *' ' ]] && words+=("")
  got=$(bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
                 _ferrow; echo "${COMPREPLY[*]}"' _ "$completion" "${words[@]}")
  [[ $got == "$want" ]] || fail "completing '$typed': got '$got', want '$want'"
done <<'CASES'
ferrow --co|--count
ferrow -|-c --count -s --timeout -t --infinite -6 --ipv6 -f --fast -h --help -v --version
ferrow example.org --f|--fast
ferrow -c 3 --i|--infinite --ipv6
ferrow -c |
ferrow --timeout 1|
ferrow -- --co|
ferrow -t -- |
ferrow example.org |
ferrow example.org 44|
CASES
for program in ferrow-stats ferrow-exporter; do
  cmp -s "contrib/$program.bash-completion" \
    "$root/usr/share/bash-completion/completions/$program" ||
    fail "the packed bash completion of $program is not contrib's"
done
# The monitoring examples, as they are in the tree, and nothing else there.
examples=$root/usr/share/doc/ferrow/examples
diff <(git ls-files contrib/prometheus contrib/alertmanager contrib/grafana |
       sed 's|^contrib/||') \
     <(cd "$examples" && find . -type f | sed 's|^\./||' | sort) >&2 ||
  fail "the examples in the package are not contrib's"
while read -r file; do
  cmp -s "contrib/$file" "$examples/$file" || fail "example $file differs from contrib/$file"
done < <(cd "$examples" && find . -type f | sed 's|^\./||')
# The maintainer scripts: executable; the postrm removes the services'
# state on purge, the prerm stops the exporter on removal (that they are
# debhelper's, tools/check-debian.sh compares).
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  [[ $(stat -c %a "$work/control/$script" 2>/dev/null) == 755 ]] ||
    fail "no $script of mode 0755 in the package"
done
grep -qF "deb-systemd-invoke stop 'ferrow-exporter.service'" "$work/control/prerm" ||
  fail "the prerm does not stop the exporter on removal"
for dir in /var/lib/ferrow-monitor /var/lib/private/ferrow-monitor \
           /var/lib/ferrow-exporter /var/lib/private/ferrow-exporter; do
  grep -q "rm -rf .*$dir\( \|$\)" "$work/control/postrm" ||
    fail "the postrm does not remove $dir"
done
# The service units start the packaged programs and read the packaged
# targets file, a conffile.
unit=$root/lib/systemd/system/ferrow-monitor@.service
[[ -f $unit ]] || fail "no service unit"
for program in ferrow ferrow-stats; do
  grep -q "exec /usr/bin/$program " "$unit" || fail "the unit does not start /usr/bin/$program"
done
grep -q '^ExecStart=/usr/bin/ferrow-exporter --targets /etc/ferrow/targets ' \
  "$root/lib/systemd/system/ferrow-exporter.service" ||
  fail "no exporter unit that starts /usr/bin/ferrow-exporter on /etc/ferrow/targets"
cmp -s contrib/systemd/targets "$root/etc/ferrow/targets" ||
  fail "/etc/ferrow/targets is not contrib/systemd/targets"
[[ $(cat "$work/control/conffiles" 2>/dev/null) == /etc/ferrow/targets ]] ||
  fail "the conffiles are not /etc/ferrow/targets alone"
grep -q '^License: Expat$' "$root/usr/share/doc/ferrow/copyright" ||
  fail "copyright file names no licence"
[[ $(zcat "$root/usr/share/doc/ferrow/changelog.gz" | head -1) == "ferrow ($version) "* ]] ||
  fail "the changelog's first entry is not version $version"

if [[ ${FERROW_CHECK_INSTALL:-0} == 1 ]]; then
  bash tools/check-install.sh "$deb" || fail "installed, it failed its check"
fi
echo "package ok: $deb (reproducible, lintian clean)"
