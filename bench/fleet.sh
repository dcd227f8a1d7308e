#!/usr/bin/env bash
# ferrow-exporter with a fleet of targets against blackbox_exporter's tcp
# module, side by side in one run on the delayed namespace link, 2 ms each
# way (bench/fleet.py says what each phase counts). Needs root, iproute2,
# vde-switch, vde-wirefilter, nftables, tshark and
# prometheus-blackbox-exporter. Writes fleet.md and fleet.json into
# build/release; bench/RESULTS.md holds those figures with their reading.
#
#   10,000 targets at 1/s: share of probes started within 10 ms of schedule
#   200 and 1,000 targets: CPU per probe and peak RSS of each exporter
#   1,000 targets: reply-time error against the wire, beside the busy floor's
#
# Environment: FLEET_SPAN (s, default 60), FLEET_SPAN_LATE (60),
# FLEET_SIZES (200,1000), FLEET_LATE_TARGETS (10000; 0 skips that phase),
# FERROW_EXPORTER (another build's binary).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release -DFERROW_BENCH=ON >/dev/null
cmake --build --preset release >/dev/null
export FLEET_LAB=${FLEET_LAB:-fflt}
# fleet.py stops what it started and removes the lab, also on Ctrl+C; this
# is for a run killed before it could.
cleanup() {
  trap '' INT TERM
  NETLAB_NAME=$FLEET_LAB bash tests/e2e/lab/netlab.sh down >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
FLEET_COMMAND=${FLEET_COMMAND:-"sudo bash bench/fleet.sh"} python3 bench/fleet.py
