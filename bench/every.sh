#!/usr/bin/env bash
# Ingest time of 1 million probe lines of 1,000 targets (a page of about
# 1.4 MB) with `--metrics FILE --every 1ms` against none, and against the
# same metrics written once at the end: the file is written on a thread of
# its own, so the rewrites must not slow the reading down much (goal:
# within 1.2 times). Best of three each, input from a file, the metrics
# file in a temporary directory. Needs GNU time and the release build;
# FERROW_STATS=PATH measures another build.
# Usage: bash bench/every.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${FERROW_STATS:-build/release/ferrow-stats}
[[ -x $bin ]] || { cmake --preset release >/dev/null &&
                   cmake --build --preset release --target ferrow-stats; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 - "$dir/input.txt" <<'PY'
import sys
targets = [f"198.18.{t // 250}.{t % 250 + 1}:443" for t in range(1000)]
with open(sys.argv[1], "w") as out:
    chunk = []
    for i in range(1, 1_000_001):
        t = targets[i % 1000]
        if i % 100 == 0:
            chunk.append(f"[{i // 1000 + 1}] Connection to {t} failed: timeout\n")
        else:
            chunk.append(f"[{i // 1000 + 1}] Reply from {t}: "
                         f"time={1 + i % 37}.{i % 1000:03d}ms\n")
        if i % 100_000 == 0:
            out.write("".join(chunk))
            chunk = []
PY

best() {  # ferrow-stats arguments...: the best wall time of three, seconds
  local b= s
  for _ in 1 2 3; do
    /usr/bin/time -f '%e' -o "$dir/t" "$bin" -q -n "$@" <"$dir/input.txt" \
      >/dev/null
    s=$(tail -n 1 "$dir/t")
    if [[ -z $b ]] || awk "BEGIN{exit !($s < $b)}"; then b=$s; fi
  done
  echo "$b"
}

none=$(best)
# The metrics kept but the file written once, at the end: what the lines
# cost the metrics, apart from the rewrites.
once=$(best --metrics "$dir/ferrow.prom" --every 1h)
file=$(best --metrics "$dir/ferrow.prom" --every 1ms)
page=$(wc -c <"$dir/ferrow.prom")
echo "| 1 M probe lines, 1,000 targets, -q -n | time |"
echo "|---|---|"
echo "| without --metrics | $none s |"
echo "| --metrics FILE --every 1h (written once, at the end) | $once s |"
echo "| --metrics FILE --every 1ms (page $((page / 1024)) KiB) | $file s |"
awk -v a="$file" -v b="$none" -v c="$once" 'BEGIN{
  printf "every 1ms against none: %.2f (goal: at most 1.20)\n", a / b
  printf "every 1ms against every 1h: %.2f\n", a / c }'
