#!/usr/bin/env python3
"""ferrow-exporter against blackbox_exporter's tcp module with a fleet of
targets, side by side in one run on the delayed namespace link (2 ms each
way). Run through bench/fleet.sh, as root.

The targets: one listener in the lab's server namespace, port 9000, and an
nftables tproxy rule there that hands it every connection to ports
10000-19999 of 198.18.0.2; so N targets are N ports of that one address.
(tproxy rather than a NAT redirect: a redirect needs connection tracking,
and at 10,000 handshakes a second the server's tuples, every client port
to the one listener port, clash within seconds and the clashing SYNs are
dropped. tproxy keeps each connection's own port and tracks nothing.)

Phases, one after the other, each program a fresh process:

  late     ferrow-exporter with 10,000 targets at 1/s: share of probes
           started within 10 ms of their schedule, from
           ferrow_exporter_late_probes_total and ferrow_probes_total over
           a steady span, scraped at both ends
  cpu      200 and 1,000 targets: ferrow-exporter probing on its own
           schedule, its /metrics scraped every 15 s as Prometheus would;
           blackbox_exporter driven by one /probe per target per second
           (this script's requester, keep-alive connections). CPU per
           probe: utime+stime of the exporter's process (/proc/PID/stat,
           every thread) over the span, divided by the probes made in it;
           peak RSS: VmHWM at the span's end
  wire     1,000 targets running: tshark on the client's tap captures
           every SYN and SYN/ACK; 20 targets' ferrow_reply_last_seconds and
           ferrow_probe_last_timestamp_seconds scraped every 250 ms, so
           every probe of theirs is seen; each matched with its handshake
           on the wire (same port, SYN within 50 ms of the probe's time
           stamp). The busy-poll floor (bench/floor.c) probes port 19999,
           outside the 1,000, at the same time: its error is the yardstick;
           then blackbox_exporter over the same targets on the same capture
  floor    the sleeping floor's CPU per probe on the same link (whole
           process): what the kernel takes for a handshake here

The requester and the scrapers run in the client namespace (the exporters
listen on its loopback) and are counted for neither side; nor are tshark,
`ip netns exec` and this script.

Its own helpers, run in a namespace by the main run:
  fleet.py listen ADDR PORT TTL PIDFILE       the server's listener
  fleet.py drive URL FIRST N SECONDS          one /probe per target a second
  fleet.py scrape URL                         one scrape per line on stdin
  fleet.py watch URL INTERVAL_MS PORT...      the sample's series, until
                                              standard input closes
"""
import http.client
import json
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
EXPORTER = os.environ.get("FERROW_EXPORTER",
                          os.path.join(BUILD, "ferrow-exporter"))
FLOOR = os.path.join(BUILD, "bench", "bench_floor")
BLACKBOX = "/usr/bin/prometheus-blackbox-exporter"
NETLAB = os.path.join(ROOT, "tests", "e2e", "lab", "netlab.sh")
LAB = os.environ.get("FLEET_LAB", "fflt")
DELAY_MS = 2
SERVER = "198.18.0.2"
FIRST_PORT, LAST_PORT = 10000, 19999
LISTEN_PORT = 9000
FLOOR_PORT = LAST_PORT  # outside the 1,000 targets of the wire phase
BLACKBOX_LISTEN = "127.0.0.1:9115"
IN_LAB = ["ip", "netns", "exec", f"{LAB}-cli"]
IN_SERVER = ["ip", "netns", "exec", f"{LAB}-srv"]

SPAN = float(os.environ.get("FLEET_SPAN", "60"))        # cpu phase span, s
SPAN_LATE = float(os.environ.get("FLEET_SPAN_LATE", "60"))
WARM = 5.0             # after start: first probes spread over 1 s, caches
SCRAPE_EVERY = 15.0    # Prometheus' usual scrape interval
SIZES = [int(x) for x in os.environ.get("FLEET_SIZES", "200,1000").split(",")]
LATE_TARGETS = int(os.environ.get("FLEET_LATE_TARGETS", "10000"))
WIRE_TARGETS = 1000
SAMPLE = 20
WATCH_MS = 250
FLOOR_PROBES = 200
FLOOR_PAUSE_MS = 150
BB_WIRE_S = 10         # blackbox_exporter's part of the wire phase
PER_CONN = 25          # targets per keep-alive connection of the requester
CLK_TCK = os.sysconf("SC_CLK_TCK")


# ---------------------------------------------------------------- helpers

def helper_listen(addr, port, ttl, pidfile):
    """Accepts and closes connections as fast as they come, as the lab's
    own listener does. IP_TRANSPARENT lets tproxy hand it connections to
    other ports."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_IP, 19, 1)  # IP_TRANSPARENT
    s.bind((addr, int(port)))
    s.listen(4096)
    s.setblocking(False)
    ep = select.epoll()
    ep.register(s.fileno(), select.EPOLLIN)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(pidfile, "w") as f:
        f.write(f"{os.getpid()}\n")
    end = time.monotonic() + float(ttl)
    while time.monotonic() < end:
        if not ep.poll(1.0):
            continue
        while True:
            try:
                c, _ = s.accept()
            except BlockingIOError:
                break
            except OSError:
                break
            c.close()


def http_get(conn_box, host, path, timeout=30, headers=None):
    """GET over a kept-alive connection, as Prometheus does; one new
    connection and one retry when the old one was closed."""
    for attempt in range(2):
        if conn_box[0] is None:
            h, p = host.rsplit(":", 1)
            conn_box[0] = http.client.HTTPConnection(h, int(p),
                                                     timeout=timeout)
        try:
            conn_box[0].request("GET", path, headers=headers or {})
            r = conn_box[0].getresponse()
            return r.status, r.read()
        except (OSError, http.client.HTTPException):
            conn_box[0].close()
            conn_box[0] = None
            if attempt:
                raise
    return None, b""


VALUE = re.compile(rb"^(probe_success|probe_duration_seconds|"
                   rb"probe_dns_lookup_time_seconds) (\S+)$", re.MULTILINE)


def helper_drive(url, first, n, seconds):
    """One /probe per target per second, target i due at t0 + i/n + k:
    Prometheus' scrape loops spread over the interval. Each keep-alive
    connection serves PER_CONN targets in turn; a late one goes at once.
    Prints the start time, then one line per request at the end:
    due start end ok duration dns port."""
    first, n, seconds = int(first), int(n), float(seconds)
    u = urllib.parse.urlsplit(url)
    t0 = time.time() + 0.3
    print(f"t0 {t0:.6f}", flush=True)
    conns = max(1, (n + PER_CONN - 1) // PER_CONN)
    out = [[] for _ in range(conns)]
    rounds = int(seconds)
    headers = {"X-Prometheus-Scrape-Timeout-Seconds": "10"}

    def worker(j):
        box = [None]
        mine = list(range(j, n, conns))
        for k in range(rounds):
            for i in mine:
                due = t0 + k + i / n
                wait = due - time.time()
                if wait > 0:
                    time.sleep(wait)
                port = first + i
                path = (f"{u.path}?module=tcp&target="
                        + urllib.parse.quote(f"{SERVER}:{port}"))
                start = time.time()
                try:
                    status, body = http_get(box, u.netloc, path, 10, headers)
                except (OSError, http.client.HTTPException):
                    status, body = None, b""
                end = time.time()
                got = {m.group(1): float(m.group(2))
                       for m in VALUE.finditer(body)}
                ok = int(status == 200 and got.get(b"probe_success") == 1)
                out[j].append(f"{due:.6f} {start:.6f} {end:.6f} {ok} "
                              f"{got.get(b'probe_duration_seconds', -1)} "
                              f"{got.get(b'probe_dns_lookup_time_seconds', 0)}"
                              f" {port}")

    threads = [threading.Thread(target=worker, args=(j,), daemon=True)
               for j in range(conns)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(seconds + 60)
    for lines in out:
        if lines:
            sys.stdout.write("\n".join(lines) + "\n")
    sys.stdout.flush()


TARGET = re.compile(r'target="([^"]*)"')
REASON = re.compile(r'reason="([^"]*)"')


def summarize(body):
    """Sums over the page: probes, replies, failures by reason, and the
    exporter's own figures."""
    s = {"probes": 0.0, "replies": 0.0, "failures": {}, "late": None,
         "targets": None, "bytes": len(body)}
    for line in body.decode().split("\n"):
        if not line or line[0] == "#":
            continue
        name, _, value = line.rpartition(" ")
        if name.startswith("ferrow_probes_total{"):
            s["probes"] += float(value)
        elif name.startswith("ferrow_replies_total{"):
            s["replies"] += float(value)
        elif name.startswith("ferrow_failures_total{"):
            r = REASON.search(name).group(1)
            s["failures"][r] = s["failures"].get(r, 0.0) + float(value)
        elif name == "ferrow_exporter_late_probes_total":
            s["late"] = float(value)
        elif name == "ferrow_exporter_targets":
            s["targets"] = float(value)
    return s


def helper_scrape(url):
    """A scrape for each line read; one JSON line out for each."""
    u = urllib.parse.urlsplit(url)
    box = [None]
    for _ in sys.stdin:
        t0 = time.time()
        try:
            status, body = http_get(box, u.netloc, u.path, 60)
        except (OSError, http.client.HTTPException) as e:
            print(json.dumps({"error": type(e).__name__}), flush=True)
            continue
        t1 = time.time()
        s = summarize(body) if status == 200 else {}
        s.update(status=status, t0=t0, t1=t1)
        print(json.dumps(s), flush=True)


SAMPLE_NAMES = ("ferrow_probes_total", "ferrow_replies_total",
                "ferrow_reply_last_seconds",
                "ferrow_probe_last_timestamp_seconds")


def helper_watch(url, interval_ms, ports):
    """The sample targets' series, one JSON line per scrape, until stdin
    closes: {"t": .., "s": {port: [probes, replies, last reply, last ts]}}."""
    u = urllib.parse.urlsplit(url)
    box = [None]
    want = {f'{SERVER}:{p}': int(p) for p in ports}
    while not select.select([sys.stdin], [], [], int(interval_ms) / 1000)[0]:
        t = time.time()
        try:
            status, body = http_get(box, u.netloc, u.path, 10)
        except (OSError, http.client.HTTPException):
            continue
        if status != 200:
            continue
        got = {}
        for line in body.decode().split("\n"):
            if not line.startswith(SAMPLE_NAMES):
                continue
            name, _, value = line.rpartition(" ")
            fam = name.split("{", 1)[0]
            if fam not in SAMPLE_NAMES:
                continue
            m = TARGET.search(name)
            if not m or m.group(1) not in want:
                continue
            row = got.setdefault(want[m.group(1)], [None] * 4)
            row[SAMPLE_NAMES.index(fam)] = float(value)
        print(json.dumps({"t": t, "s": got}), flush=True)


# ---------------------------------------------------------------- main run

class Stop(Exception):
    pass


def on_signal(signum, _frame):
    raise Stop(f"signal {signum}")


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True,
                          timeout=600, **kw)


def lab(*args):
    env = dict(os.environ, NETLAB_NAME=LAB, NETLAB_TTL="1800")
    return subprocess.run(["bash", NETLAB] + list(args), env=env,
                          capture_output=True, text=True, timeout=120)


def pct(xs, p):
    s = sorted(xs)
    k = (len(s) - 1) * p / 100
    lo, hi = int(k), min(int(k) + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def proc_cpu(pid):
    """(utime+stime in ms from /proc/PID/stat, the threads' schedstat sum
    in ms, utime in ms): the first the clock-tick figure asked for, the
    second exact."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    ns = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ns += int(f.read().split()[0])
        except FileNotFoundError:
            pass
    return ticks * 1000 / CLK_TCK, ns / 1e6, int(fields[11]) * 1000 / CLK_TCK


def proc_status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.split()[1]
    return None


def vm_hwm_mib(pid):
    return int(proc_status(pid, "VmHWM")) / 1024


class Run:
    """Everything started, so that the end can stop it whatever happened."""

    def __init__(self):
        self.procs = []
        self.tmp = None
        self.listener = None

    def start(self, cmd, **kw):
        p = subprocess.Popen(cmd, **kw)
        self.procs.append(p)
        return p

    def stop(self, p, sig=signal.SIGTERM, timeout=10):
        """Stops one process; returns its exit status."""
        if p.poll() is None:
            p.send_signal(sig)
            try:
                p.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(timeout=5)
        return p.returncode

    def stop_all(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                self.stop(p, timeout=5)
        if self.tmp:
            shutil.rmtree(self.tmp, ignore_errors=True)


def sleep_until(t):
    while True:
        left = t - time.time()
        if left <= 0:
            return
        time.sleep(min(left, 1.0))


def lab_up(run):
    lab("down")
    r = lab("up", str(DELAY_MS))
    if r.returncode != 0:
        # A busy machine can fail the lab's own start-up check once.
        r = lab("up", str(DELAY_MS))
        if r.returncode != 0:
            sys.exit("netlab up failed: " + r.stderr)
    rules = f"""table ip fleet {{
    chain pre {{
        type filter hook prerouting priority mangle; policy accept;
        tcp dport {FIRST_PORT}-{LAST_PORT} tproxy to :{LISTEN_PORT} accept
    }}
}}
"""
    subprocess.run(IN_SERVER + ["nft", "-f", "-"], input=rules, text=True,
                   check=True, timeout=30)
    pidfile = os.path.join(run.tmp, "listener.pid")
    run.listener = run.start(IN_SERVER + [sys.executable, __file__,
                                          "listen", SERVER, str(LISTEN_PORT),
                                          "1800", pidfile],
                             stdout=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(pidfile):
            break
        time.sleep(0.1)
    else:
        sys.exit("the fleet's listener did not start")
    # Every port of the range answers, the floor's too.
    for port in (FIRST_PORT, FIRST_PORT + 4321, FLOOR_PORT):
        r = subprocess.run(IN_LAB + ["timeout", "3", "bash", "-c",
                                     f": </dev/tcp/{SERVER}/{port}"],
                           capture_output=True, timeout=10)
        if r.returncode != 0:
            sys.exit(f"{SERVER}:{port} does not answer in the lab")


def targets_file(run, n):
    path = os.path.join(run.tmp, f"targets-{n}")
    with open(path, "w") as f:
        for p in range(FIRST_PORT, FIRST_PORT + n):
            f.write(f"{SERVER}:{p}\n")
    return path


class Scraper:
    """A scrape helper in the client namespace, one scrape per ask."""

    def __init__(self, run, url):
        self.url = url
        self.p = run.start(IN_LAB + [sys.executable, __file__, "scrape",
                                     url],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           text=True)

    def __call__(self, timeout=90):
        self.p.stdin.write("go\n")
        self.p.stdin.flush()
        if not select.select([self.p.stdout], [], [], timeout)[0]:
            sys.exit("a scrape got no answer in time")
        line = self.p.stdout.readline()
        if not line:
            sys.exit("the scrape helper ended")
        return json.loads(line)

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=10)


def start_ferrow(run, n):
    """Started on a free port: its "listening on" line says it is ready
    without a scrape, so that the peak RSS before the first page is seen."""
    logname = os.path.join(run.tmp, f"exporter-{n}.log")
    log = open(logname, "w")
    p = run.start(IN_LAB + [EXPORTER, "--targets", targets_file(run, n),
                            "--listen", "127.0.0.1:0"],
                  stdout=subprocess.DEVNULL, stderr=log)
    deadline = time.time() + 30
    while time.time() < deadline:
        m = re.search(r"listening on (\S+)", open(logname).read())
        if m:
            return p, Scraper(run, f"http://{m.group(1)}/metrics"), logname
        if p.poll() is not None:
            sys.exit(f"ferrow-exporter exited {p.returncode} at start: "
                     + open(logname).read())
        time.sleep(0.1)
    sys.exit(f"ferrow-exporter did not listen within 30 s")


def check_targets(s, n):
    if s.get("status") != 200 or s.get("targets") != n:
        sys.exit(f"ferrow-exporter: scrape {s.get('status')}, "
                 f"{s.get('targets')} targets of {n}")


def stop_ferrow(run, p, scrape, logname):
    scrape.close()
    t = time.time()
    status = run.stop(p, timeout=15)
    took = time.time() - t
    err = open(logname).read().strip()
    return {"exit": status, "stop_s": took, "stderr": err[-500:]}


def ferrow_span(run, n, span, every):
    """ferrow-exporter with N targets: a warm-up, then CPU over SPAN with a
    scrape every EVERY seconds inside it."""
    p, scrape, logname = start_ferrow(run, n)
    t_ready = time.time()
    sleep_until(t_ready + WARM)
    hwm_unscraped = vm_hwm_mib(p.pid)
    s0 = scrape()
    check_targets(s0, n)
    ta = time.time()
    cpu0 = proc_cpu(p.pid)
    inner = []
    k = 1
    while ta + k * every < ta + span - 0.5:
        sleep_until(ta + k * every)
        inner.append(scrape())
        k += 1
    sleep_until(ta + span)
    cpu1 = proc_cpu(p.pid)
    tb = time.time()
    hwm = vm_hwm_mib(p.pid)
    threads = int(proc_status(p.pid, "Threads"))
    s1 = scrape()
    stop = stop_ferrow(run, p, scrape, logname)
    d_probes = s1["probes"] - s0["probes"]
    # The two scrapes bracket the span: scale their count to the span.
    between = (s1["t0"] + s1["t1"]) / 2 - (s0["t0"] + s0["t1"]) / 2
    probes = d_probes * (tb - ta) / between
    fails = {r: s1["failures"].get(r, 0) - s0["failures"].get(r, 0)
             for r in s1["failures"]}
    return {"n": n, "span_s": tb - ta, "cpu_ms": cpu1[0] - cpu0[0],
            "sched_ms": cpu1[1] - cpu0[1], "user_ms": cpu1[2] - cpu0[2],
            "probes": probes, "hwm_unscraped_mib": hwm_unscraped,
            "probes_between": d_probes, "between_s": between,
            "replies": s1["replies"] - s0["replies"], "failures": fails,
            "late": (s1["late"] or 0) - (s0["late"] or 0),
            "hwm_mib": hwm, "threads": threads, "page_bytes": s1["bytes"],
            "scrapes_inside": len(inner),
            "scrape_s": [x["t1"] - x["t0"] for x in [s0] + inner + [s1]],
            **stop}


def start_blackbox(run):
    config = os.path.join(run.tmp, "blackbox.yml")
    with open(config, "w") as f:
        f.write("modules:\n  tcp:\n    prober: tcp\n    timeout: 5s\n"
                "    tcp:\n      preferred_ip_protocol: ip4\n")
    bb = run.start(IN_LAB + [BLACKBOX, f"--config.file={config}",
                             f"--web.listen-address={BLACKBOX_LISTEN}",
                             "--log.level=warn"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(50):
        r = subprocess.run(IN_LAB + [sys.executable, __file__, "drive",
                                     f"http://{BLACKBOX_LISTEN}/probe",
                                     str(FIRST_PORT), "3", "1"],
                           capture_output=True, text=True, timeout=30)
        oks = [ln for ln in r.stdout.splitlines()[1:]
               if ln.split()[3] == "1"]
        if len(oks) == 3:
            return bb
        if bb.poll() is not None:
            break
        time.sleep(0.2)
    sys.exit("blackbox_exporter did not answer")


def blackbox_span(run, n, span):
    bb = start_blackbox(run)
    seconds = WARM + span + 2
    drv = run.start(IN_LAB + [sys.executable, __file__, "drive",
                              f"http://{BLACKBOX_LISTEN}/probe",
                              str(FIRST_PORT), str(n), str(seconds)],
                    stdout=subprocess.PIPE, text=True)
    first = drv.stdout.readline().split()
    if not first or first[0] != "t0":
        sys.exit("the requester did not start")
    t0 = float(first[1])
    sleep_until(t0 + WARM)
    ta = time.time()
    cpu0 = proc_cpu(bb.pid)
    sleep_until(ta + span)
    cpu1 = proc_cpu(bb.pid)
    tb = time.time()
    hwm = vm_hwm_mib(bb.pid)
    threads = int(proc_status(bb.pid, "Threads"))
    out, _ = drv.communicate(timeout=seconds + 120)
    status = run.stop(bb)
    rows = [ln.split() for ln in out.splitlines()]
    inside = [r for r in rows if ta <= float(r[2]) <= tb]
    late = [r for r in rows if float(r[1]) - float(r[0]) > 0.010]
    return {"n": n, "span_s": tb - ta, "cpu_ms": cpu1[0] - cpu0[0],
            "sched_ms": cpu1[1] - cpu0[1], "user_ms": cpu1[2] - cpu0[2],
            "probes": len(inside),
            "failed": sum(1 for r in inside if r[3] != "1"),
            "requests": len(rows), "expected": n * int(seconds),
            "requests_late": len(late), "hwm_mib": hwm, "threads": threads,
            "exit": status,
            "duration_median_ms": statistics.median(
                float(r[4]) * 1000 for r in inside if r[3] == "1")
            if inside else None}


def floor_cpu(run, count=2000, pause_ms=1):
    """The least CPU a probe of this link costs: the sleeping floor
    (socket, connect, poll, close, one after the other), whole process."""
    p = run.start(IN_LAB + [FLOOR, "poll", SERVER, str(FIRST_PORT + 5),
                            str(count), str(pause_ms)],
                  stdout=subprocess.PIPE)
    out = p.stdout.read()
    _, status, ru = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    n = out.count(b"time=")
    if n != count:
        sys.exit(f"floor: {n} replies of {count}")
    return {"n": n, "user_ms": ru.ru_utime * 1000,
            "cpu_ms": (ru.ru_utime + ru.ru_stime) * 1000}


def link_pids(run):
    """The processes the link and the targets depend on: the lab's hub and
    wirefilter (user space, one thread each) and the fleet's listener."""
    d = os.environ.get("NETLAB_DIR", f"/tmp/netlab-{LAB}")
    pids = {}
    for role in ("hub", "wire"):
        with open(os.path.join(d, f"{role}.pid")) as f:
            pids[role] = int(f.read())
    pids["listener"] = run.listener.pid
    return pids


NSTAT_KEYS = ("TcpExtListenOverflows", "TcpExtListenDrops",
              "TcpRetransSegs", "TcpExtTCPTimeWaitOverflow",
              "TcpExtTCPSynRetrans")


def nstat(ns):
    out = subprocess.run(["ip", "netns", "exec", ns, "nstat", "-az"] +
                         list(NSTAT_KEYS), capture_output=True, text=True,
                         timeout=30).stdout
    got = {}
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 2 and f[0] in NSTAT_KEYS:
            got[f[0]] = int(f[1])
    return got


def late_phase(run, n, span):
    p, scrape, logname = start_ferrow(run, n)
    t_ready = time.time()
    sleep_until(t_ready + WARM)
    hwm_unscraped = vm_hwm_mib(p.pid)
    s0 = scrape()
    check_targets(s0, n)
    pids = link_pids(run)
    link0 = {k: proc_cpu(v)[0] for k, v in pids.items()}
    net0 = {side: nstat(f"{LAB}-{side}") for side in ("cli", "srv")}
    cpu0 = proc_cpu(p.pid)
    ta = time.time()
    sleep_until(ta + span)
    cpu1 = proc_cpu(p.pid)
    tb = time.time()
    link = {k: (proc_cpu(v)[0] - link0[k]) / (tb - ta) / 10
            for k, v in pids.items()}  # % of one core
    net = {side: {k: v - net0[side].get(k, 0)
                  for k, v in nstat(f"{LAB}-{side}").items()}
           for side in ("cli", "srv")}
    hwm = vm_hwm_mib(p.pid)
    s1 = scrape()
    stop = stop_ferrow(run, p, scrape, logname)
    d_probes = s1["probes"] - s0["probes"]
    d_late = (s1["late"] or 0) - (s0["late"] or 0)
    fails = {r: s1["failures"].get(r, 0) - s0["failures"].get(r, 0)
             for r in s1["failures"]}
    return {"n": n, "between_s": s1["t0"] - s0["t1"], "probes": d_probes,
            "late": d_late, "replies": s1["replies"] - s0["replies"],
            "failures": fails, "on_time": 1 - d_late / d_probes
            if d_probes else None,
            "cpu_ms": cpu1[0] - cpu0[0], "sched_ms": cpu1[1] - cpu0[1],
            "span_s": tb - ta, "hwm_mib": hwm, "page_bytes": s1["bytes"],
            "hwm_unscraped_mib": hwm_unscraped, "user_ms": cpu1[2] - cpu0[2],
            "link_cpu_pct": link, "nstat": net,
            "scrape_s": [s0["t1"] - s0["t0"], s1["t1"] - s1["t0"]], **stop}


def start_capture(run, pcap):
    cap = run.start(IN_LAB + ["tshark", "-q", "-B", "64", "-i", f"{LAB}-a",
                              "-f", f"tcp[tcpflags] & tcp-syn != 0 and tcp "
                              f"portrange {FIRST_PORT}-{LAST_PORT}",
                              "-w", pcap],
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                    text=True)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if select.select([cap.stderr], [], [], 1.0)[0]:
            line = cap.stderr.readline()
            if "Capturing on" in line:
                return cap
            if not line:
                break
    sys.exit("tshark did not start capturing")


def wire_handshakes(pcap):
    """{server port: [(SYN time, SYN -> SYN/ACK in ms)]}, in time order;
    connections whose SYN went twice are left out (the kernel takes no
    round-trip sample from them either)."""
    fields = sh(["tshark", "-r", pcap, "-T", "fields",
                 "-e", "frame.time_epoch", "-e", "tcp.srcport",
                 "-e", "tcp.dstport", "-e", "tcp.flags.ack"]).stdout
    open_syn = {}  # (client port, server port) -> [SYN time, count]
    out = {}
    retrans = 0
    for line in fields.splitlines():
        at, sport, dport, ack = line.split("\t")
        at, sport, dport = float(at), int(sport), int(dport)
        if ack in ("0", "False"):
            key = (sport, dport)
            if key in open_syn:
                open_syn[key][1] += 1
            else:
                open_syn[key] = [at, 1]
        else:
            o = open_syn.pop((dport, sport), None)
            if o is None:
                continue
            if o[1] > 1:
                retrans += 1
                continue
            out.setdefault(sport, []).append((o[0], (at - o[0]) * 1000))
    return out, retrans


def wire_phase(run, n, have_ferrow):
    pcap = os.path.join(run.tmp, "fleet.pcapng")
    step = n // SAMPLE
    ports = [FIRST_PORT + i * step for i in range(SAMPLE)]
    watched = os.path.join(run.tmp, "watch.jsonl")
    if have_ferrow:
        p, scrape, logname = start_ferrow(run, n)
        # Into a file: a pipe nobody reads until the end would fill.
        watch = run.start(IN_LAB + [sys.executable, __file__, "watch",
                                    scrape.url,
                                    str(WATCH_MS)] + [str(x) for x in ports],
                          stdin=subprocess.PIPE,
                          stdout=open(watched, "w"), text=True)
    cap = start_capture(run, pcap)
    time.sleep(2)
    floor = run.start(IN_LAB + [FLOOR, "busy", SERVER, str(FLOOR_PORT),
                                str(FLOOR_PROBES), str(FLOOR_PAUSE_MS)],
                      stdout=subprocess.PIPE, text=True)
    fout, _ = floor.communicate(
        timeout=FLOOR_PROBES * (FLOOR_PAUSE_MS / 1000 + 2.5) + 30)
    time.sleep(1)
    wout, late, stop = "", None, {}
    if have_ferrow:
        watch.communicate("", timeout=30)
        wout = open(watched).read()
        late = scrape()["late"]
        stop = stop_ferrow(run, p, scrape, logname)
    # blackbox_exporter with the same targets on the same capture, after.
    bb = start_blackbox(run)
    drv = run.start(IN_LAB + [sys.executable, __file__, "drive",
                              f"http://{BLACKBOX_LISTEN}/probe",
                              str(FIRST_PORT), str(n), str(BB_WIRE_S)],
                    stdout=subprocess.PIPE, text=True)
    bout, _ = drv.communicate(timeout=BB_WIRE_S + 120)
    run.stop(bb)
    time.sleep(0.5)
    cap.send_signal(signal.SIGINT)
    _, cap_err = cap.communicate(timeout=60)
    wire, retrans = wire_handshakes(pcap)
    bb_err, bb_unmatched = [], 0
    for line in bout.splitlines()[1:]:
        _, start, end, ok, dur, dns, port = line.split()
        if ok != "1":
            continue
        start, end = float(start), float(end)
        mine = [w for w in wire.get(int(port), []) if start <= w[0] <= end]
        if len(mine) != 1:
            bb_unmatched += 1
            continue
        bb_err.append((float(dur) - float(dns)) * 1000 - mine[0][1])

    floor_times = [float(x) for x in re.findall(r"time=(\d+\.\d+)", fout)]
    floor_wire = wire.get(FLOOR_PORT, [])
    if len(floor_times) != FLOOR_PROBES or len(floor_wire) != len(
            floor_times):
        sys.exit(f"floor: {len(floor_times)} replies, {len(floor_wire)} "
                 f"handshakes on the wire, of {FLOOR_PROBES}")
    floor_err = [t - w[1] for t, w in zip(floor_times, floor_wire)]

    # Each probe of a sample target shows as one step of its counters
    # between two scrapes; more than one step (a missed probe) or a failure
    # is left out.
    prev, seen = {}, []
    skipped = 0
    for line in wout.splitlines():
        scrape_row = json.loads(line)
        for port_s, row in scrape_row["s"].items():
            port = int(port_s)
            if None in row:
                continue
            if port in prev:
                dp = row[0] - prev[port][0]
                dr = row[1] - prev[port][1]
                if dp == 1 and dr == 1:
                    seen.append((port, row[3], row[2] * 1000))
                elif dp > 0:
                    skipped += 1
            prev[port] = row
    errors, unmatched = [], 0
    for port, ts, reply in seen:
        best = None
        for at, rtt in wire.get(port, []):
            if abs(at - ts) <= 0.050 and (best is None
                                          or abs(at - ts) < abs(best[0] - ts)):
                best = (at, rtt)
        if best is None:
            unmatched += 1
            continue
        errors.append(reply - best[1])
    dropped = re.findall(r"(\d+) packets? dropped", cap_err)
    return {"n": n, "sample": len(ports), "floor_err": floor_err,
            "floor_times": floor_times,
            "floor_wire": [w[1] for w in floor_wire],
            "errors": errors, "unmatched": unmatched, "skipped": skipped,
            "wire_conns": sum(len(v) for v in wire.values()),
            "retrans": retrans, "capture_dropped": dropped,
            "late_total": late, "bb_err": bb_err,
            "bb_unmatched": bb_unmatched, **stop}


def measure(have_ferrow):
    run = Run()
    res = {"cpu": [], "late": None, "wire": None}
    run.tmp = tempfile.mkdtemp(prefix="ferrow-fleet-")
    try:
        lab_up(run)
        if have_ferrow and LATE_TARGETS:
            print(f"fleet: {LATE_TARGETS} targets, on-time share",
                  file=sys.stderr)
            res["late"] = late_phase(run, LATE_TARGETS, SPAN_LATE)
        for i, n in enumerate(SIZES):
            order = ["ferrow", "blackbox"] if i % 2 == 0 else [
                "blackbox", "ferrow"]
            for tool in order:
                if tool == "ferrow" and not have_ferrow:
                    continue
                print(f"fleet: {n} targets, {tool}", file=sys.stderr)
                got = (ferrow_span(run, n, SPAN, SCRAPE_EVERY)
                       if tool == "ferrow" else blackbox_span(run, n, SPAN))
                got["tool"] = tool
                res["cpu"].append(got)
        res["floor_cpu"] = floor_cpu(run)
        print(f"fleet: {WIRE_TARGETS} targets against the wire",
              file=sys.stderr)
        res["wire"] = wire_phase(run, WIRE_TARGETS, have_ferrow)
    finally:
        run.stop_all()
        lab("down")
    return res


def row(cells):
    return "| " + " | ".join(str(c) for c in cells) + " |"


def report(res, started, load_before, load_after, commit, command):
    md = []
    md.append(f"Made by `{command}` on {started}, on this project's machine "
              f"({os.cpu_count()} vCPUs, kernel {os.uname().release}, "
              f"shared), from commit {commit}. Load average (1, 5, 15 min) "
              f"{load_before[0]:.2f} {load_before[1]:.2f} "
              f"{load_before[2]:.2f} at the start, {load_after[0]:.2f} "
              f"{load_after[1]:.2f} {load_after[2]:.2f} at the end. "
              f"Link: {DELAY_MS} ms each way; targets are ports "
              f"{FIRST_PORT}.. of {SERVER}, one listener behind an nftables "
              "tproxy rule.\n")
    summary = {"commit": commit, "started": started}
    lt = res["late"]
    if lt:
        md.append(f"**{lt['n']} targets at 1/s**, span between two scrapes "
                  f"{lt['between_s']:.1f} s after a {WARM:.0f} s warm-up: "
                  f"{lt['probes']:.0f} probes, "
                  f"{lt['late']:.0f} late (ferrow_exporter_late_probes_total:"
                  " started more than 10 ms after schedule, or skipped while "
                  "the last was in flight), so **"
                  f"{100 * lt['on_time']:.3f} %** started within 10 ms "
                  f"(1 - late / probes). Replies {lt['replies']:.0f}, "
                  f"failures {fmt_fail(lt['failures'])} (a probe that times "
                  "out at 1 s makes its target's next one a skipped, late "
                  f"one). The lab meanwhile (% of one core over the span): "
                  + ", ".join(f"{k} {v:.0f} %" for k, v in
                              lt["link_cpu_pct"].items())
                  + "; kernel counters over the span, client: "
                  + fmt_fail(lt["nstat"]["cli"]) + "; server: "
                  + fmt_fail(lt["nstat"]["srv"]) + ". CPU "
                  f"{lt['cpu_ms'] / lt['probes'] * 1000:.1f} µs per probe "
                  f"(schedstat {lt['sched_ms'] / lt['probes'] * 1000:.1f}, "
                  f"user {lt['user_ms'] / lt['probes'] * 1000:.1f}), "
                  f"peak RSS {lt['hwm_mib']:.1f} MiB "
                  f"({lt['hwm_unscraped_mib']:.1f} before the first scrape),"
                  " page "
                  f"{lt['page_bytes'] / 1e6:.1f} MB scraped in "
                  f"{max(lt['scrape_s']):.2f} s at most; stop: exit "
                  f"{lt['exit']} in {lt['stop_s']:.2f} s.\n")
        summary["on_time"] = lt["on_time"]
    md.append(row(["targets", "program", "span s", "probes in span",
                   "failed", "CPU ms (utime+stime)", "CPU per probe µs",
                   "of which user µs", "schedstat per probe µs",
                   "peak RSS MiB (VmHWM)", "threads", "notes"]))
    md.append(row(["---"] * 12))
    by = {}
    for c in res["cpu"]:
        by[(c["n"], c["tool"])] = c
        per = c["cpu_ms"] / c["probes"] * 1000 if c["probes"] else 0
        sper = c["sched_ms"] / c["probes"] * 1000 if c["probes"] else 0
        uper = c["user_ms"] / c["probes"] * 1000 if c["probes"] else 0
        if c["tool"] == "ferrow":
            fails = sum(c["failures"].values())
            notes = (f"{c['scrapes_inside']} scrapes inside, page "
                     f"{c['page_bytes'] / 1e3:.0f} kB; VmHWM before the "
                     f"first scrape {c['hwm_unscraped_mib']:.1f} MiB; late "
                     f"{c['late']:.0f}; exit {c['exit']}")
            name = "ferrow-exporter"
        else:
            fails = c["failed"]
            notes = (f"{c['requests']} of {c['expected']} requests; "
                     f"{c['requests_late']} sent >10 ms late; "
                     f"probe_duration median "
                     f"{c['duration_median_ms'] or 0:.3f} ms")
            name = "blackbox_exporter"
        md.append(row([c["n"], name, f"{c['span_s']:.1f}",
                       f"{c['probes']:.0f}", f"{fails:.0f}",
                       f"{c['cpu_ms']:.0f}", f"{per:.1f}", f"{uper:.1f}",
                       f"{sper:.1f}",
                       f"{c['hwm_mib']:.1f}", c["threads"], notes]))
    fc = res.get("floor_cpu")
    if fc:
        md.append(row(["1", "bench_floor poll (sequential C prober, whole "
                       "process, getrusage)", "-", fc["n"], 0,
                       f"{fc['cpu_ms']:.0f}",
                       f"{fc['cpu_ms'] / fc['n'] * 1000:.1f}",
                       f"{fc['user_ms'] / fc['n'] * 1000:.1f}", "-", "-",
                       1, "1 ms between probes: the kernel's share of a "
                       "handshake on this link"]))
    md.append("")
    goals = []
    for n in SIZES:
        f, b = by.get((n, "ferrow")), by.get((n, "blackbox"))
        if not (f and b):
            continue
        cpu = (f["cpu_ms"] / f["probes"]) / (b["cpu_ms"] / b["probes"])
        sch = (f["sched_ms"] / f["probes"]) / (b["sched_ms"] / b["probes"])
        rss = f["hwm_mib"] / b["hwm_mib"]
        goals.append(row([f"{n} targets: CPU per probe at most 0.05x "
                          "blackbox_exporter's", f"{cpu:.3f}x (schedstat "
                          f"{sch:.3f}x)", "yes" if cpu <= 0.05 else "no"]))
        goals.append(row([f"{n} targets: peak RSS at most 0.5x",
                          f"{rss:.2f}x ({f['hwm_mib']:.1f} against "
                          f"{b['hwm_mib']:.1f} MiB)",
                          "yes" if rss <= 0.5 else "no"]))
        summary[f"cpu_ratio_{n}"] = cpu
        summary[f"rss_ratio_{n}"] = rss
    w = res["wire"]
    if w:
        fe, fl = w["errors"], w["floor_err"]
        md.append(f"**Against the wire, {w['n']} targets running**: "
                  f"{len(fe)} probes of {w['sample']} sample targets "
                  f"matched with their handshake ({w['unmatched']} without "
                  f"one, {w['skipped']} steps left out: a missed or failed "
                  f"probe); the floor: {len(fl)} busy-poll probes of port "
                  f"{FLOOR_PORT}, {FLOOR_PAUSE_MS} ms apart, at the same "
                  f"time; then blackbox_exporter driven over the same "
                  f"{w['n']} targets for {BB_WIRE_S} s on the same capture, "
                  f"each /probe matched with the one handshake inside it "
                  f"({w['bb_unmatched']} without). {w['wire_conns']} "
                  "handshakes on the wire, "
                  f"{w['retrans']} with a repeated SYN left out"
                  + (f", capture dropped {w['capture_dropped']}"
                     if w["capture_dropped"] else "")
                  + f". Error = reported minus SYN -> SYN/ACK on the "
                  "client's tap, ms.\n")
        md.append(row(["who", "n", "error p10", "error median",
                       "error p90", "wire median"]))
        md.append(row(["---"] * 6))
        if fe:
            md.append(row(["ferrow-exporter (ferrow_reply_last_seconds)",
                           len(fe), f"{pct(fe, 10):+.3f}",
                           f"{statistics.median(fe):+.3f}",
                           f"{pct(fe, 90):+.3f}", "-"]))
        be = w["bb_err"]
        if be:
            md.append(row(["blackbox_exporter (probe_duration_seconds less "
                           "its lookup), after, alone", len(be),
                           f"{pct(be, 10):+.3f}",
                           f"{statistics.median(be):+.3f}",
                           f"{pct(be, 90):+.3f}", "-"]))
        md.append(row(["busy-poll floor", len(fl), f"{pct(fl, 10):+.3f}",
                       f"{statistics.median(fl):+.3f}", f"{pct(fl, 90):+.3f}",
                       f"{statistics.median(w['floor_wire']):.3f}"]))
        md.append("")
        if fe:
            ratio = statistics.median(fe) / statistics.median(fl)
            goals.append(row(["error median at most 0.3x the floor's",
                              f"{ratio:.2f}x", "yes" if ratio <= 0.3
                              else "no"]))
            summary["error_ratio"] = ratio
            summary["error_median"] = statistics.median(fe)
            summary["error_p90"] = pct(fe, 90)
        summary["floor_error_median"] = statistics.median(fl)
        summary["floor_error_p90"] = pct(fl, 90)
    if lt:
        goals.insert(0, row([f"{lt['n']} targets: at least 99 % started "
                             "within 10 ms", f"{100 * lt['on_time']:.3f} %",
                             "yes" if lt["on_time"] >= 0.99 else "no"]))
    if goals:
        md.append(row(["goal", "measured", "met"]))
        md.append(row(["---"] * 3))
        md.extend(goals)
    summary["raw"] = res
    return md, summary


def fmt_fail(f):
    parts = [f"{k} {v:.0f}" for k, v in sorted(f.items()) if v]
    return ", ".join(parts) if parts else "none"


def main():
    if os.geteuid() != 0:
        sys.exit("fleet.py needs root (network namespaces)")
    for path in (FLOOR, BLACKBOX, "/usr/bin/tshark", "/usr/sbin/nft"):
        if not os.path.exists(path):
            sys.exit(f"missing {path}; see bench/README.md")
    have_ferrow = os.path.exists(EXPORTER)
    if not have_ferrow:
        print(f"fleet: no {EXPORTER}: blackbox_exporter only",
              file=sys.stderr)
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, on_signal)
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    load_before = os.getloadavg()
    commit = sh(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"]).stdout
    commit = commit.strip()
    if sh(["git", "-C", ROOT, "status", "--porcelain",
           "--untracked-files=no"]).stdout.strip():
        commit += " with uncommitted changes"
    command = os.environ.get("FLEET_COMMAND", "sudo bash bench/fleet.sh")
    try:
        res = measure(have_ferrow)
    except Stop as e:
        sys.exit(f"stopped by {e}")
    md, summary = report(res, started, load_before, os.getloadavg(), commit,
                         command)
    with open(os.path.join(BUILD, "fleet.json"), "w") as f:
        json.dump(summary, f, indent=1)
    with open(os.path.join(BUILD, "fleet.md"), "w") as f:
        f.write("\n".join(md) + "\n")
    print("\n".join(md))


if __name__ == "__main__":
    args = sys.argv[1:]
    if args and args[0] in ("listen", "drive", "scrape", "watch"):
        # A Ctrl+C reaches the helpers too; the main run cleans up.
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    if len(args) == 5 and args[0] == "listen":
        helper_listen(*args[1:])
    elif len(args) == 5 and args[0] == "drive":
        helper_drive(*args[1:])
    elif len(args) == 2 and args[0] == "scrape":
        helper_scrape(args[1])
    elif len(args) >= 4 and args[0] == "watch":
        helper_watch(args[1], args[2], args[3:])
    else:
        main()
