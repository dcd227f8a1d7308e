"""Black-box tests of ferrow-exporter: its command line and targets file
errors, the probing of loopback targets as /metrics counts it, /probe, the
reloads by SIGHUP and by an edit of the file, and the stop. Every target
is a loopback port of the test; every wait is bounded."""
import http.client
import os
import re
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from harness import (RUNNER, STARTUP, STOP_GRACE, STOP_MARGIN, WINE,
                     FullBacklog, Listener, free_port, has_ipv6_loopback,
                     linux_only, process_figures, promtool_lint)

EXPORTER = os.environ.get("FERROW_EXPORTER_BIN", "")
if not EXPORTER:
    raise unittest.SkipTest("FERROW_EXPORTER_BIN is not set: no "
                            "ferrow-exporter in this build")

REASONS = ("refused", "timeout", "unreachable", "reset", "lookup", "other")
TRY = "Try 'ferrow-exporter --help' for more information.\n"
FORM = ": HOST:PORT, such as example.org:443 or [2001:db8::1]:443"


def run(args, timeout=30):
    p = subprocess.run(RUNNER + [EXPORTER] + list(args),
                       stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=timeout + STARTUP * 3)
    return p.returncode, p.stdout.decode(), own(p.stderr.decode())


def own(err):
    """The program's lines of stderr (under wine, not wine's own)."""
    if WINE:
        err = "".join(l for l in err.splitlines(True)
                      if l.startswith(("ferrow-exporter", "Try ", "ts=")))
    return err


def samples(page):
    """{'name{labels}': value} of a Prometheus text page."""
    out = {}
    for line in page.splitlines():
        if line and not line.startswith("#"):
            key, _, value = line.rpartition(" ")
            out[key] = float(value)
    return out


def series(name, target, labels="", **extra):
    """A sample's key: target first, then the file's labels as written,
    then the family's own (reason)."""
    key = f'{name}{{target="{target}"{labels}'
    for k, v in extra.items():
        key += f',{k}="{v}"'
    return key + "}"


def wait_for(check, what, seconds=10):
    deadline = time.monotonic() + seconds + STARTUP
    last = None
    while time.monotonic() < deadline:
        last = check()
        if last:
            return last
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}; last: {last!r}")


class Exporter(harness.Exporter):
    """The program listening on a free loopback port, as these tests read
    it: positional arguments, the page as {key: value}, the content type,
    and the stop that wine can send."""

    def __init__(self, *args):
        super().__init__(list(args))

    def line_with(self, text):
        return self.wait_line(lambda l: text in l, 0)

    def stderr(self):
        return own(super().stderr())

    def get(self, path, headers=None):
        status, got, body = super().get(path, headers=headers)
        kind = next((v for k, v in got.items()
                     if k.lower() == "content-type"), None)
        return status, kind, body

    def metrics(self):
        status, _, body = self.get("/metrics")
        assert status == 200, status
        return samples(body)

    def send(self, sig):
        self.proc.send_signal(sig)

    def stop(self, sig=None, timeout=10):
        """Under wine, an interrupt is the console's Ctrl+C; a termination
        would end wine."""
        if sig is None:
            sig = signal.SIGINT if WINE else signal.SIGTERM
        return super().stop(sig, timeout)


class TempDir:
    """A test's own directory for its files, and exporters stopped after
    it (mixed into a TestCase)."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="ferrow-exporter-")
        self.dir = self._dir.name
        self.addCleanup(self._dir.cleanup)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        # Replaced whole, as an editor or a deployment tool does, so that
        # a poll never reads half a file.
        with open(path + ".new", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(path + ".new", path)
        return path

    def start(self, *args):
        e = Exporter(*args)
        self.addCleanup(e.kill)
        return e


class CommandLineTest(TempDir, unittest.TestCase):
    def test_help_and_version(self):
        status, out, err = run(["--help"])
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith(
            "Usage: ferrow-exporter [OPTION]... [HOST:PORT]...\n"), out)
        for option in ("--interval", "--timeout", "--ipv6", "--targets",
                       "--resolve-every", "--min-reply", "--listen",
                       "--metrics", "--every", "--buckets", "--window"):
            self.assertIn(option, out)
        for flag in ("-v", "-V", "--version"):
            self.assertEqual(run([flag])[:2], (0, "ferrow-exporter v1.3.0\n"))

    def test_faults(self):
        closed = f"127.0.0.1:{free_port()}"
        cases = [
            (["-x", closed], 2, "ferrow-exporter: unknown option -x\n" + TRY),
            (["--interval=5ms", closed], 2,
             "ferrow-exporter: invalid duration '5ms' for --interval: a time "
             "from 10ms to 1h such as 1s or 500ms\n" + TRY),
            (["-s", "2m", closed], 2,
             "ferrow-exporter: invalid duration '2m' for --timeout: a time "
             "from 1ms to 1m such as 1s or 500ms\n" + TRY),
            (["--every", "1s", closed], 2,
             "ferrow-exporter: option --every needs --metrics\n" + TRY),
            (["--listen", "host:80", closed], 2,
             "ferrow-exporter: invalid address 'host:80' for --listen: "
             "\"host\" is not an IPv4 address (names are not taken)\n" + TRY),
            (["x:y"], 2,
             "ferrow-exporter: bad target \"x:y\": HOST:PORT, such as "
             "example.org:443 or [2001:db8::1]:443\n" + TRY),
            ([closed, closed], 2,
             f"ferrow-exporter: target \"{closed}\" repeated\n" + TRY),
            ([], 2, "ferrow-exporter: no targets: give HOST:PORT or "
                    "--targets FILE\n"),
            (["127.1:80"], 2,
             "ferrow-exporter: bad target \"127.1:80\": a numeric host must "
             "be a dotted quad such as 192.0.2.1\n" + TRY),
            (["--probe-allow", "10.0.0.0/8,,targets", closed], 2,
             "ferrow-exporter: invalid list '10.0.0.0/8,,targets' for "
             "--probe-allow: an empty item\n" + TRY),
            (["--probe-allow", "none,10.0.0.1", closed], 2,
             "ferrow-exporter: invalid list 'none,10.0.0.1' for "
             "--probe-allow: \"none\" goes alone\n" + TRY),
        ]
        for args, status, err in cases:
            with self.subTest(args=args):
                self.assertEqual(run(args)[0::2], (status, err))

    def test_file_faults(self):
        closed = f"127.0.0.1:{free_port()}"
        cases = [
            ("t", "# fleet\na:1\nx:y\n", "t:3: bad target \"x:y\"" + FORM),
            ("t", "a:1 env\n", "t:1: bad label \"env\": labels are "
                                "name=value"),
            ("t", "a:1 target=x\n", "t:1: reserved label name \"target\": "
             "target, reason, le, quantile and address are the page's own"),
            ("t", "a:1 k=" + "v" * 257 + "\n",
             "t:1: label \"k\" longer than 256 bytes"),
            ("t", "a:1\n\na:1\n", "t:3: target \"a:1\" repeated (first on "
                                  "line 1)"),
            ("t", closed + "\n", f"t:1: target \"{closed}\" repeated (first "
                                 "on the command line)"),
            ("t.json", '[{"targets": ["a:1"],\n "labels": {"a-b": "v"}}]',
             "t.json:2: bad label name \"a-b\": a label name is "
             "[a-zA-Z_][a-zA-Z0-9_]*, not beginning with __"),
            ("t.json", '[{"targets": ["a:1",]}]',
             "t.json:1: bad JSON: syntax error while parsing value - "
             "unexpected ']'; expected '[', '{', or a literal"),
            ("t.json", '{"targets": []}', "t.json:1: not a list of target "
                                          "groups"),
            ("t", "# nothing yet\n", None),
            ("t", "", None),
            ("t.json", "[]", None),
            ("t.json", '[{"targets": [], "labels": {"a": "b"}}]', None),
            # Beside the command line's targets, still no reading of it.
            ("t", "", "the command line"),
            ("t", "a:1\n0x7f000001:80\n",
             "t:2: bad target \"0x7f000001:80\": a numeric host must be a "
             "dotted quad such as 192.0.2.1"),
            ("t", "".join(f"h{i}.example:1" + "".join(
                f" l{l}=" + "v" * 256 for l in range(16)) + "\n"
                for i in range(1000)),
             "t: labels would make a page of 245 MiB, past 64 MiB"),
        ]
        for name, text, err in cases:
            with self.subTest(text=text[:80]):
                path = self.write(name, text)
                args = ["--targets", path]
                if "command line" in (err or ""):
                    args.insert(0, closed)
                if err == "the command line":
                    err = None
                if err is None:
                    want = f"ferrow-exporter: {path}: no targets\n"
                else:
                    want = f"ferrow-exporter: {self.dir}/{err}\n"
                self.assertEqual(run(args)[0::2], (2, want))
        missing = os.path.join(self.dir, "none")
        self.assertEqual(run(["--targets", missing])[0::2],
                         (2, f"ferrow-exporter: cannot read {missing}: no "
                             "such file or directory\n"))
        if not WINE:
            # A pipe would hold the start, and every reload, for ever.
            fifo = os.path.join(self.dir, "fifo")
            os.mkfifo(fifo)
            self.assertEqual(run(["--targets", fifo], timeout=10)[0::2],
                             (2, f"ferrow-exporter: cannot read {fifo}: not "
                                 "a regular file\n"))

    def test_most_targets(self):
        lines = "".join(f"h{i}.example:1\n" for i in range(100_001))
        path = self.write("t", lines)
        self.assertEqual(run(["--targets", path], timeout=60)[0::2],
                         (2, f"ferrow-exporter: {path}:100001: more than "
                             "100000 targets\n"))
        # The command line's count with the file's.
        path = self.write("t", lines[:lines.index("h100000.")])
        self.assertEqual(run(["other.example:1", "--targets", path],
                             timeout=60)[0::2],
                         (2, f"ferrow-exporter: {path}:100000: more than "
                             "100000 targets\n"))

    @linux_only("Windows lets a second socket bind a port in use")
    def test_cannot_listen(self):
        busy = Listener()
        self.addCleanup(busy.close)
        target = f"127.0.0.1:{free_port()}"
        self.assertEqual(
            run(["--listen", str(busy.port), target])[0::2],
            (3, f"ferrow-exporter: cannot listen on 127.0.0.1:{busy.port}: "
                "address already in use\n"))


class ProbingTest(TempDir, unittest.TestCase):
    def test_loopback_targets_counted(self):
        up = Listener()
        self.addCleanup(up.close)
        backlog = FullBacklog()
        self.addCleanup(backlog.close)
        closed = free_port()
        live = f"127.0.0.1:{up.port}"
        refused = f"127.0.0.1:{closed}"
        silent = f"127.0.0.1:{backlog.port}"
        lines = (f"{live} zone=b env=prod\n"
                 f"{refused} team=web   # nothing listens\n"
                 f"{silent}\n")
        path = self.write("targets", lines)
        e = self.start("-i", "100ms", "-s", "200ms", "--targets", path)
        labels = {live: ',zone="b",env="prod"', refused: ',team="web"',
                  silent: ""}

        def probed():
            m = e.metrics()
            return m if all(
                m.get(series("ferrow_probes_total", t, l), 0) >= 3
                for t, l in labels.items()) else None
        m = wait_for(probed, "three probes of each target")
        for target, l in labels.items():
            for reason in REASONS:
                self.assertIn(series("ferrow_failures_total", target, l,
                                     reason=reason), m)
        self.assertEqual(m[series("ferrow_replies_total", live, labels[live])],
                         m[series("ferrow_probes_total", live, labels[live])])
        self.assertGreater(m[series("ferrow_failures_total", refused,
                                    labels[refused], reason="refused")], 0)
        self.assertGreater(m[series("ferrow_failures_total", silent, "",
                                    reason="timeout")], 0)
        self.assertEqual(m[series("ferrow_replies_total", refused,
                                  labels[refused])], 0)
        self.assertIn(series("ferrow_reply_last_seconds", live, labels[live]),
                      m)
        self.assertEqual(m["ferrow_exporter_targets"], 3)
        self.assertEqual(m["ferrow_exporter_config_last_reload_successful"], 1)
        self.assertAlmostEqual(
            m["ferrow_exporter_config_last_reload_success_timestamp_seconds"],
            time.time(), delta=30)
        # The silent target's probe outlasts its interval: the due times
        # it covers are skipped, and counted late.
        wait_for(lambda: e.metrics()["ferrow_exporter_late_probes_total"] > 0,
                 "late probes")
        info = [k for k in m if k.startswith("ferrow_exporter_build_info{")]
        self.assertEqual(len(info), 1, info)
        self.assertRegex(info[0], r'^ferrow_exporter_build_info\{version="'
                                  r'1\.3\.0",reply="(tcp_info|span)"\}$')
        for gone in ("ferrow_run_done", "ferrow_untracked_probes_total"):
            self.assertFalse(any(k.startswith(gone) for k in m), gone)
        self.assertEqual(e.stop()[0], 0)
        self.assertEqual(e.messages(), "")

    def test_both_formats(self):
        """The Prometheus text passes promtool's lint; OpenMetrics has the
        same samples, its families typed as it names them, and its end."""
        up = Listener()
        self.addCleanup(up.close)
        live = f"127.0.0.1:{up.port}"
        path = self.write("t", f'{live} q=a"b\\c\n')
        e = self.start("-i", "50ms", "--targets", path)
        key = series("ferrow_replies_total", live, ',q="a\\"b\\\\c"')
        wait_for(lambda: e.metrics().get(key, 0) >= 2, "two replies")
        status, kind, text = e.get("/metrics")
        self.assertEqual((status, kind),
                         (200, "text/plain; version=0.0.4; charset=utf-8"))
        status, kind, om = e.get("/metrics", {
            "Accept": "application/openmetrics-text;version=1.0.0"})
        self.assertEqual((status, kind), (200, "application/openmetrics-text; "
                                               "version=1.0.0; charset=utf-8"))
        self.assertTrue(om.endswith("\n# EOF\n"))
        self.assertEqual(om.count("# EOF"), 1)
        for line in ("# TYPE ferrow_exporter_late_probes counter\n",
                     "# TYPE ferrow_exporter_skipped_probes counter\n",
                     "# TYPE ferrow_syn_retransmits counter\n",
                     "# TYPE ferrow_exporter_config_last_reload_success_"
                     "timestamp_seconds gauge\n# UNIT ferrow_exporter_config_"
                     "last_reload_success_timestamp_seconds seconds\n"):
            self.assertIn(line, om)
        for page in (text, om):
            self.assertIn("\nferrow_exporter_late_probes_total ", page)
            self.assertIn('\nferrow_exporter_skipped_probes_total'
                          '{reason="descriptors"} 0\n', page)
            self.assertIn("\nferrow_syn_retransmits_total{target=", page)
        promtool_lint(self, text)

    def test_process_series(self):
        """Both formats end with the process families, the exporter's own
        series before them; the file has none (node_exporter, which reads
        it, serves its own)."""
        up = Listener()
        self.addCleanup(up.close)
        live = f"127.0.0.1:{up.port}"
        path = os.path.join(self.dir, "m.prom")
        launched = time.time()
        e = self.start("-i", "50ms", "--metrics", path, "--every", "100ms",
                       live)
        key = series("ferrow_replies_total", live)
        wait_for(lambda: e.metrics().get(key, 0) >= 2, "two replies")
        _, _, text = e.get("/metrics")
        first = process_figures(self, text, e.proc.pid, launched)
        self.assertLess(text.index("\nferrow_exporter_build_info{"),
                        text.index("\n# HELP process_cpu_seconds_total "))
        self.assertRegex(text, r"\nprocess_start_time_seconds [0-9.]+\n\Z")
        _, _, om = e.get("/metrics", {
            "Accept": "application/openmetrics-text;version=1.0.0"})
        self.assertIn("\n# TYPE process_cpu_seconds counter\n"
                      "# UNIT process_cpu_seconds seconds\n", om)
        self.assertIn("\nprocess_cpu_seconds_total ", om)
        self.assertRegex(om, r"\nprocess_start_time_seconds [0-9.]+\n"
                             r"# EOF\n\Z")
        # The probes take CPU time; the start stays.
        wait_for(lambda: samples(e.get("/metrics")[2])[
            "process_cpu_seconds_total"] > first["process_cpu_seconds_total"],
            "CPU time spent", seconds=30)
        self.assertEqual(e.metrics()["process_start_time_seconds"],
                         first["process_start_time_seconds"])
        wait_for(lambda: os.path.exists(path), "the file")
        with open(path) as f:
            self.assertNotIn("process_", f.read())
        self.assertEqual(e.stop()[0], 0)
        with open(path) as f:
            self.assertNotIn("process_", f.read())

    def test_options_reach_the_page(self):
        """--min-reply, --buckets and --window as the page shows them."""
        up = Listener()
        self.addCleanup(up.close)
        live = f"127.0.0.1:{up.port}"
        refused = f"127.0.0.1:{free_port()}"
        # Every loopback reply is faster than a second: none counts.
        e = self.start("-i", "50ms", "--min-reply", "1s", "--buckets",
                       "0.001,0.5", "--window", "1s", live, refused)
        wait_for(lambda: e.metrics().get(
            series("ferrow_probes_total", refused), 0) >= 3, "failures")
        status, _, page = e.get("/metrics")
        m = samples(page)
        self.assertEqual(m[series("ferrow_probes_total", live)], 0)
        bounds = re.findall(r'ferrow_reply_seconds_bucket\{target="'
                            + re.escape(live) + r'",le="([^"]+)"\}', page)
        self.assertEqual(bounds, ["0.001", "0.5", "+Inf"])
        self.assertIn("in the last 1 s", page)
        self.assertEqual(e.stop()[0], 0)

    @unittest.skipUnless(has_ipv6_loopback(), "no IPv6 loopback")
    def test_ipv6_loopback(self):
        import socket
        up = Listener(socket.AF_INET6, "::1")
        self.addCleanup(up.close)
        target = f"[::1]:{up.port}"
        e = self.start("-i", "50ms", target)
        key = series("ferrow_replies_total", target)
        wait_for(lambda: e.metrics().get(key, 0) >= 2, "two replies")
        self.assertEqual(e.stop()[0], 0)


PROBE_PAGE = re.compile(
    r"# HELP probe_success Whether the TCP handshake succeeded\.\n"
    r"# TYPE probe_success gauge\n"
    r"probe_success ([01])\n"
    r"# HELP probe_duration_seconds How long the probe took, in seconds\.\n"
    r"# TYPE probe_duration_seconds gauge\n"
    r"probe_duration_seconds (\d+\.\d{6})\n")


# A reset, not a refusal: the handshake's last ACK to RESET_PORT is
# answered with a RST, after the SYN/ACK made the connection. On loopback
# the whole exchange runs within the connect call, so the prober finds the
# connection reset, never made.
RESET_PORT, CLOSED_PORT = 9100, 9101
RESET_RULES = f"""
table inet handshake {{
    chain input {{
        type filter hook input priority 0; policy accept;
        tcp dport {RESET_PORT} tcp flags & (fin|syn|rst|ack) == ack reject with tcp reset
    }}
}}
"""
# Listens on RESET_PORT until its standard input ends; nothing reaches it.
HALF_OPEN = f"""
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", {RESET_PORT}))
s.listen(64)
print("ready", flush=True)
sys.stdin.read()
"""


@unittest.skipUnless(harness.is_root(), "needs root for a network namespace")
@linux_only("a network namespace of its own")
class ResetTest(unittest.TestCase):
    def setUp(self):
        import shutil
        missing = [t for t in ("ip", "nft") if shutil.which(t) is None]
        if missing:
            self.skipTest("missing: " + " ".join(missing))
        ns = f"ferrow-rst-{os.getpid()}"
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        subprocess.run(["ip", "netns", "add", ns], check=True, timeout=30)
        self.addCleanup(subprocess.run, ["ip", "netns", "del", ns],
                        capture_output=True, timeout=30)
        self.net = ["ip", "netns", "exec", ns]
        subprocess.run(self.net + ["ip", "link", "set", "lo", "up"],
                       check=True, timeout=30)
        subprocess.run(self.net + ["nft", "-f", "-"], input=RESET_RULES,
                       text=True, check=True, timeout=30)
        import sys
        listener = subprocess.Popen(
            self.net + [sys.executable, "-c", HALF_OPEN],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(listener.wait, 30)
        self.addCleanup(listener.stdout.close)
        self.addCleanup(listener.stdin.close)
        self.assertEqual(listener.stdout.readline(), "ready\n")

    def test_a_reset_is_not_a_refusal(self):
        cases = {f"127.0.0.1:{RESET_PORT}": "reset",
                 f"127.0.0.1:{CLOSED_PORT}": "refused"}
        e = harness.Exporter(["-i", "50ms", "-s", "1s"] + list(cases),
                             prefix=self.net, net=self.net)
        self.addCleanup(e.kill)

        def counted():
            page = harness.parse_page(e.get()[2])
            probes = [harness.value(page, "ferrow_probes_total", target=t)
                      or 0 for t in cases]
            return page if min(probes) >= 5 else None
        page = harness.wait_until(counted, "five probes of each target")
        self.assertEqual(e.stop()[0], 0)
        for target, reason in cases.items():
            with self.subTest(target=target):
                probes = harness.value(page, "ferrow_probes_total",
                                       target=target)
                self.assertEqual(harness.value(
                    page, "ferrow_replies_total", target=target), 0)
                self.assertEqual({r: harness.value(
                    page, "ferrow_failures_total", target=target, reason=r)
                    for r in REASONS},
                    {r: probes if r == reason else 0 for r in REASONS})


class ProbeTest(TempDir, unittest.TestCase):
    """/probe?target=HOST:PORT: one probe now, as the scrapers of single
    probes read it, never counted in the fleet's series."""

    def test_probe(self):
        import urllib.parse
        up = Listener()
        self.addCleanup(up.close)
        backlog = FullBacklog()
        self.addCleanup(backlog.close)
        live = f"127.0.0.1:{up.port}"
        closed = f"127.0.0.1:{free_port()}"
        silent = f"127.0.0.1:{backlog.port}"
        # The fleet's own target is probed once in the hour at most.
        e = self.start("-i", "1h", "-s", "2s", live)
        cases = [(f"/probe?target={live}", "1"),
                 (f"/probe?module=tcp_connect&target={closed}", "0"),
                 ("/probe?target=" + urllib.parse.quote(live, safe=""), "1")]
        if has_ipv6_loopback():
            import socket
            up6 = Listener(socket.AF_INET6, "::1")
            self.addCleanup(up6.close)
            cases.append(("/probe?target=" +
                          urllib.parse.quote(f"[::1]:{up6.port}"), "1"))
        for path, success in cases * 2:
            with self.subTest(path=path):
                status, kind, body = e.get(path)
                self.assertEqual((status, kind), (
                    200, "text/plain; version=0.0.4; charset=utf-8"))
                page = PROBE_PAGE.fullmatch(body)
                self.assertTrue(page, body)
                self.assertEqual(page[1], success)
                self.assertLess(float(page[2]), 1)
        for path in ("/probe", "/probe?target=", "/probe?target=x:y",
                     "/probe?target=%zz", "/probe?module=tcp_connect"):
            with self.subTest(path=path):
                status, _, body = e.get(path)
                self.assertEqual(status, 400, body)
                self.assertIn("target", body)
        # The scraper's time-out, less a margin, when it is the shorter.
        began = time.monotonic()
        status, _, body = e.get(f"/probe?target={silent}", {
            "X-Prometheus-Scrape-Timeout-Seconds": "1.5"})
        took = time.monotonic() - began
        page = PROBE_PAGE.fullmatch(body)
        self.assertTrue(page, body)
        self.assertEqual(page[1], "0")
        self.assertGreaterEqual(float(page[2]), 0.9)
        self.assertLess(took, 1.0 + 1.0 + STARTUP)
        # As many /probe pending as may be: /metrics is still served.
        def hang():
            try:
                e.get(f"/probe?target={silent}")
            except (OSError, http.client.HTTPException):
                pass  # the assertion below tells
        pending = [threading.Thread(target=hang, daemon=True)
                   for _ in range(64)]
        for t in pending:
            t.start()
        time.sleep(0.5 + STARTUP)
        status, _, _ = e.get("/metrics")
        self.assertEqual(status, 200)
        for t in pending:
            t.join(timeout=10)
        m = e.metrics()
        self.assertLessEqual(m[series("ferrow_probes_total", live)], 1)
        for other in (closed, silent):
            self.assertFalse(any(f'"{other}"' in k for k in m), other)
        self.assertEqual(m["ferrow_exporter_targets"], 1)
        self.assertEqual(e.stop()[0], 0)


class ReloadTest(TempDir, unittest.TestCase):
    """The file edited under a running exporter: kept targets go on
    counting, removed ones' series go, new ones start at zero, and a bad
    file keeps the set that was."""

    def setUp(self):
        super().setUp()
        self.up = Listener()
        self.addCleanup(self.up.close)
        # Distinct loopback addresses, one listener: each its own target.
        self.kept = f"127.0.0.1:{self.up.port}"
        self.relabelled = f"127.0.0.2:{self.up.port}"
        self.removed = f"127.0.0.3:{self.up.port}"
        self.added = f"127.0.0.4:{self.up.port}"
        self.path = self.targets([(self.kept, "env=prod"),
                                  (self.relabelled, "env=prod"),
                                  (self.removed, "")])

    NAME = "targets"

    def targets(self, entries):
        """Writes the file: (target, "name=value") a line."""
        return self.write(self.NAME, "".join(
            f"{t} {l}\n" if l else f"{t}\n" for t, l in entries))

    def probes(self, m, target, labels=""):
        return m.get(series("ferrow_probes_total", target, labels))

    def started(self):
        e = self.start("-i", "200ms", "--targets", self.path)
        wait_for(lambda: all(
            (self.probes(e.metrics(), t, l) or 0) >= 3
            for t, l in ((self.kept, ',env="prod"'),
                         (self.relabelled, ',env="prod"'),
                         (self.removed, ""))), "three probes of each")
        return e

    def reloaded(self, e, how):
        """Reloads by the means given; the page once it shows the load."""
        before = e.metrics()
        stamp = "ferrow_exporter_config_last_reload_success_timestamp_seconds"
        # The time stamp has milliseconds: let them move on.
        time.sleep(0.01)
        self.targets([(self.added, ""), (self.relabelled, "env=dev"),
                      (self.kept, "env=prod")])
        if how == "signal":
            e.send(signal.SIGHUP)
        # A signal is taken at once; an edit within five seconds.
        m = wait_for(lambda: (lambda m: m if m[stamp] > before[stamp]
                              else None)(e.metrics()),
                     "the reload", seconds=3 if how == "signal" else 7)
        return before, m

    def check_reloaded(self, before, m):
        self.assertGreaterEqual(self.probes(m, self.kept, ',env="prod"'),
                                self.probes(before, self.kept, ',env="prod"'))
        self.assertIsNone(self.probes(m, self.removed))
        self.assertFalse(any(f'"{self.removed}"' in k for k in m))
        self.assertIsNone(self.probes(m, self.relabelled, ',env="prod"'))
        # New series start at 0: at most the one probe since the reload
        # (the interval is 200 ms, the page was read at once).
        self.assertLessEqual(self.probes(m, self.relabelled, ',env="dev"'), 1)
        self.assertLessEqual(self.probes(m, self.added), 1)
        for reason in REASONS:
            self.assertIn(series("ferrow_failures_total", self.added,
                                 reason=reason), m)
        self.assertEqual(m["ferrow_exporter_targets"], 3)
        # The address probed: the relabelled target's stays through the
        # change, the new one's comes with it.
        for t, l in ((self.relabelled, ',env="dev"'), (self.added, ""),
                     (self.kept, ',env="prod"')):
            address = t.rsplit(":", 1)[0]
            self.assertEqual(m.get(series("ferrow_target_address_info", t,
                                          l, address=address)), 1, t)
        self.assertFalse(any(k.startswith("ferrow_target_address_info") and
                             f'"{self.removed}"' in k for k in m))
        self.assertEqual(m["ferrow_exporter_config_last_reload_successful"], 1)

    def check_logged(self, e):
        """One line for the reload: the relabelled target was removed and
        added again."""
        said = wait_for(lambda: e.logs("targets reloaded"), "the reload's line")
        self.assertEqual([(l["level"], l["kept"], l["added"], l["removed"])
                          for l in said], [("info", "1", "2", "2")])
        self.assertEqual(e.messages(), "")

    @linux_only("SIGHUP")
    def test_by_signal(self):
        e = self.started()
        self.check_reloaded(*self.reloaded(e, "signal"))
        self.check_logged(e)
        self.assertEqual(e.stop()[0], 0)

    def test_by_edit(self):
        e = self.started()
        self.check_reloaded(*self.reloaded(e, "edit"))
        self.check_logged(e)
        self.assertEqual(e.stop()[0], 0)

    def test_bad_file_keeps_the_set(self):
        e = self.started()
        before = e.metrics()
        self.targets([(self.added, ""), (self.kept, ""), ("x:y", "")])
        want = ("error", "reload failed",
                f"{self.path}:3: bad target \"x:y\"{FORM}")
        wait_for(lambda: e.line_with("bad target"), "the complaint",
                 seconds=7)
        m = wait_for(lambda: (lambda m: m if m[
            "ferrow_exporter_config_last_reload_successful"] == 0 else None)(
                e.metrics()), "the gauge at 0")
        for t, l in ((self.kept, ',env="prod"'), (self.removed, "")):
            self.assertGreaterEqual(self.probes(m, t, l),
                                    self.probes(before, t, l))
        self.assertIsNone(self.probes(m, self.added))
        self.assertEqual(m["ferrow_exporter_targets"], 3)
        stamp = "ferrow_exporter_config_last_reload_success_timestamp_seconds"
        self.assertEqual(m[stamp], before[stamp])
        # Said once, not at every look at the file.
        time.sleep(2.5)
        self.assertEqual(e.complaints(), [want], e.stderr())
        # Mended, it loads.
        self.targets([(self.added, ""), (self.kept, "env=prod")])
        m = wait_for(lambda: (lambda m: m if m[
            "ferrow_exporter_config_last_reload_successful"] == 1 else None)(
                e.metrics()), "the gauge at 1", seconds=7)
        self.assertEqual(m["ferrow_exporter_targets"], 2)
        self.assertIsNotNone(self.probes(m, self.added))
        self.assertEqual(e.stop()[0], 0)
        self.assertEqual(e.complaints(), [want])
        self.assertEqual(len(e.messages().splitlines()), 1, e.messages())

    def test_file_gone_keeps_the_set(self):
        e = self.started()
        os.remove(self.path)
        gauge = "ferrow_exporter_config_last_reload_successful"
        m = wait_for(lambda: (lambda m: m if m[gauge] == 0 else None)(
            e.metrics()), "the gauge at 0", seconds=7)
        self.assertEqual(m["ferrow_exporter_targets"], 3)
        self.assertIsNotNone(self.probes(m, self.removed))
        self.targets([(self.kept, "env=prod")])
        m = wait_for(lambda: (lambda m: m if m[gauge] == 1 else None)(
            e.metrics()), "the gauge at 1", seconds=7)
        self.assertEqual(m["ferrow_exporter_targets"], 1)
        self.assertEqual(e.stop()[0], 0)
        self.assertEqual(e.complaints(), [(
            "error", "reload failed",
            f"cannot read {self.path}: no such file or directory")])
        self.assertEqual(len(e.messages().splitlines()), 1, e.messages())


class JsonReloadTest(ReloadTest):
    """The same with file_sd JSON: one group a line, so that a fault's
    line is its target's."""
    NAME = "targets.json"

    def targets(self, entries):
        import json
        groups = []
        for t, l in entries:
            labels = dict([l.split("=", 1)]) if l else {}
            groups.append(json.dumps({"targets": [t], "labels": labels}))
        return self.write(self.NAME, "[" + ",\n".join(groups) + "]\n")


class StopTest(TempDir, unittest.TestCase):
    def test_stop_with_probes_hanging(self):
        """Probes that hang until their time-out: a stop waits for them,
        counts them, writes the file a last time and ends with 0."""
        backlog = FullBacklog()
        self.addCleanup(backlog.close)
        up = Listener()
        self.addCleanup(up.close)
        silent = f"127.0.0.1:{backlog.port}"
        live = f"127.0.0.1:{up.port}"
        for sig in (signal.SIGINT,) if WINE else (signal.SIGTERM,
                                                   signal.SIGINT):
            with self.subTest(signal=sig):
                path = os.path.join(self.dir, f"m{int(sig)}.prom")
                # The file is due only at the stop: what it holds is the
                # last write's.
                e = self.start("-i", "100ms", "-s", "1.5s", "--metrics", path,
                               "--every", "1h", silent, live)
                key = series("ferrow_probes_total", live)
                wait_for(lambda: e.metrics().get(key, 0) >= 3, "replies")
                self.assertFalse(os.path.exists(path))
                status, took = e.stop(sig)
                self.assertEqual(status, 0)
                # Within the hanging probe's time-out, not the grace after.
                self.assertLess(took, 1.5 + STOP_MARGIN)
                with open(path, encoding="utf-8") as f:
                    m = samples(f.read())
                self.assertGreaterEqual(m[key], 3)
                self.assertGreaterEqual(m[series("ferrow_failures_total",
                                                 silent, reason="timeout")], 1)
                self.assertEqual(e.messages(), "")

    @linux_only("a pipe's reader gone is SIGPIPE on POSIX")
    def test_standard_error_gone(self):
        """A service whose standard error nobody reads any more loses its
        messages, not its run."""
        up = Listener()
        self.addCleanup(up.close)
        live = f"127.0.0.1:{up.port}"
        path = self.write("t", f"{live}\n")
        port = free_port()
        read, write = os.pipe()
        os.close(read)
        try:
            proc = subprocess.Popen(
                RUNNER + [EXPORTER, "--listen", str(port), "-i", "50ms",
                          "--targets", path], stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=write)
        finally:
            os.close(write)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(),
                                                         proc.wait(10)))

        def page():
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            try:
                c.request("GET", "/metrics")
                return samples(c.getresponse().read().decode())
            except OSError:
                return None
            finally:
                c.close()
        wait_for(page, "the endpoint")
        # A complaint, written to the pipe no one reads.
        self.write("t", "x:y\n")
        gauge = "ferrow_exporter_config_last_reload_successful"
        wait_for(lambda: (page() or {}).get(gauge) == 0, "the gauge at 0",
                 seconds=7)
        self.assertIsNone(proc.poll())
        self.assertGreater(page()[series("ferrow_replies_total", live)], 0)
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=10), 0)

    @linux_only("SIGHUP, and a pipe's fill level")
    @unittest.skipIf("thread" in os.environ.get("FERROW_SANITIZED", ""),
                     "ThreadSanitizer holds a signal back from a thread "
                     "that waits in a write")
    def test_stop_with_standard_error_stuck(self):
        """A stop while a message waits on a standard error nobody reads:
        the process ends all the same, with 0, within the probes' time-out
        and the grace after it (5 s)."""
        if "thread" in os.environ.get("FERROW_SANITIZED", ""):
            self.skipTest("ThreadSanitizer holds a signal back until the "
                          "thread that got it leaves its blocked write")
        import fcntl
        import termios
        up = Listener()
        self.addCleanup(up.close)
        live = f"127.0.0.1:{up.port}"
        # A long name makes each complaint long: the pipe fills sooner.
        path = self.write("t" * 200, f"{live}\n")
        read, write = os.pipe()
        self.addCleanup(os.close, read)
        try:
            proc = subprocess.Popen(
                RUNNER + [EXPORTER, "--listen", str(free_port()), "-s",
                          "100ms", "--targets", path],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=write)
        finally:
            os.close(write)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(),
                                                         proc.wait(10)))
        time.sleep(0.5 + STARTUP)
        self.write("t" * 200, "x:y\n")
        size = fcntl.fcntl(read, 1032)  # F_GETPIPE_SZ

        def queued():
            return int.from_bytes(fcntl.ioctl(read, termios.FIONREAD,
                                              b"\0" * 4), "little")
        # One complaint a reload, until the pipe takes no more: the
        # exporter then waits in a write.
        deadline = time.monotonic() + 20
        last, since = -1, time.monotonic()
        while queued() < size // 2 or time.monotonic() - since < 0.5:
            self.assertLess(time.monotonic(), deadline, queued())
            if queued() != last:
                last, since = queued(), time.monotonic()
            proc.send_signal(signal.SIGHUP)
            time.sleep(0.002)
        self.assertIsNone(proc.poll())
        began = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        status = proc.wait(timeout=15)
        took = time.monotonic() - began
        self.assertEqual(status, 0)
        self.assertLess(took, 0.1 + STOP_GRACE + STOP_MARGIN)


class MetricsFileTest(TempDir, unittest.TestCase):
    def test_failed_writes(self):
        """A write of the file that fails is told once and the service
        goes on; the status is 1 only when the last write fails too. The
        directory is there at the start (else the start fails) and goes
        after it."""
        up = Listener()
        self.addCleanup(up.close)
        live = f"127.0.0.1:{up.port}"
        for recovers in (True, False):
            with self.subTest(recovers=recovers):
                where = os.path.join(self.dir, f"dir{int(recovers)}")
                gone = where + ".gone"
                os.mkdir(where)
                path = os.path.join(where, "m.prom")
                e = self.start("-i", "50ms", "--metrics", path, "--every",
                               "100ms", live)
                wait_for(lambda: os.path.exists(path), "the first write")
                os.rename(where, gone)
                want = [("error", "metrics file not written",
                         f"cannot write {path}: no such file or directory")]
                wait_for(lambda: e.line_with("cannot write"), "the complaint")
                # Several writes fail meanwhile; the endpoint still serves.
                time.sleep(0.5)
                key = series("ferrow_replies_total", live)
                wait_for(lambda: e.metrics().get(key, 0) >= 3, "replies")
                if recovers:
                    os.rename(gone, where)
                    os.remove(path)
                    wait_for(lambda: os.path.exists(path), "the file again")
                status, _ = e.stop()
                self.assertEqual(e.complaints(), want)
                self.assertEqual(len(e.messages().splitlines()), 1,
                                 e.messages())
                self.assertEqual(status, 0 if recovers else 1)


if __name__ == "__main__":
    unittest.main()
