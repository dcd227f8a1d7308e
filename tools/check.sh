#!/usr/bin/env bash
# Builds and tests everything CI checks: formatting, the generated table,
# the release build with its tests, the whole suite under ASan+UBSan and
# under TSan, the product built with clang, lint, the release binary's
# hardening, the Debian package (from cpack and from debian/), the service
# unit and the Prometheus examples, the Windows build under wine and the
# fuzz targets.
# Stages that share nothing run side by side, each with its log in
# build/check/NAME.log, printed whole when it ends. The CPU-heavy ones keep
# to a few lanes (one on a machine of few cores), each with its share of
# the cores; the tests, which mostly wait, run beside them as soon as their
# build is there. After a failure no stage starts; those running end on
# their own (a test stopped halfway could leave a namespace or an installed
# package behind), then the first failed log is shown once more and the
# status is 1.
# Writes only below build/ and in temporary directories (and, as root, makes
# network namespaces that the tests remove again); installs nothing, unless
# FERROW_CHECK_INSTALL=1 asks the package checks to install and remove the
# .deb (CI does): they run one after the other, and no other stage runs an
# installed program.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

cores=$(nproc)
lanes=$((cores >= 12 ? 3 : cores >= 8 ? 2 : 1))
jobs=$(((cores + lanes - 1) / lanes))
# The fuzz targets run for a fixed time: side by side where there are cores.
fuzz_jobs=$((cores / 2 < 3 ? 3 : cores / 2 > 7 ? 7 : cores / 2))

logs=build/check
rm -rf "$logs"
mkdir -p "$logs"

step() { printf '\n=== %s ===\n' "$*"; }

# The stages' bodies. Each runs in a subshell of its own with -e.
format() {
  files=$(git ls-files 'src/*.cc' 'src/*.h' 'tests/*.cc' |
          grep -v printable_table.cc)
  # shellcheck disable=SC2086
  clang-format --dry-run -Werror $files
}

table() {
  python3 tools/gen_printable.py | diff -u src/flags/printable_table.cc - ||
    { echo "src/flags/printable_table.cc is stale: regenerate it" >&2; exit 1; }
}

build() {
  # Tests on, whatever an earlier configure of the same tree chose.
  cmake --preset "$1" "${@:2}" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

hardening() {
  bash tools/check-hardening.sh build/release/ferrow
  bash tools/check-hardening.sh build/release/ferrow-stats
  bash tools/check-hardening.sh build/release/ferrow-exporter
}

# Both install the .deb with FERROW_CHECK_INSTALL=1: one after the other. The
# second compares its package with the first one's.
package() {
  step "package"
  bash tools/check-package.sh build/release
  step "Debian source package"
  DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
    bash tools/check-debian.sh build/release
}

demo() {
  if [[ $(id -u) != 0 ]]; then
    echo "skipped: the demo makes network namespaces, which needs root"
    return
  fi
  demo=$(bash tools/demo.sh build/release/ferrow)
  echo "$demo"
  lab=$(sed -n 's/.*(namespaces \([a-z0-9]*\)-cli.*/\1/p' <<<"$demo")
  replies=$(grep -c '^\[[0-9]*\] Reply from 198\.18\.0\.2:8080: ' <<<"$demo" || true)
  # Three from the first run, five more from the one piped into ferrow-stats.
  [[ -n $lab && $replies == 8 ]] || { echo "demo: $replies replies, want 8" >&2; exit 1; }
  grep -q '^--- ferrow-stats: 5 probes, 5 replies, 0.00% loss, run done ---$' <<<"$demo" ||
    { echo "demo: no ferrow-stats summary of the piped run" >&2; exit 1; }
  if ip netns list | grep -q "^$lab-" || [[ -e /tmp/netlab-$lab ]] ||
     pgrep -f "netlab-$lab/" >/dev/null; then
    echo "demo: lab $lab left something behind" >&2
    exit 1
  fi
}

fuzz_build() {
  cmake --preset fuzz -DFERROW_FUZZ_SECONDS="${FUZZ_SECONDS:-60}" >/dev/null
  cmake --build --preset fuzz -j "$jobs"
}

# The CPU-heavy stages (the builds, the package checks, which build twice,
# and lint) go in lanes, each of which runs one at a time, in this order;
# within a lane a stage waits for the one before it.
case $lanes in
  3) lane_list=("build_release package" "build_fuzz build_asan build_clang"
                "build_win64 build_tsan lint") ;;
  2) lane_list=("build_release build_win64 package lint"
                "build_asan build_tsan build_fuzz build_clang") ;;
  *) lane_list=("build_release build_fuzz build_asan build_tsan build_win64 build_clang package lint") ;;
esac
declare -A lane_before=()
for lane in "${lane_list[@]}"; do
  before=
  for name in $lane; do
    lane_before[$name]=$before
    before=$name
  done
done

# stage NAME TITLE NEEDS COMMAND...: runs COMMAND in the background once
# each stage in NEEDS (comma-separated, or -) and the one before it in its
# lane have passed; not at all once a stage failed.
declare -A stage_of=() title_of=()
stage() {
  local name=$1 needs="$3,${lane_before[$1]:-}"
  title_of[$name]=$2
  shift 3
  # A process group of its own, so that a stop reaches all of a stage.
  set -m
  (
    for dep in ${needs//,/ }; do
      [[ $dep == - ]] && continue
      until [[ -e $logs/$dep.passed ]]; do
        [[ ! -e $logs/failed ]] || exit 1
        sleep 0.5
      done
    done
    [[ ! -e $logs/failed ]] || exit 1
    echo "$SECONDS" >"$logs/$name.began"
    "$@"
  ) >"$logs/$name.log" 2>&1 </dev/null &
  set +m
  stage_of[$!]=$name
}

# The builds wait for the two quick checks, so that a tree that fails them
# fails in seconds.
stage format "format" - format
stage table "generated printability table" - table
quick=format,table
stage build_release "build: release" $quick build release -DFERROW_TESTS=ON
stage test_release "test: release" build_release ctest --preset release
stage hardening "hardening of the release binary" build_release hardening
stage service "service unit and Prometheus examples" build_release \
  bash tools/check-service.sh build/release
stage demo "demo" build_release demo
stage package "package" build_release package
stage lint "lint" build_release bash tools/tidy.sh build/release
stage build_asan "build: asan" $quick build asan -DFERROW_TESTS=ON
stage test_asan "test: asan" build_asan ctest --preset asan
stage build_tsan "build: tsan" $quick build tsan -DFERROW_TESTS=ON
stage test_tsan "test: tsan" build_tsan ctest --preset tsan
stage build_win64 "build: Windows" $quick build win64
stage test_win64 "Windows tests under wine" build_win64 \
  bash tools/check-windows.sh
stage build_fuzz "build: fuzz" $quick fuzz_build
stage fuzz "fuzz (${FUZZ_SECONDS:-60} s per target)" build_fuzz \
  ctest --preset fuzz -j "$fuzz_jobs"
stage build_clang "build with clang" $quick build clang

# Ctrl+C or a kill is passed on to each running stage's process group, as
# it reached all of a serial run; no stage starts any more, and the running
# ones are waited for while they clean up after themselves.
interrupted=0
stop() {
  interrupted=1
  touch "$logs/failed"
  local pid
  for pid in "${!stage_of[@]}"; do kill -"$1" -- -"$pid" 2>/dev/null || true; done
}
trap 'stop INT' INT
trap 'stop TERM' TERM

first_failed='' not_run=()
# ended PID STATUS: a stage is done; shows how it went.
ended() {
  local name=${stage_of[$1]} took
  unset "stage_of[$1]"
  if [[ ! -e $logs/$name.began ]]; then
    not_run+=("${title_of[$name]}")
    return
  fi
  took=$((SECONDS - $(<"$logs/$name.began")))
  took=$(printf '%dm%02ds' $((took / 60)) $((took % 60)))
  if [[ $2 == 0 ]]; then
    touch "$logs/$name.passed"
    step "${title_of[$name]}: passed in $took"
  else
    touch "$logs/failed"
    [[ -n $first_failed ]] || first_failed=$name
    step "${title_of[$name]}: FAILED (status $2) after $took"
  fi
  cat "$logs/$name.log"
}
while ((${#stage_of[@]})); do
  status=0 pid=
  wait -n -p pid || status=$?
  if [[ -n ${pid:-} && -n ${stage_of[$pid]:-} ]]; then
    ended "$pid" "$status"
    continue
  fi
  # A signal cut the wait short, or the shell took a stage's status while
  # it ran the trap: look for the stages that are gone.
  gone=0
  for pid in "${!stage_of[@]}"; do
    kill -0 "$pid" 2>/dev/null && continue
    status=0
    wait "$pid" || status=$?
    ended "$pid" "$status"
    gone=1
  done
  ((gone)) || sleep 0.2
done

if ((${#not_run[@]})); then
  printf -v list '%s, ' "${not_run[@]}"
  step "not run, as a stage failed: ${list%, }"
fi
if [[ -n $first_failed ]]; then
  step "first failure: ${title_of[$first_failed]} ($logs/$first_failed.log)"
  cat "$logs/$first_failed.log"
  exit 1
fi
((interrupted == 0)) || exit 130
elapsed=$((SECONDS - started))
printf '\nAll checks passed in %dm%02ds.\n' $((elapsed / 60)) $((elapsed % 60))
