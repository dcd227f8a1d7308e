"""Probing and the summary against loopback targets, a delayed lab path and
namespaces of their own."""
import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest

import harness
from harness import (SIGINT, SIGTERM, STARTUP, WINE, FullBacklog, Listener,
                     finish, free_port, linux_only, read_line, run, start,
                     summary)

# Under wine SIGINT arrives as Ctrl+C; SIGTERM does not reach the program.
STOP_SIGNALS = [SIGINT] if WINE else [SIGINT, SIGTERM]

REPLY = re.compile(r"^\[(\d+)\] Reply from (\S+): time=(\d+\.\d{3})ms$")
EMPTY_SUMMARY = summary(0, 0, "0.00")


PROBE_LINE = re.compile(r"^\[\d+\] (Reply from \S+: time=\d+\.\d{3}ms|"
                        r"Connection to \S+ failed: timeout)$")


def without_late_lines(out):
    """Drops the probe lines that a still running prober may print after
    the summary, before the process ends; each must be a whole line."""
    head, sep, tail = out.partition("\nmin = ")
    if not sep:
        return out
    line, nl, rest = tail.partition("\n")
    for late in rest.splitlines():
        assert PROBE_LINE.match(late), late
    return head + sep + line + nl


def child_cpu_seconds():
    """User and system time of the waited-for children so far."""
    import resource
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def failures(dial, n, start_at=1):
    return "".join(f"[{i}] Connection to {dial} failed: timeout\n"
                   for i in range(start_at, start_at + n))


class ClosedPortTest(unittest.TestCase):
    def test_refused_attempts_print_timeout(self):
        port = free_port()
        t0 = time.monotonic()
        got = run(["127.0.0.1", str(port), "-c", "3", "-f"])
        elapsed = time.monotonic() - t0
        dial = f"127.0.0.1:{port}"
        self.assertEqual(got, (0, failures(dial, 3) + "\n" +
                               summary(0, 3, "0.00"), ""))
        # Two pauses of 150 ms: after the first and the second probe only.
        self.assertGreaterEqual(elapsed, 0.29)
        self.assertLess(elapsed, 2.0 + STARTUP)

    def test_default_pause_is_one_second(self):
        port = free_port()
        t0 = time.monotonic()
        got = run(["127.0.0.1", str(port), "-c", "2"])
        elapsed = time.monotonic() - t0
        self.assertEqual(got[0], 0)
        self.assertGreaterEqual(elapsed, 0.95)
        self.assertLess(elapsed, 3.0 + STARTUP)

    def test_counts_in_other_bases_and_port_forms(self):
        port = free_port()
        dial = f"127.0.0.1:{port}"
        cases = [
            (["-c", "010", "-f"], 8),
            (["-c", "0b11", "-f"], 3),
            (["-c", "+1"], 1),
        ]
        for opts, n in cases:
            with self.subTest(opts=opts):
                got = run(["127.0.0.1", "0" + str(port)] + opts)
                self.assertEqual(got, (0, failures(dial, n) + "\n" +
                                       summary(0, n, "0.00"), ""))

    def test_no_probe_for_counts_of_zero_and_below(self):
        for count in ["0", "-2"]:
            with self.subTest(count=count):
                self.assertEqual(run(["127.0.0.1", "-c", count]),
                                 (0, "\n" + EMPTY_SUMMARY, ""))

    def test_options_after_positionals_and_extra_words(self):
        port = free_port()
        got = run(["127.0.0.1", str(port), "extra", "words", "-c", "1"])
        self.assertEqual(got, (0, failures(f"127.0.0.1:{port}", 1) + "\n" +
                               summary(0, 1, "0.00"), ""))

    def test_zero_and_negative_timeouts(self):
        port = free_port()
        dial = f"127.0.0.1:{port}"
        for timeout in ["0", "-1s", "-0", "0s"]:
            with self.subTest(timeout=timeout):
                got = run(["127.0.0.1", str(port), "-c", "1", "-s", timeout])
                self.assertEqual(got, (0, failures(dial, 1) + "\n" +
                                       summary(0, 1, "0.00"), ""))


class AddressLiteralTest(unittest.TestCase):
    def test_literals_are_dialled_as_typed(self):
        if not harness.has_ipv6_loopback():
            self.skipTest("no ::1 on this machine")
        port4 = free_port()
        port6 = free_port(socket.AF_INET6, "::1")
        cases = [
            ("127.0.0.1", port4, f"127.0.0.1:{port4}"),
            ("::1", port6, f"[::1]:{port6}"),
            ("0:0:0:0:0:0:0:1", port6, f"[0:0:0:0:0:0:0:1]:{port6}"),
            ("0000::0001", port6, f"[0000::0001]:{port6}"),
            ("::ffff:127.0.0.1", port4, f"[::ffff:127.0.0.1]:{port4}"),
        ]
        for host, port, dial in cases:
            with self.subTest(host=host):
                got = run([host, str(port), "-c", "1", "--ipv6"])
                self.assertEqual(got, (0, failures(dial, 1) + "\n" +
                                       summary(0, 1, "0.00"), ""))


class TimeoutTest(unittest.TestCase):
    def test_full_backlog_times_out(self):
        target = FullBacklog()
        try:
            cpu0 = child_cpu_seconds()
            t0 = time.monotonic()
            got = run(["127.0.0.1", str(target.port), "-c", "2", "-f",
                       "-s", "300ms"])
            elapsed = time.monotonic() - t0
            cpu = child_cpu_seconds() - cpu0
        finally:
            target.close()
        dial = f"127.0.0.1:{target.port}"
        self.assertEqual(got, (0, failures(dial, 2) + "\n" +
                               summary(0, 2, "0.00"), ""))
        # Two 300 ms time-outs and one 150 ms pause.
        self.assertGreaterEqual(elapsed, 0.7)
        self.assertLess(elapsed, 5.0 + STARTUP)
        if not WINE:  # wine's own start-up costs more than the bound
            # The waits sleep in the kernel: a wait that polls instead burns
            # a core for the whole 600 ms.
            self.assertLess(cpu, 0.3, "the connection wait spins")


class OpenPortTest(unittest.TestCase):
    def test_fast_loopback_replies_are_discarded_and_paced(self):
        listener = Listener()
        try:
            p = start(["127.0.0.1", str(listener.port), "-c", "2", "-f"])
            time.sleep(1.0 + STARTUP)
            p.send_signal(SIGINT)
            status, out, err = finish(p)
        finally:
            listener.close()
        self.assertEqual((status, err), (0, ""))
        lines = out.split("\n")
        # Replies of 0.5 ms or more may be counted; discards print nothing.
        summary_at = out.index("Test finished")
        body = out[:summary_at].split("\n")
        probe_lines = [l for l in body if l.startswith("[")]
        for i, line in enumerate(probe_lines, 1):
            m = REPLY.match(line)
            self.assertIsNotNone(m, line)
            self.assertEqual(int(m.group(1)), i)
            self.assertGreaterEqual(float(m.group(3)), 0.5)
        self.assertIn("Test finished, success", lines[-3])
        self.assertEqual(lines[-1], "")

    @linux_only("SIGTERM does not reach the program")
    def test_discards_do_not_flood_the_target(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        port = listener.getsockname()[1]
        accepted = 0
        try:
            p = start(["127.0.0.1", str(port), "-c", "1", "-f", "-t"])
            listener.settimeout(0.1)
            end = time.monotonic() + 1.0
            while time.monotonic() < end:
                try:
                    c, _ = listener.accept()
                    c.close()
                    accepted += 1
                except OSError:
                    pass
            p.send_signal(SIGTERM)
            status, _, _ = finish(p)
        finally:
            listener.close()
        self.assertEqual(status, 0)
        # One attempt per 150 ms pause at most, discarded or not.
        self.assertGreaterEqual(accepted, 2)
        self.assertLessEqual(accepted, 10)


class StopTest(unittest.TestCase):
    def test_stop_during_a_pause(self):
        port = free_port()
        dial = f"127.0.0.1:{port}"
        for sig in STOP_SIGNALS:
            with self.subTest(sig=sig):
                p = start(["127.0.0.1", str(port), "-c", "5"])
                first = read_line(p)  # shows while the run goes on
                self.assertEqual(first, failures(dial, 1))
                time.sleep(0.2)
                p.send_signal(sig)
                status, out, err = finish(p)
                self.assertEqual((status, without_late_lines(out), err), (
                    0, "\nTest interrupted by user\n" + summary(0, 1, "0.00"),
                    ""))

    def test_stop_during_a_connection_attempt(self):
        target = FullBacklog()
        try:
            for sig in STOP_SIGNALS:
                with self.subTest(sig=sig):
                    p = start(["127.0.0.1", str(target.port), "-s",
                               f"{5 + STARTUP}s"])
                    time.sleep(0.4 + STARTUP)
                    t0 = time.monotonic()
                    p.send_signal(sig)
                    got = finish(p)
                    self.assertLess(time.monotonic() - t0, 2.0)
                    self.assertEqual(got, (
                        0, "\nTest interrupted by user\n" + EMPTY_SUMMARY, ""))
        finally:
            target.close()

    @linux_only("SIGTERM does not reach the program")
    def test_second_stop_request_has_no_effect(self):
        target = FullBacklog()
        try:
            p = start(["127.0.0.1", str(target.port), "-s", "5s"])
            time.sleep(0.4)
            p.send_signal(SIGINT)
            p.send_signal(SIGTERM)
            p.send_signal(SIGINT)
            got = finish(p)
        finally:
            target.close()
        self.assertEqual(got, (0, "\nTest interrupted by user\n" +
                               EMPTY_SUMMARY, ""))

    @linux_only("signals before the console handler exists")
    def test_stop_right_after_start(self):
        # Before registration the default applies (killed by the signal);
        # after it the run ends with the interruption line and a summary.
        port = free_port()
        for delay in [0.0, 0.002, 0.01, 0.03]:
            with self.subTest(delay=delay):
                p = start(["127.0.0.1", str(port), "-c", "3"])
                time.sleep(delay)
                p.send_signal(SIGTERM)
                status, out, err = finish(p)
                out = without_late_lines(out)
                self.assertEqual(err, "")
                if status == -SIGTERM:
                    self.assertEqual(out, "")
                    continue
                self.assertEqual(status, 0)
                self.assertTrue(out.endswith("\nTest interrupted by user\n" +
                                             summary(0, out.count("failed"),
                                                     "0.00")), out)


@unittest.skipUnless(harness.is_root(), "needs root for network namespaces")
@linux_only("the lab runs the Linux binary")
class DelayedPathTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import lab
        cls.lab = lab.up_or_skip(1, "p")

    @classmethod
    def tearDownClass(cls):
        cls.lab.down()

    def run_in_lab(self, args):
        return run(args, prefix=self.lab.client, timeout=60)

    def test_replies_over_a_delayed_link(self):
        import lab
        for host, dial in [(lab.SERVER, f"{lab.SERVER}:{lab.PORT_OPEN}"),
                           (lab.SERVER6, f"[{lab.SERVER6}]:{lab.PORT_OPEN}")]:
            with self.subTest(host=host):
                status, out, err = self.run_in_lab(
                    [host, str(lab.PORT_OPEN), "-c", "3", "-f"])
                self.assertEqual((status, err), (0, ""))
                lines = out.split("\n")
                times = []
                for i in range(3):
                    m = REPLY.match(lines[i])
                    self.assertIsNotNone(m, lines[i])
                    self.assertEqual((m.group(1), m.group(2)), (str(i + 1), dial))
                    times.append(float(m.group(3)))
                    self.assertGreaterEqual(times[-1], 0.5)  # else discarded
                # 1 ms each way: about 2 ms a handshake. The link's timers
                # let single ones come in lower, so the median is checked.
                self.assertGreater(sorted(times)[1], 1.0, times)
                self.assertLess(sorted(times)[1], 20.0, times)
                self.assertEqual(lines[3], "")
                self.assertEqual(
                    "\n".join(lines[4:]),
                    summary(3, 3, "100.00", f"{min(times):.3f}",
                            f"{max(times):.3f}",
                            # The average of the printed values can differ
                            # in the last digit; the line states its own.
                            lines[5].split("avg = ")[1][:-2]))
                avg = float(lines[5].split("avg = ")[1][:-2])
                self.assertAlmostEqual(avg, sum(times) / 3, delta=0.002)

    def test_refused_and_dropped_on_the_lab(self):
        import lab
        for port in [lab.PORT_CLOSED, lab.PORT_DROP]:
            with self.subTest(port=port):
                got = self.run_in_lab([lab.SERVER, str(port), "-c", "2", "-f",
                                       "-s", "300ms"])
                dial = f"{lab.SERVER}:{port}"
                self.assertEqual(got, (0, failures(dial, 2) + "\n" +
                                       summary(0, 2, "0.00"), ""))

    def test_success_percentages(self):
        import lab
        for port, accepts, ratio, pct in [(9001, 2, "2/3", "66.67"),
                                          (9002, 1, "1/3", "33.33")]:
            with self.subTest(pct=pct):
                server = self.lab.serve_then_close(port, accepts)
                try:
                    status, out, err = self.run_in_lab(
                        [lab.SERVER, str(port), "-c", "3", "-f"])
                finally:
                    server.kill()
                    server.wait()
                    server.stdout.close()
                self.assertEqual((status, err), (0, ""))
                self.assertIn(f"Test finished, success {ratio} ({pct}%)\n", out)
                self.assertEqual(out.count("Reply from"), accepts)
                self.assertTrue(out.split("\n")[2].endswith(
                    "failed: timeout"), out)


@linux_only("alarms and exec")
class InheritedAlarmTest(unittest.TestCase):
    def test_an_alarm_set_before_exec_keeps_its_effect(self):
        # No stop was taken, so the alarm is not ferrow's: it ends the process
        # as it would any program, with no summary.
        port = free_port()
        args = ["-t", "-f", "127.0.0.1", str(port)]
        ways = {
            "setitimer before exec": ([harness.BIN] + args, lambda: signal.setitimer(
                signal.ITIMER_REAL, 0.3)),
            "timeout -s ALRM": (["timeout", "--preserve-status", "-s", "ALRM", "0.3",
                                 harness.BIN] +
                                args, None),
        }
        for way, (cmd, before) in ways.items():
            with self.subTest(way=way):
                p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=before)
                try:
                    out, err = p.communicate(timeout=20)
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                # timeout(1) reports a child ended by a signal as 128 + its
                # number.
                self.assertIn(p.returncode, (-signal.SIGALRM,
                                             128 + signal.SIGALRM), way)
                self.assertNotIn(b"Test finished", out)
                self.assertEqual(err, b"")


@unittest.skipUnless(harness.is_root(), "needs root for network namespaces")
@linux_only("network namespaces")
class OwnNamespaceTest(unittest.TestCase):
    """Runs in a network namespace made for the test, with no interface but
    its own loopback: nothing can leave it."""

    def setUp(self):
        import shutil
        if shutil.which("ip") is None:
            self.skipTest("needs ip(8)")
        self.ns = f"fown{os.getpid() % 100000}"
        subprocess.run(["ip", "netns", "del", self.ns], capture_output=True)
        subprocess.run(["ip", "netns", "add", self.ns], check=True, timeout=30)
        self.addCleanup(subprocess.run, ["ip", "netns", "del", self.ns],
                        capture_output=True, timeout=30)
        self.inside = ["ip", "netns", "exec", self.ns]

    def set(self, name, value):
        path = "/proc/sys/" + name.replace(".", "/")
        code = f"open({path!r}, 'w').write({value!r})"
        subprocess.run(self.inside + [sys.executable, "-c", code], check=True,
                       timeout=30)

    def run_once(self, host, port):
        try:
            return run(["-c", "1", "-f", host, str(port)], prefix=self.inside,
                       timeout=10)
        except subprocess.TimeoutExpired:
            self.fail("the run never ended: the attempt was taken for a "
                      "reply too fast to count")

    def test_a_connection_to_itself_is_a_failure(self):
        # With the target's port the only local one, the socket connects to
        # itself; no TIME-WAIT holds the port, so every attempt does. Taken
        # for replies, they would be discarded (or counted) without end.
        port = 40000
        subprocess.run(self.inside + ["ip", "link", "set", "lo", "up"],
                       check=True, timeout=30)
        self.set("net.ipv4.ip_local_port_range", f"{port} {port}")
        self.set("net.ipv4.tcp_max_tw_buckets", "0")
        dial = f"127.0.0.1:{port}"
        self.assertEqual(self.run_once("127.0.0.1", port),
                         (0, failures(dial, 1) + "\n" +
                          summary(0, 1, "0.00"), ""))

    def test_an_error_at_once_is_a_failure(self):
        # With no route at all, connect() fails before any wait; taken for a
        # connection, it would be far under 0.5 ms and discarded forever.
        for host, dial in [("255.255.255.255", "255.255.255.255:80"),
                           ("127.0.0.1", "127.0.0.1:80"),
                           ("::1", "[::1]:80")]:
            with self.subTest(host=host):
                self.assertEqual(self.run_once(host, 80),
                                 (0, failures(dial, 1) + "\n" +
                                  summary(0, 1, "0.00"), ""))


if __name__ == "__main__":
    unittest.main()
