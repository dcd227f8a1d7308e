#!/usr/bin/env bash
# ferrow as a Prometheus target against blackbox_exporter's tcp_connect, side
# by side on the delayed namespace link (bench/exporter.py). Needs root,
# iproute2, vde-switch, vde-wirefilter, tshark and
# prometheus-blackbox-exporter. Writes exporter.md and exporter.json into
# build/release; bench/RESULTS.md holds those figures with their reading.
#
# The CPU per probe it compares (the output says so too):
#  - ferrow: the processes ferrow and ferrow-stats (every thread), from a
#    round's first reply to its last; ferrow paces its own probes (-f, 150 ms
#    after each answer) and ferrow-stats --listen is scraped once a second;
#  - blackbox_exporter: its process (every thread) over its rounds; each
#    probe is one HTTP /probe request from the script's requester, sent
#    150 ms after the last answer, so both make about as many probes a
#    second.
# The HTTP clients that stand for Prometheus are counted for neither.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release -DFERROW_BENCH=ON >/dev/null
cmake --build --preset release >/dev/null
# exporter.py stops what it started and removes the lab; this is for a run
# killed before it could.
trap 'NETLAB_NAME=fexp bash tests/e2e/lab/netlab.sh down >/dev/null 2>&1 || true' EXIT
python3 bench/exporter.py
