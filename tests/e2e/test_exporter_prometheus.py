"""ferrow-exporter under a real Prometheus, started here on loopback and
stopped after its test: scraping /metrics while the targets file is edited
under the exporter, and driving /probe with the relabelling that users of
the tcp prober already have in their scrape configurations."""
import json
import os
import tempfile
import time
import unittest

from harness import (ClosedPort, Exporter, FullBacklog, Listener, free_port,
                     linux_only, needs_exporter, wait_until)
from test_dashboard import Prometheus
from test_metrics import need, start_prometheus

REASONS = ("refused", "timeout", "unreachable", "reset", "lookup", "other")


def write_atomically(path, text):
    """As configuration management writes: a new file renamed over it."""
    with open(path + ".new", "w") as f:
        f.write(text)
    os.replace(path + ".new", path)


def write_in_place(path, text):
    """As an editor that keeps the file writes: truncated and rewritten."""
    with open(path, "r+") as f:
        f.truncate(0)
        f.write(text)


def raw(prom, selector, seconds=300):
    """Every scraped sample of the series that selector finds, as
    {labels as a sorted tuple: [(time, value), ...]}."""
    got = prom.get("query", query=f"{selector}[{seconds}s]")["result"]
    return {tuple(sorted(s["metric"].items())):
            [(float(t), float(v)) for t, v in s["values"]] for s in got}


def one_series(test, series):
    test.assertEqual(len(series), 1, series)
    return next(iter(series.values()))


def now_value(prom, selector):
    """The value of the one series selector finds now, or None."""
    got = prom.query(selector)
    if isinstance(got, str):
        # Prometheus answers 503 until it has started: nothing seen yet.
        if got.startswith("503"):
            return None
        raise AssertionError(got)
    return float(got[0]["value"][1]) if len(got) == 1 else None


@needs_exporter
@linux_only("each case ends with a SIGTERM")
class ReloadUnderPrometheusTest(unittest.TestCase):
    """The targets file edited three times while Prometheus scrapes every
    second: a good edit (one target kept, one removed, one added, one whose
    labels change), a bad one, and the repair."""

    def test_edits_of_the_targets_file(self):
        prometheus = need("prometheus", "prometheus")
        kept, gone, relabelled = Listener(), Listener(), Listener()
        # Probes of the new target take the whole time-out: Prometheus sees
        # its series at 0 before the first one ends.
        new = FullBacklog()
        for s in (kept, gone, relabelled, new):
            self.addCleanup(s.close)
        K, G, R, N = (f"127.0.0.1:{s.port}" for s in (kept, gone, relabelled, new))
        web = free_port()
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "targets")
            write_atomically(path, f"# the fleet\n{K} team=web\n{G}\n"
                                   f"{R} env=a\n")
            ex = Exporter(["--targets", path, "--interval", "500ms",
                           "--timeout", "2s"])
            self.addCleanup(ex.kill)
            server = start_prometheus(prometheus, d, ex.port, web)
            self.addCleanup(server.stop)
            prom = Prometheus(web)

            def probes(target, **labels):
                sel = ",".join([f'target="{target}"'] +
                               [f'{k}="{v}"' for k, v in labels.items()])
                return now_value(prom, f"ferrow_probes_total{{{sel}}}")

            wait_until(lambda: (probes(K, team="web") or 0) >= 6 and
                       (probes(R, env="a") or 0) >= 6,
                       "Prometheus to see probes", seconds=60)
            self.assertEqual(now_value(prom, "ferrow_exporter_targets"), 3)
            before_r = max(v for _, v in one_series(
                self, raw(prom, f'ferrow_probes_total{{target="{R}"}}')))

            edited = time.time()
            good = f"{K} team=web\n{R} env=b\n{N}\n"
            write_atomically(path, good)
            wait_until(lambda: (probes(R, env="b") or 0) >= 3 and
                       now_value(prom, f'ferrow_failures_total{{target="{N}",'
                                       'reason="timeout"}') and
                       probes(G) is None,
                       "the edit to show in Prometheus", seconds=30)
            self.assertEqual(now_value(prom, "ferrow_exporter_targets"), 3)

            # Kept: counting across the edit, never reset.
            k = one_series(self, raw(prom, f'ferrow_probes_total{{target="{K}"}}'))
            counts = [v for _, v in k]
            self.assertEqual(counts, sorted(counts))
            self.assertGreater(k[-1][1], max(v for t, v in k if t < edited))
            self.assertEqual(now_value(
                prom, f'resets(ferrow_probes_total{{target="{K}"}}[5m])'), 0)
            # Removed, and the old labels of the relabelled one: stale now,
            # their last samples before the edit was seen (within 5 s).
            for target, labels in ((G, ""), (R, ',env="a"')):
                with self.subTest(gone=target + labels):
                    self.assertEqual(prom.query(
                        f'ferrow_probes_total{{target="{target}"{labels}}}'), [])
                    last = max(t for t, _ in one_series(self, raw(
                        prom, f'ferrow_probes_total{{target="{target}"{labels}}}')))
                    self.assertLess(last, edited + 5 + 2)
            # New: at 0 first, every reason's series with it, then counting.
            n = one_series(self, raw(prom, f'ferrow_probes_total{{target="{N}"}}'))
            self.assertEqual(n[0][1], 0, n)
            self.assertGreater(n[-1][1], 0)
            first = {dict(s)["reason"]: v[0][1] for s, v in raw(
                prom, f'ferrow_failures_total{{target="{N}"}}').items()}
            self.assertEqual(first, {r: 0 for r in REASONS})
            # Relabelled: a new series from nothing, not the old count.
            r = one_series(self, raw(prom,
                                     f'ferrow_probes_total{{target="{R}",env="b"}}'))
            self.assertLess(r[0][1], before_r)

            # A bad edit: the old set goes on being probed, and says so.
            good_at = now_value(
                prom, "ferrow_exporter_config_last_reload_success_timestamp_seconds")
            write_in_place(path, good + "# below, no port\nweb.example\n")
            wait_until(lambda: now_value(
                prom, "ferrow_exporter_config_last_reload_successful") == 0,
                "the failed reload in Prometheus", seconds=30)
            line = ex.wait_line(lambda l: f' err="{path}:5: ' in l, 5)
            self.assertIsNotNone(line, ex.messages())
            before = probes(K, team="web")
            wait_until(lambda: probes(K, team="web") >= before + 3,
                       "probes to go on after the bad edit", seconds=30)
            self.assertEqual(now_value(prom, "ferrow_exporter_targets"), 3)
            self.assertEqual(now_value(
                prom, "ferrow_exporter_config_last_reload_success_timestamp_seconds"),
                good_at)

            # The repair: good again, the time stamp moves.
            write_atomically(path, good)
            wait_until(lambda: now_value(
                prom, "ferrow_exporter_config_last_reload_successful") == 1,
                "the repaired file in Prometheus", seconds=30)
            self.assertGreater(now_value(
                prom, "ferrow_exporter_config_last_reload_success_timestamp_seconds"),
                good_at)
            self.assertEqual(now_value(
                prom, f'resets(ferrow_probes_total{{target="{K}"}}[5m])'), 0)
            # Every scrape was read whole by Prometheus' own parser.
            self.assertEqual(now_value(prom, 'min_over_time(up{job="ferrow"}[5m])'), 1)

            status, _ = ex.stop()
            self.assertEqual(status, 0)


@needs_exporter
@linux_only("each case ends with a SIGTERM")
class ProbeUnderPrometheusTest(unittest.TestCase):
    """/probe through the relabelling that tcp-prober users have: the
    target list is the job's addresses, the exporter the one address
    scraped. A closed port and one that drops SYNs fail the probe, not the
    scrape: the latter within Prometheus' scrape time-out, which it sends
    along, though the exporter's own time-out is longer. The list is one
    file_sd file, which the exporter reads too for its own schedule."""

    def test_blackbox_style_relabelling(self):
        prometheus = need("prometheus", "prometheus")
        listening, dropping = Listener(), FullBacklog()
        closed = ClosedPort()
        for each in (listening, dropping, closed):
            self.addCleanup(each.close)
        cases = [(f"127.0.0.1:{listening.port}", 1),
                 (f"127.0.0.1:{closed.port}", 0),
                 (f"127.0.0.1:{dropping.port}", 0)]
        web = free_port()
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "targets.json")
            with open(path, "w") as f:
                json.dump([{"targets": [t for t, _ in cases],
                            "labels": {"env": "lab", "__tier": "one"}}], f)
            ex = Exporter(["--targets", path, "--timeout", "5s"])
            self.addCleanup(ex.kill)
            jobs = ("  - job_name: blackbox\n"
                    "    metrics_path: /probe\n"
                    "    params:\n      module: [tcp_connect]\n"
                    f"    file_sd_configs:\n      - files: ['{path}']\n"
                    "    relabel_configs:\n"
                    "      - source_labels: [__address__]\n"
                    "        target_label: __param_target\n"
                    "      - source_labels: [__param_target]\n"
                    "        target_label: instance\n"
                    "      - target_label: __address__\n"
                    f"        replacement: 127.0.0.1:{ex.port}\n")
            server = start_prometheus(prometheus, d, ex.port, web, jobs=jobs)
            self.addCleanup(server.stop)
            prom = Prometheus(web)
            try:
                wait_until(lambda: len(prom.query(
                    'count_over_time(probe_success{job="blackbox"}[1m]) >= 3')) == 3,
                    "three scrapes of each probe", seconds=60)
            except AssertionError as e:
                scrapes = [(t["labels"]["instance"], t["health"], t["lastError"])
                           for t in prom.get("targets")["activeTargets"]]
                raise AssertionError(f"{e}; scrapes: {scrapes}") from None
            for target, success in cases:
                with self.subTest(target=target):
                    where = f'{{job="blackbox",instance="{target}",env="lab"}}'
                    self.assertEqual(now_value(prom, "min_over_time(up" + where +
                                               "[1m])"), 1)
                    self.assertEqual(now_value(prom, "probe_success" + where),
                                     success)
                    self.assertEqual(now_value(
                        prom, "min_over_time(probe_success" + where + "[1m])"),
                        success)
                    duration = now_value(prom, "probe_duration_seconds" + where)
                    self.assertIsNotNone(duration)
                    self.assertLess(duration, 1.0)
                    # Scheduled from the same file, with its labels but the
                    # reserved ones, as Prometheus takes them.
                    self.assertEqual(now_value(
                        prom, f'count(ferrow_probes_total{{job="ferrow",'
                              f'target="{target}",env="lab"}})'), 1)
            page = ex.samples()
            self.assertEqual(
                sorted(sorted(l) for n, l, _ in page
                       if n == "ferrow_probes_total"),
                [["env", "target"]] * len(cases))
            status, _ = ex.stop()
            self.assertEqual(status, 0)


if __name__ == "__main__":
    unittest.main()
