#!/usr/bin/env bash
# A first run with real replies, without leaving this machine: two network
# namespaces joined by a link that holds every frame 2 ms each way (the test
# lab, tests/e2e/lab/netlab.sh), and ferrow run in the client namespace
# against a port that answers, one that refuses and one that drops.
# Needs root and the packages iproute2 vde-switch vde-wirefilter nftables
# python3. Removes everything it made when it ends, also after Ctrl+C.
# Usage: sudo bash tools/demo.sh [PATH-TO-FERROW]   (default build/release/ferrow)
set -euo pipefail
# The binary's path is taken as given, from where the demo was started.
bin=$(readlink -f "${1:-$(dirname "$0")/../build/release/ferrow}")
cd "$(dirname "$0")/.."
lab=tests/e2e/lab/netlab.sh
server=198.18.0.2
delay=2

die() { echo "demo: $*" >&2; exit 1; }
[[ $(id -u) == 0 ]] || die "needs root to make network namespaces: sudo bash $0"
[[ -x $bin ]] ||
  die "no $bin; build it first: cmake --preset release -DFERROW_TESTS=OFF && cmake --build --preset release"
for tool in ip vde_switch wirefilter nft python3; do
  command -v "$tool" >/dev/null ||
    die "missing $tool; install iproute2 vde-switch vde-wirefilter nftables python3"
done

# A name of our own, so that the demo never touches a lab someone else runs;
# should this script be killed outright, the lab's watchdog removes it.
export NETLAB_NAME=fdm$(($$ % 100000)) NETLAB_TTL=600
export NETLAB_DIR=/tmp/netlab-$NETLAB_NAME
if [[ -e $NETLAB_DIR ]] || ip netns list | grep -q "^$NETLAB_NAME-"; then
  die "a lab named $NETLAB_NAME exists already; not touching it"
fi
teardown() {
  trap '' INT TERM
  bash "$lab" down >/dev/null 2>&1 || echo "demo: could not remove lab $NETLAB_NAME" >&2
  # A lab interrupted before it wrote its owner file leaves an empty directory.
  rmdir -- "$NETLAB_DIR" 2>/dev/null || true
}
trap teardown EXIT

# The lab's start-up ignores Ctrl+C: stopped halfway, it could leave behind a
# process it has not recorded yet. (Only SIGINT: the daemons it starts inherit
# what it ignores, and its own clean-up stops them with SIGTERM.) A stop
# during the start-up is noted and honoured once the lab is up. A busy
# machine can fail the lab's start-up check (a failed start removes what it
# made): one more try.
stop=0
trap 'stop=130' INT
trap 'stop=143' TERM
start() { bash -c 'trap "" INT; exec bash "$0" up "$1" 2>&1' "$lab" "$delay"; }
if ! out=$(start) && ((stop == 0)); then
  out=$(start) || ((stop)) || die "could not start the lab:"$'\n'"$out"
fi
((stop == 0)) || exit "$stop"
trap 'exit 130' INT
trap 'exit 143' TERM

run() {
  printf '\n# %s\n$ ferrow %s\n' "$1" "${*:2}"
  ip netns exec "$NETLAB_NAME-cli" "$bin" "${@:2}"
}
# ferrow-stats is built beside ferrow.
stats_bin=$(dirname "$bin")/ferrow-stats
echo "A private link to $server, $delay ms of delay each way (namespaces $NETLAB_NAME-cli/-srv)."
run "Answers: each reply is one handshake, about 2 x $delay ms plus a fraction of a ms." \
  -c 3 -f "$server" 8080
if [[ -x $stats_bin ]]; then
  printf '\n# %s\n$ ferrow %s | ferrow-stats -n\n' \
    "The same into ferrow-stats: percentiles and jitter after ferrow's own lines." \
    "-c 5 -f $server 8080"
  ip netns exec "$NETLAB_NAME-cli" "$bin" -c 5 -f "$server" 8080 | "$stats_bin" -n
fi
run "Refused (the server sends a reset): fails after one round trip; it reads \"timeout\"." \
  -c 2 -f "$server" 8081
run "Dropped (as by a firewall): each attempt waits out the 500 ms time-out." \
  -c 2 -f -s 500ms "$server" 8082
trap - EXIT
teardown
printf '\nDone; the lab is removed.\n'
