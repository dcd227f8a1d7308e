#!/usr/bin/env python3
"""ferrow-exporter, a batched C prober (io_uring, and epoll on the same
grid) and blackbox_exporter's tcp module with a fleet of targets, side by
side on the delayed namespace link (2 ms each way), three runs; then
ferrow-exporter alone at 100,000 targets on a namespace's loopback. Run
through bench/fleet.sh, as root.

The delayed lab's targets: one listener in the lab's server namespace, port
9000, and an nftables tproxy rule there that hands it every connection to
ports 10000-19999 of 198.18.0.2; so N targets are N ports of that one
address. (tproxy rather than a NAT redirect: a redirect needs connection
tracking, and at 10,000 handshakes a second the server's tuples, every
client port to the one listener port, clash within seconds and the clashing
SYNs are dropped. tproxy keeps each connection's own port and tracks
nothing.)

The 100,000 targets: a namespace of the bench's own, its loopback only;
targets 127.1.0.0 + i, port 9000 (127.0.0.0/8 is local on lo, so every
address answers without one being added). Served by FLEET_LISTENERS
processes of bench_fleet_listen on 0.0.0.0:9000 with SO_REUSEPORT: the
kernel spreads the handshakes over them, each accepts and closes at once
and counts what it took (printed at the end beside the replies). Several
processes rather than tproxy, since a wildcard listener already takes
every address of 127/8 and the accept-and-close of 100,000 handshakes a
second wants more than one core; a process holds only a few descriptors
(each accepted one is closed at once), far from the 20,000 limit. Inside
that namespace only: ip_local_port_range 1024-65535, tcp_tw_reuse on,
somaxconn and tcp_max_syn_backlog 65535 (the accept backlog);
tcp_max_tw_buckets stays at its default: past it a TIME_WAIT socket is
dropped at once (TcpExtTCPTimeWaitOverflow, recorded), which harms no
probe since every connection has its own address.

What each phase counts (one process per phase, started fresh; a warm-up of
WARM s, then a steady span of FLEET_SPAN s):

  on time    share of the probes due in the span that started within
             10 ms of their schedule: ferrow-exporter 1 -
             delta(ferrow_exporter_late_probes_total) /
             delta(ferrow_probes_total) between the scrapes that bracket
             the span (a skipped probe counts late); the C prober its own
             count the same way (due against start, skips late);
             blackbox_exporter the driver's: requests sent within 10 ms
  answered   replies / probes: the exporter's ferrow_replies_total and
             ferrow_probes_total; the prober's connects that completed;
             blackbox_exporter's probe_success 1 of the /probe answers the
             driver read
  time-outs  probes that got no answer within the time-out (0.9 s at 1 s,
             the exporter's default, for all three): ferrow_failures_total
             {reason="timeout"}; the prober's link time-out (io_uring) or
             grid check (epoll); blackbox_exporter's probe_success 0 after
             at least 0.8 s, or no answer to the /probe at all
  SYN retr.  TcpExtTCPSynRetrans of the client namespace over the span
             (nstat), the same for every program; the exporter's
             ferrow_syn_retransmits_total beside it
  CPU        utime+stime of the program's process (/proc/PID/stat, every
             thread) over the span / the probes made in it; schedstat
             beside it
  peak RSS   VmHWM at the span's end

The driver of blackbox_exporter: one /probe per target per second, target
i due at t0 + i/n + k (Prometheus' scrape loops spread over the interval),
keep-alive connections of PER_CONN targets each, split over one process per
DRIVE_PER_PROC targets (ten at 10,000). Whether it kept up is printed: the
requests it sent more than 10 ms late and the busiest driver process's
share of a core; late requests with the driver far from a core mean
blackbox_exporter did not answer in time.

The load average (1, 5, 15 min) and the cores are recorded at the start
and end of every phase. Programs are interleaved and the order rotated
from run to run (A B C D, B C D A, ...), so drift hits all.

After the runs, once (FLEET_WIRE=1): 1,000 targets against the wire
(tshark on the client's tap; 20 targets' ferrow_reply_last_seconds and
ferrow_probe_last_timestamp_seconds scraped every 250 ms, each probe
matched with its handshake on the wire; the busy-poll floor, bench/floor.c,
probing port 19999 at the same time; then blackbox_exporter over the same
targets on the same capture) and the sleeping floor's CPU per probe on the
same link.

The driver, the scrapers and the listeners are counted for no program;
nor are tshark, `ip netns exec` and this script.

Its own helpers, run in a namespace by the main run:
  fleet.py listen ADDR PORT TTL PIDFILE       the server's listener
  fleet.py drive URL FIRST N SECONDS [T0 PART PARTS]
                                              one /probe per target a second
  fleet.py scrape URL ACCEPT                  one scrape per line on stdin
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
import struct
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
PROBER = os.path.join(BUILD, "bench", "bench_uring_prober")
LISTENER = os.path.join(BUILD, "bench", "bench_fleet_listen")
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
BIG_NS = f"{LAB}-big"
IN_BIG = ["ip", "netns", "exec", BIG_NS]
BIG_FIRST = "127.1.0.0"
BIG_PORT = 9000


def env_list(name, default):
    return [x for x in os.environ.get(name, default).split(",") if x]


SPAN = int(float(os.environ.get("FLEET_SPAN", "30")))   # steady span, s
WARM = 5               # after start: first probes spread over 1 s, caches
SCRAPE_EVERY = 15.0    # Prometheus' usual scrape interval
SIZES = [int(x) for x in env_list("FLEET_SIZES", "200,1000,10000")]
RUNS = int(os.environ.get("FLEET_RUNS", "3"))
PROGRAMS = env_list("FLEET_PROGRAMS", "ferrow,uring,epoll,blackbox")
BIG_TARGETS = int(os.environ.get("FLEET_BIG", "100000"))  # 0: no such phase
BIG_LISTENERS = int(os.environ.get("FLEET_LISTENERS", "4"))
BIG_PROBER = os.environ.get("FLEET_BIG_PROBER", "1") == "1"
# Empty: the exporter's own default (a loop per 10,000 targets).
THREADS = os.environ.get("FLEET_THREADS", "")
BIG_THREADS = os.environ.get("FLEET_BIG_THREADS", "")
GRID_MS = os.environ.get("FLEET_GRID", "2")
SLACK_MS = os.environ.get("FLEET_SLACK", "1")
# The wire phase: 1 runs it, 0 not; unset, where tshark is installed.
WIRE = os.environ.get("FLEET_WIRE", "1" if shutil.which("tshark") else "0") \
    == "1"
EXPORTER_ARGS = os.environ.get("FLEET_EXPORTER_ARGS", "").split()
TIMEOUT_MS = 900       # the exporter's default at 1 s; the same for all
DRIVE_PER_PROC = 500   # blackbox_exporter's driver: targets per process
PROTOBUF = ("application/vnd.google.protobuf;"
            "proto=io.prometheus.client.MetricFamily;encoding=delimited")
ACCEPT_PROTOBUF = f"{PROTOBUF};q=0.7,text/plain;version=0.0.4;q=0.3"
HAS_THREADS = False  # set by main from ferrow-exporter --help
WIRE_TARGETS = 1000
SAMPLE = 20
WATCH_MS = 250
FLOOR_PROBES = 200
FLOOR_PAUSE_MS = 150
BB_WIRE_S = 10         # blackbox_exporter's part of the wire phase
PER_CONN = int(os.environ.get("FLEET_PER_CONN", "5"))  # targets a connection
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


def helper_drive(url, first, n, seconds, t0="-", part="0", parts="1"):
    """One /probe per target per second, target i due at t0 + i/n + k:
    Prometheus' scrape loops spread over the interval. This process takes
    the targets i with i % PARTS == PART; each keep-alive connection serves
    PER_CONN of them in turn; a late one goes at once. Prints the start
    time, then one line per request at the end:
    due start end ok duration dns port status."""
    first, n, seconds = int(first), int(n), float(seconds)
    part, parts = int(part), int(parts)
    u = urllib.parse.urlsplit(url)
    t0 = time.time() + 0.3 if t0 == "-" else float(t0)
    print(f"t0 {t0:.6f}", flush=True)
    targets = list(range(part, n, parts))
    conns = max(1, (len(targets) + PER_CONN - 1) // PER_CONN)
    out = [[] for _ in range(conns)]
    rounds = int(seconds)
    headers = {"X-Prometheus-Scrape-Timeout-Seconds": "10"}

    def worker(j):
        box = [None]
        mine = targets[j::conns]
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
                              f" {port} {status or 0}")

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
REASON = re.compile(rb'reason="([^"]*)"')
# The families summed over the page, by their name without "_total" (a
# protobuf page names a counter's family either way).
SUMMED = {"ferrow_probes": "probes", "ferrow_replies": "replies",
          "ferrow_syn_retransmits": "syn_retransmits",
          "ferrow_exporter_late_probes": "late",
          "ferrow_exporter_skipped_probes": "skipped",
          "ferrow_exporter_targets": "targets"}
TEXT_PREFIXES = tuple(k.encode() for k in SUMMED) + (b"ferrow_failures",)


def new_summary():
    return {"probes": 0.0, "replies": 0.0, "failures": {}, "late": None,
            "targets": None, "syn_retransmits": None, "skipped": None,
            "bytes": 0}


def add_value(s, family, reason, value):
    base = family[:-6] if family.endswith("_total") else family
    if base == "ferrow_failures":
        r = reason or "?"
        s["failures"][r] = s["failures"].get(r, 0.0) + value
    elif base in SUMMED:
        key = SUMMED[base]
        s[key] = (s[key] or 0.0) + value


TEXT_LINE = re.compile(rb"^(" + b"|".join(TEXT_PREFIXES) + rb")(_total)?"
                       rb"(\{[^\n]*\})? (\S+)$", re.MULTILINE)


def summarize_text(body, s):
    """Sums over a text page, read whole and scanned by one expression (a
    page of 100,000 targets is hundreds of MB, too many lines to split):
    probes, replies, failures by reason, SYNs sent again and the exporter's
    own figures."""
    s["bytes"] = len(body)
    for m in TEXT_LINE.finditer(body):
        labels = m.group(3) or b""
        r = REASON.search(labels)
        add_value(s, (m.group(1) + (m.group(2) or b"")).decode(),
                  r.group(1).decode() if r else None, float(m.group(4)))


def varint(b, i):
    v = shift = 0
    while True:
        c = b[i]
        i += 1
        v |= (c & 0x7F) << shift
        if c < 0x80:
            return v, i
        shift += 7


def pb_fields(b, i, end):
    """(field, wire type, value) of one protobuf message: an int for
    varints, bytes for the rest."""
    while i < end:
        key, i = varint(b, i)
        f, wt = key >> 3, key & 7
        if wt == 0:
            v, i = varint(b, i)
        elif wt == 1:
            v, i = b[i:i + 8], i + 8
        elif wt == 2:
            n, i = varint(b, i)
            v, i = b[i:i + n], i + n
        elif wt == 5:
            v, i = b[i:i + 4], i + 4
        else:
            raise ValueError(f"wire type {wt}")
        yield f, wt, v


def summarize_protobuf(body, s):
    """The same sums from a delimited MetricFamily stream: family name (1),
    metrics (4) with labels (1: name 1, value 2) and a counter (3), gauge
    (2) or untyped (5) value (1, double)."""
    s["bytes"] = len(body)
    i = 0
    while i < len(body):
        n, i = varint(body, i)
        fam, metrics = None, []
        for f, _, v in pb_fields(body, i, i + n):
            if f == 1:
                fam = v.decode()
            elif f == 4:
                metrics.append(v)
        i += n
        base = fam[:-6] if fam and fam.endswith("_total") else fam
        if base not in SUMMED and base != "ferrow_failures":
            continue
        for m in metrics:
            reason, value = None, None
            for f, _, v in pb_fields(m, 0, len(m)):
                if f == 1:
                    lab = dict((lf, lv) for lf, _, lv in
                               pb_fields(v, 0, len(v)))
                    if lab.get(1) == b"reason":
                        reason = lab.get(2, b"").decode()
                elif f in (2, 3, 5):
                    for vf, wt, vv in pb_fields(v, 0, len(v)):
                        if vf == 1 and wt == 1:
                            value = struct.unpack("<d", vv)[0]
            if value is not None:
                add_value(s, fam, reason, value)


def helper_scrape(url, accept="text"):
    """A scrape for each line read; one JSON line out for each. ACCEPT
    "protobuf" asks for the delimited protobuf page, text as second
    choice; the answer is read in whichever format it came."""
    u = urllib.parse.urlsplit(url)
    h, port = u.netloc.rsplit(":", 1)
    headers = {"Accept": ACCEPT_PROTOBUF} if accept == "protobuf" else {}
    conn = None
    for _ in sys.stdin:
        t0 = time.time()
        # One new connection and one retry when the kept one was closed.
        for attempt in range(2):
            s = new_summary()
            try:
                if conn is None:
                    conn = http.client.HTTPConnection(h, int(port),
                                                      timeout=120)
                conn.request("GET", u.path, headers=headers)
                r = conn.getresponse()
                ctype = r.getheader("Content-Type", "")
                if r.status == 200 and ctype.startswith(
                        PROTOBUF.split(";")[0]):
                    summarize_protobuf(r.read(), s)
                    s["format"] = "protobuf"
                elif r.status == 200:
                    summarize_text(r.read(), s)
                    s["format"] = "text"
                r.read()  # the rest, if any: the connection is free again
                s.update(status=r.status, t0=t0, t1=time.time())
                break
            except (OSError, http.client.HTTPException, ValueError,
                    IndexError) as e:
                if conn:
                    conn.close()
                conn = None
                s = {"error": type(e).__name__, "t0": t0, "t1": time.time()}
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


def targets_file(run, n, big=False):
    path = os.path.join(run.tmp, f"targets-{n}")
    with open(path, "w") as f:
        if big:
            base = ip_int(BIG_FIRST)
            f.write("".join(f"{ip_str(base + i)}:{BIG_PORT}\n"
                            for i in range(n)))
        else:
            for p in range(FIRST_PORT, FIRST_PORT + n):
                f.write(f"{SERVER}:{p}\n")
    return path


def ip_int(a):
    return int.from_bytes(socket.inet_aton(a), "big")


def ip_str(v):
    return socket.inet_ntoa(v.to_bytes(4, "big"))


class Scraper:
    """A scrape helper in a namespace, one scrape per ask."""

    def __init__(self, run, url, ns=None, accept="text"):
        self.url = url
        self.p = run.start((ns or IN_LAB) + [sys.executable, __file__,
                                             "scrape", url, accept],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           text=True)

    def __call__(self, timeout=180):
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
        self.p.wait(timeout=30)


def exporter_has(flag):
    out = subprocess.run([EXPORTER, "--help"], capture_output=True,
                         text=True, timeout=30).stdout
    return flag in out


def start_ferrow(run, n, ns=None, threads=None, accept="text", big=False):
    """Started on a free port: its "listening on" line says it is ready
    without a scrape, so that the peak RSS before the first page is seen."""
    logname = os.path.join(run.tmp, f"exporter-{n}.log")
    log = open(logname, "w")
    extra = list(EXPORTER_ARGS)
    if threads and HAS_THREADS:
        extra += ["--threads", threads]
    p = run.start((ns or IN_LAB) + [EXPORTER, "--targets",
                                    targets_file(run, n, big),
                                    "--listen", "127.0.0.1:0"] + extra,
                  stdout=subprocess.DEVNULL, stderr=log)
    deadline = time.time() + 60
    while time.time() < deadline:
        m = re.search(r"listening on (\S+)", open(logname).read())
        if m:
            return p, Scraper(run, f"http://{m.group(1)}/metrics", ns,
                              accept), logname
        if p.poll() is not None:
            sys.exit(f"ferrow-exporter exited {p.returncode} at start: "
                     + open(logname).read())
        time.sleep(0.1)
    sys.exit("ferrow-exporter did not listen within 60 s")


def check_targets(s, n):
    if s.get("status") != 200 or s.get("targets") != n:
        sys.exit(f"ferrow-exporter: scrape {s.get('status')}, "
                 f"{s.get('targets')} targets of {n}: {s}")


def stop_ferrow(run, p, scrape, logname):
    scrape.close()
    t = time.time()
    status = run.stop(p, timeout=30)
    took = time.time() - t
    err = open(logname).read().strip()
    return {"exit": status, "stop_s": took, "stderr": err[-500:]}


def delta(a, b):
    return {k: v - a.get(k, 0) for k, v in b.items()}


class Bracket:
    """What every phase records over its span: the program's CPU, the
    client namespace's kernel counters, the load average and the lab's own
    processes' CPU."""

    def __init__(self, pid, ns, link=None):
        self.pid, self.ns, self.link = pid, ns, link or {}

    def begin(self):
        self.ta = time.time()
        self.cpu0 = proc_cpu(self.pid)
        self.net0 = nstat(self.ns)
        self.link0 = {k: proc_cpu(v)[0] for k, v in self.link.items()}

    def end(self):
        cpu1 = proc_cpu(self.pid)
        tb = time.time()
        net1 = nstat(self.ns)
        span = tb - self.ta
        return {"span_s": span, "cpu_ms": cpu1[0] - self.cpu0[0],
                "sched_ms": cpu1[1] - self.cpu0[1],
                "user_ms": cpu1[2] - self.cpu0[2],
                "nstat": delta(self.net0, net1),
                "link_cpu_pct": {k: (proc_cpu(v)[0] - self.link0[k])
                                 / span / 10
                                 for k, v in self.link.items()},
                "hwm_mib": vm_hwm_mib(self.pid),
                "threads": int(proc_status(self.pid, "Threads"))}


def ferrow_counts(s0, s1):
    fails = {r: v - s0["failures"].get(r, 0)
             for r, v in s1["failures"].items()}
    probes = s1["probes"] - s0["probes"]
    late = (s1["late"] or 0) - (s0["late"] or 0)
    replies = s1["replies"] - s0["replies"]
    # Probes skipped for want of descriptors were due and not made: not on
    # time, and not in ferrow_probes_total.
    skipped = (s1["skipped"] or 0) - (s0["skipped"] or 0)
    # The late counter also counts the probes a busy target missed, which
    # ferrow_probes_total does not: the schedule says how many were due,
    # every target once a second between the scrapes.
    between = (s1["t0"] + s1["t1"]) / 2 - (s0["t0"] + s0["t1"]) / 2
    due = (s1["targets"] or 0) * between
    syn = None
    if s1["syn_retransmits"] is not None:
        syn = s1["syn_retransmits"] - (s0["syn_retransmits"] or 0)
    return {"probes_between": probes, "replies": replies, "failures": fails,
            "late": late, "skipped": skipped,
            "timeouts": fails.get("timeout", 0),
            "on_time": max(0.0, 1 - (late + skipped) / due) if due else None,
            "due": due,
            "answered": replies / probes if probes else None,
            "page_syn_retransmits": syn, "between_s": between,
            "final_replies": s1["replies"]}


def ferrow_span(run, n, span, every, ns=None, nsname=None, threads=None,
                accept="text", big=False, link=None):
    """ferrow-exporter with N targets: a warm-up, then SPAN with a scrape
    every EVERY seconds inside it; the counts from the scrapes that
    bracket it."""
    p, scrape, logname = start_ferrow(run, n, ns, threads, accept, big)
    t_ready = time.time()
    sleep_until(t_ready + WARM)
    hwm_unscraped = vm_hwm_mib(p.pid)
    br = Bracket(p.pid, nsname or f"{LAB}-cli", link)
    s0 = scrape()
    check_targets(s0, n)
    br.begin()
    ta = br.ta
    inner = []
    k = 1
    between = []  # VmRSS just before each scrape after the first
    while ta + k * every < ta + span - 0.5:
        sleep_until(ta + k * every)
        between.append(int(proc_status(p.pid, "VmRSS")) / 1024)
        inner.append(scrape())
        k += 1
    sleep_until(ta + span)
    got = br.end()
    s1 = scrape()
    stop = stop_ferrow(run, p, scrape, logname)
    check_targets(s1, n)
    c = ferrow_counts(s0, s1)
    # The two scrapes bracket the span: scale their count to it.
    probes = c["probes_between"] * got["span_s"] / c["between_s"]
    scrapes = [s0] + inner + [s1]
    return {"n": n, "probes": probes, "hwm_unscraped_mib": hwm_unscraped,
            "rss_between_mib": max(between) if between else None,
            **got, **c, "page_bytes": s1["bytes"],
            "formats": sorted({x.get("format", "error") for x in scrapes}),
            "scrapes_inside": len(inner),
            "scrape_errors": sum(1 for x in scrapes if "error" in x),
            "scrape_s": [x["t1"] - x["t0"] for x in scrapes], **stop}


def prober_span(run, n, span, mode, link=None, big=False):
    """The batched C prober over the same targets: its counts are those of
    the probes due in the span, which the CPU bracket matches."""
    spec = (f"{BIG_FIRST}+{n}:{BIG_PORT}" if big else
            f"{SERVER}:{FIRST_PORT}-{FIRST_PORT + n - 1}")
    p = run.start((IN_BIG if big else IN_LAB) + [
                            PROBER, mode, "--warm", str(WARM),
                            "--span", str(span), "--timeout",
                            str(TIMEOUT_MS), "--grid", GRID_MS, "--slack",
                            SLACK_MS, spec],
                  stdout=subprocess.PIPE, text=True)
    first = p.stdout.readline().split()
    if not first or first[0] != "t0":
        sys.exit(f"bench_uring_prober {mode} did not start")
    t0 = float(first[1])
    br = Bracket(p.pid, BIG_NS if big else f"{LAB}-cli", link)
    sleep_until(t0 + WARM)
    br.begin()
    sleep_until(t0 + WARM + span)
    got = br.end()
    out, _ = p.communicate(timeout=TIMEOUT_MS / 1000 + 30)
    if p.returncode != 0 or not out.strip():
        sys.exit(f"bench_uring_prober {mode}: exit {p.returncode}")
    c = json.loads(out.strip().splitlines()[-1])
    probes = c["probes"] or 1
    return {"n": n, **got, "probes": c["probes"], "replies": c["replies"],
            "timeouts": c["timeouts"], "late": c["late"],
            "on_time": 1 - c["late"] / (c["probes"] + c["skipped_busy"]
                                        + c["skipped_slots"]
                                        + c["skipped_behind"] or 1),
            "answered": c["replies"] / probes, "prober": c}


def start_blackbox(run):
    config = os.path.join(run.tmp, "blackbox.yml")
    with open(config, "w") as f:
        f.write(f"modules:\n  tcp:\n    prober: tcp\n    timeout: "
                f"{TIMEOUT_MS}ms\n    tcp:\n      preferred_ip_protocol: "
                "ip4\n")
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


def blackbox_span(run, n, span, link=None):
    """blackbox_exporter driven by one /probe per target a second, the
    driver split over processes so that it keeps up; what the driver saw
    is what counts."""
    bb = start_blackbox(run)
    seconds = WARM + span + 2
    parts = max(1, (n + DRIVE_PER_PROC - 1) // DRIVE_PER_PROC)
    t0 = time.time() + 1.0
    drvs = [run.start(IN_LAB + [sys.executable, __file__, "drive",
                                f"http://{BLACKBOX_LISTEN}/probe",
                                str(FIRST_PORT), str(n), str(seconds),
                                f"{t0:.6f}", str(j), str(parts)],
                      stdout=subprocess.PIPE, text=True)
            for j in range(parts)]
    for d in drvs:
        first = d.stdout.readline().split()
        if not first or first[0] != "t0":
            sys.exit("the requester did not start")
    br = Bracket(bb.pid, f"{LAB}-cli", link)
    sleep_until(t0 + WARM)
    dcpu0 = [proc_cpu(d.pid)[1] for d in drvs]
    br.begin()
    ta = br.ta
    sleep_until(ta + span)
    got = br.end()
    tb = ta + got["span_s"]
    dpct = [(proc_cpu(d.pid)[1] - c) / got["span_s"] / 10
            for d, c in zip(drvs, dcpu0)]
    rows = []
    for d in drvs:
        out, _ = d.communicate(timeout=seconds + 120)
        rows += [ln.split() for ln in out.splitlines()[1:]]
    status = run.stop(bb)
    # The requests due in the span: on time by the driver's clock, their
    # answers as it read them.
    due = [r for r in rows if ta <= float(r[0]) < tb]
    done = [r for r in rows if ta <= float(r[2]) <= tb]
    late = sum(1 for r in due if float(r[1]) - float(r[0]) > 0.010)
    ok = sum(1 for r in due if r[3] == "1")
    timeouts = sum(1 for r in due if r[3] != "1" and (
        r[7] != "200" or float(r[4]) >= 0.8 * TIMEOUT_MS / 1000))
    expected = n * int(got["span_s"])
    return {"n": n, **got, "probes": len(done), "requests_due": len(due),
            "expected": expected, "late": late, "replies": ok,
            "timeouts": timeouts,
            "no_answer": sum(1 for r in due if r[7] != "200"),
            "on_time": 1 - late / len(due) if due else None,
            "answered": ok / len(due) if due else None,
            "driver_cpu_pct": dpct, "drivers": parts, "exit": status,
            "duration_median_ms": statistics.median(
                float(r[4]) * 1000 for r in due if r[3] == "1")
            if ok else None}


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


def big_lab(run):
    """The 100,000 targets' namespace: loopback only, its own limits."""
    subprocess.run(["ip", "netns", "del", BIG_NS], capture_output=True,
                   timeout=30)
    sh(["ip", "netns", "add", BIG_NS])
    run.big_ns = True
    sh(IN_BIG + ["ip", "link", "set", "lo", "up"])
    sh(IN_BIG + ["sysctl", "-qw",
                 "net.ipv4.ip_local_port_range=1024 65535",
                 "net.ipv4.tcp_tw_reuse=1", "net.core.somaxconn=65535",
                 "net.ipv4.tcp_max_syn_backlog=65535"])
    run.big_listeners = []
    for j in range(BIG_LISTENERS):
        pidfile = os.path.join(run.tmp, f"big-listener-{j}.pid")
        p = run.start(IN_BIG + [LISTENER, "0.0.0.0", str(BIG_PORT), "3600",
                                pidfile],
                      stdout=subprocess.PIPE, text=True)
        run.big_listeners.append(p)
        for _ in range(100):
            if os.path.exists(pidfile):
                break
            time.sleep(0.05)
        else:
            sys.exit("a listener of the 100,000 targets did not start")
    last = ip_str(ip_int(BIG_FIRST) + BIG_TARGETS - 1)
    for addr in (BIG_FIRST, last):
        r = subprocess.run(IN_BIG + ["timeout", "3", "bash", "-c",
                                     f": </dev/tcp/{addr}/{BIG_PORT}"],
                           capture_output=True, timeout=10)
        if r.returncode != 0:
            sys.exit(f"{addr}:{BIG_PORT} does not answer in {BIG_NS}")


def big_lab_down(run):
    accepted = 0
    for p in getattr(run, "big_listeners", []):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
        out, _ = p.communicate(timeout=30)
        m = re.search(r"accepted (\d+)", out or "")
        accepted += int(m.group(1)) if m else 0
    run.big_listeners = []
    if getattr(run, "big_ns", False):
        subprocess.run(["ip", "netns", "del", BIG_NS], capture_output=True,
                       timeout=30)
        run.big_ns = False
    return accepted


def big_phase(run, n, span):
    """ferrow-exporter alone with N targets at 1 s on the namespace's
    loopback, scraped every 15 s, protobuf when it serves it."""
    big_lab(run)
    try:
        got = ferrow_span(run, n, span, SCRAPE_EVERY, IN_BIG, BIG_NS,
                          BIG_THREADS, "protobuf", big=True)
    finally:
        accepted = big_lab_down(run)
    # Every probe the exporter made until its stop, against every
    # connection the listeners took: replies that no listener saw would
    # show as more replies than accepted.
    got.update(accepted=accepted)
    return got


def big_prober(run, n, span):
    """The io_uring prober over the same 100,000 targets, for scale."""
    big_lab(run)
    try:
        got = prober_span(run, n, span, "uring", big=True)
    finally:
        accepted = big_lab_down(run)
    got.update(accepted=accepted)
    return got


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
        p, scrape, logname = start_ferrow(run, n, threads=THREADS)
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
        _, start, end, ok, dur, dns, port = line.split()[:7]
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


NAMES = {"ferrow": "ferrow-exporter", "uring": "C prober, io_uring",
         "epoll": "C prober, epoll", "blackbox": "blackbox_exporter"}


def loadavg():
    with open("/proc/loadavg") as f:
        return [float(x) for x in f.read().split()[:3]]


def phase(res, label, fn):
    """One phase with the load average and the cores at its start and
    end, printed and recorded."""
    l0, c0 = loadavg(), os.cpu_count()
    print(f"fleet: {label}: load {l0[0]:.2f} {l0[1]:.2f} {l0[2]:.2f}, "
          f"{c0} cores", file=sys.stderr)
    got = fn()
    l1, c1 = loadavg(), os.cpu_count()
    print(f"fleet: {label} done: load {l1[0]:.2f} {l1[1]:.2f} {l1[2]:.2f},"
          f" {c1} cores", file=sys.stderr)
    got.update(load_start=l0, load_end=l1, cores_start=c0, cores_end=c1,
               label=label)
    res["phases"].append(got)
    return got


def measure(programs):
    run = Run()
    res = {"phases": [], "wire": None}
    run.tmp = tempfile.mkdtemp(prefix="ferrow-fleet-")
    try:
        lab_up(run)
        link = link_pids(run)
        for r in range(RUNS):
            for i, n in enumerate(SIZES):
                k = (r + i) % len(programs)
                for prog in programs[k:] + programs[:k]:
                    def one(prog=prog, n=n):
                        if prog == "ferrow":
                            got = ferrow_span(run, n, SPAN, SCRAPE_EVERY,
                                              threads=THREADS, link=link)
                        elif prog == "blackbox":
                            got = blackbox_span(run, n, SPAN, link)
                        else:
                            got = prober_span(run, n, SPAN, prog, link)
                        got.update(tool=prog, run=r + 1, n=n)
                        return got
                    phase(res, f"run {r + 1}/{RUNS}, {n} targets, "
                          f"{NAMES[prog]}", one)
            if BIG_TARGETS and "ferrow" in programs:
                def big(r=r):
                    got = big_phase(run, BIG_TARGETS, SPAN)
                    got.update(tool="big", run=r + 1, n=BIG_TARGETS)
                    return got
                phase(res, f"run {r + 1}/{RUNS}, {BIG_TARGETS} targets on "
                      "loopback, ferrow-exporter", big)
            if BIG_TARGETS and BIG_PROBER and "uring" in programs:
                def bigp(r=r):
                    got = big_prober(run, BIG_TARGETS, SPAN)
                    got.update(tool="big_uring", run=r + 1, n=BIG_TARGETS)
                    return got
                phase(res, f"run {r + 1}/{RUNS}, {BIG_TARGETS} targets on "
                      "loopback, C prober, io_uring", bigp)
        if WIRE:
            res["floor_cpu"] = floor_cpu(run)
            print(f"fleet: {WIRE_TARGETS} targets against the wire",
                  file=sys.stderr)
            res["wire"] = wire_phase(run, WIRE_TARGETS, "ferrow" in programs)
    finally:
        big_lab_down(run)
        run.stop_all()
        lab("down")
    return res


def row(cells):
    return "| " + " | ".join(str(c) for c in cells) + " |"


def per_probe(c):
    """The threads' schedstat: exact, where utime+stime moves in clock
    ticks (10 ms, 50 µs a probe over 200 probes)."""
    return c["sched_ms"] / c["probes"] * 1000 if c.get("probes") else None


def cell(values, f):
    return " / ".join("-" if v is None else f(v) for v in values)


def fmt_load(c):
    return (f"{c['load_start'][0]:.2f} {c['load_start'][1]:.2f} "
            f"{c['load_start'][2]:.2f} -> {c['load_end'][0]:.2f} "
            f"{c['load_end'][1]:.2f} {c['load_end'][2]:.2f}")


def notes(tool, cs):
    if tool == "ferrow":
        return ("page SYN retransmits " + cell(
            [c["page_syn_retransmits"] for c in cs], lambda v: f"{v:.0f}")
            + "; failures " + "; ".join(fmt_fail(c["failures"]) for c in cs)
            + f"; {cs[0]['threads']} threads; scrapes "
            + ",".join(cs[0]["formats"]))
    if tool == "blackbox":
        return ("driver: requests sent >10 ms late "
                + cell([c["late"] for c in cs], lambda v: f"{v}")
                + ", busiest driver process "
                + cell([max(c["driver_cpu_pct"]) for c in cs],
                       lambda v: f"{v:.0f}")
                + f" % of a core ({cs[0]['drivers']} process"
                + ("es" if cs[0]["drivers"] > 1 else "") + "); no HTTP "
                "answer " + cell([c["no_answer"] for c in cs],
                                 lambda v: f"{v}")
                + f"; {cs[0]['threads']} threads")
    pr = [c["prober"] for c in cs]
    return (f"socket by {pr[0]['socket']}, ring {pr[0]['ring']}; grid "
            f"{pr[0]['grid_ms']:g} ms, slack {pr[0]['slack_ms']:g}; wakes/s "
            + cell([p["wakes"] / p["span_s"] for p in pr],
                   lambda v: f"{v:.0f}")
            + "; skipped " + cell([p["skipped_busy"] + p["skipped_slots"]
                                   + p["skipped_behind"] for p in pr],
                                  lambda v: f"{v}")
            + "; refused+errors " + cell([p["refused"] + p["errors"]
                                          for p in pr], lambda v: f"{v}"))


def report(res, started, load_before, load_after, commit, command):
    md = []
    md.append(f"Made by `{command}` on {started}, on this project's machine "
              f"({os.cpu_count()} cores, kernel {os.uname().release}, "
              f"shared), from commit {commit}; {RUNS} runs, spans of "
              f"{SPAN} s after a {WARM} s warm-up. Load average (1, 5, 15 "
              f"min) {load_before[0]:.2f} {load_before[1]:.2f} "
              f"{load_before[2]:.2f} at the start, {load_after[0]:.2f} "
              f"{load_after[1]:.2f} {load_after[2]:.2f} at the end. "
              f"Link: {DELAY_MS} ms each way; targets are ports "
              f"{FIRST_PORT}.. of {SERVER}, one listener behind an nftables "
              "tproxy rule. ferrow-exporter "
              + (f"--threads {THREADS}" if HAS_THREADS and THREADS else
                 "with its default loops")
              + (f" {' '.join(EXPORTER_ARGS)}" if EXPORTER_ARGS else "")
              + f"; time-out {TIMEOUT_MS} ms for every program.\n")
    summary = {"commit": commit, "started": started}
    md.append("Each cell: run 1 / run 2 / run 3. CPU per probe: the "
              "process's threads' schedstat over the span / its probes; "
              "on time: started within "
              "10 ms of schedule; answered: replies / probes; time-outs and "
              "SYN retransmits (TcpExtTCPSynRetrans of the client "
              "namespace) are counts over the span.\n")
    md.append(row(["targets", "program", "CPU per probe µs",
                   "on time %", "answered %", "time-outs",
                   "SYN retransmits", "peak RSS MiB", "notes"]))
    md.append(row(["---"] * 9))
    by = {}
    for c in res["phases"]:
        by.setdefault((c["n"], c["tool"]), []).append(c)
    for n in SIZES:
        for tool in NAMES:
            cs = by.get((n, tool))
            if not cs:
                continue
            md.append(row([
                n, NAMES[tool], cell([per_probe(c) for c in cs],
                                     lambda v: f"{v:.1f}"),
                cell([c["on_time"] for c in cs], lambda v: f"{100 * v:.3f}"),
                cell([c["answered"] for c in cs],
                     lambda v: f"{100 * v:.3f}"),
                cell([c["timeouts"] for c in cs], lambda v: f"{v:.0f}"),
                cell([c["nstat"].get("TcpExtTCPSynRetrans") for c in cs],
                     lambda v: f"{v}"),
                cell([c["hwm_mib"] for c in cs], lambda v: f"{v:.1f}"),
                notes(tool, cs)]))
    md.append("")
    big = by.get((BIG_TARGETS, "big"))
    if big:
        md.append(f"**ferrow-exporter alone, {BIG_TARGETS} targets at 1 s** "
                  f"on a namespace's loopback ({BIG_LISTENERS} listeners, "
                  "SO_REUSEPORT), "
                  + (f"--threads {BIG_THREADS}" if HAS_THREADS and BIG_THREADS
                     else "its default loops")
                  + f", its page scraped every {SCRAPE_EVERY:.0f} s asking "
                  "for protobuf (served: "
                  + ", ".join(sorted({f for c in big for f in c["formats"]}))
                  + ").\n")
        md.append(row(["run", "CPU % of a core", "CPU per probe µs",
                       "peak RSS MiB", "RSS per target kB: peak (between "
                       "scrapes; before the first)", "on time %", "answered %",
                       "time-outs", "SYN retransmits (page)",
                       "scrapes: largest s, bytes", "accepted by the "
                       "listeners to the stop / replies to the last scrape"]))
        md.append(row(["---"] * 11))
        for c in big:
            md.append(row([
                c["run"], f"{c['sched_ms'] / c['span_s'] / 10:.0f}",
                f"{per_probe(c):.1f}", f"{c['hwm_mib']:.0f}",
                f"{c['hwm_mib'] * 1024 / c['n']:.2f} ("
                + (f"{c['rss_between_mib'] * 1024 / c['n']:.2f}; "
                   if c.get("rss_between_mib") else "-; ")
                + f"{c['hwm_unscraped_mib'] * 1024 / c['n']:.2f})",
                f"{100 * c['on_time']:.3f}", f"{100 * c['answered']:.3f}",
                f"{c['timeouts']:.0f}",
                f"{c['nstat'].get('TcpExtTCPSynRetrans')} "
                f"({c['page_syn_retransmits']})",
                f"{max(c['scrape_s']):.2f}, {c['page_bytes'] / 1e6:.1f} MB"
                + (f", {c['scrape_errors']} failed" if c["scrape_errors"]
                   else ""),
                f"{c['accepted']} / {c['final_replies']:.0f}"]))
        for c in by.get((BIG_TARGETS, "big_uring"), []):
            pr = c["prober"]
            md.append(row([
                f"{c['run']}, C prober io_uring (yardstick)",
                f"{c['sched_ms'] / c['span_s'] / 10:.0f}",
                f"{per_probe(c):.1f}", f"{c['hwm_mib']:.0f}",
                f"{c['hwm_mib'] * 1024 / c['n']:.2f}",
                f"{100 * c['on_time']:.3f}", f"{100 * c['answered']:.3f}",
                f"{c['timeouts']}",
                f"{c['nstat'].get('TcpExtTCPSynRetrans')}",
                "no page; skipped "
                f"{pr['skipped_busy'] + pr['skipped_slots'] + pr['skipped_behind']}"
                f", wakes/s {pr['wakes'] / pr['span_s']:.0f}",
                f"{c['accepted']} / {pr['replies']} in the span"]))
        md.append("")
    md.append("Load average (1, 5, 15 min) at each phase's start and end:\n")
    md.append(row(["phase", "load", "cores"]))
    md.append(row(["---"] * 3))
    for c in res["phases"]:
        md.append(row([c["label"], fmt_load(c),
                       f"{c['cores_start']} -> {c['cores_end']}"]))
    md.append("")
    fc = res.get("floor_cpu")
    if fc:
        md.append(f"The sleeping floor (bench_floor poll: socket, connect, "
                  f"poll, close, one after the other, 1 ms apart), whole "
                  f"process: {fc['cpu_ms'] / fc['n'] * 1000:.1f} µs a probe "
                  f"over {fc['n']} probes (user "
                  f"{fc['user_ms'] / fc['n'] * 1000:.1f}).\n")
    goals = []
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
    for n in SIZES:
        f, b = by.get((n, "ferrow")), by.get((n, "blackbox"))
        if not (f and b):
            continue
        cpu = statistics.median(per_probe(c) for c in f) / statistics.median(
            per_probe(c) for c in b)
        rss = statistics.median(c["hwm_mib"] for c in f) / statistics.median(
            c["hwm_mib"] for c in b)
        goals.append(row([f"{n} targets: CPU per probe at most 0.05x "
                          "blackbox_exporter's (medians)", f"{cpu:.3f}x",
                          "yes" if cpu <= 0.05 else "no"]))
        goals.append(row([f"{n} targets: peak RSS at most 0.5x",
                          f"{rss:.2f}x", "yes" if rss <= 0.5 else "no"]))
        summary[f"cpu_ratio_{n}"] = cpu
        summary[f"rss_ratio_{n}"] = rss
    for n in SIZES:
        for c in by.get((n, "ferrow"), []):
            summary.setdefault(f"on_time_{n}", []).append(c["on_time"])
            summary.setdefault(f"answered_{n}", []).append(c["answered"])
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
    global HAS_THREADS
    for path in (FLOOR, LISTENER, BLACKBOX, "/usr/sbin/nft") + (
            ("/usr/bin/tshark",) if WIRE else ()):
        if not os.path.exists(path):
            sys.exit(f"missing {path}; see bench/README.md")
    programs = [p for p in PROGRAMS if p in NAMES]
    if programs != PROGRAMS:
        sys.exit(f"FLEET_PROGRAMS: ferrow, uring, epoll, blackbox; not "
                 f"{','.join(PROGRAMS)}")
    if not os.path.exists(EXPORTER):
        print(f"fleet: no {EXPORTER}: without ferrow-exporter",
              file=sys.stderr)
        programs = [p for p in programs if p != "ferrow"]
    else:
        HAS_THREADS = exporter_has("--threads")
    if not WIRE:
        print("fleet: no wire phase (FLEET_WIRE=0, or no tshark)",
              file=sys.stderr)
    if not os.path.exists(PROBER):
        print(f"fleet: no {PROBER} (liburing): without the C prober",
              file=sys.stderr)
        programs = [p for p in programs if p not in ("uring", "epoll")]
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
        res = measure(programs)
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
    elif len(args) in (5, 8) and args[0] == "drive":
        helper_drive(*args[1:])
    elif len(args) in (2, 3) and args[0] == "scrape":
        helper_scrape(*args[1:])
    elif len(args) >= 4 and args[0] == "watch":
        helper_watch(args[1], args[2], args[3:])
    else:
        main()
