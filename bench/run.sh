#!/usr/bin/env bash
# The benchmark: builds the release binary and the C references, then
# measures timing error against the wire, CPU per probe, start-up, memory and
# size (bench/bench.py). Needs root, iproute2, vde-switch, vde-wirefilter,
# tshark, hyperfine and time. Writes measured.md and figures.json into
# build/release; bench/RESULTS.md holds those figures with their reading.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release -DFERROW_BENCH=ON >/dev/null
cmake --build --preset release >/dev/null
python3 bench/bench.py
