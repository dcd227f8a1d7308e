#!/usr/bin/env python3
"""ferrow-exporter's endpoint under siege, and what a scrape costs.

Three figures, each with a fresh exporter of 1,000 targets:

  readers      1,000 answering loopback targets (one thread accepts and
               closes for all); 0, 64, 300 and 1,000 clients that each ask
               for the page and never read it (a 4 KiB receive buffer),
               opened at once, then 25 scrapes one after another, each a
               whole request on a connection of its own with a 10 s
               time-out: how many got the whole page, and the median, p90
               and largest time
  cpu          the same fleet, no siege: the exporter's CPU (utime+stime
               of every thread, /proc/PID/stat) over 200 scrapes one after
               another, plain and with Accept-Encoding: gzip, less what it
               spends probing over as long without scrapes; per scrape,
               and the bytes each scrape carried; beside it, the same page
               through Python's zlib (the same library) at levels 1, 6 and
               9: its size against the page's and the CPU of one pass
  descriptors  (root, ip and nft) in a network namespace the bench makes:
               1,000 targets on its loopback whose SYNs an nftables rule
               drops, the exporter started with a descriptor limit of 256
               (setrlimit before exec); the time and status of each of 10
               scrapes

Loopback and the bench's own namespace only. Prints Markdown tables.

  python3 bench/exporter_siege.py [FERROW-EXPORTER]
      (default build/release/ferrow-exporter)
"""
import http.client
import os
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXPORTER = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 and
                           sys.argv[1] == "inside" else
                           sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(ROOT, "build", "release",
                                        "ferrow-exporter"))
os.environ.setdefault("FERROW_EXPORTER_BIN", EXPORTER)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from test_exporter_crowd import Listeners  # noqa: E402

TARGETS = 1000
SCRAPES = 25
CPU_SCRAPES = 200
NAMESPACE = "ferrow-siege"
SILENT_PORTS = (20000, 20000 + TARGETS - 1)


def start(targets_text, preexec=None, prefix=()):
    """An exporter of the targets on a free loopback port: (process, port,
    the temporary directory)."""
    d = tempfile.TemporaryDirectory()
    path = os.path.join(d.name, "targets")
    with open(path, "w") as f:
        f.write(targets_text)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    p = subprocess.Popen(list(prefix) + [EXPORTER, "--listen",
                                         f"127.0.0.1:{port}", "--targets",
                                         path],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, preexec_fn=preexec)
    for _ in range(200):
        try:
            if scrape(port, timeout=2)[0] == 200:
                break
        except OSError:
            pass
        time.sleep(0.05)
    return p, port, d


def stop(p):
    p.terminate()
    try:
        p.wait(timeout=15)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait(timeout=10)


def scrape(port, headers=None, timeout=10.0):
    """(status or error name, bytes of the body, seconds)."""
    start_t = time.monotonic()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.request("GET", "/metrics", headers=headers or {})
        r = c.getresponse()
        body = r.read()
        return r.status, len(body), time.monotonic() - start_t
    except (OSError, http.client.HTTPException) as e:
        return type(e).__name__, 0, time.monotonic() - start_t
    finally:
        c.close()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rpartition(")")[2].split()
    # utime and stime, fields 14 and 15 of the whole line.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def fleet_text(ports):
    return "".join(f"{Listeners.HOST}:{port} site=dc{i % 7} role=web{i % 13}\n"
                   for i, port in enumerate(ports))


def ms(t):
    return f"{t * 1000:.1f} ms"


def readers(listeners):
    print("| clients that never read | whole pages | median | p90 | "
          "largest |")
    print("|---:|---:|---:|---:|---:|")
    for count in (0, 64, 300, 1000):
        p, port, d = start(fleet_text(listeners.ports))
        held = []
        try:
            time.sleep(3)  # every target probed
            full = scrape(port)[1]
            for _ in range(count):
                s = socket.socket()
                held.append(s)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.settimeout(10)
                try:
                    s.connect(("127.0.0.1", port))
                    s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
                except OSError:
                    pass
            results = []
            for _ in range(SCRAPES):
                results.append(scrape(port))
                time.sleep(0.05)
            # A whole page: 200 and about the size of the one before.
            ok = sorted(t for status, n, t in results
                        if status == 200 and n > full // 2)
            times = sorted(t for _, _, t in results)
            p90 = times[min(len(times) - 1, int(len(times) * 0.9))]
            print(f"| {count} | {len(ok)}/{SCRAPES} | "
                  f"{ms(statistics.median(times))} | {ms(p90)} | "
                  f"{ms(times[-1])} |", flush=True)
        finally:
            for s in held:
                s.close()
            stop(p)
            d.cleanup()


def cpu(listeners):
    p, port, d = start(fleet_text(listeners.ports))
    try:
        time.sleep(3)
        rows = []
        for name, headers in (("plain", {}),
                              ("gzip", {"Accept-Encoding": "gzip"})):
            t0, c0 = time.monotonic(), cpu_seconds(p.pid)
            sizes = [scrape(port, headers)[1] for _ in range(CPU_SCRAPES)]
            wall, used = time.monotonic() - t0, cpu_seconds(p.pid) - c0
            # What probing alone costs over as long.
            i0 = cpu_seconds(p.pid)
            time.sleep(wall)
            idle = cpu_seconds(p.pid) - i0
            rows.append((name, (used - idle) / CPU_SCRAPES,
                         statistics.median(sizes)))
        print("| scrape | CPU per scrape | bytes on the wire | CPU against "
              "plain |")
        print("|---|---:|---:|---:|")
        for name, per, size in rows:
            print(f"| {name} | {ms(per)} | {int(size):,} | "
                  f"{per / rows[0][1]:.2f} |", flush=True)
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        c.request("GET", "/metrics")
        page = c.getresponse().read()
        c.close()
        print()
        print("| zlib level | page / gzip | CPU of one pass |")
        print("|---:|---:|---:|")
        for level in (1, 6, 9):
            t0 = time.process_time()
            for _ in range(10):
                z = zlib.compressobj(level, zlib.DEFLATED, 31)
                out = z.compress(page) + z.flush()
            took = (time.process_time() - t0) / 10
            print(f"| {level} | {len(page) / len(out):.1f} | {ms(took)} |",
                  flush=True)
    finally:
        stop(p)
        d.cleanup()


def descriptors():
    if os.geteuid() != 0 or not shutil.which("ip") or not shutil.which("nft"):
        print("descriptors: skipped (needs root, ip and nft)")
        return
    subprocess.run(["ip", "netns", "del", NAMESPACE],
                   stderr=subprocess.DEVNULL, check=False)
    subprocess.run(["ip", "netns", "add", NAMESPACE], check=True)
    try:
        subprocess.run(["ip", "netns", "exec", NAMESPACE, sys.executable,
                        os.path.abspath(__file__), "inside", EXPORTER],
                       check=True, timeout=600)
    finally:
        subprocess.run(["ip", "netns", "del", NAMESPACE], check=False)


def inside():
    """In the bench's namespace: its loopback up, the SYNs to the silent
    ports dropped, then the exporter at 256 descriptors."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["nft", "-f", "-"], check=True, input=(
        "table inet siege {\n"
        " chain out {\n"
        "  type filter hook output priority 0;\n"
        f"  tcp dport {SILENT_PORTS[0]}-{SILENT_PORTS[1]} drop\n"
        " }\n"
        "}\n").encode())

    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))
    text = "".join(f"127.0.0.1:{port}\n" for port in
                   range(SILENT_PORTS[0], SILENT_PORTS[1] + 1))
    p, port, d = start(text, preexec=limit)
    try:
        time.sleep(3)
        print("| scrape at 256 descriptors, 1,000 silent targets | status | "
              "time |")
        print("|---:|---:|---:|")
        for i in range(10):
            status, _, t = scrape(port)
            print(f"| {i + 1} | {status} | {ms(t)} |", flush=True)
            time.sleep(0.5)
    finally:
        stop(p)
        d.cleanup()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "inside":
        inside()
        return
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    listeners = Listeners(TARGETS)
    try:
        readers(listeners)
        print()
        cpu(listeners)
    finally:
        listeners.close()
    print()
    descriptors()


if __name__ == "__main__":
    main()
