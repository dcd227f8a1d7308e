#!/usr/bin/env bash
# ferrow-stats on 1, 10 and 100 million lines: lines per second and peak
# memory, which must not grow with the lines. 1 and 10 million are read
# from files, best of three; 100 million and the endless stream of one-probe
# runs come through a pipe from their generator, once (the generator sets
# the pace there, so only the memory counts). Needs GNU time and the release
# build. Usage: bash bench/stats.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/release/ferrow-stats
[[ -x $bin ]] || { cmake --preset release >/dev/null &&
                   cmake --build --preset release --target ferrow-stats; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 bench/stats_input.py 1000000 probes >"$dir/probes1m.txt"
python3 bench/stats_input.py 10000000 probes >"$dir/probes10m.txt"
python3 bench/stats_input.py 10000000 noise >"$dir/noise10m.txt"

row() {  # name, lines, seconds, KiB
  awk -v n="$1" -v l="$2" -v s="$3" -v k="$4" 'BEGIN{
    printf "| %s | %d | %.2f s | %.1f M lines/s | %.1f MiB |\n",
           n, l, s, l / s / 1e6, k / 1024 }'
}

measure() {  # name, input file, ferrow-stats arguments...
  local name=$1 input=$2 best= best_kib=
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
  row "$name" "$lines" "$best" "$best_kib"
}

piped() {  # name, lines, generator command, ferrow-stats arguments...
  local name=$1 lines=$2 generator=$3
  shift 3
  bash -c "$generator" |
    /usr/bin/time -f '%e %M' -o "$dir/t" "$bin" "$@" >/dev/null
  read -r secs kib <"$dir/t"
  row "$name" "$lines" "$secs" "$kib"
}

one_probe_runs="yes '[1] Reply from 198.18.0.2:8080: time=1.000ms' | head -n 10000000"
echo "| input, arguments | lines | time | rate | peak RSS |"
echo "|---|---|---|---|---|"
measure "1 M probe lines, -q -n" "$dir/probes1m.txt" -q -n
measure "10 M probe lines, -q -n" "$dir/probes10m.txt" -q -n
piped "100 M probe lines through a pipe, -q -n" 100000103 \
  "python3 bench/stats_input.py 100000000 probes" -q -n
measure "10 M probe lines, echoed, with picture" "$dir/probes10m.txt" -a -w 80
measure "10 M probe lines, --json" "$dir/probes10m.txt" --json
measure "10 M other lines, -q -n" "$dir/noise10m.txt" -q -n
piped "10 M one-probe runs through a pipe, -q -n" 10000000 \
  "$one_probe_runs" -q -n
piped "10 M one-probe runs through a pipe, --json" 10000000 \
  "$one_probe_runs" --json
