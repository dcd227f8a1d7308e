#!/usr/bin/env python3
"""Scrapes answered while slow clients besiege ferrow-stats --listen.

For each number of slow clients (each sends the start of a request head, a
byte every 0.3 s after, and reconnects at once when dropped), 50 scrapes
one after another, each a whole request on a connection of its own: how
many got their 200 within 1 s, and the median and 90th percentile of their
times. All on loopback. Prints a Markdown table.

  python3 bench/siege.py [FERROW-STATS]   (default build/release/ferrow-stats)
"""
import http.client
import os
import resource
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STATS = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    ROOT, "build", "release", "ferrow-stats")
# The test helpers ask the program whether it has --listen as they load.
os.environ.setdefault("FERROW_STATS_BIN", STATS)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import free_port  # noqa: E402
from test_siege import Siege  # noqa: E402

SCRAPES = 50
TIMEOUT = 1.0


def scrape(port):
    """Seconds to a 200, or None."""
    start = time.monotonic()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
    try:
        c.request("GET", "/metrics")
        r = c.getresponse()
        r.read()
        return time.monotonic() - start if r.status == 200 else None
    except (OSError, http.client.HTTPException):
        return None
    finally:
        c.close()


def main():
    stats = STATS
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
    print("| slow clients | answered 200 within 1 s | median | p90 | "
          "connections the siege made |")
    print("|---:|---:|---:|---:|---:|")
    for slow in (0, 100, 300, 1000):
        port = free_port()
        p = subprocess.Popen([stats, "-q", "--listen", f"127.0.0.1:{port}"],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        try:
            p.stdin.write(b"[1] Reply from 198.18.0.2:8080: time=1.000ms\n")
            p.stdin.flush()
            for _ in range(100):
                if scrape(port) is not None:
                    break
                time.sleep(0.05)
            siege = Siege(port, slow, "slow") if slow else None
            time.sleep(2 if slow else 0)
            times = []
            for _ in range(SCRAPES):
                times.append(scrape(port))
                time.sleep(0.05)
            made = siege.opened if siege else 0
            if siege:
                siege.stop()
            ok = sorted(t for t in times if t is not None)
            med = f"{statistics.median(ok) * 1000:.1f} ms" if ok else "-"
            p90 = (f"{ok[min(len(ok) - 1, int(len(ok) * 0.9))] * 1000:.1f} ms"
                   if ok else "-")
            print(f"| {slow} | {len(ok)}/{SCRAPES} | {med} | {p90} | {made} |")
        finally:
            p.stdin.close()
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(timeout=10)


if __name__ == "__main__":
    main()
