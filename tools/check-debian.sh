#!/usr/bin/env bash
# Builds the Debian package from debian/ as a Debian builder does
# (`dpkg-buildpackage -us -uc -b`) on a copy of the tracked files in a
# temporary directory, so nothing is left in the tree, and checks it:
#  - lintian reports no error and no warning;
#  - the three programs, their manual pages and completions, the service
#    units, the targets file (a conffile), the copyright, the changelogs
#    and the monitoring examples (contrib's) are in it, and nothing else:
#    the same files as the cpack package in
#    BUILD_DIR (when one is there: tools/check-package.sh builds it), with
#    the same name, version, section and description;
#  - its postrm removes the services' state on purge;
#  - the programs are linked against the shared C++ runtime, are hardened
#    and run;
#  - no maintainer script enables a unit or starts a disabled one, and the
#    exporter is stopped on removal; the cpack package's scripts have the
#    same commands;
#  - with FERROW_CHECK_INSTALL=1, as tools/check-package.sh: installed,
#    run, enabled and started, upgraded, removed and purged
#    (tools/check-install.sh).
# Usage: check-debian.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
fail() { echo "debian check: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

# The tracked files as they are now, edits included, as a clone would have
# them once committed.
tree=$work/ferrow
mkdir "$tree"
git ls-files -z | while IFS= read -r -d '' file; do
  [[ -e $file || -L $file ]] && printf '%s\0' "$file"
done | tar --null -T - -cf - | tar -xf - -C "$tree"

version=$(sed -n 's/^project(ferrow VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
debian_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
[[ ${debian_version%-*} == "$version" ]] ||
  fail "debian/changelog is at $debian_version, the project at $version"

arch=$(dpkg --print-architecture)
# The cpack package has the same version, so the same name.
cpack_deb=$build/ferrow_${debian_version}_$arch.deb
( cd "$tree" &&
  DEB_BUILD_OPTIONS="parallel=6 ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1 ) ||
  { cat "$work/build.log" >&2; fail "dpkg-buildpackage failed"; }
deb=$work/ferrow_${debian_version}_$arch.deb
changes=$work/ferrow_${debian_version}_$arch.changes
[[ -f $deb && -f $changes ]] || fail "no .deb or .changes"

# lintian complains about running as root on stderr; that is not a finding.
status=0
findings=$(lintian --fail-on error,warning "$changes" 2>&1) || status=$?
findings=$(grep -v '^running with root privileges is not recommended!$' \
           <<<"$findings" || true)
[[ $status == 0 && -z $(grep '^[EW]: ' <<<"$findings" || true) ]] ||
  fail "lintian (status $status):"$'\n'"$findings"

files() { dpkg-deb -c "$1" | awk '/^-/ { print $6 }' | sort; }
want="./etc/ferrow/targets
./lib/systemd/system/ferrow-exporter.service
./lib/systemd/system/ferrow-monitor@.service
./usr/bin/ferrow
./usr/bin/ferrow-exporter
./usr/bin/ferrow-stats
./usr/share/bash-completion/completions/ferrow
./usr/share/bash-completion/completions/ferrow-exporter
./usr/share/bash-completion/completions/ferrow-stats
./usr/share/doc/ferrow/changelog.Debian.gz
./usr/share/doc/ferrow/changelog.gz
./usr/share/doc/ferrow/copyright
$(git ls-files contrib/prometheus contrib/alertmanager contrib/grafana |
  sed 's|^contrib/|./usr/share/doc/ferrow/examples/|')
./usr/share/lintian/overrides/ferrow
./usr/share/man/man1/ferrow-exporter.1.gz
./usr/share/man/man1/ferrow-stats.1.gz
./usr/share/man/man1/ferrow.1.gz"
want=$(sort <<<"$want")
got=$(files "$deb")
[[ $got == "$want" ]] ||
  fail "files in the package:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"
if [[ ! -f $cpack_deb ]]; then
  echo "skipped: no $cpack_deb to compare the files with"
else
  diff <(files "$cpack_deb") <(echo "$got") >&2 ||
    fail "the cpack package has other files"
  for field in Package Version Section Priority Description; do
    [[ $(dpkg-deb -f "$deb" $field) == "$(dpkg-deb -f "$cpack_deb" $field)" ]] ||
      fail "field $field differs from the cpack package's"
  done
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
for program in ferrow ferrow-stats ferrow-exporter; do
  bin=$root/usr/bin/$program
  readelf -d "$bin" | grep -q 'NEEDED.*\[libstdc++\.so\.6\]' ||
    fail "$program is not linked against the shared libstdc++"
  bash tools/check-hardening.sh "$bin" >"$work/hardening" ||
    { cat "$work/hardening" >&2; fail "$program is not hardened"; }
  [[ $("$bin" --version) == "$program v$version" ]] ||
    fail "unpacked $program --version"
done
grep -q 'exec /usr/bin/ferrow .*| exec /usr/bin/ferrow-stats ' \
  "$root/lib/systemd/system/ferrow-monitor@.service" ||
  fail "the unit does not start the packaged programs"
grep -q '^ExecStart=/usr/bin/ferrow-exporter --targets /etc/ferrow/targets ' \
  "$root/lib/systemd/system/ferrow-exporter.service" ||
  fail "the exporter's unit does not start the packaged exporter"
# The copyright's licence text is LICENSE's.
diff <(sed 's/^ //; s/^\.$//' "$root/usr/share/doc/ferrow/copyright" |
       sed -n '/^Permission/,$p') \
     <(sed -n '/^Permission/,$p' LICENSE) >&2 ||
  fail "the licence text in debian/copyright is not LICENSE's"

dpkg-deb -e "$deb" "$work/control"
# No unit is enabled on installation: debhelper's enable is only the one
# that renews the links of a unit the admin enabled (under
# `debian-installed`), and units are started only by deb-systemd-invoke,
# which leaves a disabled unit stopped, never by systemctl itself.
scripts=$(cat "$work"/control/{preinst,postinst,prerm,postrm} 2>/dev/null || true)
while read -r unit; do
  [[ -z $unit ]] || grep -qF "deb-systemd-helper debian-installed $unit" <<<"$scripts" ||
    fail "a maintainer script enables $unit on installation"
done < <(sed -n "s/.*deb-systemd-helper enable \('[^']*'\).*/\1/p" <<<"$scripts")
if grep -Eq 'systemctl [^;|]*(start|enable)' <<<"$scripts"; then
  fail "a maintainer script enables or starts a unit with systemctl"
fi
grep -qF "deb-systemd-invoke stop 'ferrow-exporter.service'" "$work/control/prerm" ||
  fail "the prerm does not stop the exporter on removal"
for dir in /var/lib/ferrow-monitor /var/lib/private/ferrow-monitor \
           /var/lib/ferrow-exporter /var/lib/private/ferrow-exporter; do
  grep -q "rm -rf .*$dir\( \|$\)" "$work/control/postrm" ||
    fail "the postrm does not remove $dir"
done
[[ $(cat "$work/control/conffiles" 2>/dev/null) == /etc/ferrow/targets ]] ||
  fail "the conffiles are not /etc/ferrow/targets alone"
if [[ -f $cpack_deb ]]; then
  dpkg-deb -e "$cpack_deb" "$work/cpack-control"
  cmp -s "$work/control/conffiles" "$work/cpack-control/conffiles" ||
    fail "the cpack package has other conffiles"
  # The cpack package's scripts are debhelper's as cmake/deb/ writes them
  # out: the same commands, the comments aside. A debhelper that writes
  # other ones fails this until cmake/deb/ follows.
  commands() { grep -v '^[[:space:]]*#' "$1" | grep -v '^[[:space:]]*$'; }
  for script in preinst postinst prerm postrm; do
    [[ -f $work/control/$script ]] || [[ ! -f $work/cpack-control/$script ]] ||
      fail "the cpack package has a $script, debhelper's has none"
    [[ -f $work/control/$script ]] || continue
    [[ -f $work/cpack-control/$script ]] ||
      fail "the cpack package has no $script"
    diff <(commands "$work/control/$script") \
         <(commands "$work/cpack-control/$script") >&2 ||
      fail "the cpack package's $script is not debhelper's (cmake/deb/$script)"
  done
fi
# Only with FERROW_CHECK_INSTALL=1 (CI sets it): installed with dpkg, which
# also resolves the shared libraries it depends on, and taken through a
# service's life as the cpack package is (tools/check-install.sh).
if [[ ${FERROW_CHECK_INSTALL:-0} == 1 ]]; then
  bash tools/check-install.sh "$deb" || fail "installed, it failed its check"
fi
echo "debian package ok: ferrow_${debian_version}_$arch.deb (lintian clean," \
     "shared C++ runtime)"
