"""ferrow-exporter's log on standard error: logfmt lines (ts, level, msg,
then the event's keys), the start, the changes of a name's lookups under a
DNS server the test runs (dnsmasq in a namespace of its own, see dns.py),
and --log-level; a standard error that is full and never read. Targets
are loopback ports of the test or names of that server; every wait is
bounded."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import harness
from harness import (RUNNER, STARTUP, STOP_GRACE, STOP_MARGIN, Exporter,
                     Listener, free_port, linux_only, needs_exporter,
                     parse_logfmt, value, wait_until)
from test_hostile import fill_pipe

LEVELS = ("debug", "info", "warn", "error")
# A stop: wine turns only SIGINT into the console's stop.
STOP = signal.SIGINT if harness.WINE else signal.SIGTERM


@needs_exporter
class LogLineTest(unittest.TestCase):
    def exporter(self, args):
        ex = Exporter(args)
        self.addCleanup(ex.kill)
        return ex

    def test_the_start(self):
        up = Listener()
        self.addCleanup(up.close)
        targets = [f"127.0.0.{i}:{up.port}" for i in (1, 2, 3)]
        ex = self.exporter(["-i", "250ms", "-s", "1.5s"] + targets)
        wait_until(lambda: ex.logs("started"), "the start's line", 10)
        started = ex.logs("started")
        self.assertEqual(len(started), 1, ex.stderr())
        said = started[0]
        info = [l for n, l, _ in ex.samples()
                if n == "ferrow_exporter_build_info"]
        self.assertEqual(list(said), ["ts", "level", "msg", "version",
                                      "targets", "listen", "reply",
                                      "probes", "interval", "timeout"])
        # Windows' completions; elsewhere the kernel's io_uring where it
        # gives one, else epoll.
        self.assertIn(said["probes"],
                      ("iocp",) if harness.WINE else ("io_uring", "epoll"))
        self.assertEqual(
            {k: said[k] for k in list(said)[1:]},
            {"level": "info", "msg": "started", "version": info[0]["version"],
             "targets": "3", "listen": f"127.0.0.1:{ex.port}",
             "reply": info[0]["reply"], "probes": said["probes"],
             "interval": "250ms",
             "timeout": "1.5s"})
        # The listening line comes first and keeps its form: scripts read it.
        self.assertTrue(ex.stderr().startswith(
            f"ferrow-exporter: listening on 127.0.0.1:{ex.port}\n"
            "ts="), ex.stderr())
        status, _ = ex.stop(STOP)
        self.assertEqual(status, 0)
        # Nothing a probe: the start alone, however many were made.
        self.assertEqual(len(ex.stderr().splitlines()), 2, ex.stderr())

    def test_warn_leaves_out_info(self):
        up = Listener()
        self.addCleanup(up.close)
        d = tempfile.mkdtemp(prefix="ferrow-logs-")
        self.addCleanup(shutil.rmtree, d, True)
        path = os.path.join(d, "targets")
        with open(path, "w") as f:
            f.write(f"127.0.0.1:{up.port}\n")
        ex = self.exporter(["--log-level", "warn", "-i", "100ms",
                            "--targets", path])
        # A good reload, then a bad one.
        with open(path, "w") as f:
            f.write(f"127.0.0.2:{up.port}\n")
        wait_until(lambda: value(ex.samples(), "ferrow_exporter_targets") == 1
                   and value(ex.samples(), "ferrow_probes_total",
                             target=f"127.0.0.2:{up.port}"),
                   "the good reload", 10)
        with open(path, "w") as f:
            f.write("x:y\n")
        wait_until(lambda: ex.logs("reload failed"), "the bad reload", 10)
        self.assertEqual(ex.stop(STOP)[0], 0)
        # The good reload and the start were not told; the bad one was.
        self.assertEqual([(l["level"], l["msg"], l["err"])
                          for l in ex.logs()],
                         [("error", "reload failed",
                           f"{path}:1: bad target \"x:y\": HOST:PORT, such "
                           "as example.org:443 or [2001:db8::1]:443")])
        self.assertEqual(len(ex.messages().splitlines()), 1, ex.stderr())

    def test_bad_level(self):
        for word in ("verbose", "INFO", ""):
            with self.subTest(word=word):
                p = subprocess.run(
                    RUNNER + [harness.EXPORTER_BIN, "--log-level", word,
                              "127.0.0.1:9"], stdin=subprocess.DEVNULL,
                    capture_output=True, timeout=30 + STARTUP * 3)
                self.assertEqual(
                    (p.returncode, p.stdout, p.stderr.decode()),
                    (2, b"", f"ferrow-exporter: invalid level '{word}' for "
                             "--log-level: debug, info, warn or error\n"
                             "Try 'ferrow-exporter --help' for more "
                             "information.\n"))


@unittest.skipUnless(harness.is_root(),
                     "needs root for network and mount namespaces")
@needs_exporter
@linux_only("a namespace of the test's own")
class LookupLogTest(unittest.TestCase):
    """A name's lookups, every second, logged only when what they find
    changes."""

    def setUp(self):
        import dns
        missing = dns.missing_tools()
        if missing:
            self.skipTest("missing tools: " + " ".join(missing))
        self.tmp = tempfile.mkdtemp(prefix="ferrow-logs-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.names = os.path.join(self.tmp, "names")
        self.write_names({"moving.test": "127.0.0.2"})
        self.dns = dns.Resolver(extra_conf=[f"addn-hosts={self.names}"])
        self.addCleanup(self.dns.close)

    def write_names(self, names):
        with open(self.names, "w") as f:
            f.write("".join(f"{a} {n}\n" for n, a in names.items()))

    def change_names(self, names):
        self.write_names(names)
        self.dns.procs[0].send_signal(signal.SIGHUP)  # dnsmasq reads it again

    def exporter(self, args):
        ex = Exporter(args, prefix=self.dns.prefix(), net=self.dns.in_ns())
        self.addCleanup(ex.kill)
        return ex

    def lookups(self, ex, target):
        """(lookups failed so far, how long the latest took) on the page."""
        page = ex.samples()
        return (value(page, "ferrow_lookup_failures_total", target=target),
                value(page, "ferrow_lookup_duration_seconds", target=target))

    def test_changes_told_once_each(self):
        target = "moving.test:9"
        ex = self.exporter(["--log-level", "debug", "-i", "200ms",
                            "--resolve-every", "1s", target])

        def said():
            return [(l["level"], l["msg"], {k: v for k, v in l.items()
                                            if k not in ("ts", "level",
                                                         "msg")})
                    for l in ex.logs() if l.get("target") == target]
        wait_until(lambda: len(said()) == 1, "the first address", 10)
        self.change_names({"moving.test": "127.0.0.3"})
        wait_until(lambda: len(said()) == 2, "the new address", 15)
        self.change_names({})
        wait_until(lambda: len(said()) == 3, "the failure", 15)
        # More failed lookups, none of them told again.
        failed = self.lookups(ex, target)[0]
        wait_until(lambda: self.lookups(ex, target)[0] >= failed + 3,
                   "more failed lookups", 15)
        self.change_names({"moving.test": "127.0.0.3"})
        wait_until(lambda: len(said()) == 4, "the recovery", 15)
        # More lookups that find it, none of them told again.
        took = self.lookups(ex, target)[1]
        wait_until(lambda: self.lookups(ex, target)[1] != took,
                   "a lookup after the recovery", 15)
        took = self.lookups(ex, target)[1]
        wait_until(lambda: self.lookups(ex, target)[1] != took,
                   "another lookup after the recovery", 15)
        self.assertEqual(ex.stop(STOP)[0], 0)
        self.assertEqual(said(), [
            ("debug", "lookup resolved",
             {"target": target, "address": "127.0.0.2"}),
            ("info", "address changed",
             {"target": target, "address": "127.0.0.3",
              "previous": "127.0.0.2"}),
            ("warn", "lookup failed",
             {"target": target, "err": "Failed to resolve moving.test: "
                                       "lookup moving.test: no such host"}),
            ("info", "lookup recovered",
             {"target": target, "address": "127.0.0.3"}),
        ])

    def test_each_level_and_above(self):
        # One event of each level: a name found (debug), the start (info),
        # a name not found (warn), a bad reload (error).
        path = os.path.join(self.tmp, "targets")
        for least in LEVELS:
            with self.subTest(least=least):
                with open(path, "w") as f:
                    f.write("moving.test:9\nnowhere.test:9\n")
                ex = self.exporter(["--log-level", least, "-i", "1h",
                                    "--targets", path])
                wait_until(lambda: all(self.lookups(ex, t)[1] is not None
                                       for t in ("moving.test:9",
                                                 "nowhere.test:9")),
                           "both looked up", 10)
                with open(path, "w") as f:
                    f.write("x:y\n")
                wait_until(lambda: value(
                    ex.samples(),
                    "ferrow_exporter_config_last_reload_successful") == 0,
                    "the bad reload", 10)
                self.assertEqual(ex.stop(STOP)[0], 0)
                logs = ex.logs()
                self.assertEqual(
                    [parse_logfmt(l) is not None
                     for l in ex.stderr().splitlines()
                     if not l.startswith(Exporter.LISTENING)],
                    [True] * len(logs), ex.stderr())
                self.assertEqual(sorted({l["level"] for l in logs},
                                        key=LEVELS.index),
                                 list(LEVELS[LEVELS.index(least):]),
                                 ex.stderr())


class UnreadStderr(Exporter):
    """ferrow-exporter whose stderr is a pipe that is full and that nobody
    reads; it listens on a port given, so that it need not tell one."""

    def __init__(self, args, stderr, prefix=None, net=None):
        self.net = net
        self.host, self.port = "127.0.0.1", free_port()
        self.proc = subprocess.Popen(
            list(prefix or []) + RUNNER + [harness.EXPORTER_BIN, "--listen",
                                           f"{self.host}:{self.port}"]
            + list(args), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=stderr, env=harness.ENV)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)


@needs_exporter
@linux_only("a pipe of the test's own on stderr")
class UnreadStderrTest(unittest.TestCase):
    """A standard error that never drains holds up neither the probes nor
    the main thread's loop, and a stop still ends the program in its
    bound."""

    TIMEOUT = 1.0

    def exporter(self, args, **kw):
        r, w, _ = fill_pipe()
        self.addCleanup(os.close, r)
        try:
            ex = UnreadStderr(["-s", f"{self.TIMEOUT}s"] + args, w, **kw)
        finally:
            os.close(w)
        self.addCleanup(ex.kill)
        wait_until(lambda: ex.samples(), "the page", 15 + STARTUP * 3)
        return ex

    def probes_go_on(self, ex, target):
        def probes():
            return value(ex.samples(), "ferrow_probes_total", target=target)
        wait_until(probes, "the first probes", 15)
        made = probes()
        wait_until(lambda: probes() >= made + 3, "more probes", 15)

    def stops_in_bound(self, ex):
        status, took = ex.stop()
        self.assertEqual(status, 0)
        self.assertLess(took, self.TIMEOUT + STOP_GRACE + STOP_MARGIN)

    def test_many_reloads(self):
        up = Listener()
        self.addCleanup(up.close)
        d = tempfile.mkdtemp(prefix="ferrow-logs-")
        self.addCleanup(shutil.rmtree, d, True)
        path = os.path.join(d, "targets")
        target = f"127.0.0.1:{up.port}"
        with open(path, "w") as f:
            f.write(target + "\n")
        ex = self.exporter(["-i", "100ms", "--targets", path])
        self.probes_go_on(ex, target)
        # A line each, from the main thread: far more than the pipe and
        # the queue hold.
        for _ in range(1500):
            ex.proc.send_signal(signal.SIGHUP)
            time.sleep(0.002)
        # The main thread is not stuck: a change of the file is still read.
        with open(path, "w") as f:
            f.write(f"127.0.0.2:{up.port}\n")
        ex.proc.send_signal(signal.SIGHUP)
        self.probes_go_on(ex, f"127.0.0.2:{up.port}")
        self.stops_in_bound(ex)

    @unittest.skipUnless(harness.is_root(),
                         "needs root for network and mount namespaces")
    def test_lookups_that_keep_failing(self):
        # Each time the names go, a warning a name from the probing thread;
        # the main thread has nothing to say at that level.
        import dns
        missing = dns.missing_tools()
        if missing:
            self.skipTest("missing tools: " + " ".join(missing))
        d = tempfile.mkdtemp(prefix="ferrow-logs-")
        self.addCleanup(shutil.rmtree, d, True)
        names_path = os.path.join(d, "names")
        names = [f"n{i}.test" for i in range(20)]
        wanted = sorted(f"{n}:9" for n in names)

        def point(at):
            with open(names_path, "w") as f:
                f.write("".join(f"{at} {n}\n" for n in names if at))
        point(None)
        resolver = dns.Resolver(extra_conf=[f"addn-hosts={names_path}"])
        self.addCleanup(resolver.close)
        path = os.path.join(d, "targets")
        with open(path, "w") as f:
            f.write("".join(f"{n}\n" for n in wanted))
        # A closed port of the namespace: each probe is refused, and
        # counted.
        ex = self.exporter(["--log-level", "warn", "-i", "1s",
                            "--resolve-every", "1s", "--targets", path,
                            "127.0.0.1:9"],
                           prefix=resolver.prefix(), net=resolver.in_ns())

        def failures():
            return {l["target"]: v for n, l, v in ex.samples()
                    if n == "ferrow_lookup_failures_total"}

        def at(address):
            return sorted(l["target"] for n, l, _ in ex.samples()
                          if n == "ferrow_target_address_info"
                          and l.get("address") == address
                          and l["target"] != "127.0.0.1:9")
        # A line a name each time: the first already finds the pipe full.
        failed = {t: 0 for t in wanted}
        for address in ("127.0.0.2", None):
            wait_until(lambda: all(failures().get(t, 0) > failed[t]
                                   for t in wanted),
                       "every name failing", 30)
            failed = failures()
            if address is None:
                break
            point(address)
            resolver.procs[0].send_signal(signal.SIGHUP)  # read again
            wait_until(lambda: at(address) == wanted,
                       f"every name at {address}", 30)
            point(None)
            resolver.procs[0].send_signal(signal.SIGHUP)
        self.probes_go_on(ex, "127.0.0.1:9")
        self.stops_in_bound(ex)

if __name__ == "__main__":
    unittest.main()
