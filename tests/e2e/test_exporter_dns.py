"""ferrow-exporter's names, under a DNS server the test starts (dnsmasq in
a network namespace of its own, with nothing but loopback; see dns.py).
A listener in that namespace tells which address each probe went to."""
import ipaddress
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import harness
from harness import (STOP_MARGIN, Exporter, linux_only, needs_exporter,
                     value, values, wait_until)

PORT = 8080  # the namespace is the test's own: any port is free

# Accepts on every address of the namespace and prints, for each
# connection, the address it was made to; ends by itself after a while.
WATCHER = r"""
import socket, sys
try:
    s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    s.bind(("::", int(sys.argv[1])))
except OSError:
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("0.0.0.0", int(sys.argv[1])))
s.listen(128)
s.settimeout(300)
print("ready", flush=True)
while True:
    c, _ = s.accept()
    print(c.getsockname()[0], flush=True)
    c.close()
"""


class Watcher:
    def __init__(self, net, port=PORT):
        self.proc = subprocess.Popen(net + [sys.executable, "-c", WATCHER,
                                            str(port)],
                                     stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"
        self.lock = threading.Lock()
        self.seen = []  # the address of each connection, in order
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            ip = ipaddress.ip_address(line.strip().split("%")[0])
            if ip.version == 6 and ip.ipv4_mapped:
                ip = ip.ipv4_mapped
            with self.lock:
                self.seen.append(str(ip))

    def count(self, address):
        with self.lock:
            return self.seen.count(address)

    def since(self, mark):
        with self.lock:
            return self.seen[mark:]

    def mark(self):
        with self.lock:
            return len(self.seen)

    def close(self):
        self.proc.kill()
        self.proc.wait(timeout=10)
        self.thread.join(timeout=10)
        # A reader still blocked holds the stream's lock: closing it would
        # wait for ever.
        if not self.thread.is_alive():
            self.proc.stdout.close()


@unittest.skipUnless(harness.is_root(),
                     "needs root for network and mount namespaces")
@needs_exporter
@linux_only("each case ends with a SIGTERM")
class ExporterNamesTest(unittest.TestCase):
    def resolver(self, names, slow_delay=1.0):
        """dnsmasq answering names ({name: [address, ...]}) from a hosts
        file that change_names rewrites."""
        import dns
        missing = dns.missing_tools()
        if missing:
            self.skipTest("missing tools: " + " ".join(missing))
        d = tempfile.mkdtemp(prefix="ferrow-names-")
        self.addCleanup(shutil.rmtree, d, True)
        self.names_file = os.path.join(d, "names")
        self.write_names(names)
        r = dns.Resolver(slow_delay=slow_delay,
                         extra_conf=[f"addn-hosts={self.names_file}"])
        self.addCleanup(r.close)
        self.dns = r
        watcher = Watcher(r.in_ns())
        self.addCleanup(watcher.close)
        return r, watcher

    def write_names(self, names):
        with open(self.names_file, "w") as f:
            f.write("".join(f"{a} {n}\n" for n, addrs in names.items()
                            for a in addrs))

    def change_names(self, names):
        self.write_names(names)
        self.dns.procs[0].send_signal(signal.SIGHUP)  # dnsmasq reads it again

    def exporter(self, args, slow=False):
        ex = Exporter(args, prefix=self.dns.prefix(slow), net=self.dns.in_ns())
        self.addCleanup(ex.kill)
        return ex

    def stopped_well(self, ex):
        status, took = ex.stop()
        self.assertEqual(status, 0)
        # A lookup under way too is waited for no longer than the probes'
        # time-out (0.9 s by default).
        self.assertLess(took, 1.0 + STOP_MARGIN)

    def test_a_changed_address_is_taken_up(self):
        _, watcher = self.resolver({"moving.test": ["127.0.0.2"]})
        target = f"moving.test:{PORT}"
        ex = self.exporter([target, "--interval", "100ms",
                            "--resolve-every", "1s"])
        wait_until(lambda: watcher.count("127.0.0.2") >= 5, "probes of the name")
        self.change_names({"moving.test": ["127.0.0.3"]})
        wait_until(lambda: watcher.count("127.0.0.3") >= 5,
                   "probes of the new address", seconds=10)
        mark = watcher.mark()
        wait_until(lambda: len(watcher.since(mark)) >= 5, "more probes")
        self.assertEqual(set(watcher.since(mark)), {"127.0.0.3"})
        page = ex.samples()
        # The new address replaced the old one's series.
        self.assertEqual(
            [l["address"] for n, l, _ in page
             if n == "ferrow_target_address_info" and l["target"] == target],
            ["127.0.0.3"])
        self.assertEqual(value(page, "ferrow_failures_total", target=target,
                               reason="lookup"), 0)
        self.assertGreaterEqual(value(page, "ferrow_replies_total",
                                      target=target), 10)
        self.stopped_well(ex)

    def test_a_failed_lookup_keeps_the_last_address(self):
        breaks = {
            "no such name": lambda: self.change_names({}),
            "no server": lambda: self.dns.procs[0].kill(),
        }
        for how, break_lookups in breaks.items():
            with self.subTest(how=how):
                try:
                    self.keeps_the_last_address(break_lookups)
                finally:
                    self.doCleanups()

    def keeps_the_last_address(self, break_lookups):
        _, watcher = self.resolver({"kept.test": ["127.0.0.4"]})
        target, literal = f"kept.test:{PORT}", f"127.0.0.6:{PORT}"
        ex = self.exporter([target, literal, "--interval", "100ms",
                            "--resolve-every", "1s"])
        wait_until(lambda: watcher.count("127.0.0.4") >= 5,
                   "probes of the name")
        page = ex.samples()
        self.assertEqual(value(page, "ferrow_lookup_failures_total",
                               target=target), 0)
        self.assertIsNotNone(value(page, "ferrow_lookup_duration_seconds",
                                   target=target))
        break_lookups()

        def lookup_failures():
            return value(ex.samples(), "ferrow_lookup_failures_total",
                         target=target)
        wait_until(lambda: (lookup_failures() or 0) >= 2,
                   "failed lookups counted", seconds=15)
        replies = value(ex.samples(), "ferrow_replies_total",
                        target=target)
        mark = watcher.mark()
        wait_until(lambda: len(watcher.since(mark)) >= 10,
                   "probes after the failed lookups")
        self.assertEqual(set(watcher.since(mark)) - {"127.0.0.6"},
                         {"127.0.0.4"})
        page = ex.samples()
        self.assertGreater(value(page, "ferrow_replies_total",
                                 target=target), replies)
        # Only lookups failed, and no probe did: not even as a lookup.
        for reason in ("refused", "timeout", "unreachable", "reset",
                       "lookup", "other"):
            self.assertEqual(value(page, "ferrow_failures_total",
                                   target=target, reason=reason), 0,
                             reason)
        # The address probed is still the one shown, once; the literal's is
        # its own, and it has no lookups.
        for t, address in ((target, "127.0.0.4"), (literal, "127.0.0.6")):
            self.assertEqual(
                [(l["address"], v) for n, l, v in page
                 if n == "ferrow_target_address_info" and l["target"] == t],
                [(address, 1)], t)
        self.assertIsNone(value(page, "ferrow_lookup_failures_total",
                                target=literal))
        self.stopped_well(ex)

    def test_the_address_family(self):
        _, watcher = self.resolver({"both.test": ["::1", "127.0.0.5"]})
        if not self.dns_has_ipv6():
            self.skipTest("no IPv6 loopback in the namespace")
        for args, address in ((["-6"], "::1"), ([], "127.0.0.5")):
            with self.subTest(args=args):
                mark = watcher.mark()
                ex = self.exporter([f"both.test:{PORT}", "--interval",
                                    "100ms"] + args)
                wait_until(lambda: len(watcher.since(mark)) >= 5,
                           "probes of the name")
                self.assertEqual(set(watcher.since(mark)), {address})
                self.stopped_well(ex)

    def dns_has_ipv6(self):
        p = subprocess.run(self.dns.in_ns() + ["ip", "-6", "addr", "show",
                                               "dev", "lo"],
                           capture_output=True, text=True, timeout=20)
        return "::1/128" in p.stdout

    def test_a_targets_own_family(self):
        # One name, two targets: one says family=6, the other follows -6
        # (off); a reload swaps them, with no new lookup (an hour apart).
        _, six_watcher = self.resolver({"both.test": ["::1", "127.0.0.5"]})
        if not self.dns_has_ipv6():
            self.skipTest("no IPv6 loopback in the namespace")
        four_watcher = Watcher(self.dns.in_ns(), PORT + 1)
        self.addCleanup(four_watcher.close)
        six, four = f"both.test:{PORT}", f"both.test:{PORT + 1}"
        d = tempfile.mkdtemp(prefix="ferrow-family-")
        self.addCleanup(shutil.rmtree, d, True)
        path = os.path.join(d, "targets")
        with open(path, "w") as f:
            f.write(f"{six} family=6\n{four}\n")
        try:
            ex = self.exporter(["--targets", path, "--interval", "100ms",
                                "--resolve-every", "1h"])
        except AssertionError as e:
            if "family" not in str(e):
                raise
            self.skipTest("needs the targets file's family=")
        page = ex.samples()
        if values(page, "ferrow_probes_total", target=six, family="6"):
            self.skipTest("needs the targets file's family= (read as a label)")
        watchers = {six: six_watcher, four: four_watcher}

        def shown(page):
            return [(l["target"], l["address"]) for n, l, _ in page
                    if n == "ferrow_target_address_info"]

        def probed_at(want):
            marks = {t: w.mark() for t, w in watchers.items()}
            wait_until(lambda: all(len(w.since(marks[t])) >= 5
                                   for t, w in watchers.items()),
                       "probes of both targets")
            for t, w in watchers.items():
                self.assertEqual(set(w.since(marks[t])), {want[t]}, t)
            page = ex.samples()
            self.assertEqual(sorted(shown(page)), sorted(want.items()))
            return page

        page = probed_at({six: "::1", four: "127.0.0.5"})
        replies = value(page, "ferrow_replies_total", target=six)
        with open(path, "w") as f:
            f.write(f"{six}\n{four} family=6\n")
        ex.proc.send_signal(signal.SIGHUP)
        wait_until(lambda: sorted(shown(ex.samples())) ==
                   sorted({six: "127.0.0.5", four: "::1"}.items()),
                   "the families swapped")
        page = probed_at({six: "127.0.0.5", four: "::1"})
        # The same series, on: a family is no label.
        self.assertGreater(value(page, "ferrow_replies_total", target=six),
                           replies)
        for t in watchers:
            self.assertEqual(value(page, "ferrow_lookup_failures_total",
                                   target=t), 0, t)
            self.assertEqual(value(page, "ferrow_failures_total", target=t,
                                   reason="lookup"), 0, t)
        self.stopped_well(ex)

    def test_a_slow_lookup_holds_no_probe_back(self):
        # The slow server answers slow.test with 127.0.0.1 after 3 s; the
        # address target beside it goes on being probed meanwhile.
        self.resolver({}, slow_delay=3.0)
        named, literal = f"slow.test:{PORT}", f"127.0.0.6:{PORT}"
        ex = self.exporter([named, literal, "--interval", "100ms",
                            "--resolve-every", "1s"], slow=True)

        def probes(target):
            return value(ex.samples(), "ferrow_probes_total", target=target) or 0
        wait_until(lambda: value(ex.samples(), "ferrow_replies_total",
                                 target=named), "the slow name to resolve",
                   seconds=20)
        # From here on lookups keep going, each taking 3 s.
        start = probes(literal)
        time.sleep(3)
        self.assertGreaterEqual(probes(literal) - start, 15)
        self.stopped_well(ex)

    def test_a_thousand_slow_names_are_looked_up_together(self):
        # Each answer takes 3 s: one after the other, a thousand names
        # would take 50 minutes; side by side, a few rounds of 3 s.
        self.resolver({}, slow_delay=3.0)
        d = tempfile.mkdtemp(prefix="ferrow-many-")
        self.addCleanup(shutil.rmtree, d, True)
        names = [f"n{i}.slow.test:{PORT}" for i in range(1000)]
        path = os.path.join(d, "targets")
        with open(path, "w") as f:
            f.write("".join(n + "\n" for n in names))
        ex = self.exporter(["--targets", path, "--interval", "5s",
                            "--timeout", "5s"], slow=True)
        began = time.monotonic()
        # A probe asked for looks its name up itself, not behind the fleet's.
        status, _, body = ex.get(f"/probe?target=slow.test:{PORT}",
                                 timeout=20)
        self.assertEqual(status, 200)
        self.assertIn("\nprobe_success 1\n", body)

        def found():
            page = ex.samples(timeout=20)
            return {l["target"] for n, l, _ in page
                    if n == "ferrow_target_address_info"}
        wait_until(lambda: len(found()) == len(names),
                   "every name's address", seconds=30)
        took = time.monotonic() - began
        self.assertLess(took, 10, "all addresses after %.1f s" % took)
        page = ex.samples(timeout=20)
        self.assertEqual(sum(values(page, "ferrow_lookup_failures_total")),
                         0)
        durations = values(page, "ferrow_lookup_duration_seconds")
        self.assertEqual(len(durations), len(names))
        self.assertGreaterEqual(min(durations), 2.9)
        self.stopped_well(ex)


if __name__ == "__main__":
    unittest.main()
