#!/usr/bin/env bash
# ferrow-stats on 10 million lines: lines per second and peak memory, for
# probe lines (memory grows with them) and for lines that are not ferrow's
# (memory must not grow). Needs GNU time and the release build.
# Usage: bash bench/stats.sh [LINES]
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-10000000}
bin=build/release/ferrow-stats
[[ -x $bin ]] || { cmake --preset release >/dev/null &&
                   cmake --build --preset release --target ferrow-stats; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 bench/stats_input.py "$n" probes >"$dir/probes.txt"
python3 bench/stats_input.py "$n" noise >"$dir/noise.txt"

measure() {  # name, input file, ferrow-stats arguments...
  local name=$1 input=$2 best=
  shift 2
  local lines
  lines=$(wc -l <"$input")
  for _ in 1 2 3; do
    /usr/bin/time -f '%e %M' -o "$dir/t" "$bin" "$@" <"$input" >/dev/null
    read -r secs kib <"$dir/t"
    if [[ -z $best ]] || awk "BEGIN{exit !($secs < $best)}"; then
      best=$secs best_kib=$kib
    fi
  done
  awk -v n="$name" -v l="$lines" -v s="$best" -v k="$best_kib" 'BEGIN{
    printf "| %s | %d | %.2f s | %.1f M lines/s | %.1f MiB |\n",
           n, l, s, l / s / 1e6, k / 1024 }'
}

echo "| input, arguments | lines | time (best of 3) | rate | peak RSS |"
echo "|---|---|---|---|---|"
measure "probe lines, -q -n" "$dir/probes.txt" -q -n
measure "probe lines, echoed, with picture" "$dir/probes.txt" -a -w 80
measure "probe lines, --json" "$dir/probes.txt" --json
measure "other lines, -q -n" "$dir/noise.txt" -q -n
