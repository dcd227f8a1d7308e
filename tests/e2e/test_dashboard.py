"""The Grafana dashboard contrib/grafana/ferrow.json against a real
Prometheus, started here on a loopback port, scraping a real ferrow-stats
--listen fed with probe lines of two targets, and then a real
ferrow-exporter probing two targets on loopback. Every query the dashboard
holds (its panels, its alert annotations, its target variable), with the
variables filled in as Grafana fills them, must find at least one series,
and the series must carry the labels the panel's legend names. A failure
lists every query that found nothing, not just the first."""
import json
import os
import re
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from harness import free_port, linux_only
from test_metrics import (Program, failure, need, needs_listen, reply,
                          start_prometheus)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DASHBOARD = os.path.join(ROOT, "contrib", "grafana", "ferrow.json")
RULES = os.path.join(ROOT, "contrib", "prometheus", "ferrow.rules.yml")
TARGETS = ["198.18.0.2:8080", "[2001:db8::1]:443"]
# The built-in variables as Grafana would set them for a graph of the last
# hour on a Prometheus that scrapes every 15 s.
BUILTIN = {"__rate_interval": "1m", "__interval": "15s", "__range": "1h"}
# Prometheus' scrapes of ferrow-stats before the queries run.
SCRAPES = 5


def grafana_regex(values):
    """A multi-value variable in a Prometheus query, as Grafana writes it:
    each value regex-escaped, escaped again for the PromQL string, joined
    into one alternation."""
    escaped = [re.sub(r"[\\^$*+?.()|{}\[\]]", lambda m: "\\\\" + m.group(0), v)
               for v in values]
    return "(" + "|".join(escaped) + ")"


def fill(expr, variables):
    """expr with $name, ${name} and [[name]] replaced; a variable the
    dashboard does not define stays, and the caller reports it."""
    def one(m):
        name = m.group(1) or m.group(2) or m.group(3)
        return variables.get(name, m.group(0))
    return re.sub(r"\$\{(\w+)\}|\$(\w+)|\[\[(\w+)\]\]", one, expr)


def panels(dashboard):
    """Every panel, those inside collapsed rows too."""
    for p in dashboard.get("panels", []):
        yield p
        yield from p.get("panels", [])


def queries(dashboard):
    """(where, query, labels its texts name, whether it feeds a heatmap)."""
    for p in panels(dashboard):
        for t in p.get("targets", []):
            yield (f'panel "{p["title"]}" {t["refId"]}', t["expr"],
                   re.findall(r"\{\{\s*(\w+)\s*\}\}", t.get("legendFormat", "")),
                   t.get("format") == "heatmap")
    for a in dashboard.get("annotations", {}).get("list", []):
        if "expr" in a:
            texts = a.get("titleFormat", "") + a.get("textFormat", "")
            yield (f'annotation "{a["name"]}"', a["expr"],
                   re.findall(r"\{\{\s*(\w+)\s*\}\}", texts), False)


class Prometheus:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}/api/v1/"

    def get(self, path, **params):
        q = urllib.parse.urlencode(params, doseq=True)
        with urllib.request.urlopen(self.base + path + "?" + q, timeout=10) as r:
            body = json.load(r)
        if body.get("status") != "success":
            raise AssertionError(f"{path} {params}: {body}")
        return body["data"]

    def query(self, expr):
        """The series of an instant query, or an error text."""
        try:
            return self.get("query", query=expr)["result"]
        except urllib.error.HTTPError as e:
            return f"{e.code}: {e.read().decode()[:300]}"


@needs_listen
class DashboardTest(unittest.TestCase):
    def setUp(self):
        self.prometheus_bin = need("prometheus", "prometheus")
        with open(DASHBOARD) as f:
            self.dashboard = json.load(f)

    def test_datasource_is_chosen_on_import(self):
        """Every panel and query names the datasource variable, not one
        Grafana's uid, which another Grafana would not have."""
        uses = [("annotation", a.get("datasource"))
                for a in self.dashboard["annotations"]["list"]]
        for p in panels(self.dashboard):
            uses.append((p["title"], p.get("datasource")))
            uses += [(f"{p['title']} {t['refId']}", t.get("datasource"))
                     for t in p.get("targets", [])]
        for v in self.dashboard["templating"]["list"]:
            if v["type"] == "query":
                uses.append((f"variable {v['name']}", v.get("datasource")))
        self.assertEqual(
            [w for w, ds in uses
             if ds != {"type": "prometheus", "uid": "${datasource}"}], [])

    def test_every_query_finds_series(self):
        port, web = free_port(), free_port()
        with tempfile.TemporaryDirectory() as d:
            # The shipped rules beside one that fires at once, so that the
            # alert annotations have an ALERTS series to find.
            check_rules = os.path.join(d, "check.rules.yml")
            with open(check_rules, "w") as f:
                f.write("groups:\n  - name: check\n    rules:\n"
                        "      - alert: FerrowDashboardCheck\n"
                        "        expr: ferrow_probes_total > 0\n")
            p = Program("--listen", f"127.0.0.1:{port}")
            stop = threading.Event()

            def feed():
                # Two targets, a reply time that moves, one probe in ten lost.
                n = 0
                while not stop.wait(0.02):
                    n += 1
                    for target in TARGETS:
                        p.write(failure(n, target) if n % 10 == 0 else
                                reply(n, target, "%d.%03d" % (2 + n % 9, n % 1000)))
            feeder = threading.Thread(target=feed)
            feeder.start()
            server = start_prometheus(
                self.prometheus_bin, d, port, web,
                "  evaluation_interval: 1s\n"
                f"rule_files: ['{RULES}', '{check_rules}']\n")
            try:
                self.check_queries(Prometheus(web), os.path.join(d, "prometheus.log"))
            finally:
                server.stop()
                stop.set()
                feeder.join(timeout=10)
                status, _ = p.finish()
                p.kill()
            self.assertEqual(status, 0)

    @linux_only("starts the exporter as a program of this machine")
    def test_every_query_finds_the_exporters_series(self):
        """The same dashboard, unchanged, on ferrow-exporter's page: the
        two targets of a targets file, with a label of the file's, one
        answering on loopback (every reply counts there) and one refusing."""
        exporter = os.environ.get("FERROW_EXPORTER_BIN", "")
        if not exporter:
            self.skipTest("FERROW_EXPORTER_BIN is not set: no ferrow-exporter")
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(128)
        listener.settimeout(0.2)
        stop = threading.Event()

        def serve():
            while not stop.is_set():
                try:
                    listener.accept()[0].close()
                except OSError:
                    pass
        server_thread = threading.Thread(target=serve)
        server_thread.start()
        targets = [f"127.0.0.1:{listener.getsockname()[1]}",
                   f"127.0.0.1:{free_port()}"]
        port, web = free_port(), free_port()
        with tempfile.TemporaryDirectory() as d:
            check_rules = os.path.join(d, "check.rules.yml")
            with open(check_rules, "w") as f:
                f.write("groups:\n  - name: check\n    rules:\n"
                        "      - alert: FerrowDashboardCheck\n"
                        "        expr: ferrow_probes_total > 0\n")
            targets_file = os.path.join(d, "targets")
            with open(targets_file, "w") as f:
                f.write("".join(f"{t} env=test\n" for t in targets))
            with open(os.path.join(d, "exporter.log"), "w") as log:
                proc = subprocess.Popen(
                    [exporter, "--interval", "100ms", "--timeout", "100ms",
                     "--targets", targets_file, "--listen", f"127.0.0.1:{port}"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            server = start_prometheus(
                self.prometheus_bin, d, port, web,
                "  evaluation_interval: 1s\n"
                f"rule_files: ['{RULES}', '{check_rules}']\n")
            try:
                self.check_queries(Prometheus(web),
                                   os.path.join(d, "prometheus.log"), targets)
            finally:
                server.stop()
                proc.terminate()
                try:
                    status = proc.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    status = proc.wait(timeout=10)
                stop.set()
                server_thread.join(timeout=10)
                listener.close()
            self.assertEqual(status, 0)

    def check_queries(self, prom, log, targets=TARGETS):
        deadline = time.monotonic() + 60
        while True:
            try:
                up = prom.get("query", query=f'count_over_time(up{{job="ferrow"}}[1m]) >= {SCRAPES}')["result"]
            except OSError:
                up = []
            if up:
                break
            if time.monotonic() > deadline:
                with open(log) as f:
                    self.fail(f"Prometheus did not scrape {SCRAPES} times:\n{f.read()[-2000:]}")
            time.sleep(0.2)

        variables = dict(BUILTIN, target=grafana_regex(targets))
        # Rules are evaluated each second and rates need two scrapes in
        # their window: a query that found nothing is asked again for a few
        # seconds before it counts as failed.
        deadline = time.monotonic() + 15
        while True:
            problems = self.problems(prom, variables, targets)
            if not problems or time.monotonic() > deadline:
                break
            time.sleep(1)
        if problems:
            self.fail("queries of the dashboard that fail:\n  "
                      + "\n  ".join(problems))

    def problems(self, prom, variables, targets):
        out = []
        for where, expr, labels, heatmap in queries(self.dashboard):
            query = fill(expr, variables)
            if "$" in query or "[[" in query:
                out.append(f"{where}: a variable is not defined: {query}")
                continue
            got = prom.query(query)
            if isinstance(got, str):
                out.append(f"{where}: {got}: {query}")
            elif not got:
                out.append(f"{where}: no series: {query}")
            else:
                want = set(labels) | ({"le"} if heatmap else set())
                lacking = sorted({l for s in got for l in want if l not in s["metric"]})
                if lacking:
                    out.append(f"{where}: series without the label(s) "
                               f"{', '.join(lacking)} the panel shows or needs: {query}")
        for v in self.dashboard["templating"]["list"]:
            if v["type"] != "query":
                continue
            q = v["query"]["query"] if isinstance(v["query"], dict) else v["query"]
            m = re.fullmatch(r"label_values\((?:(.+),\s*)?(\w+)\)", q.strip())
            if not m:
                out.append(f"variable {v['name']}: not a label_values() query: {q}")
                continue
            match, label = m.groups()
            if match:
                series = prom.get("series", **{"match[]": fill(match, variables)})
                values = {s[label] for s in series if label in s}
            else:
                values = set(prom.get(f"label/{label}/values"))
            if not set(targets) <= values and v["name"] == "target":
                out.append(f"variable {v['name']}: {q} offers {sorted(values)}, "
                           f"not the targets {targets}")
            elif not values:
                out.append(f"variable {v['name']}: {q} offers nothing")
        return out


if __name__ == "__main__":
    unittest.main()
