"""The shipped alert rules (contrib/prometheus/ferrow-exporter.rules.yml),
unchanged, in a real Prometheus, and the shipped inhibit rules
(contrib/alertmanager/ferrow.yml, copied from the file) in a real
Alertmanager, both started here on loopback, sending to a webhook receiver
of the test's own. Two exporters, under two job names, probe services on
loopback; three of them stop answering, one exporter is stopped for longer
than the down alert's minute and started again (its counters begin at 0),
and one service comes back. What is counted is what an operator gets: one
notification that each dead service is down, within two minutes of its last
reply, with one start through the gap; one that it came back; no loss.

The loss alert holds for 5 minutes, longer than this test: its rule's own
leaving out of an outage is in the promtool tests; here Alertmanager's part
is shown with a loss alert posted as Prometheus posts one."""
import http.server
import json
import os
import socket
import tempfile
import threading
import time
import unittest
import urllib.request

from harness import (Exporter, Listener, free_port, linux_only, needs_exporter,
                     wait_until)
from test_dashboard import Prometheus
from test_metrics import Daemon, need

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RULES = os.path.join(ROOT, "contrib", "prometheus", "ferrow-exporter.rules.yml")
ALERTMANAGER = os.path.join(ROOT, "contrib", "alertmanager", "ferrow.yml")
DOWN = "FerrowExporterTargetDown"
LOSS = "FerrowExporterLoss"
# The down rule's `for:`, which the rules file states.
HOLD = 30
# The exporter out of reach for longer than the down rule's minute, where
# its window holds nothing, and shorter than FerrowExporterDown's 2
# minutes, which would hold the down alerts back.
GAP = 85


class Service(Listener):
    """A service on a loopback port that can stop answering and come back
    on the same port: while down its socket stays bound without listening,
    so that connections are refused and no one else takes the port."""

    def __init__(self):
        super().__init__(reuse=True)

    def down(self):
        self._stop = True
        self._thread.join(timeout=5)
        self.sock.close()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", self.port))

    def up(self):
        self._start()

    @property
    def last_reply(self):
        return self.last_accept()


class Webhook:
    """Alertmanager's webhook receiver: keeps every notification."""

    def __init__(self):
        received, lock = [], threading.Lock()
        self._received, self._lock = received, lock

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with lock:
                    received.append(json.loads(body))
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self._thread = threading.Thread(target=self.server.serve_forever,
                                        daemon=True)
        self._thread.start()

    def alerts(self, alertname):
        """(target, status, startsAt) of each alert of that name in each
        notification, in the order they came."""
        with self._lock:
            got = list(self._received)
        return [(a["labels"].get("target"), a["status"], a["startsAt"])
                for n in got for a in n["alerts"]
                if a["labels"]["alertname"] == alertname]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def shipped_inhibit_rules():
    """The inhibit_rules section of the shipped Alertmanager configuration,
    as it is written there: from its key to the next top-level key."""
    out = []
    with open(ALERTMANAGER) as f:
        for line in f:
            if out and line[:1].isalpha():
                break
            if out or line.startswith("inhibit_rules:"):
                out.append(line)
    if not out:
        raise AssertionError(f"{ALERTMANAGER} has no inhibit_rules")
    return "".join(out)


def post_alerts(port, alerts):
    urllib.request.urlopen(urllib.request.Request(
        f"http://127.0.0.1:{port}/api/v2/alerts", data=json.dumps(alerts).encode(),
        method="POST", headers={"Content-Type": "application/json"}), timeout=10)


def alertmanager_states(port):
    """{(alertname, target): state} of the alerts Alertmanager holds."""
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/v2/alerts",
                                timeout=10) as r:
        return {(a["labels"]["alertname"], a["labels"].get("target")):
                a["status"]["state"] for a in json.load(r)}


@needs_exporter
@linux_only("an exporter is stopped with SIGTERM and started again")
class ExporterAlertsTest(unittest.TestCase):
    def test_outage_gap_restart_and_return(self):
        prometheus_bin = need("prometheus", "prometheus")
        alertmanager_bin = need("prometheus-alertmanager", "prometheus-alertmanager")
        healthy, dead, dead_too, edge_dead = (Service() for _ in range(4))
        for s in (healthy, dead, dead_too, edge_dead):
            self.addCleanup(s.close)
        H, D, D2, E = (f"127.0.0.1:{s.port}"
                       for s in (healthy, dead, dead_too, edge_dead))
        webhook = Webhook()
        self.addCleanup(webhook.close)
        am_port, web = free_port(), free_port()
        with tempfile.TemporaryDirectory() as d:
            targets = os.path.join(d, "targets")
            with open(targets, "w") as f:
                f.write(f"{H} env=lab\n{D} env=lab\n{D2}\n")
            a_args = ["--targets", targets, "--interval", "500ms", "--timeout", "1s"]
            a = Exporter(a_args)
            self.addCleanup(lambda: a.kill())
            a_instance = f"127.0.0.1:{a.port}"
            b = Exporter(["--interval", "500ms", "--timeout", "1s", E])
            self.addCleanup(b.kill)

            am_config = os.path.join(d, "alertmanager.yml")
            with open(am_config, "w") as f:
                f.write("route:\n  receiver: webhook\n"
                        "  group_by: [alertname, instance, target]\n"
                        "  group_wait: 1s\n  group_interval: 1s\n"
                        "  repeat_interval: 1h\n"
                        "receivers:\n  - name: webhook\n    webhook_configs:\n"
                        f"      - url: http://127.0.0.1:{webhook.port}/\n"
                        "        send_resolved: true\n"
                        + shipped_inhibit_rules())
            am = Daemon([alertmanager_bin, f"--config.file={am_config}",
                         f"--storage.path={d}/alertmanager",
                         f"--web.listen-address=127.0.0.1:{am_port}",
                         "--cluster.listen-address="],
                        os.path.join(d, "alertmanager.log"))
            self.addCleanup(am.stop)
            config = os.path.join(d, "prometheus.yml")
            with open(config, "w") as f:
                f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                        "  evaluation_interval: 1s\n"
                        f"rule_files: ['{RULES}']\n"
                        "alerting:\n  alertmanagers:\n    - static_configs:\n"
                        f"        - targets: ['127.0.0.1:{am_port}']\n"
                        "scrape_configs:\n"
                        "  - job_name: ferrow-exporter\n"
                        f"    static_configs: [{{targets: ['{a_instance}']}}]\n"
                        "  - job_name: edge\n"
                        f"    static_configs: [{{targets: ['127.0.0.1:{b.port}']}}]\n")
            prom_daemon = Daemon([prometheus_bin, f"--config.file={config}",
                                  f"--storage.tsdb.path={d}/data",
                                  f"--web.listen-address=127.0.0.1:{web}"],
                                 os.path.join(d, "prometheus.log"))
            self.addCleanup(prom_daemon.stop)
            prom = Prometheus(web)

            def logs():
                return "".join(open(os.path.join(d, n), errors="replace").read()[-3000:]
                               for n in ("prometheus.log", "alertmanager.log"))

            def query(expr):
                got = prom.query(expr)
                if isinstance(got, str):
                    if got.startswith("503"):  # still starting
                        return []
                    raise AssertionError(got)
                return got

            def down_since():
                """{target: the start Prometheus keeps for its firing
                down alert} (ALERTS_FOR_STATE's value)."""
                firing = {s["metric"]["target"] for s in query(
                    f'ALERTS{{alertname="{DOWN}",alertstate="firing"}}')}
                return {s["metric"]["target"]: float(s["value"][1])
                        for s in query(f'ALERTS_FOR_STATE{{alertname="{DOWN}"}}')
                        if s["metric"]["target"] in firing}

            # Every service answered, as Prometheus sees it.
            wait_until(lambda: len(query("ferrow_replies_total > 0")) == 4,
                       "every service's replies in Prometheus", 60)
            for s in (dead, dead_too, edge_dead):
                s.down()
            last = {t: s.last_reply for t, s in
                    ((D, dead), (D2, dead_too), (E, edge_dead))}

            def all_down():
                got = down_since()
                return got if set(got) == {D, D2, E} else None

            try:
                since = wait_until(all_down, "the down alerts", 150, pause=0.5)
            except AssertionError as e:
                raise AssertionError(f"{e}\n{logs()}") from None
            for t, start in since.items():
                # Pending from start, firing HOLD later.
                self.assertLessEqual(start + HOLD - last[t], 120, t)
            wait_until(lambda: {t for t, st, _ in webhook.alerts(DOWN)
                                if st == "firing"} == {D, D2, E},
                       "the down notifications", 30)

            # A loss alert of a dead service is held back while it is down;
            # one of a service that answers is not.
            loss = [{"labels": dict({"alertname": LOSS, "severity": "warning",
                                     "job": "ferrow-exporter", "instance": a_instance,
                                     "target": t}, **labels)}
                    for t, labels in ((D, {"env": "lab"}), (H, {"env": "lab"}))]
            post_alerts(am_port, loss)
            wait_until(lambda: alertmanager_states(am_port).get((LOSS, D)) == "suppressed"
                       and webhook.alerts(LOSS), "the loss alerts' states", 30)

            # The exporter stopped for longer than the rule's minute, and
            # started again: counters from 0.
            a.stop()
            stopped = time.monotonic()
            time.sleep(max(0.0, GAP - 5 - (time.monotonic() - stopped)))
            self.assertEqual(
                query(f'increase(ferrow_replies_total{{instance="{a_instance}"}}[1m])'),
                [], "the gap does not outlast the down rule's minute")
            self.assertEqual(down_since(), since)
            time.sleep(max(0.0, GAP - (time.monotonic() - stopped)))
            # On its port again, which it does not tell.
            a = Exporter(a_args, listen=a_instance, wait=False)
            wait_until(lambda: query(f'ferrow_probes_total{{instance="{a_instance}",'
                                     f'target="{D}"}} < 100'),
                       "the restarted exporter's counters in Prometheus", 30)
            time.sleep(10)
            self.assertEqual(down_since(), since)

            # Nothing of the loss of a service while it is down.
            self.assertEqual(alertmanager_states(am_port).get((LOSS, D)), "suppressed")
            self.assertEqual([t for t, _, _ in webhook.alerts(LOSS)], [H])

            # One comes back. The loss alert posted for it was held back by
            # its down alert only: it goes out now (Prometheus' own would
            # not fire, its rule leaving out the outage's window).
            dead.up()
            wait_until(lambda: (D, "resolved") in [(t, st) for t, st, _
                                                   in webhook.alerts(DOWN)]
                       and D in [t for t, _, _ in webhook.alerts(LOSS)],
                       "the resolved notification and the loss", 60)
            time.sleep(3)  # anything more Alertmanager would send

            down = webhook.alerts(DOWN)
            for t in (D, D2, E):
                mine = [(st, start) for target, st, start in down if target == t]
                self.assertEqual([st for st, _ in mine],
                                 ["firing", "resolved"] if t == D else ["firing"], t)
                self.assertEqual(len({start for _, start in mine}), 1, mine)
            self.assertNotIn(H, [t for t, _, _ in down])
            self.assertEqual(sorted(t for t, _, _ in webhook.alerts(LOSS)),
                             sorted([H, D]))
            # Prometheus kept one start for each all along.
            state = f'ALERTS_FOR_STATE{{alertname="{DOWN}"}}[10m]'
            for s in query(f"max_over_time({state}) - min_over_time({state})"):
                self.assertEqual(float(s["value"][1]), 0, s["metric"])
            a.stop()
            b.stop()
            prom_daemon.stop()
            am.stop()


if __name__ == "__main__":
    unittest.main()
