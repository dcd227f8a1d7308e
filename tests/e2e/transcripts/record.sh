#!/usr/bin/env bash
# Records the real transcripts in this directory: the built ferrow against
# the delayed lab link (root only). Usage: record.sh FERROW_BINARY
set -euo pipefail
bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
lab="$here/../lab/netlab.sh"
export NETLAB_NAME=frec$(($$ % 1000)) NETLAB_TTL=600
trap 'bash "$lab" down >/dev/null 2>&1 || true' EXIT

# 5 ms each way with 2 ms of jitter: replies of about 10 ms that vary.
bash "$lab" up 5 2 >/dev/null
bash "$lab" exec "$bin" -c 60 -f 198.18.0.2 8080 >"$here/jittery.txt"

# A time-out of 40 ms while the delay rises past it and falls back:
# replies, a run of failures, replies again.
bash "$lab" set 5 >/dev/null
bash "$lab" exec "$bin" -c 40 -f -s 40ms 198.18.0.2 8080 >"$here/outage.txt" &
run=$!
sleep 1.5; bash "$lab" set 30 >/dev/null
sleep 1.5; bash "$lab" set 5 >/dev/null
wait "$run"

# An endless run stopped by an interrupt; ferrow may print probe lines
# after its summary.
bash "$lab" exec "$bin" -t -f 198.18.0.2 8080 >"$here/interrupted.txt" &
run=$!
sleep 2.2; kill -INT "$run"; wait "$run" || true
sleep 0.5
