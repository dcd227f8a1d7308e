#!/usr/bin/env bash
# Checks the service units and the Prometheus examples in contrib/:
#  - systemd-analyze verify finds nothing in either unit, and their
#    exposure score (systemd-analyze security) is no worse than today's
#    1.1;
#  - the monitor's command, as sh gets it after systemd's expansion, splits
#    the instance into host and port, passes the configuration on, and
#    refuses to start without LISTEN;
#  - the programs of this build, started by each unit's command and
#    stopped as systemd stops them (the exporter reloaded first, as
#    `systemctl reload` does), make only system calls that the unit's
#    filter allows (with strace), and leave the metrics file; the exporter
#    reads the targets file shipped for /etc/ferrow/targets;
#  - promtool accepts the scrape configurations and the alert rules, and
#    the rules' unit tests pass;
#  - amtool accepts the Alertmanager example, and a real Alertmanager
#    (started here on a free loopback port, without its cluster listener)
#    holds back the target alerts of a monitor or an exporter that cannot
#    be scraped, and only those.
# A missing tool skips its part with a message. Writes only in a temporary
# directory.
# Usage: check-service.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
unit=contrib/systemd/ferrow-monitor@.service
exporter_unit=contrib/systemd/ferrow-exporter.service
fail() { echo "service check: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

if command -v systemd-analyze >/dev/null; then
  # verify looks up the manual pages that Documentation= names, and the
  # programs that ExecStart= names: the exporter's is this build's, or a
  # stand-in before it is built.
  mkdir -p "$work/man/man1" "$work/bin"
  cp doc/*.1 "$work/man/man1/"
  if [[ -x $build/ferrow-exporter ]]; then
    ln -s "$(cd "$build" && pwd)/ferrow-exporter" "$work/bin/"
  else
    printf '#!/bin/sh\n' >"$work/bin/ferrow-exporter"
    chmod +x "$work/bin/ferrow-exporter"
  fi
  for file in "$unit" "$exporter_unit"; do
    sed "s|^ExecStart=/usr/bin/|ExecStart=$work/bin/|" "$file" >"$work/${file##*/}"
    MANPATH=$work/man systemd-analyze verify "$work/${file##*/}" ||
      fail "systemd-analyze verify $file"
    systemd-analyze security --offline=yes --threshold=11 --no-pager \
      "$work/${file##*/}" >"$work/security" ||
      { grep -v '^✓' "$work/security" >&2; fail "the exposure of $file grew"; }
    echo "unit: $(tail -1 "$work/security" | sed "s/^→ //")"
  done
else
  echo "skipped: systemd-analyze is missing (package systemd)"
fi

# The command line as systemd hands it to the program, for INSTANCE: the
# specifiers %i and %% replaced, split into words, then $$ made $. The unit
# keeps to what this reproduces: no other specifier, no backslash, no
# variable for systemd itself to expand. Sets the array `command`, with
# BINDIR for /usr/bin/.
unit_command() {
  local instance=$1 bindir=$2 word
  command=()
  while IFS= read -r -d '' word; do
    command+=("${word//\/usr\/bin\//$bindir/}")
  done < <(python3 - "$unit" "$instance" <<'PY'
import re, shlex, sys
unit, instance = sys.argv[1], sys.argv[2]
lines = [l for l in open(unit) if l.startswith("ExecStart=")]
if len(lines) != 1:
    sys.exit("the unit has %d ExecStart lines, want 1" % len(lines))
line = lines[0].rstrip("\n")[len("ExecStart="):]
plain = re.sub(r"%%|\$\$", "", line)
for bad, why in ((r"%[^i]", "a specifier other than %i and %%"),
                 (r"\\", "a backslash"), (r"\$", "a $ that systemd expands")):
    if re.search(bad, plain):
        sys.exit("ExecStart has " + why)
line = re.sub(r"%(.)", lambda m: instance if m.group(1) == "i" else "%", line)
for word in shlex.split(line):
    sys.stdout.write(word.replace("$$", "$") + "\0")
PY
  )
  ((${#command[@]} > 0)) || fail "no command in $unit"
}
# The environment systemd gives the service: the configuration file's
# variables (given) and its state directory.
service_env() { env -i PATH=/usr/bin:/bin STATE_DIRECTORY="$work/state" "$@"; }

# Stand-ins that write down their arguments, one a line.
stubs=$work/stubs
mkdir -p "$stubs" "$work/state"
for program in ferrow ferrow-stats; do
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s"\ncat >/dev/null\n' \
    "$work/$program.args" >"$stubs/$program"
  chmod +x "$stubs/$program"
done
args() { [[ -f $work/$1.args ]] && paste -sd ' ' "$work/$1.args"; }
while IFS='|' read -r instance listen ferrow_options stats_options \
                      want_ferrow want_stats; do
  rm -f "$work"/*.args
  unit_command "$instance" "$stubs"
  service_env LISTEN="$listen" FERROW_OPTIONS="$ferrow_options" \
    STATS_OPTIONS="$stats_options" "${command[@]}" </dev/null ||
    fail "the unit's command for $instance failed"
  [[ $(args ferrow) == "$want_ferrow" ]] ||
    fail "$instance: ferrow got '$(args ferrow)', want '$want_ferrow'"
  want_stats=${want_stats//STATE/$work/state}
  [[ $(args ferrow-stats) == "$want_stats" ]] ||
    fail "$instance: ferrow-stats got '$(args ferrow-stats)', want '$want_stats'"
done <<'CASES'
example.org:443|127.0.0.1:9470|||-t example.org 443|-q --listen 127.0.0.1:9470 --metrics STATE/example.org:443.prom
2001:db8::1:443|[::1]:9471|-6 -s 500ms|--every 30s|-6 -s 500ms -t 2001:db8::1 443|-q --every 30s --listen [::1]:9471 --metrics STATE/2001:db8::1:443.prom
CASES
rm -f "$work"/*.args
unit_command example.org:443 "$stubs"
status=0
service_env "${command[@]}" </dev/null 2>"$work/err" || status=$?
[[ $status == 2 && ! -e $work/ferrow.args && ! -e $work/ferrow-stats.args ]] ||
  fail "without LISTEN: status $status, want 2 and nothing started"
grep -q '/etc/ferrow-monitor/example.org:443.conf' "$work/err" ||
  fail "without LISTEN: no word of the file to set it in"
echo "unit: its command runs as configured"

# Every system call that UNIT's filter lines name, groups expanded: the
# allowed ones into $work/allowed, the denied ones into $work/denied.
expand() {
  local name
  for name in "$@"; do
    if [[ $name == @* ]]; then
      # shellcheck disable=SC2046
      expand $(systemd-analyze syscall-filter --no-pager "$name" |
               tail -n +2 | sed -n 's/^ *\([@a-z0-9_-]*\)$/\1/p')
    else
      echo "$name"
    fi
  done
}
filter_lists() {
  local line list
  : >"$work/allowed"
  : >"$work/denied"
  while read -r line; do
    list=${line#SystemCallFilter=}
    if [[ $list == '~'* ]]; then
      # shellcheck disable=SC2086
      expand ${list#\~} >>"$work/denied"
    else
      # shellcheck disable=SC2086
      expand $list >>"$work/allowed"
    fi
  done < <(grep '^SystemCallFilter=' "$1")
  sort -u -o "$work/allowed" "$work/allowed"
  sort -u -o "$work/denied" "$work/denied"
}
# The system calls in strace's output TRACE that UNIT's filter refuses,
# and the number of distinct ones made: sets `refused` and `used`.
filter_check() {
  filter_lists "$1"
  # strace's lines: PID NAME(ARGS...
  awk '{ print $2 }' "$2" | sed -n 's/^\([a-z0-9_]*\)(.*/\1/p' |
    sort -u >"$work/used"
  refused=$({ comm -23 "$work/used" "$work/allowed"
              comm -12 "$work/used" "$work/denied"; } | sort -u | paste -sd ' ')
  used=$(wc -l <"$work/used")
}
# SIGTERM to the process group GROUP, as systemd stops a service, and a
# wait of up to 10 s for it to end; fails naming WHAT if it does not.
stop_group() {
  local group=$1 what=$2
  kill -TERM -- -"$group" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$group" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$group" 2>/dev/null; then
    kill -KILL -- -"$group" 2>/dev/null || true
    fail "$what did not end within 10 s of SIGTERM"
  fi
}
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The system calls of the real programs under the unit's command, probing a
# closed port on loopback, stopped by SIGTERM to all as systemd stops them.
if ! command -v strace >/dev/null; then
  echo "skipped: strace is missing, the system call filter is not checked"
elif ! command -v systemd-analyze >/dev/null; then
  echo "skipped: systemd-analyze is missing, the system call filter is not checked"
elif ! "$build/ferrow-stats" --help 2>&1 | grep -q -- '--listen'; then
  echo "skipped: $build/ferrow-stats has no --listen, the unit's command cannot run"
else
  port=$(free_port)
  unit_command 127.0.0.1:9 "$(cd "$build" && pwd)"
  setsid strace -f -qq -o "$work/trace" -- \
    env -i PATH=/usr/bin:/bin STATE_DIRECTORY="$work/state" \
    LISTEN="127.0.0.1:$port" "${command[@]}" >"$work/run.out" 2>&1 &
  group=$!
  sleep 2
  stop_group "$group" "the unit's command"
  wait "$group" || true
  [[ -s $work/state/127.0.0.1:9.prom ]] ||
    { cat "$work/run.out" >&2; fail "no metrics file after the stop"; }
  filter_check "$unit" "$work/trace"
  [[ -z $refused ]] ||
    fail "the unit's filter refuses system calls the programs make: $refused"
  echo "unit: its filter allows the $used system calls the programs made"
fi

# The exporter's command as systemd hands it over: %S the state root
# (STATE_ROOT for /var/lib), $OPTIONS the words of OPTIONS, the program
# from BINDIR and the targets file TARGETS for /etc/ferrow/targets. The
# unit keeps to what this reproduces. Sets the array `command`.
exporter_command() {
  local state_root=$1 bindir=$2 targets=$3 options=$4 word
  command=()
  while IFS= read -r -d '' word; do
    command+=("$word")
  done < <(python3 - "$exporter_unit" "$state_root" "$bindir" "$targets" \
             "$options" <<'PY'
import re, shlex, sys
unit, state_root, bindir, targets, options = sys.argv[1:]
lines = [l for l in open(unit) if l.startswith("ExecStart=")]
if len(lines) != 1:
    sys.exit("the unit has %d ExecStart lines, want 1" % len(lines))
line = lines[0].rstrip("\n")[len("ExecStart="):]
plain = re.sub(r"%%|%S|\$OPTIONS\b", "", line)
for bad, why in ((r"%", "a specifier other than %S and %%"),
                 (r"\\", "a backslash"),
                 (r"\$", "a variable other than $OPTIONS")):
    if re.search(bad, plain):
        sys.exit("ExecStart has " + why)
words = []
for word in shlex.split(line):
    if word == "$OPTIONS":
        words += options.split()
        continue
    word = re.sub(r"%(.)", lambda m: state_root if m.group(1) == "S" else "%", word)
    word = re.sub(r"^/usr/bin/", bindir + "/", word)
    words.append(targets if word == "/etc/ferrow/targets" else word)
sys.stdout.write("".join(w + "\0" for w in words))
PY
  )
  ((${#command[@]} > 0)) || fail "no command in $exporter_unit"
  [[ " ${command[*]} " == *" --targets $targets "* ]] ||
    fail "the exporter's unit does not read /etc/ferrow/targets"
}
# shellcheck disable=SC2016
grep -qx 'ExecReload=kill -HUP $MAINPID' "$exporter_unit" ||
  fail "$exporter_unit: a reload is not SIGHUP to the exporter"
if [[ ! -x $build/ferrow-exporter ]]; then
  echo "skipped: no $build/ferrow-exporter, its unit's command is not run"
elif ! command -v strace >/dev/null || ! command -v systemd-analyze >/dev/null; then
  echo "skipped: strace or systemd-analyze is missing, the exporter's filter is not checked"
else
  # The shipped targets file with a target added, and a second one added
  # before the reload; both closed ports on loopback.
  mkdir -p "$work/root/ferrow-exporter"
  { cat contrib/systemd/targets; echo '127.0.0.1:9 env=check'; } >"$work/targets"
  port=$(free_port)
  exporter_command "$work/root" "$(cd "$build" && pwd)" "$work/targets" \
    "--listen 127.0.0.1:$port"
  setsid strace -f -qq -o "$work/exporter.trace" -- \
    env -i PATH=/usr/bin:/bin "${command[@]}" >"$work/exporter.out" 2>&1 &
  group=$!
  # Waits until the exporter's page has the series WANT.
  wait_page() {
    local want=$1
    for _ in $(seq 100); do
      python3 - "$port" 2>/dev/null <<'PY' | grep -qF "$want" && return 0
import sys, urllib.request
url = "http://127.0.0.1:%s/metrics" % sys.argv[1]
print(urllib.request.urlopen(url, timeout=2).read().decode())
PY
      kill -0 "$group" 2>/dev/null || break
      sleep 0.1
    done
    cat "$work/exporter.out" >&2
    fail "the exporter under its unit's command never served $want"
  }
  wait_page 'ferrow_probes_total{target="127.0.0.1:9",env="check"}'
  echo '127.0.0.1:7 env=check' >>"$work/targets"
  # As `systemctl reload` does: SIGHUP to the main process.
  # strace's one child is the exporter (env execs it).
  kill -HUP "$(cat "/proc/$group/task/$group/children")"
  wait_page 'ferrow_probes_total{target="127.0.0.1:7",env="check"}'
  stop_group "$group" "the exporter"
  status=0
  wait "$group" || status=$?
  [[ $status == 0 ]] ||
    { cat "$work/exporter.out" >&2; fail "the exporter ended with status $status after SIGTERM"; }
  [[ -s $work/root/ferrow-exporter/ferrow-exporter.prom ]] ||
    { cat "$work/exporter.out" >&2; fail "no metrics file from the exporter after the stop"; }
  filter_check "$exporter_unit" "$work/exporter.trace"
  [[ -z $refused ]] ||
    fail "the exporter unit's filter refuses system calls the exporter makes: $refused"
  echo "exporter unit: its filter allows the $used system calls the exporter made, reload and stop included"
fi

if command -v promtool >/dev/null; then
  (
    cd contrib/prometheus
    promtool check config prometheus.yml
    promtool check config ferrow-exporter.yml
    promtool check rules ferrow.rules.yml ferrow-exporter.rules.yml
    promtool test rules ferrow.rules.test.yml ferrow-exporter.rules.test.yml
  ) >"$work/promtool" 2>&1 || { cat "$work/promtool" >&2; fail "promtool"; }
  echo "prometheus: scrape configurations and alert rules valid, rule tests pass"
else
  echo "skipped: promtool is missing (package prometheus)"
fi

alertmanager_config=contrib/alertmanager/ferrow.yml
if command -v amtool >/dev/null; then
  amtool check-config "$alertmanager_config" >"$work/amtool" 2>&1 ||
    { cat "$work/amtool" >&2; fail "amtool check-config"; }
  echo "alertmanager: amtool check-config passes"
else
  echo "skipped: amtool is missing (package prometheus-alertmanager)"
fi
if command -v prometheus-alertmanager >/dev/null; then
  port=$(free_port)
  prometheus-alertmanager --config.file="$alertmanager_config" \
    --storage.path="$work/alertmanager" --web.listen-address="127.0.0.1:$port" \
    --cluster.listen-address= >"$work/alertmanager.log" 2>&1 &
  alertmanager=$!
  trap 'kill "$alertmanager" 2>/dev/null; wait "$alertmanager" 2>/dev/null; rm -rf -- "$work"' EXIT
  # Alerts as Prometheus sends them, and the state each must be in: the
  # monitor at :9475 is down, the one at :9473 is not.
  python3 - "$port" >"$work/inhibit" 2>&1 <<'PY' ||
import json, sys, time, urllib.request
base = "http://127.0.0.1:%s/api/v2/alerts" % sys.argv[1]
cases = [  # alertname, instance, target, state
    ("FerrowMonitorDown", "127.0.0.1:9475", "f:6", "active"),
    ("FerrowTargetDown", "127.0.0.1:9475", "f:6", "suppressed"),
    ("FerrowLoss", "127.0.0.1:9475", "g:7", "suppressed"),  # same monitor
    ("FerrowSlowReplies", "127.0.0.1:9475", "f:6", "suppressed"),
    ("FerrowNoProbes", "127.0.0.1:9475", "f:6", "active"),
    ("FerrowTargetDown", "127.0.0.1:9473", "d:4", "active"),
    # An exporter that is down holds back what it said of its targets and
    # of itself, and nothing of another exporter.
    ("FerrowExporterDown", "198.51.100.8:9469", "", "active"),
    ("FerrowExporterTargetDown", "198.51.100.8:9469", "d:4", "suppressed"),
    ("FerrowExporterLoss", "198.51.100.8:9469", "c:3", "suppressed"),
    ("FerrowExporterSlowReplies", "198.51.100.8:9469", "e:5", "suppressed"),
    ("FerrowExporterLateProbes", "198.51.100.8:9469", "", "suppressed"),
    ("FerrowExporterReloadFailed", "198.51.100.8:9469", "", "suppressed"),
    ("FerrowExporterTargetDown", "127.0.0.1:9469", "d:4", "active"),
    ("FerrowExporterLateProbes", "127.0.0.1:9469", "", "active"),
]
def job(alertname):
    return "ferrow-exporter" if alertname.startswith("FerrowExporter") else "ferrow"
alerts = [{"labels": dict({"alertname": a, "job": job(a), "instance": i,
                           "severity": "warning"}, **({"target": t} if t else {}))}
          for a, i, t, _ in cases]
deadline = time.monotonic() + 30
while True:  # until it listens
    try:
        urllib.request.urlopen(urllib.request.Request(
            base, data=json.dumps(alerts).encode(), method="POST",
            headers={"Content-Type": "application/json"}), timeout=5)
        break
    except OSError:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.1)
# Alertmanager works out inhibitions on its own time after a post: a
# loaded machine shows them late, so ask again until they settle.
deadline = time.monotonic() + 20
while True:
    with urllib.request.urlopen(base, timeout=5) as r:
        got = {(a["labels"]["alertname"], a["labels"]["instance"],
                a["labels"].get("target", "")): a["status"]["state"]
               for a in json.load(r)}
    bad = ["%s %s %s: %s, want %s" % (a, i, t, got.get((a, i, t)), want)
           for a, i, t, want in cases if got.get((a, i, t)) != want]
    if not bad or time.monotonic() > deadline:
        break
    time.sleep(0.2)
if bad:
    sys.exit("\n".join(bad))
PY
    { cat "$work/inhibit" "$work/alertmanager.log" >&2; fail "alertmanager inhibition"; }
  kill "$alertmanager"
  wait "$alertmanager" || true
  trap 'rm -rf -- "$work"' EXIT
  echo "alertmanager: a monitor or exporter that is down holds back its target alerts"
else
  echo "skipped: prometheus-alertmanager is missing (package prometheus-alertmanager)"
fi
echo "service check ok"
