"""Black-box tests of ferrow-exporter's reloads that must not lose the
fleet (a bad, missing or empty file; a writer in progress) and of
--probe-allow, which decides what /probe may probe. Every target is a
loopback port of the test or a name of a resolver the test runs; every
wait is bounded."""
import os
import time
import unittest

import harness
from harness import STARTUP, Listener, linux_only
from test_exporter import (PROBE_PAGE, TempDir, samples, series, wait_for)

GAUGE = "ferrow_exporter_config_last_reload_successful"
FORM = ": HOST:PORT, such as example.org:443 or [2001:db8::1]:443"
NOT_ALLOWED = "Probing this target is not allowed here (see --probe-allow).\n"


def probes(m, target):
    return m.get(series("ferrow_probes_total", target))


class MendTest(TempDir, unittest.TestCase):
    """A reading that cannot be the fleet keeps the fleet that was, still
    probed; the mend that follows drops what it drops, whose series go,
    and the targets it keeps count on."""
    NAME = "targets"

    def text(self, targets):
        return "".join(t + "\n" for t in targets)

    def breaks(self, path, a):
        """(what, the file's text or None for no file, the complaint)."""
        return [
            ("bad", self.text([a, "x:y"]),
             f"{path}:2: bad target \"x:y\"" + FORM),
            ("missing", None,
             f"cannot read {path}: no such file or directory"),
            ("empty", "", f"{path}: no targets"),
            ("comments only", "# every target gone\n", f"{path}: no targets"),
            ("labels past the page's bound", "".join(
                f"h{i}.example:1" + "".join(
                    f" l{n}=" + "v" * 256 for n in range(16)) + "\n"
                for i in range(1000)),
             f"{path}: labels would make a page of 245 MiB, past 64 MiB"),
        ]

    def test_broken_then_mended(self):
        up = Listener()
        self.addCleanup(up.close)
        a, b, c = (f"127.0.0.{i}:{up.port}" for i in (1, 2, 3))
        path = os.path.join(self.dir, self.NAME)
        for what, text, complaint in self.breaks(path, a):
            with self.subTest(what):
                self.write(self.NAME, self.text([a, b]))
                e = self.start("-i", "200ms", "--targets", path)
                wait_for(lambda: all((probes(e.metrics(), t) or 0) >= 3
                                     for t in (a, b)), "probes of both")
                if text is None:
                    os.remove(path)
                else:
                    self.write(self.NAME, text)
                wait_for(lambda: ("error", "reload failed", complaint)
                         in e.complaints(), "the complaint", seconds=7)
                broken = wait_for(lambda: (lambda m: m if m[GAUGE] == 0
                                           else None)(e.metrics()),
                                  "the gauge at 0")
                self.assertEqual(broken["ferrow_exporter_targets"], 2)
                # Both still probed: their counters go on.
                wait_for(lambda: all(
                    probes(e.metrics(), t) > probes(broken, t)
                    for t in (a, b)), "more probes of both")
                self.write(self.NAME, self.text([a, c]))
                m = wait_for(lambda: (lambda m: m if m[GAUGE] == 1
                                      else None)(e.metrics()),
                             "the gauge at 1", seconds=7)
                self.assertEqual(m["ferrow_exporter_targets"], 2)
                self.assertFalse(any(f'"{b}"' in k for k in m),
                                 f"the series of {b} stayed")
                self.assertGreater(probes(m, a), probes(broken, a))
                self.assertIsNotNone(probes(m, c))
                self.assertEqual(e.stop()[0], 0)
                self.assertEqual(e.complaints(),
                                 [("error", "reload failed", complaint)])
                self.assertEqual(len(e.messages().splitlines()), 1,
                                 e.messages())


class JsonMendTest(MendTest):
    NAME = "targets.json"

    def text(self, targets):
        import json
        return json.dumps([{"targets": targets}])

    def breaks(self, path, a):
        return [
            ("bad", self.text([a, "x:y"]),
             f"{path}:1: bad target \"x:y\"" + FORM),
            ("missing", None,
             f"cannot read {path}: no such file or directory"),
            ("no groups", "[]", f"{path}: no targets"),
            ("no targets in the groups",
             '[{"targets": [], "labels": {"env": "prod"}}]',
             f"{path}: no targets"),
        ]


class SlowWriterTest(TempDir, unittest.TestCase):
    def test_the_rest_arrives_late(self):
        """A writer that truncates the file, writes half, and the rest four
        seconds later: the half is read once it stands for a second, the
        rest brings the dropped targets back, and no kept target's counter
        ever goes back."""
        up = Listener()
        self.addCleanup(up.close)
        targets = [f"127.0.{i // 250}.{i % 250 + 1}:{up.port}"
                   for i in range(1000)]
        lines = [t + "\n" for t in targets]
        path = self.write("targets", "".join(lines))
        e = self.start("-i", "1s", "--targets", path)
        kept, dropped = targets[0], targets[900]
        wait_for(lambda: all((probes(e.metrics(), t) or 0) >= 1
                             for t in (kept, dropped)), "probes of both")
        counts = []

        def look():
            m = e.metrics()
            counts.append(probes(m, kept))
            return m

        look()
        with open(path, "w", encoding="utf-8") as f:
            f.write("".join(lines[:500]))
            f.flush()
            end = time.monotonic() + 4
            while time.monotonic() < end:
                look()
                time.sleep(0.25)
            f.write("".join(lines[500:]))
        m = wait_for(lambda: (lambda m: m if m["ferrow_exporter_targets"] ==
                              1000 and probes(m, dropped) is not None
                              else None)(look()), "the whole fleet again",
                     seconds=7)
        self.assertEqual(m[GAUGE], 1)
        time.sleep(1.5)
        look()
        self.assertEqual(counts, sorted(counts), "a kept counter went back")
        self.assertGreater(counts[-1], counts[0])
        self.assertEqual(e.stop()[0], 0)
        self.assertEqual(e.messages(), "")


class ProbeAllowTest(TempDir, unittest.TestCase):
    """Each kind of --probe-allow list, as /probe answers it: a refusal is
    a 403 that makes no connection."""

    def test_each_list(self):
        own = Listener()
        self.addCleanup(own.close)
        other = Listener(host="127.0.0.2")
        self.addCleanup(other.close)
        fleet = f"127.0.0.1:{own.port}"
        stranger = f"127.0.0.2:{other.port}"
        cases = [
            ([], {fleet: 200, stranger: 200}),
            (["--probe-allow", "none"], {fleet: 403, stranger: 403}),
            (["--probe-allow", "targets"], {fleet: 200, stranger: 403}),
            (["--probe-allow", "127.0.0.2"], {fleet: 403, stranger: 200}),
            (["--probe-allow", "127.0.0.0/8"], {fleet: 200, stranger: 200}),
            (["--probe-allow", "10.0.0.0/8,targets"],
             {fleet: 200, stranger: 403}),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                # The fleet's own probe once in the hour, at the start: on
                # its page, so that no late accept of an earlier case is
                # taken for it.
                e = self.start("-i", "1h", *args, fleet)
                wait_for(lambda: e.metrics().get(
                    series("ferrow_probes_total", fleet)), "the fleet's probe")
                for target, status in want.items():
                    listener = own if target == fleet else other
                    # The accepts of earlier connections counted.
                    time.sleep(0.5)
                    before = listener.count()
                    got, _, body = e.get(f"/probe?target={target}")
                    self.assertEqual(got, status, (target, body))
                    if status == 403:
                        self.assertEqual(body, NOT_ALLOWED)
                        time.sleep(0.5)
                        self.assertEqual(listener.count(), before)
                    else:
                        page = PROBE_PAGE.fullmatch(body)
                        self.assertTrue(page, body)
                        self.assertEqual(page[1], "1")
                # The one rule of a host, before any list.
                numeric = f"2130706433:{own.port}"
                got, _, body = e.get(f"/probe?target={numeric}")
                self.assertEqual((got, body), (
                    400, f"Bad target \"{numeric}\": a numeric host must be "
                         "a dotted quad such as 192.0.2.1.\n"))
                self.assertEqual(e.stop()[0], 0)
                # Listening on loopback: nothing to warn of.
                self.assertEqual(e.messages(), "")

    def test_targets_follow_the_file(self):
        up = Listener()
        self.addCleanup(up.close)
        first, added = (f"127.0.0.{i}:{up.port}" for i in (1, 3))
        path = self.write("targets", first + "\n")
        e = self.start("-i", "1h", "--probe-allow", "targets", "--targets",
                       path)
        self.assertEqual(e.get(f"/probe?target={added}")[0], 403)
        stamp = "ferrow_exporter_config_last_reload_success_timestamp_seconds"
        before = e.metrics()[stamp]
        time.sleep(0.01)
        self.write("targets", f"{added}\n")
        wait_for(lambda: e.metrics()[stamp] > before, "the reload",
                 seconds=7)
        self.assertEqual(e.get(f"/probe?target={added}")[0], 200)
        self.assertEqual(e.get(f"/probe?target={first}")[0], 403)
        self.assertEqual(e.stop()[0], 0)


@unittest.skipUnless(harness.is_root(),
                     "needs root for network and mount namespaces")
@harness.needs_exporter
@linux_only("a namespace of the test's own")
class ProbeAllowNamesTest(unittest.TestCase):
    """Names under a resolver the test runs, in a namespace with nothing
    but loopback: a name is probed only when its address is inside."""

    def setUp(self):
        import dns
        missing = dns.missing_tools()
        if missing:
            self.skipTest("missing tools: " + " ".join(missing))
        self.dns = dns.Resolver()
        self.addCleanup(self.dns.close)

    def exporter(self, args, listen="127.0.0.1:0"):
        e = harness.Exporter(args, prefix=self.dns.prefix(),
                             net=self.dns.in_ns(), listen=listen)
        self.addCleanup(e.kill)
        return e

    def test_a_name_is_checked_after_its_lookup(self):
        # loop.test is 127.0.0.1; v4only.test 192.0.2.10, outside.
        e = self.exporter(["-i", "1h", "--probe-allow", "127.0.0.0/8",
                           "127.0.0.1:9"])
        status, _, body = e.get("/probe?target=loop.test:9")
        self.assertEqual(status, 200, body)
        page = PROBE_PAGE.fullmatch(body)
        self.assertTrue(page, body)
        self.assertEqual(page[1], "0")  # nothing listens there
        self.assertEqual(e.get("/probe?target=v4only.test:9")[:3:2],
                         (403, NOT_ALLOWED))
        # A name that is not found is a failed probe, as without a list.
        status, _, body = e.get("/probe?target=nowhere.test:9")
        self.assertEqual(status, 200)
        self.assertEqual(PROBE_PAGE.fullmatch(body)[1], "0")
        self.assertEqual(e.stop()[0], 0)

    def test_the_warning_beyond_loopback(self):
        for args, warned in (([], True), (["--probe-allow", "none"], False)):
            with self.subTest(args=args):
                e = self.exporter(args + ["127.0.0.1:9"], listen="0.0.0.0:0")
                self.assertEqual(e.stop()[0], 0)
                want = [("warn", "/probe is open to anyone who can reach the "
                         "endpoint; limit it with --probe-allow",
                         f"0.0.0.0:{e.port}")] if warned else []
                self.assertEqual([(l["level"], l["msg"], l.get("listen"))
                                  for l in e.logs()
                                  if l["level"] != "info"], want)
                self.assertEqual(len(e.messages().splitlines()), len(want),
                                 e.messages())


if __name__ == "__main__":
    unittest.main()
