#!/usr/bin/env python3
"""Measures ferrow against the floor references, side by side in one run.

Run through bench/run.sh (as root: it builds two network namespaces joined by
a delayed link and captures the client side with tshark). Everything stays on
this machine: loopback and the lab's own namespaces.
"""
import json
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
FERROW = os.path.join(BUILD, "ferrow")
FLOOR = os.path.join(BUILD, "bench", "bench_floor")
MINIMAL = os.path.join(BUILD, "bench", "bench_minimal")
MINIMAL_THREAD = os.path.join(BUILD, "bench", "bench_minimal_thread")
NOOP = os.path.join(BUILD, "bench", "bench_noop")
THREADS = os.path.join(BUILD, "bench", "bench_threads")
MEMGROWTH = os.path.join(BUILD, "bench", "bench_memgrowth")
SPIN_TRACE = os.path.join(BUILD, "bench", "bench_ferrow_spin")
NETLAB = os.path.join(ROOT, "tests", "e2e", "lab", "netlab.sh")
LAB = "fbench"
SERVER, PORT = "198.18.0.2", "8080"
TOOLS = ["ferrow", "busy", "block", "poll"]
PROBES_PER_CELL = int(os.environ.get("PROBES", "160"))
ROUNDS = 4
CPU_PROBES = int(os.environ.get("CPU_PROBES", "100"))
SPIN_PROBES = 40  # per run of the tracing build, 3 runs per delay
SPIN_CAP_MS = 1.0  # the longest window the planner may give

REPLY = re.compile(r"time=(\d+\.\d+)")


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def lab(*args):
    env = dict(os.environ, NETLAB_NAME=LAB, NETLAB_TTL="3600")
    return subprocess.run(["bash", NETLAB] + list(args), env=env,
                          capture_output=True, text=True)


IN_LAB = ["ip", "netns", "exec", f"{LAB}-cli"]


def pct(xs, p):
    s = sorted(xs)
    k = (len(s) - 1) * p / 100
    lo, hi = int(k), min(int(k) + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def probe_cmd(tool, count):
    if tool == "ferrow":
        return [FERROW, "-c", str(count), "-f", SERVER, PORT]
    return [FLOOR, tool, SERVER, PORT, str(count), "150"]


def reported_times(out):
    return [float(m.group(1)) for m in REPLY.finditer(out)]


def timing_errors(delay, rng):
    """Each tool's reported time minus the wire's SYN -> SYN/ACK time of the
    same connection, interleaved in rounds."""
    lab("down")
    r = lab("up", str(delay))
    if r.returncode != 0:
        sys.exit("netlab up failed: " + r.stderr)
    pcap = tempfile.mktemp(suffix=".pcapng", dir="/tmp")
    cap = subprocess.Popen(IN_LAB + ["tshark", "-q", "-i", f"{LAB}-a", "-f",
                                     f"tcp port {PORT}", "-w", pcap],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True)
    while "Capturing on" not in cap.stderr.readline():
        pass
    time.sleep(0.5)
    order = []  # (tool, reported ms), in connection order
    per_round = PROBES_PER_CELL // ROUNDS
    for _ in range(ROUNDS):
        tools = TOOLS[:]
        rng.shuffle(tools)
        for tool in tools:
            out = sh(IN_LAB + probe_cmd(tool, per_round)).stdout
            times = reported_times(out)
            if len(times) != per_round:
                sys.exit(f"{tool}: {len(times)} replies of {per_round}\n{out}")
            order += [(tool, t) for t in times]
    time.sleep(0.5)
    cap.send_signal(signal.SIGINT)
    cap.wait(timeout=30)
    fields = sh(["tshark", "-r", pcap, "-Y",
                 "tcp.flags.syn==1 && tcp.flags.ack==1", "-T", "fields",
                 "-e", "tcp.stream", "-e", "tcp.analysis.ack_rtt"]).stdout
    os.unlink(pcap)
    wire = {}
    for line in fields.splitlines():
        stream, rtt = line.split("\t")
        wire.setdefault(int(stream), float(rtt) * 1000)
    streams = sorted(wire)
    if len(streams) != len(order):
        sys.exit(f"{len(streams)} handshakes on the wire, {len(order)} reported")
    errors = {t: [] for t in TOOLS}
    wires = {t: [] for t in TOOLS}
    for (tool, reported), s in zip(order, streams):
        errors[tool].append(reported - wire[s])
        wires[tool].append(wire[s])
    return errors, wires


SPIN = re.compile(r"spin_ns=(\d+)")


def spin_times(delay):
    """The polling time of every connection wait, from the build of ferrow
    that traces it, on the same link."""
    lab("set", str(delay))
    spins = []
    for _ in range(3):
        err = sh(IN_LAB + [SPIN_TRACE, "-c", str(SPIN_PROBES), "-f", SERVER,
                           PORT]).stderr
        spins += [int(m.group(1)) / 1e6 for m in SPIN.finditer(err)]
    return spins


def cpu_per_probe(rng, delay):
    """User + system CPU per probe over CPU_PROBES probes."""
    lab("set", str(delay))
    cpu = {t: [] for t in TOOLS}
    for _ in range(3):
        tools = TOOLS[:]
        rng.shuffle(tools)
        for tool in tools:
            p = subprocess.Popen(IN_LAB + probe_cmd(tool, CPU_PROBES),
                                 stdout=subprocess.DEVNULL)
            _, status, ru = os.wait4(p.pid, 0)
            p.returncode = status
            cpu[tool].append((ru.ru_utime + ru.ru_stime) * 1000 / CPU_PROBES)
    return cpu


def startup(others=()):
    """Whole-process time of a one-probe run against a closed loopback port,
    ten interleaved hyperfine batches of 100 runs; others are more ferrow
    binaries (an earlier build) for rows of their own beside the rest."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = str(s.getsockname()[1])
    cmds = {
        "ferrow -c 1": f"{FERROW} -c 1 127.0.0.1 {port}",
        **{f"ferrow -c 1 ({o})": f"{o} -c 1 127.0.0.1 {port}" for o in others},
        "ferrow -v": f"{FERROW} -v",
        "minimal C": f"{MINIMAL} 127.0.0.1 {port}",
        "minimal C, probe in a thread": f"{MINIMAL_THREAD} 127.0.0.1 {port}",
        "spawn alone": NOOP,
        "spawn + 2 threads (C)": f"{THREADS} 2",
    }
    means = {k: [] for k in cmds}
    medians = {k: [] for k in cmds}
    for batch in range(10):
        names = list(cmds)
        if batch % 2:
            names.reverse()
        out = tempfile.mktemp(suffix=".json")
        sh(["hyperfine", "-N", "--warmup", "10", "--runs", "100",
            "--export-json", out] + [cmds[n] for n in names])
        with open(out) as f:
            results = json.load(f)["results"]
        os.unlink(out)
        for n, r in zip(names, results):
            means[n].append(r["mean"] * 1000)
            medians[n].append(r["median"] * 1000)
    rss = {k: [] for k in cmds}
    for _ in range(20):
        for n, c in cmds.items():
            p = subprocess.run(["/usr/bin/time", "-f", "%M"] + c.split(),
                               capture_output=True, text=True)
            rss[n].append(int(p.stderr.strip().splitlines()[-1]))
    return means, medians, rss


def startup_table(means, medians, rss):
    md = ["## 3. Start-up to exit and peak memory\n"]
    md.append("`ferrow -c 1` against a closed loopback port, whole process: "
              "hyperfine -N, 10 interleaved batches of 100 runs (mean of the "
              "batch means, and the median); peak RSS from /usr/bin/time, "
              "median of 20 runs.\n")
    md.append(row(["command", "mean", "median", "peak RSS (KiB)",
                   "time / minimal C", "RSS / minimal C"]))
    md.append(row(["---"] * 6))
    c_mean = statistics.mean(means["minimal C"])
    c_rss = statistics.median(rss["minimal C"])
    for n in means:
        m = statistics.mean(means[n])
        r = statistics.median(rss[n])
        md.append(row([n, f"{m:.3f}", f"{statistics.median(medians[n]):.3f}",
                       str(int(r)), f"{m / c_mean:.2f}", f"{r / c_rss:.2f}"]))
    md.append("")
    return md


def binary_size():
    tmp = tempfile.mktemp()
    shutil.copy(FERROW, tmp)
    sh(["strip", tmp])
    size = os.path.getsize(tmp)
    os.unlink(tmp)
    return size


def row(cells):
    return "| " + " | ".join(cells) + " |"


def main():
    rng = random.Random(1)
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    load_before = os.getloadavg()
    commit = sh(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"]).stdout.strip()
    if sh(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"]).stdout.strip():
        commit += " with uncommitted changes"
    try:
        err1, wire1 = timing_errors(1, rng)
        spin1 = spin_times(1)
        err5, wire5 = timing_errors(5, rng)
        spin5 = spin_times(5)
        cpu1 = cpu_per_probe(rng, 1)
        cpu5 = cpu_per_probe(rng, 5)
    finally:
        lab("down")
    means, medians, rss = startup()
    size = binary_size()
    growth = sh([MEMGROWTH]).stdout.strip().splitlines()
    load_after = os.getloadavg()

    md = []
    md.append("# Benchmark results\n")
    md.append(f"Made by `sudo bash bench/run.sh` on {started}, on this "
              f"project's machine ({os.cpu_count()} vCPUs, shared), from "
              f"commit {commit}. Load average (1, 5, 15 min) "
              f"{load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f} "
              f"at the start, {load_after[0]:.2f} {load_after[1]:.2f} "
              f"{load_after[2]:.2f} at the end. Times in milliseconds.\n")
    md.append("## 1. Timing error against the wire\n")
    md.append("Each tool's reported handshake time minus the SYN -> SYN/ACK "
              "time that tshark saw on the client's tap for the same "
              f"connection; {PROBES_PER_CELL} probes per cell, in {ROUNDS} "
              "interleaved rounds, 150 ms between probes. `busy`, `block` and "
              "`poll` are the C floor (bench/floor.c) waiting by a busy "
              "poll(0) loop, a blocking connect() and a sleeping poll().\n")
    md.append(row(["delay each way", "tool", "n", "p10", "median", "p90",
                   "median wire RTT", "median / busy", "p90 / busy"]))
    md.append(row(["---"] * 9))
    ratios = {}
    p90s = {}
    for delay, errs, wires in [(1, err1, wire1), (5, err5, wire5)]:
        busy = statistics.median(errs["busy"])
        busy90 = pct(errs["busy"], 90)
        for t in TOOLS:
            e = errs[t]
            ratio = statistics.median(e) / busy
            ratios[(delay, t)] = ratio
            p90s[(delay, t)] = pct(e, 90) / busy90
            md.append(row([f"{delay} ms", t, str(len(e)), f"{pct(e, 10):+.3f}",
                           f"{statistics.median(e):+.3f}", f"{pct(e, 90):+.3f}",
                           f"{statistics.median(wires[t]):.3f}",
                           f"{ratio:.2f}", f"{p90s[(delay, t)]:.2f}"]))
    md.append("")
    md.append("## Spin per probe (the tracing build of ferrow)\n")
    md.append(f"How long each connection wait polled without sleeping, "
              f"3 runs of {SPIN_PROBES} probes per delay with -f (the first "
              "probe of a run never spins), right after that delay's timing "
              f"rounds. The planner caps a window at {SPIN_CAP_MS:.1f} ms.\n")
    md.append(row(["delay each way", "n", "no spin", "median", "mean", "p90",
                   "max", "over the cap"]))
    md.append(row(["---"] * 8))
    for delay, sp in [(1, spin1), (5, spin5)]:
        md.append(row([f"{delay} ms", str(len(sp)),
                       str(sum(1 for x in sp if x == 0)),
                       f"{statistics.median(sp):.3f}",
                       f"{statistics.mean(sp):.3f}", f"{pct(sp, 90):.3f}",
                       f"{max(sp):.3f}",
                       str(sum(1 for x in sp if x > SPIN_CAP_MS))]))
    md.append("")
    md.append(f"## 2. CPU per probe ({CPU_PROBES} probes, 3 runs each, whole process)\n")
    md.append(row(["delay each way", "tool",
                   "user+sys per probe (median of 3)", "ratio to C poll"]))
    md.append(row(["---"] * 4))
    cpu_ratio = {}
    for delay, cpu in [(1, cpu1), (5, cpu5)]:
        poll_cpu = statistics.median(cpu["poll"])
        for t in TOOLS:
            c = statistics.median(cpu[t])
            cpu_ratio[(delay, t)] = c / poll_cpu
            md.append(row([f"{delay} ms", t, f"{c:.3f}", f"{c / poll_cpu:.2f}"]))
    md.append("")
    md += startup_table(means, medians, rss)
    md.append("## 4. Size and memory growth\n")
    md.append(f"- Stripped binary: {size} bytes (C++ runtime linked in "
              "statically; only libc is loaded).")
    for g in growth:
        md.append(f"- Tally growth in an --infinite run with a scripted "
                  f"connector: {g}.")
    md.append("")
    c_mean = statistics.mean(means["minimal C"])
    c_rss = statistics.median(rss["minimal C"])
    summary = {
        "commit": commit,
        "timing_ratio_1ms": ratios[(1, "ferrow")],
        "timing_ratio_5ms": ratios[(5, "ferrow")],
        "timing_p90_ratio_1ms": p90s[(1, "ferrow")],
        "timing_p90_ratio_5ms": p90s[(5, "ferrow")],
        "cpu_ratio_1ms": cpu_ratio[(1, "ferrow")],
        "cpu_ratio_5ms": cpu_ratio[(5, "ferrow")],
        "spin_median_1ms": statistics.median(spin1),
        "spin_median_5ms": statistics.median(spin5),
        "spin_max": max(spin1 + spin5),
        "startup_ratio": statistics.mean(means["ferrow -c 1"]) / c_mean,
        "rss_ratio": statistics.median(rss["ferrow -c 1"]) / c_rss,
        "poll_ratio_1ms": ratios[(1, "poll")],
        "poll_ratio_5ms": ratios[(5, "poll")],
        "busy_cpu_5ms": statistics.median(cpu5["busy"]),
    }
    # A run's own figures belong to the build; RESULTS.md is the record.
    with open(os.path.join(BUILD, "figures.json"), "w") as f:
        json.dump(summary, f, indent=2)
    with open(os.path.join(BUILD, "measured.md"), "w") as f:
        f.write("\n".join(md) + "\n")
    print("\n".join(md))
    print(json.dumps(summary, indent=2))


if __name__ == "__main__":
    if sys.argv[1:2] == ["startup"]:
        # Section 3 alone (no root, no lab): `bench.py startup [FERROW...]`.
        print("\n".join(startup_table(*startup(sys.argv[2:]))))
    else:
        main()
