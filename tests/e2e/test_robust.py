"""Signals at random moments and hostile output streams, on loopback."""
import os
import random
import re
import signal
import subprocess
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from harness import (BIN, ENV, RUNNER, STARTUP, WINE, FullBacklog, Listener,
                     free_port, linux_only)

LINE = re.compile(
    r"^(\[\d+\] Reply from \S+: time=\d+\.\d{3}ms"
    r"|\[\d+\] Connection to \S+ failed: timeout"
    r"|Test interrupted by user"
    r"|Test finished, success \d+/\d+ \(\d+\.\d{2}%\)"
    r"|min = \d+\.\d{3}ms, max = \d+\.\d{3}ms, avg = \d+\.\d{3}ms"
    r"|)$")
SUMMARY = re.compile(r"Test finished, success (\d+)/(\d+) \((\d+\.\d{2})%\)\n"
                     r"min = \d+\.\d{3}ms, max = \d+\.\d{3}ms, "
                     r"avg = \d+\.\d{3}ms\n")


def storm_run(args, sig, delay):
    p = subprocess.Popen([BIN] + args, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(delay)
    try:
        p.send_signal(sig)
    except ProcessLookupError:
        pass
    out, err = p.communicate(timeout=30)
    return p.returncode, out.decode(), err.decode()


@linux_only("SIGTERM and the platform's default before registration")
class SignalStormTest(unittest.TestCase):
    RUNS = 300

    def check_run(self, status, out, err, sig, what):
        self.assertEqual(err, "", what)
        if status == -sig:
            # Ended by the platform default before the stop queue existed.
            self.assertEqual(out, "", what)
            return
        self.assertEqual(status, 0, what)
        self.assertTrue(out.endswith("\n") or out == "", what)
        lines = out.split("\n")[:-1]
        for line in lines:
            self.assertRegex(line, LINE, what)
        self.assertEqual(out.count("Test finished"), 1, what)
        m = SUMMARY.search(out)
        self.assertIsNotNone(m, what)
        replies, probes = int(m.group(1)), int(m.group(2))
        self.assertLessEqual(replies, probes, what)
        # Exactly one empty line or interruption line, right before the
        # summary (a probe line may still come between the two).
        before = out[:m.start()].split("\n")[:-1]
        interrupted = before.count("Test interrupted by user")
        self.assertLessEqual(interrupted, 1, what)
        self.assertEqual(before.count(""), 1, what)
        mark = before.index("")
        if interrupted:
            self.assertEqual(before[mark + 1], "Test interrupted by user", what)
        self.assertTrue(all(l.startswith("[") for l in before[mark + 1 + interrupted:]),
                        what)
        # The summary's reading is taken between two writes of the prober,
        # so it is at most one probe away from the lines printed before it.
        counted = len([l for l in before if l.startswith("[")])
        self.assertLessEqual(abs(probes - counted), 1, what)
        self.assertGreaterEqual(len([l for l in lines if l.startswith("[")]),
                                probes, what)
        # Probe numbers run without gaps or repeats.
        numbers = [int(l[1:l.index("]")]) for l in lines if l.startswith("[")]
        self.assertEqual(numbers, list(range(1, len(numbers) + 1)), what)

    def test_storm(self):
        rng = random.Random(os.environ.get("STORM_SEED", "ferrow"))
        listener = Listener()
        backlog = FullBacklog()
        closed = free_port()
        targets = [
            ["127.0.0.1", str(closed), "-c", "5", "-f"],
            ["127.0.0.1", str(listener.port), "-c", "2", "-f"],
            ["127.0.0.1", str(backlog.port), "-s", "150ms", "-c", "3", "-f"],
            ["127.0.0.1", str(closed), "-t", "-f"],
        ]
        plan = [(rng.choice(targets), rng.choice([signal.SIGINT, signal.SIGTERM]),
                 rng.uniform(0.0, 0.4)) for _ in range(self.RUNS)]
        try:
            with ThreadPoolExecutor(max_workers=12) as pool:
                results = list(pool.map(lambda p: storm_run(*p), plan))
        finally:
            listener.close()
            backlog.close()
        for (args, sig, delay), (status, out, err) in zip(plan, results):
            self.check_run(status, out, err, sig,
                           f"{args} sig={sig} delay={delay:.3f}\n{out}")


    def test_summary_counts_exactly_the_lines_above_it(self):
        # The stop lands anywhere in a fast run: the summary's counts are
        # those of the probe lines before it, and no probe line follows.
        rng = random.Random("exact counts")
        listener = Listener()
        closed = free_port()
        plan = [(rng.choice([["127.0.0.1", str(closed), "-t", "-f"],
                             ["127.0.0.1", str(listener.port), "-c", "3",
                              "-f"]]),
                 rng.choice([signal.SIGINT, signal.SIGTERM]),
                 rng.uniform(0.0, 0.5)) for _ in range(120)]
        try:
            with ThreadPoolExecutor(max_workers=12) as pool:
                results = list(pool.map(lambda p: storm_run(*p), plan))
        finally:
            listener.close()
        for (args, sig, delay), (status, out, err) in zip(plan, results):
            what = f"{args} sig={sig} delay={delay:.3f}\n{out}"
            if status == -sig:
                continue
            m = SUMMARY.search(out)
            self.assertIsNotNone(m, what)
            self.assertEqual(out[m.end():], "", what)
            before = out[:m.start()].split("\n")
            probes = [l for l in before if l.startswith("[")]
            replies = [l for l in probes if " Reply from " in l]
            self.assertEqual((int(m.group(1)), int(m.group(2))),
                             (len(replies), len(probes)), what)


class HostileOutputTest(unittest.TestCase):
    def test_stdout_to_dev_full(self):
        port = free_port()
        cases = [
            (["127.0.0.1", str(port), "-c", "2", "-f"], 0),
            (["--bogus"], 2),
            (["-v"], 0),
            (["127.0.0.1", "0"], 1),
        ]
        for args, status in cases:
            with self.subTest(args=args):
                with open("/dev/full", "w") as full:
                    try:
                        p = subprocess.run(RUNNER + [BIN] + args, stdout=full,
                                           stderr=subprocess.DEVNULL,
                                           timeout=5 + 3 * STARTUP, env=ENV)
                    except subprocess.TimeoutExpired:
                        self.fail("hangs on a failing write: retried forever?")
                self.assertEqual(p.returncode, status)

    def test_reader_gone_ends_an_infinite_run(self):
        port = free_port()
        p = subprocess.Popen(RUNNER + [BIN, "127.0.0.1", str(port), "-t", "-f"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             env=ENV)
        p.stdout.close()
        t0 = time.monotonic()
        status = p.wait(timeout=10 + STARTUP * 3)
        self.assertLess(time.monotonic() - t0, 3.0 + STARTUP * 3)
        # Windows has no SIGPIPE: the status a shell shows for one instead.
        self.assertEqual(status, 141 if WINE else -signal.SIGPIPE)

    def test_slow_reader_sees_whole_lines(self):
        port = free_port()
        r, w = os.pipe()
        p = subprocess.Popen(RUNNER + [BIN, "127.0.0.1", str(port), "-c", "20",
                              "-f"], stdout=w, stderr=subprocess.DEVNULL,
                             env=ENV)
        os.close(w)
        data = b""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            chunk = os.read(r, 7)  # a few bytes at a time, slowly
            if not chunk:
                break
            data += chunk
            time.sleep(0.01)
        os.close(r)
        self.assertEqual(p.wait(timeout=10), 0)
        lines = data.decode().split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(
            lines[:-1],
            [f"[{i}] Connection to 127.0.0.1:{port} failed: timeout"
             for i in range(1, 21)] +
            ["", "Test finished, success 0/20 (0.00%)",
             "min = 0.000ms, max = 0.000ms, avg = 0.000ms"])


if __name__ == "__main__":
    unittest.main()
