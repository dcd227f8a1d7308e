#!/usr/bin/env python3
"""ferrow as a Prometheus target against blackbox_exporter's tcp_connect
probe, side by side in one run on the delayed namespace link.

Three probes of 198.18.0.2:8080 from the lab's client namespace, in
interleaved rounds, 150 ms between probes:

  ferrow     ferrow -t -f | ferrow-stats -q [--listen], its /metrics scraped
             every second (the listener only when ferrow-stats has it)
  blackbox   prometheus-blackbox-exporter, one HTTP /probe request per probe
  busy       the busy-poll floor (bench/floor.c)

Each reported time is compared with the SYN -> SYN/ACK time that tshark saw
on the client's tap for the same connection. Run through bench/exporter.sh,
as root. Everything stays on this machine: the lab's namespaces and their
loopback.

What the CPU figures count (printed with the results too):

  ferrow     the ferrow and ferrow-stats processes, every thread
             (/proc/PID/task/*/schedstat), from each round's first reply
             line to its last: the probes ferrow paces itself (one each
             150 ms after the last answer), ferrow-stats reading their lines
             and serving /metrics to one scrape a second
  blackbox   the blackbox_exporter process, every thread, over its rounds:
             each probe is triggered by one HTTP /probe request from this
             script's requester, sent 150 ms after the answer to the last
             one (so about as many probes a second as ferrow makes)

Not counted on either side: the HTTP clients (this script's scraper of
ferrow-stats and requester of /probe), which stand for Prometheus, nor
`ip netns exec`, tshark and this script.

Also its own helpers, run inside the client namespace by the main run:
  exporter.py probe URL COUNT PAUSE_MS    one /probe request per line out
  exporter.py scrape URL INTERVAL_MS MAX  GET URL every interval until
                                          standard input closes
"""
import http.client
import json
import os
import random
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
FERROW = os.path.join(BUILD, "ferrow")
# Another build's ferrow-stats, for one that has the listener before this
# tree does.
FERROW_STATS = os.environ.get("FERROW_STATS",
                              os.path.join(BUILD, "ferrow-stats"))
FLOOR = os.path.join(BUILD, "bench", "bench_floor")
BLACKBOX = "/usr/bin/prometheus-blackbox-exporter"
NETLAB = os.path.join(ROOT, "tests", "e2e", "lab", "netlab.sh")
LAB = "fexp"
DELAY_MS = 2
SERVER, PORT = "198.18.0.2", "8080"
TARGET = f"{SERVER}:{PORT}"
PAUSE_MS = 150  # ferrow -f's pause; the others are paced to it
LISTEN = "127.0.0.1:9469"  # ferrow-stats' listener, in the client namespace
BLACKBOX_LISTEN = "127.0.0.1:9115"
PROBE_URL = (f"http://{BLACKBOX_LISTEN}/probe?module=tcp_connect&target="
             + urllib.parse.quote(TARGET))
# The one ferrow-stats command; --listen joins it once ferrow-stats has it.
STATS_CMD = [FERROW_STATS, "-q", "--listen", LISTEN]
TOOLS = ["ferrow", "blackbox", "busy"]
PROBES = int(os.environ.get("PROBES", "160"))
ROUNDS = int(os.environ.get("ROUNDS", "4"))
IN_LAB = ["ip", "netns", "exec", f"{LAB}-cli"]
REPLY = re.compile(rb"time=(\d+\.\d+)")


# ---------------------------------------------------------------- helpers
# These two run inside the client namespace: an HTTP client must be there to
# reach a listener on that namespace's loopback.

def http_get(conn_box, host, path):
    """GET over a kept-alive connection, as Prometheus scrapes; one new
    connection and one retry when the old one was closed."""
    for attempt in range(2):
        if conn_box[0] is None:
            h, p = host.rsplit(":", 1)
            conn_box[0] = http.client.HTTPConnection(h, int(p), timeout=5)
        try:
            conn_box[0].request("GET", path)
            r = conn_box[0].getresponse()
            return r.status, r.read().decode()
        except (OSError, http.client.HTTPException):
            conn_box[0].close()
            conn_box[0] = None
            if attempt:
                raise
    return None, ""


def metric(text, name):
    m = re.search(r"^" + re.escape(name) + r"(?:\{[^}]*\})? (\S+)$", text,
                  re.MULTILINE)
    return float(m.group(1)) if m else None


def helper_probe(url, count, pause_ms):
    u = urllib.parse.urlsplit(url)
    path = u.path + "?" + u.query
    conn = [None]
    for _ in range(count):
        status, body = http_get(conn, u.netloc, path)
        dur = metric(body, "probe_duration_seconds")
        dns = metric(body, "probe_dns_lookup_time_seconds")
        ok = metric(body, "probe_success")
        if status != 200 or ok != 1 or dur is None:
            print(f"fail {status} {ok}", flush=True)
        else:
            print(f"ok {dur} {dns or 0.0}", flush=True)
        time.sleep(pause_ms / 1000)


def helper_scrape(url, interval_ms, most):
    u = urllib.parse.urlsplit(url)
    conn = [None]
    name = 'ferrow_probes_total{target="%s"}' % TARGET
    for _ in range(most):
        # Ends when the main run closes standard input.
        if select.select([sys.stdin], [], [], interval_ms / 1000)[0]:
            return
        try:
            status, body = http_get(conn, u.netloc, u.path)
        except (OSError, http.client.HTTPException) as e:
            print(f"error {type(e).__name__}", flush=True)
            continue
        m = re.search(r"^" + re.escape(name) + r" (\S+)$", body, re.MULTILINE)
        print(f"{status} {m.group(1) if m else '-'}", flush=True)


# ---------------------------------------------------------------- main run

class Stop(Exception):
    pass


def on_signal(signum, _frame):
    raise Stop(f"signal {signum}")


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True,
                          **kw)


def lab(*args):
    env = dict(os.environ, NETLAB_NAME=LAB, NETLAB_TTL="1800")
    return subprocess.run(["bash", NETLAB] + list(args), env=env,
                          capture_output=True, text=True)


def pct(xs, p):
    s = sorted(xs)
    k = (len(s) - 1) * p / 100
    lo, hi = int(k), min(int(k) + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def threads_cpu(pid):
    """Time on a CPU of each thread of a process, in ns (schedstat: exact,
    where utime and stime come in 10 ms clock ticks)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                out[tid] = int(f.read().split()[0])
        except FileNotFoundError:
            pass  # ended meanwhile
    return out


def cpu_between(before, after):
    """CPU in ms between two threads_cpu readings, and how many threads
    ended between them (their time since the first reading is missing)."""
    ms = sum(ns - before.get(t, 0) for t, ns in after.items()) / 1e6
    return ms, sum(1 for t in before if t not in after)


def reap(p):
    """Waits for a child and returns its user + system CPU in ms."""
    _, status, ru = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return (ru.ru_utime + ru.ru_stime) * 1000


class Run:
    """Everything started, so that the end can stop it whatever happened."""

    def __init__(self):
        self.procs = []
        self.tmp = None

    def start(self, cmd, **kw):
        p = subprocess.Popen(cmd, **kw)
        self.procs.append(p)
        return p

    def stop_all(self):
        for p in reversed(self.procs):
            if p.returncode is None and p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(timeout=5)
        if self.tmp:
            shutil.rmtree(self.tmp, ignore_errors=True)


def has_listen():
    return "--listen" in subprocess.run([FERROW_STATS, "--help"],
                                        capture_output=True,
                                        text=True).stdout


def ferrow_round(run, count, stats_cmd, listening):
    """ferrow -t -f into ferrow-stats until COUNT replies, then SIGINT, as a
    user stops it. This run reads ferrow's lines on their way (a tee)."""
    ferrow = run.start(IN_LAB + [FERROW, "-t", "-f", SERVER, PORT],
                       stdout=subprocess.PIPE)
    stats = run.start(IN_LAB + stats_cmd, stdin=subprocess.PIPE,
                      stdout=subprocess.DEVNULL)
    scraper = None
    if listening:
        scraper = run.start(IN_LAB + [sys.executable, __file__, "scrape",
                                      f"http://{LISTEN}/metrics", "1000",
                                      "3600"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    times, buf, marks = [], b"", []
    deadline = time.monotonic() + count * (PAUSE_MS / 1000 + 2.5) + 10
    while time.monotonic() < deadline:
        if not select.select([ferrow.stdout], [], [], 1.0)[0]:
            continue
        chunk = os.read(ferrow.stdout.fileno(), 65536)
        if not chunk:
            break
        stats.stdin.write(chunk)
        stats.stdin.flush()
        buf += chunk
        *lines, buf = buf.split(b"\n")
        for line in lines:
            m = REPLY.search(line)
            if m:
                times.append(float(m.group(1)))
            elif b"failed" in line:
                sys.exit(f"ferrow: a probe failed: {line.decode()}")
        # The steady state: from the first reply to the last, while both
        # processes run; start-up and exit fall outside.
        if (len(times) >= 1 and not marks) or (len(times) >= count
                                               and len(marks) == 1):
            marks.append((len(times), threads_cpu(ferrow.pid),
                          threads_cpu(stats.pid)))
            if len(marks) == 2:
                ferrow.send_signal(signal.SIGINT)
    else:
        sys.exit("ferrow: no end within the round's time")
    stats.stdin.close()
    whole = reap(ferrow) + reap(stats)
    if ferrow.returncode != 0 or stats.returncode != 0:
        sys.exit(f"ferrow exited {ferrow.returncode}, ferrow-stats "
                 f"{stats.returncode}")
    if len(marks) != 2:
        sys.exit(f"ferrow: {len(times)} replies of {count}")
    (n0, f0, s0), (n1, f1, s1) = marks
    f_ms, f_lost = cpu_between(f0, f1)
    s_ms, s_lost = cpu_between(s0, s1)
    scrapes = []
    if scraper:
        out, _ = scraper.communicate("", timeout=10)
        scrapes = out.split("\n")[:-1]
    return {"times": times[:count], "steady_ms": f_ms + s_ms,
            "stats_ms": s_ms, "steady_probes": n1 - n0,
            "lost": f_lost + s_lost, "whole_ms": whole,
            "extra": len(times) - count, "scrapes": scrapes}


def blackbox_round(run, bb, count):
    before = threads_cpu(bb.pid)
    p = run.start(IN_LAB + [sys.executable, __file__, "probe", PROBE_URL,
                            str(count), str(PAUSE_MS)],
                  stdout=subprocess.PIPE, text=True)
    out, _ = p.communicate(timeout=count * (PAUSE_MS / 1000 + 5) + 10)
    ms, lost = cpu_between(before, threads_cpu(bb.pid))
    times, raw = [], []
    for line in out.splitlines():
        f = line.split()
        if f[0] != "ok":
            sys.exit(f"blackbox_exporter: a probe failed: {line}")
        # No connect phase in tcp_connect's output: the probe's whole
        # duration less its name lookup (an address here) is the nearest.
        raw.append(float(f[1]) * 1000)
        times.append((float(f[1]) - float(f[2])) * 1000)
    if len(times) != count:
        sys.exit(f"blackbox_exporter: {len(times)} probes of {count}")
    return {"times": times, "raw": raw, "steady_ms": ms,
            "steady_probes": count, "lost": lost}


def floor_round(run, count):
    p = run.start(IN_LAB + [FLOOR, "busy", SERVER, PORT, str(count),
                            str(PAUSE_MS)], stdout=subprocess.PIPE)
    out = p.stdout.read()
    whole = reap(p)
    times = [float(m.group(1)) for m in REPLY.finditer(out)]
    if len(times) != count:
        sys.exit(f"busy floor: {len(times)} replies of {count}")
    return {"times": times, "whole_ms": whole}


def wire_handshakes(pcap):
    """(time of the SYN/ACK, SYN -> SYN/ACK in ms), in connection order."""
    fields = sh(["tshark", "-r", pcap, "-Y",
                 "tcp.flags.syn==1 && tcp.flags.ack==1", "-T", "fields",
                 "-e", "tcp.stream", "-e", "frame.time_epoch",
                 "-e", "tcp.analysis.ack_rtt"]).stdout
    seen = {}
    for line in fields.splitlines():
        stream, at, rtt = line.split("\t")
        seen.setdefault(int(stream), (float(at), float(rtt) * 1000))
    return [seen[s] for s in sorted(seen)]


def start_capture(run, pcap):
    cap = run.start(IN_LAB + ["tshark", "-q", "-i", f"{LAB}-a", "-f",
                              f"tcp port {PORT}", "-w", pcap],
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                    text=True)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        line = cap.stderr.readline()
        if "Capturing on" in line:
            return cap
        if not line and cap.poll() is not None:
            break
    sys.exit("tshark did not start capturing")


def start_blackbox(run, config):
    with open(config, "w") as f:
        f.write("modules:\n  tcp_connect:\n    prober: tcp\n    timeout: 2s\n"
                "    tcp:\n      preferred_ip_protocol: ip4\n")
    bb = run.start(IN_LAB + [BLACKBOX, f"--config.file={config}",
                             f"--web.listen-address={BLACKBOX_LISTEN}",
                             "--log.level=warn"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Ready once it answers a probe; the answers before the capture also
    # take its first-use costs out of the figures.
    for _ in range(50):
        r = subprocess.run(IN_LAB + [sys.executable, __file__, "probe",
                                     PROBE_URL, "3", "10"],
                           capture_output=True, text=True)
        if r.returncode == 0 and r.stdout.count("ok ") == 3:
            return bb
        if bb.poll() is not None:
            break
        time.sleep(0.1)
    sys.exit("blackbox_exporter did not answer")


def measure(listening):
    run = Run()
    rng = random.Random(1)
    stats_cmd = STATS_CMD if listening else STATS_CMD[:2]
    lab("down")
    r = lab("up", str(DELAY_MS))
    if r.returncode != 0:
        sys.exit("netlab up failed: " + r.stderr)
    try:
        run.tmp = tempfile.mkdtemp(prefix="ferrow-exporter-")
        config = os.path.join(run.tmp, "blackbox.yml")
        pcap = os.path.join(run.tmp, "client.pcapng")
        bb = start_blackbox(run, config)
        cap = start_capture(run, pcap)
        time.sleep(0.5)
        per_round = PROBES // ROUNDS
        rounds = []  # (tool, start, end, what the round returned)
        for _ in range(ROUNDS):
            tools = TOOLS[:]
            rng.shuffle(tools)
            for tool in tools:
                start = time.time()
                if tool == "ferrow":
                    got = ferrow_round(run, per_round, stats_cmd, listening)
                elif tool == "blackbox":
                    got = blackbox_round(run, bb, per_round)
                else:
                    got = floor_round(run, per_round)
                rounds.append((tool, start, time.time(), got))
                time.sleep(0.3)  # keeps the rounds apart on the wire
        time.sleep(0.5)
        cap.send_signal(signal.SIGINT)
        cap.wait(timeout=30)
        wire = wire_handshakes(pcap)
    finally:
        run.stop_all()
        lab("down")
    res = {t: {"errors": [], "wire": [], "seconds": 0.0} for t in TOOLS}
    for tool, start, end, got in rounds:
        res[tool]["seconds"] += end - start
        for k, v in got.items():
            res[tool][k] = res[tool].get(k, 0 if not isinstance(v, list)
                                         else []) + v
        mine = [w for w in wire if start <= w[0] <= end]
        times = got["times"]
        # A SIGINT that lands in ferrow's next connect leaves one handshake
        # more at the end of its round, and no line.
        if len(mine) < len(times) or len(mine) > len(times) + (
                tool == "ferrow"):
            sys.exit(f"{tool}: {len(mine)} handshakes on the wire in a round"
                     f" of {len(times)} reports")
        for reported, (_, rtt) in zip(times, mine):
            res[tool]["errors"].append(reported - rtt)
            res[tool]["wire"].append(rtt)
    return res


def row(cells):
    return "| " + " | ".join(cells) + " |"


def report(res, listening, started, load_before, load_after, commit):
    floor_err = statistics.median(res["busy"]["errors"])
    floor_err90 = pct(res["busy"]["errors"], 90)
    floor_med = statistics.median(res["busy"]["times"])
    n = {t: len(res[t]["times"]) for t in TOOLS}
    steady = {t: res[t]["steady_ms"] / res[t]["steady_probes"]
              for t in ("ferrow", "blackbox")}
    whole = {t: res[t]["whole_ms"] / n[t] for t in ("ferrow", "busy")}
    names = {
        "ferrow": "ferrow -t -f \\| ferrow-stats -q"
                  + (" --listen" if listening else ""),
        "blackbox": "blackbox_exporter tcp_connect",
        "busy": "busy floor",
    }
    md = []
    md.append(f"Made by `sudo bash bench/exporter.sh` on {started}, on this "
              f"project's machine ({os.cpu_count()} vCPUs, shared), from "
              f"commit {commit}, "
              + ("with ferrow-stats --listen scraped every second."
                 if listening else
                 "**measured without --listen**: this ferrow-stats has no "
                 "listener yet, so it ran as `ferrow-stats -q` and nothing "
                 "was scraped.")
              + f" Load average (1, 5, 15 min) {load_before[0]:.2f} "
              f"{load_before[1]:.2f} {load_before[2]:.2f} at the start, "
              f"{load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f} "
              "at the end. Times in milliseconds.\n")
    md.append(f"{DELAY_MS} ms each way, target {TARGET}, {ROUNDS} interleaved "
              f"rounds of {PROBES // ROUNDS} probes per tool, {PAUSE_MS} ms "
              "between probes. Error: each reported time minus the SYN -> "
              "SYN/ACK time that tshark saw on the client's tap for the same "
              "connection. blackbox_exporter's time is "
              "`probe_duration_seconds` less `probe_dns_lookup_time_seconds` "
              "(its tcp_connect module reports no connect phase).\n")
    rate = {t: n[t] / res[t]["seconds"] for t in TOOLS}
    md.append("What the CPU per probe counts, running: for ferrow, the ferrow "
              "and ferrow-stats processes (every thread, "
              "/proc/PID/task/*/schedstat) from each round's first reply line "
              f"to its last, ferrow pacing its own probes ({rate['ferrow']:.1f} "
              "a second over its rounds)"
              + (" and ferrow-stats serving /metrics to one scrape a second"
                 if listening else "")
              + "; for blackbox_exporter, its process (every thread) over its "
              "rounds, each probe triggered by one HTTP /probe request from "
              "this script's requester, sent 150 ms after the last answer "
              f"({rate['blackbox']:.1f} probes a second). Not counted: the "
              "HTTP clients (scraper and requester), which stand for "
              "Prometheus, `ip netns exec`, tshark and this script.\n")
    md.append(row(["tool", "n", "reported median", "reported p90",
                   "error p10", "error median", "error p90",
                   "median / floor's", "p90 / floor's",
                   "median over the floor's", "CPU per probe, running",
                   "CPU per probe, whole processes"]))
    md.append(row(["---"] * 12))
    for t in TOOLS:
        e, r = res[t]["errors"], res[t]["times"]
        md.append(row([names[t], str(n[t]), f"{statistics.median(r):.3f}",
                       f"{pct(r, 90):.3f}", f"{pct(e, 10):+.3f}",
                       f"{statistics.median(e):+.3f}", f"{pct(e, 90):+.3f}",
                       f"{statistics.median(e) / floor_err:.2f}",
                       f"{pct(e, 90) / floor_err90:.2f}",
                       f"{statistics.median(r) - floor_med:+.3f}",
                       f"{steady[t]:.3f}" if t in steady else "-",
                       f"{whole[t]:.3f}" if t in whole else "-"]))
    raw = res["blackbox"]["raw"]
    f = res["ferrow"]
    md.append("")
    md.append(f"- blackbox_exporter's `probe_duration_seconds` itself: median "
              f"{statistics.median(raw):.3f}, p90 {pct(raw, 90):.3f}.")
    md.append("- CPU per probe, running: time on a CPU of every thread "
              "(/proc/PID/task/*/schedstat), for ferrow of ferrow and "
              "ferrow-stats from each round's first reply line to its last "
              f"({f['steady_probes']} probes; ferrow-stats' share "
              f"{f['stats_ms'] / f['steady_probes']:.3f}), for "
              "blackbox_exporter of its process over its rounds' requests. "
              "Whole processes: getrusage of the children from start to exit, "
              "`ip netns exec` and the fork from this script included, for "
              "each round's ferrow and ferrow-stats (one start per "
              f"{PROBES // ROUNDS} probes) and the floor. The HTTP clients "
              "(the scraper of ferrow-stats, the requester of /probe) stand "
              "for Prometheus and are counted for neither.")
    lost = f.get("lost", 0) + res["blackbox"].get("lost", 0)
    if lost:
        md.append(f"- {lost} threads ended inside a measured span; their "
                  "time there is missing from the running figures.")
    if f["extra"]:
        md.append(f"- ferrow's stop came after {f['extra']} further replies; "
                  "those were left out.")
    if listening:
        sc = f["scrapes"]
        ok = sum(1 for x in sc if x.startswith("200 "))
        md.append(f"- Scrapes of ferrow-stats: {len(sc)}, answered 200: {ok}.")
    ratio = statistics.median(f["errors"]) / floor_err
    cpu_ratio = steady["ferrow"] / steady["blackbox"]
    md.append("")
    md.append(row(["goal", "measured", "met"]))
    md.append(row(["---"] * 3))
    md.append(row(["error median at most 1.15x the busy floor's",
                   f"{ratio:.2f}x", "yes" if ratio <= 1.15 else "no"]))
    md.append(row(["CPU per probe at most a quarter of blackbox_exporter's",
                   f"{cpu_ratio:.2f}x ({steady['ferrow']:.3f} against "
                   f"{steady['blackbox']:.3f} ms)",
                   "yes" if cpu_ratio <= 0.25 else "no"]))
    summary = {
        "commit": commit,
        "listen": listening,
        "error_median_ratio": ratio,
        "cpu_ratio_to_blackbox": cpu_ratio,
        "error_median": {t: statistics.median(res[t]["errors"])
                         for t in TOOLS},
        "error_p90": {t: pct(res[t]["errors"], 90) for t in TOOLS},
        "cpu_per_probe_running_ms": steady,
        "cpu_per_probe_whole_ms": whole,
        "probes_per_second": rate,
    }
    return md, summary


def main():
    if os.geteuid() != 0:
        sys.exit("exporter.py needs root (network namespaces)")
    for path in (FERROW, FERROW_STATS, FLOOR, BLACKBOX, "/usr/bin/tshark"):
        if not os.path.exists(path):
            sys.exit(f"missing {path}; see bench/README.md")
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    listening = has_listen()
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    load_before = os.getloadavg()
    commit = sh(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"]).stdout
    commit = commit.strip()
    if sh(["git", "-C", ROOT, "status", "--porcelain",
           "--untracked-files=no"]).stdout.strip():
        commit += " with uncommitted changes"
    try:
        res = measure(listening)
    except Stop as e:
        sys.exit(f"stopped by {e}")
    md, summary = report(res, listening, started, load_before,
                         os.getloadavg(), commit)
    with open(os.path.join(BUILD, "exporter.json"), "w") as f:
        json.dump(summary, f, indent=2)
    with open(os.path.join(BUILD, "exporter.md"), "w") as f:
        f.write("\n".join(md) + "\n")
    print("\n".join(md))


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "probe":
        helper_probe(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif len(sys.argv) == 5 and sys.argv[1] == "scrape":
        helper_scrape(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        main()
