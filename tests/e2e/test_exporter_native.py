"""ferrow-exporter's protobuf page under a real Prometheus with native
histograms on, started here on loopback: a fleet of 10,000 targets
(127.x.y.z, one listener for all of them; 1,000 under a sanitizer) answers for a while and then
refuses, so that the replies in the exporter's window and those in
Prometheus' range are the same ones; histogram_quantile over the
exponential buckets then comes within 5 % of the window's exact
percentiles, for a sample of targets, and the fleet's pooled figure lies
within theirs."""
import os
import select
import socket
import tempfile
import threading
import time
import unittest
import urllib.request

from harness import (Exporter, linux_only, needs_exporter, parse_page,
                     wait_until)
from test_dashboard import Prometheus
from test_metrics import Daemon, need

# A sanitized exporter renders and probes several times slower: a tenth of
# the fleet keeps its scrapes within their interval.
SANITIZED = bool(os.environ.get("FERROW_SANITIZED", ""))
TARGETS = 1_000 if SANITIZED else 10_000
PROTOBUF = ("application/vnd.google.protobuf;"
            "proto=io.prometheus.client.MetricFamily;encoding=delimited")
PROTOBUF_TYPE = ("application/vnd.google.protobuf; "
                 "proto=io.prometheus.client.MetricFamily; encoding=delimited")
QUANTILES = ("0.5", "0.9", "0.99")
# The probes' and the scrapes' interval; the replies' span: 13 replies a
# target mostly, so that few ranks are ties (below).
INTERVAL = 2
ANSWERING = 26


class Fleet:
    """One listener for every address of 127.0.0.0/8 on one port (bound to
    the wildcard address: the fleet's addresses are loopback ones, and only
    they are probed), accepting and closing at once in a thread while up;
    while down its socket stays bound without listening, so that every
    probe is refused."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("0.0.0.0", 0))
        self.port = self.sock.getsockname()[1]
        self._stop = threading.Event()
        self._thread = None

    def up(self):
        self.sock.listen(4096)
        self._stop.clear()
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    def _loop(self):
        self.sock.setblocking(False)
        while not self._stop.is_set():
            ready, _, _ = select.select([self.sock], [], [], 0.2)
            if not ready:
                continue
            for _ in range(1000):
                try:
                    c, _ = self.sock.accept()
                except (BlockingIOError, OSError):
                    break
                c.close()

    def down(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self.sock.close()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("0.0.0.0", self.port))

    def close(self):
        if self._thread is not None:
            self._stop.set()
            self._thread.join(timeout=5)
        self.sock.close()


def fleet_targets(port):
    return [f"127.{10 + i // 62500}.{i // 250 % 250}.{i % 250 + 1}:{port}"
            for i in range(TARGETS)]


def scrape(port, accept=None):
    req = urllib.request.Request(f"http://127.0.0.1:{port}/metrics",
                                 headers={"Accept": accept} if accept else {})
    with urllib.request.urlopen(req, timeout=30) as r:
        return r.headers.get("Content-Type"), r.read()


def instant(prom, expr):
    got = prom.query(expr)
    if isinstance(got, str):
        if got.startswith("503"):  # not started yet
            return None
        raise AssertionError(got)
    return got


def scalar(prom, expr):
    got = instant(prom, expr)
    return float(got[0]["value"][1]) if got else None


@needs_exporter
@linux_only("the fleet's addresses are Linux's loopback network")
class NativeHistogramTest(unittest.TestCase):

    def test_quantiles_of_native_buckets_match_the_window(self):
        prometheus = need("prometheus", "prometheus")
        fleet = Fleet()
        self.addCleanup(fleet.close)
        targets = fleet_targets(fleet.port)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "targets")
            with open(path, "w") as f:
                f.write("\n".join(targets) + "\n")
            # The window reaches back past the first reply to the end.
            ex = Exporter(["--targets", path, "--interval", f"{INTERVAL}s",
                           "--timeout", "1s", "--window", "10m"])
            self.addCleanup(ex.kill)
            kind, _ = scrape(ex.port, PROTOBUF)
            if kind != PROTOBUF_TYPE:
                self.skipTest("ferrow-exporter built without protobuf "
                              f"(answered {kind})")

            web = socket.socket()
            web.bind(("127.0.0.1", 0))
            web_port = web.getsockname()[1]
            web.close()
            config = os.path.join(d, "prometheus.yml")
            with open(config, "w") as f:
                f.write(f"global:\n  scrape_interval: {INTERVAL}s\n"
                        f"  scrape_timeout: {INTERVAL}s\n"
                        "scrape_configs:\n  - job_name: ferrow\n"
                        "    static_configs:\n"
                        f"      - targets: ['127.0.0.1:{ex.port}']\n")
            server = Daemon([prometheus, f"--config.file={config}",
                             f"--storage.tsdb.path={d}/data",
                             f"--web.listen-address=127.0.0.1:{web_port}",
                             "--enable-feature=native-histograms"],
                            os.path.join(d, "prometheus.log"))
            self.addCleanup(server.stop)
            prom = Prometheus(web_port)
            started = time.time()

            # A scrape of every target's histogram before the first reply:
            # the range's first sample counts none.
            wait_until(lambda: scalar(prom, "count(ferrow_reply_seconds)")
                       == TARGETS, "Prometheus to scrape the fleet",
                       seconds=90, pause=1)
            self.assertEqual(scalar(prom, "sum(ferrow_replies_total)"), 0)
            fleet.up()
            time.sleep(ANSWERING)
            fleet.down()

            # Every reply of the exporter's page in Prometheus' last sample.
            _, body = scrape(ex.port)
            page = parse_page(body.decode())
            replies = sum(v for n, _, v in page
                          if n == "ferrow_replies_total")
            self.assertGreater(replies, TARGETS * 2)

            def caught_up():
                nonlocal page, replies
                _, body = scrape(ex.port)
                page = parse_page(body.decode())
                now = sum(v for n, _, v in page if n == "ferrow_replies_total")
                seen = scalar(prom, "sum(histogram_count(ferrow_reply_seconds))")
                done = now == replies and seen == replies
                replies = now
                return done

            wait_until(caught_up, "the last replies to reach Prometheus",
                       seconds=60, pause=INTERVAL)
            self.assertEqual(instant(prom, "count(ferrow_reply_seconds_bucket)"),
                             [])

            exact, counts = {}, {}
            for n, labels, v in page:
                if n == "ferrow_reply_window_seconds":
                    exact[(labels["target"], labels["quantile"])] = v
                if n == "ferrow_replies_total":
                    counts[labels["target"]] = int(v)
            # A target whose every SYN a busy moment dropped has no window.
            answered = {t for t, _ in exact}
            self.assertGreater(len(answered), TARGETS * 0.99)

            span = int(time.time() - started) + 30
            sample = [t for t in targets[::TARGETS // 200] if t in answered]
            selector = "|".join(t.replace(".", "\\\\.") for t in sample)
            for q in QUANTILES:
                got = instant(prom, f"histogram_quantile({q}, rate("
                                    f'ferrow_reply_seconds{{target=~"{selector}"}}'
                                    f"[{span}s]))")
                self.assertEqual(len(got), len(sample), got[:3])
                compared = 0
                for s in got:
                    target = s["metric"]["target"]
                    # A rank on a whole count (q times the replies) is a
                    # tie: rate()'s scaled counts may round it into the
                    # next bucket with replies, whose lower edge is the next
                    # reply time, not this one. Such a pair says nothing of
                    # the buckets' width: left out.
                    if round(float(q) * 100) * counts[target] % 100 == 0:
                        continue
                    compared += 1
                    want = exact[(target, q)]
                    have = float(s["value"][1])
                    with self.subTest(target=target, q=q):
                        self.assertLessEqual(abs(have - want), 0.05 * want,
                                             f"{have} for {want}")
                self.assertGreater(compared, len(sample) // 4, q)
                # The fleet's pooled quantile lies within its targets'.
                pooled = scalar(prom, f"histogram_quantile({q}, sum(rate("
                                      f"ferrow_reply_seconds[{span}s])))")
                figures = [v for (_, k), v in exact.items() if k == q]
                with self.subTest(pooled=q):
                    self.assertGreaterEqual(pooled, 0.95 * min(figures))
                    self.assertLessEqual(pooled, 1.05 * max(figures))


if __name__ == "__main__":
    unittest.main()
