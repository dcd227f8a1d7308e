#!/usr/bin/env bash
# ferrow-exporter, the batched C prober (bench/uring_prober.c: io_uring,
# and epoll on the same grid) and blackbox_exporter's tcp module with a
# fleet of targets on the delayed namespace link, 2 ms each way, three
# interleaved runs; then ferrow-exporter alone at 100,000 targets on a
# namespace's loopback (bench/fleet.py says what each phase counts). Needs
# root, iproute2, vde-switch, vde-wirefilter, nftables, tshark,
# prometheus-blackbox-exporter and liburing-dev (without it, no C prober).
# Writes fleet.md and fleet.json into build/release; bench/RESULTS.md holds
# those figures with their reading.
#
#   200, 1,000, 10,000 targets at 1/s, each program: CPU per probe, on-time
#     share, answered share, time-outs, SYN retransmits, peak RSS
#   100,000 targets, ferrow-exporter scraped every 15 s: CPU, RSS per
#     target, on time, answered
#   1,000 targets once after the runs: reply-time error against the wire
#
# Environment: FLEET_SPAN (steady span, s, default 30), FLEET_SIZES
# (200,1000,10000), FLEET_RUNS (3), FLEET_BIG (100000; 0 skips it),
# FLEET_BIG_PROBER (1: the C prober at 100,000 too), FLEET_PROGRAMS
# (ferrow,uring,epoll,blackbox), FLEET_WIRE (1 where tshark is installed; 0
# skips the wire phase), FLEET_THREADS and FLEET_BIG_THREADS (empty: the exporter's default):
# ferrow-exporter's --threads where its --help lists it,
# FLEET_EXPORTER_ARGS (more of its options), FLEET_GRID and FLEET_SLACK (the
# C prober's, ms: 2 and 1), FLEET_LISTENERS (4), FLEET_PER_CONN (5 targets
# a driver connection), FERROW_EXPORTER (another build's binary). A quick
# shake-out: FLEET_SPAN=10 FLEET_SIZES=200 FLEET_RUNS=1 FLEET_BIG=0
# FLEET_WIRE=0.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release -DFERROW_BENCH=ON >/dev/null
cmake --build --preset release -j 4 >/dev/null
export FLEET_LAB=${FLEET_LAB:-fflt}
# fleet.py stops what it started and removes the lab, also on Ctrl+C; this
# is for a run killed before it could.
cleanup() {
  trap '' INT TERM
  NETLAB_NAME=$FLEET_LAB bash tests/e2e/lab/netlab.sh down >/dev/null 2>&1 || true
  if ip netns list | awk '{print $1}' | grep -qx -- "$FLEET_LAB-big"; then
    ip netns pids "$FLEET_LAB-big" 2>/dev/null | xargs -r kill 2>/dev/null || true
    ip netns del "$FLEET_LAB-big" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
FLEET_COMMAND=${FLEET_COMMAND:-"sudo bash bench/fleet.sh"} python3 bench/fleet.py
