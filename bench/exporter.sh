#!/usr/bin/env bash
# ferrow as a Prometheus target against blackbox_exporter's tcp_connect, side
# by side on the delayed namespace link (bench/exporter.py). Needs root,
# iproute2, vde-switch, vde-wirefilter, tshark and
# prometheus-blackbox-exporter. Writes exporter.md and exporter.json into
# build/release; bench/RESULTS.md holds those figures with their reading.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release -DFERROW_BENCH=ON >/dev/null
cmake --build --preset release >/dev/null
# exporter.py stops what it started and removes the lab; this is for a run
# killed before it could.
trap 'NETLAB_NAME=fexp bash tests/e2e/lab/netlab.sh down >/dev/null 2>&1 || true' EXIT
python3 bench/exporter.py
