#!/usr/bin/env bash
# Installs a ferrow .deb on this machine and takes it through a service's
# life, for tools/check-package.sh and tools/check-debian.sh (with
# FERROW_CHECK_INSTALL=1): installed (no unit enabled or started), the
# exporter and a monitor instance enabled and started, upgraded to a
# repack of the same package with a higher version (both running on the
# new programs, still enabled), removed (both stopped, the programs gone,
# the state and the conffile kept) and purged (no state, no conffile, no
# unit link and no record of one left).
#
# systemd is not PID 1 where this runs, so the maintainer scripts would
# skip every start and stop. In a mount namespace of its own the check
# makes /run/systemd/system, the sign they look for, and puts a stand-in
# systemctl first on PATH: it runs each unit's program itself (the
# exporter on the targets file, a closed loopback port added, and its
# endpoint on a free loopback port; a monitor instance's ferrow on the
# host and port of its name), stops it as systemd does, and leaves the
# rest (is-enabled, enable) to the real systemctl offline; a policy-rc.d
# that forbids starts is hidden there too. The maintainer scripts,
# deb-systemd-helper and deb-systemd-invoke are the real ones.
# Needs root, and a machine without a ferrow package or state of its own.
# Usage: check-install.sh DEB
set -euo pipefail
deb=$(realpath "$1")
cd "$(dirname "$0")/.."
fail() { echo "install check: $*" >&2; exit 1; }

[[ $(id -u) == 0 ]] || fail "needs root"
if [[ -z ${FERROW_INSTALL_NAMESPACE:-} ]]; then
  command -v unshare >/dev/null || fail "unshare is missing (package util-linux)"
  exec unshare --mount --propagation private \
    env FERROW_INSTALL_NAMESPACE=1 bash "$0" "$@"
fi

version=$(sed -n 's/^project(ferrow VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if dpkg -s ferrow >/dev/null 2>&1; then
  fail "a ferrow package is installed already; not touching it"
fi
source tools/service-state.sh
state_refuse_existing || fail "$state_error"
# Every unit link and deb-systemd-helper record of ferrow's (the masked
# records' directory may be missing).
links() {
  { find /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled \
      /var/lib/systemd/deb-systemd-helper-masked -name '*ferrow*' 2>/dev/null ||
      true; } | sort
}
[[ -z $(links) ]] || fail "ferrow's units are enabled already: $(links)"

work=$(mktemp -d)
units=$work/units
mkdir -p "$units" "$work/bin"
stop_all() {
  local pid
  for pid in "$units"/*.pid; do
    [[ -f $pid ]] && kill -KILL "$(cat "$pid")" 2>/dev/null || true
  done
}
cleanup() {
  stop_all
  dpkg --purge ferrow >/dev/null 2>&1 || true
  state_clean
  # There were none before (see above): whatever a failed purge left.
  links | while read -r link; do rm -f -- "$link"; done
  rm -rf -- "$work"
}
trap cleanup EXIT

# Over /run/systemd, or over /run where there is none (a container's).
if [[ -d /run/systemd ]]; then
  mount -t tmpfs -o mode=0755 tmpfs /run/systemd
else
  mount -t tmpfs -o mode=0755 tmpfs /run
fi
mkdir -p /run/systemd/system
# A container's policy-rc.d that forbids every start (status 101) would
# keep deb-systemd-invoke from the units; a machine has none.
if [[ -e /usr/sbin/policy-rc.d ]]; then
  : >"$work/no-policy"
  chmod 0644 "$work/no-policy"
  mount --bind "$work/no-policy" /usr/sbin/policy-rc.d
fi
real_systemctl=$(command -v systemctl)
cat >"$work/bin/systemctl" <<'EOF'
#!/usr/bin/env bash
# systemctl as the check needs it; see check-install.sh.
set -u
words=()
for word; do
  case $word in --system | --quiet | --no-block | --) ;; *) words+=("$word") ;; esac
done
echo "${words[*]}" >>"$UNITS/log"
action=${words[0]}
names=("${words[@]:1}")
alive() {
  local pid
  [[ -f $UNITS/$1.pid ]] || return 1
  pid=$(cat "$UNITS/$1.pid")
  [[ -e /proc/$pid && $(awk '{ print $3 }' "/proc/$pid/stat") != Z ]]
}
start() {
  local name=$1 instance
  alive "$name" && return 0
  case $name in
    ferrow-exporter.service)
      set -- /usr/bin/ferrow-exporter --targets /etc/ferrow/targets \
        --listen 127.0.0.1:0 ;;
    ferrow-monitor@*.service)
      instance=${name#ferrow-monitor@}
      instance=${instance%.service}
      set -- /usr/bin/ferrow -t "${instance%:*}" "${instance##*:}" ;;
    *) echo "systemctl: no such unit $name" >&2; return 5 ;;
  esac
  setsid "$@" </dev/null >/dev/null 2>&1 &
  echo $! >"$UNITS/$name.pid"
}
stop() {
  local name=$1 pid
  alive "$name" || { rm -f "$UNITS/$name.pid"; return 0; }
  pid=$(cat "$UNITS/$name.pid")
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 100); do alive "$name" || break; sleep 0.1; done
  alive "$name" && kill -KILL "$pid" 2>/dev/null
  rm -f "$UNITS/$name.pid"
}
# The units a name stands for: a pattern, those running that match it.
matches() {
  local file name
  if [[ $1 != *[*?[]* ]]; then echo "$1"; return; fi
  for file in "$UNITS"/*.pid; do
    [[ -f $file ]] || continue
    name=${file##*/}
    name=${name%.pid}
    # shellcheck disable=SC2053
    [[ $name == $1 ]] && echo "$name"
  done
}
case $action in
  daemon-reload) ;;
  is-active)
    for name in "${names[@]}"; do alive "$name" || exit 3; done ;;
  start | stop | restart | try-restart)
    for pattern in "${names[@]}"; do
      for name in $(matches "$pattern"); do
        case $action in
          start) start "$name" || exit ;;
          stop) stop "$name" ;;
          restart) stop "$name"; start "$name" || exit ;;
          try-restart) if alive "$name"; then stop "$name"; start "$name" || exit; fi ;;
        esac
      done
    done ;;
  *) SYSTEMD_OFFLINE=1 exec "$REAL_SYSTEMCTL" "${words[@]}" ;;
esac
EOF
chmod +x "$work/bin/systemctl"
export PATH=$work/bin:$PATH UNITS=$units REAL_SYSTEMCTL=$real_systemctl
: >"$units/log"

exporter=ferrow-exporter.service
monitor=ferrow-monitor@127.0.0.1:9.service
enabled() { [[ -L /etc/systemd/system/multi-user.target.wants/$1 ]]; }
running() { systemctl is-active "$1"; }
# The unit runs the program now installed, not one dpkg replaced.
runs_installed() {
  local pid
  pid=$(cat "$units/$1.pid")
  [[ $(stat -L -c %d:%i "/proc/$pid/exe") == $(stat -c %d:%i "$2") ]]
}

# dpkg's and the scripts' chatter, shown when a step fails.
quiet() { "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "failed: $*"; }; }
quiet dpkg -i "$deb"
for program in ferrow ferrow-stats ferrow-exporter; do
  [[ $(/usr/bin/$program --version) == "$program v$version" ]] ||
    fail "installed $program --version"
  man -w $program >/dev/null
  [[ -f /usr/share/bash-completion/completions/$program ]] ||
    fail "installed bash completion of $program missing"
done
for unit in ferrow-monitor@.service ferrow-exporter.service; do
  [[ -f /lib/systemd/system/$unit ]] || fail "installed service unit $unit missing"
done
[[ -f /etc/ferrow/targets ]] || fail "installed /etc/ferrow/targets missing"
[[ -f /usr/share/doc/ferrow/examples/prometheus/ferrow.rules.yml &&
   -f /usr/share/doc/ferrow/examples/prometheus/ferrow-exporter.rules.yml ]] ||
  fail "installed examples missing"
grep -qx daemon-reload "$units/log" || fail "the installation reloaded no units"
! running $exporter || fail "the installation started the exporter"
[[ -z $(find /etc/systemd/system -name '*ferrow*') ]] ||
  fail "the installation enabled a unit"

# As the README has it: a target in the targets file, then enable --now.
echo '127.0.0.1:9 env=check' >>/etc/ferrow/targets
systemctl enable $exporter $monitor >/dev/null 2>&1 || fail "systemctl enable"
systemctl start $exporter $monitor || fail "systemctl start"
for unit in $exporter $monitor; do
  enabled "$unit" || fail "$unit not enabled"
  running "$unit" || fail "$unit did not start"
done
old_exporter=$(cat "$units/$exporter.pid") old_monitor=$(cat "$units/$monitor.pid")

# The upgrade: the same files, a higher version.
deb_version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -R "$deb" "$work/upgrade"
sed -i "s/^Version: .*/Version: $deb_version+1/" "$work/upgrade/DEBIAN/control"
dpkg-deb -b "$work/upgrade" "$work/upgrade.deb" >/dev/null
quiet dpkg -i "$work/upgrade.deb"
[[ $(dpkg-query -W -f '${Version}' ferrow) == "$deb_version+1" ]] ||
  fail "the upgrade to $deb_version+1 did not take"
grep -qx '127.0.0.1:9 env=check' /etc/ferrow/targets ||
  fail "the upgrade lost the edit of the conffile /etc/ferrow/targets"
for unit in $exporter $monitor; do
  enabled "$unit" || fail "$unit no longer enabled after the upgrade"
  running "$unit" || fail "$unit not running after the upgrade"
done
[[ $(cat "$units/$exporter.pid") != "$old_exporter" ]] &&
  runs_installed $exporter /usr/bin/ferrow-exporter ||
  fail "the exporter runs the program from before the upgrade"
[[ $(cat "$units/$monitor.pid") != "$old_monitor" ]] &&
  runs_installed $monitor /usr/bin/ferrow ||
  fail "the monitor instance runs the program from before the upgrade"

# Between the removal and the purge.
state_removed() {
  local unit
  grep -qx "stop $exporter" "$units/log" &&
    grep -qx 'stop ferrow-monitor@\*.service' "$units/log" || {
    state_error="the removal did not stop the exporter and the monitor's instances"
    return 1
  }
  for unit in $exporter $monitor; do
    if running "$unit"; then
      state_error="$unit still runs after the removal"
      return 1
    fi
  done
}
state_remove_then_purge /usr/bin/ferrow /usr/bin/ferrow-stats \
  /usr/bin/ferrow-exporter /lib/systemd/system/ferrow-monitor@.service \
  /lib/systemd/system/ferrow-exporter.service || fail "$state_error"
[[ -z $(links) ]] || fail "the purge left: $(links)"
echo "installed, enabled and started, upgraded (restarted on the new programs), removed (stopped) and purged (no state, conffile or unit link left)"
