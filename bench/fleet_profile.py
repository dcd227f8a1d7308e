#!/usr/bin/env python3
"""Where ferrow-exporter's CPU per probe goes, on the same delayed link as
bench/fleet.py and with its lab: ferrow-exporter alone with N targets,
CPU per probe over a span, several spans each a fresh process (the spread
between them is the machine's, not the program's), blackbox_exporter
driven as bench/fleet.py drives it for one span beside them, then one span
under `perf record -g` and the share of each system call a probe makes,
children included; and the sequential floor (bench/floor.c) at about the
density of 200 targets. Run as root:

    sudo python3 bench/fleet_profile.py [N,N,...] [SPAN_S] [RUNS]

defaults 200,1000 targets, 20 s, 3 runs. FERROW_EXPORTER picks another
build's binary. Prints a Markdown table; writes nothing else but perf's
data in a temporary directory, removed at the end.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
os.environ.setdefault("FLEET_LAB", "fprf")
import fleet  # noqa: E402  (the lab, the listener and the scrapes)

WARM = 5.0
# The calls every probe makes: libc's names in perf's call graph, and ours.
CALLS = {"__socket": "socket", "__libc_connect": "connect",
         "__close": "close", "epoll_wait": "epoll_wait",
         "epoll_ctl": "epoll_ctl", "__getsockopt": "getsockopt (TCP_INFO)",
         "__GI___getsockname": "getsockname (met itself?)",
         "__GI___ioctl": "ioctl (non-blocking)",
         "timerfd_settime": "timerfd_settime"}


def one_span(run, n, span, perf_data=None):
    p, scrape, logname = fleet.start_ferrow(run, n)
    time.sleep(WARM)
    s0 = scrape()
    fleet.check_targets(s0, n)
    c0 = fleet.proc_cpu(p.pid)
    if perf_data:
        subprocess.run(["perf", "record", "-q", "-g", "-o", perf_data,
                        "-p", str(p.pid), "--", "sleep", str(span)],
                       check=True, timeout=span + 60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        time.sleep(span)
    c1 = fleet.proc_cpu(p.pid)
    s1 = scrape()
    fleet.stop_ferrow(run, p, scrape, logname)
    probes = s1["probes"] - s0["probes"]
    return {"probes": probes, "us": (c1[1] - c0[1]) * 1000 / probes,
            "late": (s1["late"] or 0) - (s0["late"] or 0)}


def call_shares(perf_data):
    out = subprocess.run(["perf", "report", "-i", perf_data, "--children",
                          "--sort", "sym", "--stdio", "-g", "none"],
                         capture_output=True, text=True, timeout=300).stdout
    shares = {}
    kernel = 0.0
    for line in out.splitlines():
        m = re.match(r"\s+([\d.]+)%\s+([\d.]+)%\s+\[(.)\]\s+(\S+)", line)
        if not m:
            continue
        children, sym = float(m.group(1)), m.group(4)
        if sym in CALLS and sym not in shares:
            shares[sym] = children
    dso = subprocess.run(["perf", "report", "-i", perf_data, "--no-children",
                          "--sort", "dso", "--stdio", "-g", "none"],
                         capture_output=True, text=True, timeout=300).stdout
    for line in dso.splitlines():
        m = re.match(r"\s+([\d.]+)%\s+\[kernel", line)
        if m:
            kernel = float(m.group(1))
    return shares, kernel


def main():
    if os.geteuid() != 0:
        sys.exit("fleet_profile.py needs root (network namespaces)")
    args = sys.argv[1:]
    sizes = [int(x) for x in (args[0] if args else "200,1000").split(",")]
    span = float(args[1]) if len(args) > 1 else 20.0
    runs = int(args[2]) if len(args) > 2 else 3
    have_perf = shutil.which("perf") is not None
    run = fleet.Run()
    run.tmp = tempfile.mkdtemp()
    rows = []
    try:
        fleet.lab_up(run)
        for n in sizes:
            spans = [one_span(run, n, span) for _ in range(runs)]
            prof = None
            if have_perf:
                data = os.path.join(run.tmp, f"perf-{n}.data")
                under = one_span(run, n, span, data)
                prof = (under, *call_shares(data))
            bb = fleet.blackbox_span(run, n, span)
            rows.append((n, spans, prof, bb["sched_ms"] * 1000 / bb["probes"]))
        # The sequential floor, a probe about every 6 ms (a 1 ms pause
        # after each 4.8 ms handshake), as dense as 200 targets at 1/s.
        floors = [fleet.floor_cpu(run) for _ in range(runs)]
    finally:
        run.stop_all()
        fleet.lab("down")
    commit = fleet.sh(["git", "-C", fleet.ROOT, "rev-parse", "--short",
                       "HEAD"]).stdout.strip()
    print(f"ferrow-exporter alone, {span:.0f} s spans after {WARM:.0f} s, "
          f"CPU from the threads' schedstat, commit {commit}, "
          f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}\n")
    print("| targets | ferrow-exporter: CPU per probe µs, each span | late "
          "| blackbox_exporter, one span | 0.05x of it |")
    print("| --- | --- | --- | --- | --- |")
    for n, spans, _, bb in rows:
        each = ", ".join(f"{s['us']:.1f}" for s in spans)
        print(f"| {n} | {each} | {sum(s['late'] for s in spans)} "
              f"| {bb:.1f} | {bb * 0.05:.1f} |")
    each = ", ".join(f"{f['cpu_ms'] * 1000 / f['n']:.1f}" for f in floors)
    print(f"| floor (bench_floor poll, {floors[0]['n']} probes, 1 ms pause, "
          f"whole process, getrusage) | {each} | - | - | - |")
    for n, _, prof, _ in rows:
        if not prof:
            continue
        under, shares, kernel = prof
        print(f"\n{n} targets under perf: {under['us']:.1f} µs per probe, "
              f"{kernel:.1f} % of the samples in the kernel\n")
        print("| call (with what it calls) | share of the samples |")
        print("| --- | --- |")
        for c, name in CALLS.items():
            if c in shares:
                print(f"| {name} | {shares[c]:.1f} % |")
    if not have_perf:
        print("\n(no perf: the call shares are left out)")


if __name__ == "__main__":
    main()
