"""The Grafana dashboard contrib/grafana/ferrow.json against a real
Prometheus, started here on a loopback port, scraping at once a real
ferrow-stats --listen fed with probe lines of two targets (job ferrow) and
a real ferrow-exporter probing three targets on loopback (job
ferrow-exporter), as the shipped configurations name the jobs.

Every query the dashboard holds (its panels, its alert annotations, its
variables) runs with the variables filled in as Grafana fills them, for
each program's job alone and for both. A panel whose title (or its row's)
names one program alone is fed by that one: it must find series on that
program's job and none on the other's; any other panel must find series on
each. The series must carry the labels the panel's texts name. A failure
lists every query that went wrong, not just the first."""
import json
import os
import re
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from harness import (EXPORTER_BIN, ClosedPort, Exporter, Listener, free_port,
                     is_root, linux_only)
from test_metrics import (Program, failure, get, need, needs_listen, reply,
                          start_prometheus)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DASHBOARD = os.path.join(ROOT, "contrib", "grafana", "ferrow.json")
RULES = [os.path.join(ROOT, "contrib", "prometheus", f)
         for f in ("ferrow.rules.yml", "ferrow-exporter.rules.yml")]
STATS, EXPORTER = "ferrow-stats", "ferrow-exporter"
PROGRAMS = (STATS, EXPORTER)
# The jobs of contrib/prometheus/prometheus.yml and ferrow-exporter.yml.
JOBS = {STATS: "ferrow", EXPORTER: "ferrow-exporter"}
STATS_TARGETS = ["198.18.0.2:8080", "[2001:db8::1]:443"]
# A name of the exporter's targets, in a hosts file of the test's own.
NAME = "dashboard.test"
# The built-in variables as Grafana would set them for a graph of the last
# hour on a Prometheus that scrapes every 15 s.
BUILTIN = {"__rate_interval": "1m", "__interval": "15s", "__range": "1h"}
# Prometheus' scrapes of each program before the queries run.
SCRAPES = 5
DATASOURCE = {"type": "prometheus", "uid": "${datasource}"}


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


def named(text):
    """The programs a title names."""
    return {p for p in PROGRAMS if p in text}


def panels(dashboard):
    """(panel, the programs that feed it), every panel, those inside
    collapsed rows too. A panel is fed by the programs its title names,
    else those its row's title names, else by both."""
    row = set()
    for p in dashboard.get("panels", []):
        if p["type"] == "row":
            row = named(p["title"])
            yield p, row or set(PROGRAMS)
            for inner in p.get("panels", []):
                yield inner, named(inner["title"]) or row or set(PROGRAMS)
        else:
            yield p, named(p["title"]) or row or set(PROGRAMS)


def legend_labels(text):
    return re.findall(r"\{\{\s*(\w+)\s*\}\}", text)


def queries(dashboard):
    """(where, query, labels its texts name, whether it feeds a heatmap,
    the programs that feed it)."""
    for p, fed in panels(dashboard):
        for t in p.get("targets", []):
            yield (f'panel "{p["title"]}" {t["refId"]}', t["expr"],
                   legend_labels(t.get("legendFormat", "")),
                   t.get("format") == "heatmap", fed)
    for a in dashboard.get("annotations", {}).get("list", []):
        if "expr" in a:
            yield (f'annotation "{a["name"]}"', a["expr"],
                   legend_labels(a.get("titleFormat", "") + a.get("textFormat", "")),
                   False, named(a["name"]) or set(PROGRAMS))


def label_values(v):
    """(series match or None, label) of a label_values() variable."""
    q = v["query"]["query"] if isinstance(v["query"], dict) else v["query"]
    m = re.fullmatch(r"label_values\((?:(.+),\s*)?(\w+)\)", q.strip())
    return m.groups() if m else None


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


def private_hosts(d):
    """The prefix that runs a program with a hosts file of d's (NAME is
    127.0.0.1) as the only source of names, in a mount namespace of its
    own, or None where none can be made."""
    hosts, nsswitch = os.path.join(d, "hosts"), os.path.join(d, "nsswitch.conf")
    with open(hosts, "w") as f:
        f.write(f"127.0.0.1 localhost\n127.0.0.1 {NAME}\n")
    with open(nsswitch, "w") as f:
        f.write("hosts: files\n")
    script = ('mount --bind "$1" /etc/hosts && '
              'mount --bind "$2" /etc/nsswitch.conf && shift 2 && exec "$@"')
    prefix = (["unshare", "--mount"] + ([] if is_root() else ["--map-root-user"])
              + ["sh", "-c", script, "sh", hosts, nsswitch])
    try:
        ok = subprocess.run(prefix + ["true"], capture_output=True,
                            timeout=20).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        ok = False
    return prefix if ok else None


class DashboardFileTest(unittest.TestCase):
    def setUp(self):
        with open(DASHBOARD) as f:
            self.dashboard = json.load(f)

    def test_datasource_is_chosen_on_import(self):
        """Every panel, query and variable names the datasource variable,
        not one Grafana's uid, which another Grafana would not have."""
        uses = [("annotation", a.get("datasource"))
                for a in self.dashboard["annotations"]["list"]]
        for p, _ in panels(self.dashboard):
            uses.append((p["title"], p.get("datasource")))
            uses += [(f"{p['title']} {t['refId']}", t.get("datasource"))
                     for t in p.get("targets", [])]
        for v in self.dashboard["templating"]["list"]:
            if v["type"] in ("query", "adhoc"):
                uses.append((f"variable {v['name']}", v.get("datasource")))
        self.assertEqual([w for w, ds in uses if ds != DATASOURCE], [])

    def test_a_well_formed_dashboard(self):
        """What Grafana needs to import the file as it stands: a schema
        version, ids and refIds that are unique, panels within the 24
        columns that do not overlap, rows whose panels follow them, and
        variables each defined once; every variable a query uses is
        defined."""
        d = self.dashboard
        self.assertIsInstance(d.get("schemaVersion"), int)
        self.assertTrue(d.get("uid") and d.get("title"))
        problems = []
        all_panels = [p for p, _ in panels(d)]
        ids = [p.get("id") for p in all_panels]
        problems += [f"panel id {i} not unique" for i in set(ids)
                     if ids.count(i) > 1]
        problems += [f'panel "{p.get("title")}" has no id' for p in all_panels
                     if not isinstance(p.get("id"), int)]
        cells = {}
        top = [id(p) for p in d["panels"]]  # a collapsed row's lie apart
        for p in all_panels:
            g = p.get("gridPos", {})
            if not all(isinstance(g.get(k), int) for k in "xywh") or \
                    g["x"] < 0 or g["w"] < 1 or g["h"] < 1 or g["x"] + g["w"] > 24:
                problems.append(f'panel "{p["title"]}": gridPos {g}')
                continue
            if id(p) in top:
                area = [(x, y) for x in range(g["x"], g["x"] + g["w"])
                        for y in range(g["y"], g["y"] + g["h"])]
                problems += [f'panel "{p["title"]}" overlaps "{o}"'
                             for o in sorted({cells[c] for c in area if c in cells})]
                cells.update({c: p["title"] for c in area})
            refs = [t.get("refId") for t in p.get("targets", [])]
            if len(set(refs)) != len(refs) or None in refs:
                problems.append(f'panel "{p["title"]}": refIds {refs}')
            if p["type"] == "row" and not p.get("collapsed") and p.get("panels"):
                problems.append(f'row "{p["title"]}" is open but holds panels')
        # Grafana puts a panel in the row above it; the texts of the file's
        # row before it must be those.
        rows = [p for p in d["panels"] if p["type"] == "row"]
        row = None
        for p in d["panels"]:
            if p["type"] == "row":
                row = p
                continue
            above = [r for r in rows if r["gridPos"]["y"] <= p["gridPos"]["y"]]
            if (above[-1] if above else None) is not row:
                problems.append(f'panel "{p["title"]}" is not under the row before it')
        names = [v["name"] for v in d["templating"]["list"]]
        problems += [f"variable {n} defined twice" for n in set(names)
                     if names.count(n) > 1]
        defined = dict(BUILTIN, **{n: "x" for n in names})
        for where, expr, _, _, _ in queries(d):
            if "$" in fill(expr, defined) or "[[" in fill(expr, defined):
                problems.append(f"{where}: a variable is not defined: {expr}")
        self.assertEqual(problems, [])


@needs_listen
@linux_only("starts ferrow-exporter in a mount namespace")
class DashboardQueryTest(unittest.TestCase):
    def setUp(self):
        self.prometheus_bin = need("prometheus", "prometheus")
        if not EXPORTER_BIN:
            self.skipTest("FERROW_EXPORTER_BIN is not set: no ferrow-exporter")
        with open(DASHBOARD) as f:
            self.dashboard = json.load(f)

    def test_every_query_finds_series(self):
        listener, closed = Listener(), ClosedPort()
        self.addCleanup(listener.close)
        self.addCleanup(closed.close)
        # One answering (every reply counts there), by address and by name,
        # and one refusing; a label of the file's on each.
        exporter_targets = [f"127.0.0.1:{listener.port}", f"{NAME}:{listener.port}",
                            f"127.0.0.1:{closed.port}"]
        stats_port, web = free_port(), free_port()
        with tempfile.TemporaryDirectory() as d:
            prefix = private_hosts(d)
            if prefix is None:
                self.skipTest("cannot make a mount namespace for a hosts file "
                              "of the test's own (unshare --mount)")
            targets_file = os.path.join(d, "targets")
            with open(targets_file, "w") as f:
                f.write("".join(f"{t} env=test\n" for t in exporter_targets))
            exporter = Exporter(["--interval", "100ms", "--timeout", "100ms",
                                 "--targets", targets_file], prefix=prefix)
            self.addCleanup(exporter.kill)
            # The shipped rules beside one that fires at once for every
            # target of both jobs, so that the alert annotations have an
            # ALERTS series to find.
            check_rules = os.path.join(d, "check.rules.yml")
            with open(check_rules, "w") as f:
                f.write("groups:\n  - name: check\n    rules:\n"
                        "      - alert: FerrowDashboardCheck\n"
                        "        expr: ferrow_probes_total > 0\n")
            stats = Program("--listen", f"127.0.0.1:{stats_port}")
            stop = threading.Event()

            def feed():
                # Two targets, a reply time that moves, one probe in ten lost.
                n = 0
                while not stop.wait(0.02):
                    n += 1
                    for target in STATS_TARGETS:
                        stats.write(failure(n, target) if n % 10 == 0 else
                                    reply(n, target, "%d.%03d" % (2 + n % 9, n % 1000)))
            feeder = threading.Thread(target=feed)
            feeder.start()
            rule_files = ", ".join(f"'{r}'" for r in RULES + [check_rules])
            server = start_prometheus(
                self.prometheus_bin, d, stats_port, web,
                f"  evaluation_interval: 1s\nrule_files: [{rule_files}]\n",
                f"  - job_name: {JOBS[EXPORTER]}\n    static_configs:\n"
                f"      - targets: ['127.0.0.1:{exporter.port}']\n")
            try:
                prom = Prometheus(web)
                self.wait_for_scrapes(prom, os.path.join(d, "prometheus.log"))
                pages = {STATS: get(stats_port)[2], EXPORTER: exporter.get()[2]}
                instances = {STATS: f"127.0.0.1:{stats_port}",
                             EXPORTER: f"127.0.0.1:{exporter.port}"}
                targets = {STATS: STATS_TARGETS, EXPORTER: exporter_targets}
                self.check_queries(prom, pages, instances, targets)
            finally:
                server.stop()
                stop.set()
                feeder.join(timeout=10)
                status, _ = stats.finish()
                stats.kill()
                exporter_status, _ = exporter.stop()
            self.assertEqual((status, exporter_status), (0, 0))

    def wait_for_scrapes(self, prom, log):
        deadline = time.monotonic() + 60
        while True:
            try:
                up = prom.get("query", query=f"count_over_time(up[1m]) >= {SCRAPES}")["result"]
            except OSError:
                up = []
            if len(up) == len(PROGRAMS):
                return
            if time.monotonic() > deadline:
                with open(log) as f:
                    self.fail(f"Prometheus did not scrape {SCRAPES} times:\n{f.read()[-2000:]}")
            time.sleep(0.2)

    def check_queries(self, prom, pages, instances, targets):
        """Each program's job alone, its targets chosen, then both jobs
        with All everywhere."""
        cases = [({p}, {"job": [JOBS[p]], "target": targets[p]},
                  {"job": set(JOBS.values()), "instance": {instances[p]},
                   "target": set(targets[p])}) for p in PROGRAMS]
        cases.append((set(PROGRAMS), {},
                      {"job": set(JOBS.values()), "instance": set(instances.values()),
                       "target": set(targets[STATS] + targets[EXPORTER])}))
        # Rules are evaluated each second and rates need two scrapes in
        # their window: a query that found nothing is asked again for a few
        # seconds before it counts as failed.
        deadline = time.monotonic() + 15
        while True:
            problems, skipped = [], set()
            for programs, chosen, offered in cases:
                problems += self.problems(prom, programs, chosen, offered, pages,
                                          skipped)
            if not problems or time.monotonic() > deadline:
                break
            time.sleep(1)
        if skipped:
            print("\nnot on the pages yet, their queries skipped: "
                  + ", ".join(sorted(skipped)))
        if problems:
            self.fail("queries of the dashboard that fail:\n  "
                      + "\n  ".join(problems))

    def variables(self, prom, chosen, offered, where):
        """The variables as Grafana fills them, in the dashboard's order:
        each query variable offers the values of its label_values() with
        the variables before it, a choice of chosen or else All (its
        allValue, or every value offered). (variables, problems)"""
        variables, out = dict(BUILTIN), []
        for v in self.dashboard["templating"]["list"]:
            name = v["name"]
            if v["type"] == "custom":
                variables[name] = v["current"]["value"]
                continue
            if v["type"] != "query":
                continue
            parsed = label_values(v)
            if parsed is None:
                out.append(f"{where} variable {name}: not a label_values() query")
                continue
            match, label = parsed
            if match:
                series = prom.get("series", **{"match[]": fill(match, variables)})
                values = {s[label] for s in series if label in s}
            else:
                values = set(prom.get(f"label/{label}/values"))
            if name in offered and values != offered[name]:
                out.append(f"{where} variable {name} offers {sorted(values)}, "
                           f"not {sorted(offered[name])}")
            elif not values:
                out.append(f"{where} variable {name} offers nothing")
            if name in chosen:
                variables[name] = grafana_regex(chosen[name])
            else:
                variables[name] = v.get("allValue") or grafana_regex(sorted(values))
        return variables, out

    def problems(self, prom, programs, chosen, offered, pages, skipped):
        where = " and ".join(sorted(JOBS[p] for p in programs)) + ":"
        variables, out = self.variables(prom, chosen, offered, where)
        for what, expr, labels, heatmap, fed in queries(self.dashboard):
            query = fill(expr, variables)
            if "$" in query or "[[" in query:
                out.append(f"{where} {what}: a variable is not defined: {query}")
                continue
            # The process_* series come to both pages in a change of their
            # own: until then, a query of one that the pages of its programs
            # lack is left out, and only such a query.
            lacking = {n for n in re.findall(r"\bprocess_\w+", query)
                       if not any(re.search(rf"^{n}[ {{]", pages[p], re.M)
                                  for p in programs & fed)}
            if lacking and programs & fed:
                skipped.update(lacking)
                continue
            got = prom.query(query)
            if isinstance(got, str):
                out.append(f"{where} {what}: {got}: {query}")
            elif not programs & fed:
                if got:
                    out.append(f"{where} {what} names {', '.join(sorted(fed))} alone, "
                               f"but finds series: {query}")
            elif not got:
                out.append(f"{where} {what}: no series: {query}")
            else:
                want = set(labels) | ({"le"} if heatmap else set())
                lacking = sorted({l for s in got for l in want if l not in s["metric"]})
                if lacking:
                    out.append(f"{where} {what}: series without the label(s) "
                               f"{', '.join(lacking)} the panel shows or needs: {query}")
        return out


if __name__ == "__main__":
    unittest.main()
