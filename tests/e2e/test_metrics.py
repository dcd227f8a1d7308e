"""Black-box tests of ferrow-stats' --metrics file and --listen endpoint
against the real components: promtool, node_exporter's textfile collector
and a Prometheus server, each started here on loopback and stopped after
its test, and hostile HTTP clients. A test whose component is not installed
skips and says which package it needs."""
import http.client
import json
import os
import random
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

from harness import (RUNNER, WINE, free_port, huge_head_answer,
                     process_figures, promtool_lint, wait_until)

STATS = os.environ.get("FERROW_STATS_BIN", "")
# The program under test, not passing the input through.
COMMAND = RUNNER + [STATS, "-q"]


def has_listen():
    """Whether this build serves HTTP (its --help says so)."""
    p = subprocess.run(RUNNER + [STATS, "--help"], capture_output=True,
                       timeout=60)
    return b"--listen" in p.stdout


HAS_LISTEN = has_listen()
needs_listen = unittest.skipUnless(HAS_LISTEN, "this build has no --listen")

OPEN_METRICS = "application/openmetrics-text; version=1.0.0; charset=utf-8"
PROMETHEUS_TEXT = "text/plain; version=0.0.4; charset=utf-8"
# What Prometheus 2.42 asks for when it scrapes.
SCRAPE_ACCEPT = ("application/openmetrics-text;version=1.0.0,"
                 "application/openmetrics-text;version=0.0.1;q=0.75,"
                 "text/plain;version=0.0.4;q=0.5,*/*;q=0.1")


def need(program, package):
    path = shutil.which(program, path=os.environ.get("PATH", "") + ":/usr/sbin:/usr/bin")
    if path is None:
        raise unittest.SkipTest(f"{program} not found: install {package}")
    return path


def own_lines(err):
    """The program's lines of stderr (under wine, not wine's own)."""
    if WINE:
        err = "".join(l for l in err.splitlines(True)
                      if l.startswith(("ferrow-stats", "Try 'ferrow-stats")))
    return err


def ended_well(test, status, err):
    """Status 0 and nothing on stderr."""
    test.assertEqual((status, own_lines(err)), (0, ""))


def reply(n, target, ms):
    return f"[{n}] Reply from {target}: time={ms}ms\n"


def failure(n, target):
    return f"[{n}] Connection to {target} failed: timeout\n"


wait_for = wait_until  # (check, what, seconds=30)


class Program:
    """The program under test, its standard input a pipe we write lines to."""

    def __init__(self, *args):
        self.proc = subprocess.Popen(COMMAND + list(args),
                                     stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)

    def write(self, text):
        self.proc.stdin.write(text.encode("utf-8", "surrogateescape"))
        self.proc.stdin.flush()

    def finish(self, timeout=30):
        """Ends the input; returns (status, stderr)."""
        self.proc.stdin.close()
        err = self.proc.stderr.read().decode()
        return self.proc.wait(timeout=timeout), err

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        for f in (self.proc.stdin, self.proc.stderr):
            try:
                f.close()
            except OSError:
                pass

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


class Daemon:
    """A component's server process, ended when its test ends."""

    def __init__(self, args, log):
        self.log = open(log, "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self.log.close()


def start_prometheus(binary, d, port, web, extra="", jobs=""):
    """A Prometheus in directory d scraping 127.0.0.1:port every second and
    serving its API on web; extra is more of its configuration, right after
    the global settings, and jobs more scrape configurations."""
    config = os.path.join(d, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n" +
                extra +
                "scrape_configs:\n  - job_name: ferrow\n"
                f"    static_configs:\n      - targets: ['127.0.0.1:{port}']\n"
                + jobs)
    return Daemon([binary, f"--config.file={config}",
                   f"--storage.tsdb.path={d}/data",
                   f"--web.listen-address=127.0.0.1:{web}"],
                  os.path.join(d, "prometheus.log"))


def get(port, path="/metrics", accept=None, method="GET", timeout=10):
    """One request on a connection of its own: (status, headers, body)."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.request(method, path, headers={"Accept": accept} if accept else {})
        r = c.getresponse()
        return r.status, dict(r.getheaders()), r.read().decode()
    finally:
        c.close()


def sample(text, name, target):
    """The value of one sample of the text format, or None."""
    want = f'{name}{{target="{target}"}} '
    for line in text.splitlines():
        if line.startswith(want):
            return line[len(want):]
    return None


def quantile(text, target, q):
    """The value of one sample of ferrow_reply_window_seconds, or None."""
    want = f'ferrow_reply_window_seconds{{target="{target}",quantile="{q}"}} '
    for line in text.splitlines():
        if line.startswith(want):
            return line[len(want):]
    return None


# A target with replies and its summary, one whose name needs escaping, and
# one that saw only failures (no quantiles: nothing in its window).
LINES = (reply(1, "198.18.0.2:8080", "2.576") + failure(2, "198.18.0.2:8080") +
         reply(3, "198.18.0.2:8080", "10.000") +
         "\nTest finished, success 2/3 (66.67%)\n"
         "min = 2.576ms, max = 10.000ms, avg = 6.288ms\n" +
         reply(1, '[::1]:22 "quoted" \\ back', "0.500") + "noise line\n" +
         failure(1, "[fd00::1]:443"))


def jittered_run(target, replies, centre_ms=10.3, jitter_ms=0.4, seed=7):
    """Probe lines of a run around centre_ms with normal jitter, times to
    the microsecond as ferrow prints them; a failure now and then."""
    rng = random.Random(seed)
    lines = []
    for n in range(1, replies + 1):
        if n % 50 == 0:
            lines.append(failure(n, target))
        else:
            micros = max(500, round(rng.gauss(centre_ms, jitter_ms) * 1000))
            lines.append(reply(n, target, "%d.%03d" % divmod(micros, 1000)))
    return "".join(lines)


def read_text(path):
    with open(path) as f:
        return f.read()


def whole_file(test, text):
    """Checks that text is a whole metrics file; its probe count of
    198.18.0.2:8080 (0 before the first line)."""
    test.assertTrue(text.startswith("# HELP ferrow_probes_total "), text[:80])
    test.assertRegex(text, r"\nferrow_untracked_probes_total \d+\n\Z")
    return int(sample(text, "ferrow_probes_total", "198.18.0.2:8080") or 0)


class MetricsFileTest(unittest.TestCase):
    TARGET = "198.18.0.2:8080"

    def test_file_at_the_end_of_the_input(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "ferrow.prom")
            # A long interval: only the write at the end happens.
            p = Program("--metrics", path, "--every", "1h")
            try:
                p.write(LINES)
            finally:
                status, err = p.finish()
                p.kill()
            ended_well(self, status, err)
            text = read_text(path)
            self.assertEqual(os.listdir(d), ["ferrow.prom"])
        quoted = '[::1]:22 \\"quoted\\" \\\\ back'
        for name, target, value in [
                ("ferrow_probes_total", self.TARGET, "3"),
                ("ferrow_replies_total", self.TARGET, "2"),
                ("ferrow_failures_total", self.TARGET, "1"),
                ("ferrow_reply_seconds_count", self.TARGET, "2"),
                ("ferrow_reply_seconds_sum", self.TARGET, "0.012576"),
                ("ferrow_reply_last_seconds", self.TARGET, "0.010000"),
                ("ferrow_run_done", self.TARGET, "1"),  # after its summary
                ("ferrow_probes_total", quoted, "1"),
                ("ferrow_run_done", quoted, "0")]:
            with self.subTest(name=name, target=target):
                self.assertEqual(sample(text, name, target), value)
        # Nearest-rank of 2.576 and 10.000: the first, then the second.
        for target, q, value in [(self.TARGET, "0.5", "0.002576"),
                                 (self.TARGET, "0.9", "0.010000"),
                                 (self.TARGET, "0.99", "0.010000"),
                                 (quoted, "0.99", "0.000500"),
                                 ("[fd00::1]:443", "0.5", None)]:
            with self.subTest(target=target, quantile=q):
                self.assertEqual(quantile(text, target, q), value)
        promtool_lint(self, text)

    def test_window_ends_at_the_latest_line(self):
        """A reply older than the window by the arrival of a later line has
        left the quantiles, and stays in the histogram."""
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "ferrow.prom")
            p = Program("--metrics", path, "--every", "1h", "--window", "1s")
            try:
                p.write(reply(1, self.TARGET, "5.000") +
                        reply(1, "198.18.0.3:80", "6.000"))
                time.sleep(1.5)
                p.write(reply(2, self.TARGET, "7.000"))
            finally:
                status, err = p.finish()
                p.kill()
            ended_well(self, status, err)
            text = read_text(path)
        self.assertEqual(quantile(text, self.TARGET, "0.5"), "0.007000")
        self.assertIsNone(quantile(text, "198.18.0.3:80", "0.5"))
        self.assertEqual(
            sample(text, "ferrow_reply_seconds_count", self.TARGET), "2")
        self.assertIn("in the last 1 s,", text)

    def test_rewritten_while_input_flows(self):
        """Read while the program rewrites it every 20 ms: always whole,
        counts never going back, and once the input rests the count is that
        of the lines written so far (the write comes with no input too)."""
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "ferrow.prom")
            p = Program("--metrics", path, "--every", "20ms")
            try:
                sent, seen = 0, 0
                for batch in range(10):
                    for _ in range(200):
                        sent += 1
                        p.write(reply(sent, self.TARGET, "1.%03d" % (sent % 1000)))
                    for _ in range(20):  # reads during the rewrites
                        try:
                            count = whole_file(self, read_text(path))
                        except FileNotFoundError:  # before the first write
                            continue
                        self.assertGreaterEqual(count, seen)
                        self.assertLessEqual(count, sent)
                        seen = count

                    wait_for(lambda: whole_file(self, read_text(path)) == sent,
                             f"{sent} probes in the file")
                    seen = sent
            finally:
                status, err = p.finish()
                p.kill()
            ended_well(self, status, err)
            self.assertEqual(whole_file(self, read_text(path)), sent)

    def test_failed_writes(self):
        """A write that fails is told once and the run goes on; the status
        is 1 only when the last write, at the end, fails too."""
        for recovers in (True, False):
            with self.subTest(recovers=recovers), \
                    tempfile.TemporaryDirectory() as d:
                where, gone = os.path.join(d, "dir"), os.path.join(d, "gone")
                os.mkdir(where)
                path = os.path.join(where, "ferrow.prom")
                p = Program("--metrics", path, "--every", "200ms")
                try:
                    p.write(reply(1, self.TARGET, "1.000"))
                    wait_for(lambda: os.path.exists(path), "the first write")
                    # Right after a rewrite, so that none is under way when
                    # the directory goes (wine then tells another reason).
                    first = os.stat(path).st_ino
                    wait_for(lambda: os.stat(path).st_ino != first,
                             "a rewrite")
                    os.rename(where, gone)
                    # Several intervals with the directory gone, lines
                    # flowing.
                    for n in range(2, 40):
                        p.write(reply(n, self.TARGET, "1.000"))
                        time.sleep(0.02)
                    if recovers:
                        os.rename(gone, where)
                        wait_for(lambda: whole_file(self, read_text(path)) == 39,
                                 "the file again")
                finally:
                    status, err = p.finish()
                    p.kill()
                told = own_lines(err)
                if WINE:
                    # Wine can fail a write under way as the directory
                    # goes with a code of its own before the real reason.
                    told = re.sub(rf"\Aferrow-stats: cannot write "
                                  rf"{re.escape(path)}: error \d+\n", "",
                                  told)
                self.assertEqual(
                    told,
                    f"ferrow-stats: cannot write {path}: "
                    "no such file or directory\n")
                self.assertEqual(status, 0 if recovers else 1)


class CommandLineTest(unittest.TestCase):
    def test_bad_values(self):
        cases = [
            (["--metrics"], "option --metrics needs a value"),
            (["--metrics="], "the metrics file name is empty"),
            (["--metrics", "m.prom", "--every", "0s"],
             "invalid duration '0s' for --every: a time above zero such as "
             "15s or 500ms"),
            (["--metrics", "m.prom", "--every=15"],
             "invalid duration '15' for --every: a time above zero such as "
             "15s or 500ms"),
            (["--every", "1s"], "option --every needs --metrics"),
            (["--buckets", "0.1,1"],
             "option --buckets needs --metrics or --listen"),
            (["--metrics", "m.prom", "--buckets", "1,0.5"],
             "invalid buckets '1,0.5': bucket bound \"0.5\" is not above "
             "the one before it"),
            (["--window", "1m"], "option --window needs --metrics or --listen"),
            (["--metrics", "m.prom", "--window", "25h"],
             "invalid duration '25h' for --window: a time from 1s to 24h in "
             "whole milliseconds, such as 5m"),
            # ferrow's time-out letter is no short --svg.
            (["-s", "500ms"], "unknown option -s"),
        ]
        if HAS_LISTEN:
            cases += [
                (["--listen", "localhost:9469"],
                 "invalid address 'localhost:9469' for --listen: "
                 "\"localhost\" is not an IPv4 address (names are not taken)"),
                (["--listen", "0"],
                 "invalid address '0' for --listen: port \"0\" is not in "
                 "1..65535"),
                (["--listen", "::1:9469"],
                 "invalid address '::1:9469' for --listen: an IPv6 address "
                 "needs brackets: [ADDRESS]:PORT"),
            ]
        else:
            cases.append((["--listen", "9469"], "unknown option --listen"))
        hint = "Try 'ferrow-stats --help' for more information.\n"
        for args, message in cases:
            with self.subTest(args):
                p = subprocess.run(COMMAND + args, input=b"", timeout=60,
                                   capture_output=True)
                self.assertEqual((p.returncode, own_lines(p.stderr.decode())),
                                 (2, f"ferrow-stats: {message}\n{hint}"))

    @needs_listen
    def test_port_in_use(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            # The input stays open: the program must end before reading it.
            p = subprocess.Popen(COMMAND + ["--listen", str(port)],
                                 stdin=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            try:
                _, err = p.communicate(timeout=60)
            finally:
                p.kill()
                p.wait()
                p.stdin.close()
        self.assertEqual(
            (p.returncode, own_lines(err.decode())),
            (3, f"ferrow-stats: cannot listen on 127.0.0.1:{port}: "
                "address already in use\n"))


@needs_listen
class PromtoolTest(unittest.TestCase):
    def test_both_formats_pass_promtool(self):
        need("promtool", "prometheus")
        port = free_port()
        p = Program("--listen", f"127.0.0.1:{port}")
        try:
            p.write(LINES)
            # The last line is the failure of [fd00::1]:443: the two pages
            # below must both be of every line.
            status, headers, text = wait_for(
                lambda: (lambda r: r if sample(r[2], "ferrow_probes_total",
                                               "[fd00::1]:443")
                         else None)(get(port)), "the last line")
            self.assertEqual(status, 200)
            self.assertEqual(headers["Content-Type"], PROMETHEUS_TEXT)
            self.assertEqual(sample(text, "ferrow_probes_total",
                                    "198.18.0.2:8080"), "3")
            self.assertEqual(sample(text, "ferrow_run_done",
                                    "198.18.0.2:8080"), "1")
            self.assertEqual(sample(text, "ferrow_reply_seconds_sum",
                                    "198.18.0.2:8080"), "0.012576")
            promtool_lint(self, text)

            status, headers, om = get(port, accept=SCRAPE_ACCEPT)
            self.assertEqual(headers["Content-Type"], OPEN_METRICS)
            self.assertTrue(om.endswith("\n# EOF\n"))
            # promtool 2.42 reads only the 0.0.4 text format; OpenMetrics
            # goes through the server's own strict parser in the scrape
            # test below. Here: the same samples, typed by family, but the
            # process's, read anew for each page.
            self.assertIn("# TYPE ferrow_probes counter\n", om)

            def kept(page):
                return sorted(l for l in page.splitlines()
                              if not l.startswith(("#", "process_")))
            self.assertEqual(kept(om), kept(text))
        finally:
            status, err = p.finish()
            p.kill()
        ended_well(self, status, err)


@needs_listen
class ProcessTest(unittest.TestCase):
    def test_the_pages_end_with_the_process(self):
        """Both formats end with the process families, read for the scrape
        though no line came since the last; the file has none (its reader,
        node_exporter, serves its own under those names)."""
        port = free_port()
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "m.prom")
            launched = time.time()
            # The file is written at the end (--every is 15 s): its writes
            # hold descriptors of their own for a moment.
            p = Program("--listen", f"127.0.0.1:{port}", "--metrics", path)
            held = []
            try:
                p.write(LINES)
                _, _, text = wait_for(
                    lambda: (lambda r: r if sample(r[2], "ferrow_probes_total",
                                                   "[fd00::1]:443")
                             else None)(get(port)), "the last line")
                first = process_figures(self, text, p.proc.pid, launched)
                self.assertRegex(text, r"\nprocess_start_time_seconds "
                                       r"[0-9.]+\n\Z")
                _, _, om = get(port, accept=SCRAPE_ACCEPT)
                self.assertIn("\n# TYPE process_cpu_seconds counter\n"
                              "# UNIT process_cpu_seconds seconds\n", om)
                self.assertIn("\nprocess_cpu_seconds_total ", om)
                self.assertRegex(om, r"\nprocess_start_time_seconds "
                                     r"[0-9.]+\n# EOF\n\Z")

                # Connections the program holds open, and no line meanwhile
                # (wine counts no handles).
                if "process_open_fds" in first:
                    for _ in range(5):
                        held.append(socket.create_connection(
                            ("127.0.0.1", port), timeout=10))

                    def counted():
                        _, _, t = get(port)
                        n = process_figures(self, t, p.proc.pid,
                                            launched)["process_open_fds"]
                        return n >= first["process_open_fds"] + 5 and t
                    later = wait_for(counted, "the connections counted",
                                     seconds=10)
                    self.assertEqual(sample(later, "ferrow_probes_total",
                                            "198.18.0.2:8080"), "3")
            finally:
                for c in held:
                    c.close()
                status, err = p.finish()
                p.kill()
            ended_well(self, status, err)
            final = read_text(path)
            whole_file(self, final)
            self.assertNotIn("process_", final)


class NodeExporterTest(unittest.TestCase):
    def test_textfile_collector_reads_the_file(self):
        exporter = need("prometheus-node-exporter", "prometheus-node-exporter")
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "ferrow.prom")
            p = Program("--metrics", path, "--every", "100ms")
            try:
                p.write(LINES)

                def written():
                    with open(path) as f:
                        t = f.read()
                    return t if sample(t, "ferrow_probes_total",
                                       "198.18.0.2:8080") == "3" else None
                wait_for(written, "the file")
                port = free_port()
                node = Daemon([exporter, f"--web.listen-address=127.0.0.1:{port}",
                               "--collector.disable-defaults",
                               "--collector.textfile",
                               f"--collector.textfile.directory={d}"],
                              os.path.join(d, "node.log"))
                try:
                    # The file is rewritten every 100 ms while it is read.
                    for _ in range(5):
                        _, _, text = wait_for(lambda: get(port), "node_exporter")
                        self.assertIn("\nnode_textfile_scrape_error 0\n", text)
                        self.assertEqual(sample(text, "ferrow_probes_total",
                                                "198.18.0.2:8080"), "3")
                        time.sleep(0.1)
                finally:
                    node.stop()
            finally:
                status, err = p.finish()
                p.kill()
            ended_well(self, status, err)
            with open(path) as f:
                final = f.read()
            self.assertEqual(sample(final, "ferrow_probes_total",
                                    '[::1]:22 \\"quoted\\" \\\\ back'), "1")
            # No temporary file is left in the directory.
            self.assertEqual(sorted(os.listdir(d)), ["ferrow.prom", "node.log"])


@needs_listen
class PrometheusTest(unittest.TestCase):
    def test_a_prometheus_server_scrapes_the_count(self):
        prometheus = need("prometheus", "prometheus")
        target = "198.18.0.2:8080"
        port, web = free_port(), free_port()
        with tempfile.TemporaryDirectory() as d:
            p = Program("--listen", f"127.0.0.1:{port}")
            server = start_prometheus(prometheus, d, port, web)
            try:
                sent = 0
                for n in range(1, 251):
                    p.write(reply(n, target, "%d.%03d" % (2 + n % 7, n)) if n % 10
                            else failure(n, target))
                    sent += 1

                def query():
                    q = urllib.parse.urlencode(
                        {"query": f'ferrow_probes_total{{target="{target}"}}'})
                    with urllib.request.urlopen(
                            f"http://127.0.0.1:{web}/api/v1/query?{q}",
                            timeout=5) as r:
                        body = r.read().decode()
                    m = re.search(r'"value":\[[0-9.]+,"(\d+)"\]', body)
                    return m and int(m.group(1)) == sent and body
                wait_for(query, f"Prometheus to read {sent}", seconds=60)

                with urllib.request.urlopen(
                        f"http://127.0.0.1:{web}/api/v1/targets", timeout=5) as r:
                    targets = r.read().decode()
                # It scraped in OpenMetrics (it asks for that first) with
                # its strict parser, without an error.
                self.assertIn('"health":"up"', targets)
                self.assertIn('"lastError":""', targets)
            finally:
                server.stop()
                status, err = p.finish()
                p.kill()
            ended_well(self, status, err)


@needs_listen
class PrometheusQuantileTest(unittest.TestCase):
    """A real Prometheus reads both kinds of percentile of a run at 10.3 ms
    with 0.4 ms of jitter: the window's, equal to ferrow-stats' own to the
    microsecond, and histogram_quantile over the buckets summed across
    targets, within 10 % of them."""

    TARGETS = ("198.18.0.2:8080", "198.18.0.3:8080")

    def test_quantiles_agree_with_the_summary(self):
        prometheus = need("prometheus", "prometheus")
        runs = {t: jittered_run(t, 400, seed=k)
                for k, t in enumerate(self.TARGETS)}
        # ferrow-stats' summary of each run alone, and of both together
        # (what the summed buckets estimate).
        exact = {}
        for key, text in list(runs.items()) + [("all", "".join(runs.values()))]:
            p = subprocess.run(RUNNER + [STATS, "--json"],
                               input=text.encode(), capture_output=True,
                               timeout=60)
            self.assertEqual(p.returncode, 0, p.stderr)
            exact[key] = json.loads(p.stdout)
        port, web = free_port(), free_port()
        with tempfile.TemporaryDirectory() as d:
            p = Program("--listen", f"127.0.0.1:{port}")
            server = start_prometheus(prometheus, d, port, web)
            try:
                for text in runs.values():
                    p.write(text)

                def query(expr):
                    q = urllib.parse.urlencode({"query": expr})
                    with urllib.request.urlopen(
                            f"http://127.0.0.1:{web}/api/v1/query?{q}",
                            timeout=5) as r:
                        return json.loads(r.read())["data"]["result"]

                def scraped():
                    result = query("sum(ferrow_probes_total)")
                    return result and result[0]["value"][1] == "800"
                wait_for(scraped, "Prometheus to read 800 probes", seconds=60)

                for target in self.TARGETS:
                    for q, field in (("0.5", "p50_ms"), ("0.9", "p90_ms"),
                                     ("0.99", "p99_ms")):
                        with self.subTest(target=target, quantile=q):
                            result = query(
                                f'ferrow_reply_window_seconds{{target="{target}",'
                                f'quantile="{q}"}}')
                            self.assertEqual(len(result), 1, result)
                            self.assertEqual(
                                round(float(result[0]["value"][1]) * 1e6),
                                round(exact[target][field] * 1000))
                for q, field in ((0.5, "p50_ms"), (0.9, "p90_ms"),
                                 (0.99, "p99_ms")):
                    with self.subTest(histogram_quantile=q):
                        result = query(
                            f"histogram_quantile({q}, sum by (le) "
                            "(ferrow_reply_seconds_bucket))")
                        estimate = float(result[0]["value"][1]) * 1000
                        want = exact["all"][field]
                        self.assertLess(abs(estimate - want) / want, 0.10,
                                        (estimate, want))
            finally:
                server.stop()
                status, err = p.finish()
                p.kill()
            ended_well(self, status, err)


@needs_listen
class HostileClientsTest(unittest.TestCase):
    """While lines flow in: clients that hold half-sent requests, send a
    huge head, come in a burst, or use other methods. The program stays up,
    every scrape is answered with 200 or a quick 503, no line is lost and
    memory stays bounded."""

    TARGET = "198.18.0.2:8080"
    LINES = 20000
    # What the siege may add to the memory the program had once it served:
    # far above what it needs (a few MiB); far below what an unbounded
    # queue of connections or of a 1 MB head would take. Its own size at
    # the start depends on the build (a sanitizer's, the TLS libraries).
    MOST_GROWTH_KIB = 48 * 1024

    def setUp(self):
        self.port = free_port()
        self.program = Program("--listen", f"127.0.0.1:{self.port}")
        self.feeding = threading.Thread(target=self.feed, daemon=True)
        self.feeding.start()

    def tearDown(self):
        self.program.kill()

    def feed(self):
        for n in range(1, self.LINES + 1):
            self.program.write(reply(n, self.TARGET, "1.%03d" % (n % 1000)))
            if n % 500 == 0:
                time.sleep(0.01)

    def scrape_statuses(self, count, workers):
        """count requests from `workers` threads at once; their statuses."""
        statuses, lock = [], threading.Lock()

        def worker(k):
            for _ in range(k):
                try:
                    s, _, _ = get(self.port, timeout=10)
                except (OSError, http.client.HTTPException) as e:
                    s = type(e).__name__
                with lock:
                    statuses.append(s)
        threads = [threading.Thread(target=worker, args=(count // workers,))
                   for _ in range(workers)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=120)
        return statuses

    def test_the_program_stays_up_and_loses_no_line(self):
        wait_for(lambda: get(self.port), "the endpoint")
        served = self.program.rss_kib()
        # 100 requests sent in part and then held open.
        half = []
        for _ in range(100):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
            s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
            half.append(s)
        # While they are held, a scrape is answered at once, if only 503.
        status, headers, _ = get(self.port)
        self.assertIn(status, (200, 503))

        # A 1 MB head: refused (431), or cut off once the server has read
        # past its limit; either way it is not kept.
        answer = huge_head_answer(self.port)
        self.assertTrue(answer.startswith((b"HTTP/1.1 431", b"HTTP/1.1 503"))
                        or answer in (b"", b"reset"), answer)

        # A burst of 1,000 requests from 50 clients at once.
        statuses = self.scrape_statuses(1000, 50)
        self.assertEqual(len(statuses), 1000)
        self.assertEqual(set(statuses) - {200, 503}, set(), statuses[:20])

        for s in half:
            s.close()
        # Other methods and paths, once the places are free again.
        wait_for(lambda: get(self.port)[0] == 200, "a free place")
        for method in ("POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE",
                       "BREW"):
            status, headers, _ = get(self.port, method=method)
            self.assertEqual(status, 405, method)
            self.assertEqual(headers["Allow"], "GET, HEAD")
        self.assertEqual(get(self.port, path="/")[0], 404)
        status, headers, body = get(self.port, method="HEAD")
        self.assertEqual((status, body), (200, ""))
        self.assertGreater(int(headers["Content-Length"]), 0)

        if not WINE:  # the process under wine is not the program alone
            grown = self.program.rss_kib() - served
            self.assertLess(grown, self.MOST_GROWTH_KIB)
        self.feeding.join(timeout=120)
        wait_for(lambda: sample(get(self.port)[2], "ferrow_probes_total",
                                self.TARGET) == str(self.LINES),
                 "every line counted")
        status, err = self.program.finish()
        ended_well(self, status, err)


if __name__ == "__main__":
    unittest.main()
