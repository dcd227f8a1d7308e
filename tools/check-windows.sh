#!/usr/bin/env bash
# Cross-builds the Windows .exe and runs its unit and black-box tests under
# wine, in a wine prefix of its own inside the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset win64 >/dev/null
cmake --build --preset win64
export WINEDEBUG=-all
export WINEPREFIX="$PWD/build/win64/wineprefix"
# Boot the prefix once, quietly, and keep one server up for the whole run:
# without this warm-up a test may hang or see wine's own messages.
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot -i >/dev/null 2>&1 || true
# On a loaded machine the new prefix may not be ready when wineboot returns
# (a program then fails to load kernel32.dll): wait until one runs, for a
# minute at most.
for _ in $(seq 30); do
  [[ $(wine cmd /c echo ready 2>/dev/null) == ready* ]] && break
  sleep 2
done
# ferrow-exporter as a service under wine: it listens on loopback, probes
# one loopback target, is scraped once and stops on the console's Ctrl+C
# (wine's SIGINT) with status 0. Run a second time after a failure, as the
# tests are below (a wine that failed to start it); a real fault fails both.
smoke=$(cat <<'EOF'
import http.client, re, signal, socket, subprocess, sys, threading, time
target = socket.socket()
target.bind(("127.0.0.1", 0))
target.listen(64)
port = target.getsockname()[1]
def accept():
    while True:
        try:
            target.accept()[0].close()
        except OSError:
            return
threading.Thread(target=accept, daemon=True).start()
p = subprocess.Popen(["wine", sys.argv[1], "--listen", "127.0.0.1:0", "-i",
                      "100ms", f"127.0.0.1:{port}"], stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
# Every wait below is bounded: the process is killed after a minute.
timer = threading.Timer(60, p.kill)
timer.start()
try:
    line = p.stderr.readline().decode()
    listening = re.fullmatch(r"ferrow-exporter: listening on 127\.0\.0\.1:"
                             r"(\d+)\n", line)
    assert listening, f"no listening line: {line!r}"
    time.sleep(1)
    c = http.client.HTTPConnection("127.0.0.1", int(listening[1]), timeout=10)
    c.request("GET", "/metrics")
    page = c.getresponse().read().decode()
    want = f'ferrow_replies_total{{target="127.0.0.1:{port}"}} '
    replies = [l for l in page.splitlines() if l.startswith(want)]
    assert replies and float(replies[0].split()[-1]) > 0, page
    p.send_signal(signal.SIGINT)
    status = p.wait(timeout=30)
    assert status == 0, f"status {status}"
finally:
    timer.cancel()
    if p.poll() is None:
        p.kill()
        p.wait()
print("ferrow-exporter under wine: listened, probed, scraped, stopped")
EOF
)
python3 -c "$smoke" build/win64/ferrow-exporter.exe ||
  python3 -c "$smoke" build/win64/ferrow-exporter.exe
# On a loaded machine wine now and then fails to start a process at all (no
# output, within milliseconds). The unit tests' lists are asked of their
# programs once and kept until a program changes: asked here first, up to
# three times, so that such a start cannot fail the run; a real fault still
# shows below. The preset runs a failed test once more, for the same reason;
# a real fault fails both times.
for _ in 1 2 3; do
  ctest --preset win64 -N >/dev/null 2>&1 && break
  sleep 1
done
ctest --preset win64
