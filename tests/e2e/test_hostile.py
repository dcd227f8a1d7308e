"""Hostile surroundings: closed standard descriptors, low memory limits,
non-blocking, never-read and slow standard output."""
import os
import random
import re
import select
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

import lab
from harness import BIN, free_port, has_ipv6_loopback, linux_only

SANITIZED = os.environ.get("FERROW_SANITIZED", "")
START_FAILED = re.compile(r"^Failed to start prober: [a-z][a-z ]*\n$")


def fill_pipe():
    """A pipe whose buffer is full; the write end is left blocking."""
    r, w = os.pipe()
    os.set_blocking(w, False)
    filled = 0
    for _ in range(1 << 16):  # far more than any pipe buffer needs
        try:
            filled += os.write(w, b"x" * 4096)
        except BlockingIOError:
            break
    try:
        filled += os.write(w, b"x")  # the last partial page, if any
    except BlockingIOError:
        pass
    os.set_blocking(w, True)
    return r, w, filled


def read_all(fd, deadline, chunk=65536, pause=0.0):
    data = bytearray()
    while time.monotonic() < deadline:
        b = os.read(fd, chunk)
        if not b:
            break
        data += b
        if pause:
            time.sleep(pause)
    return bytes(data)


def check_stop_transcript(test, text, dial):
    """Probe lines numbered 1..N, whole and in order, then the interruption
    line and the summary; probe lines may follow the interruption line."""
    test.assertTrue(text.endswith("\n"), text[-200:])
    lines = text.split("\n")[:-1]
    test.assertEqual(lines.count("Test interrupted by user"), 1)
    test.assertEqual(sum(l.startswith("Test finished, success ") for l in lines), 1)
    test.assertTrue(lines[-1].startswith("min = "), lines[-1][:200])
    test.assertTrue(lines[-2].startswith("Test finished, success "))
    probe = [l for l in lines if l.startswith("[")]
    want = [f"[{i}] Connection to {dial} failed: timeout"
            for i in range(1, len(probe) + 1)]
    test.assertEqual(probe, want)
    others = [l for l in lines if not l.startswith("[")]
    test.assertEqual(others[:2], ["", "Test interrupted by user"])
    test.assertEqual(len(others), 4)


@linux_only("descriptors, limits and pipes of POSIX")
class HostileOutputPathTest(unittest.TestCase):
    def test_a_task_that_cannot_start_is_reported(self):
        if SANITIZED:
            self.skipTest("sanitizer runtimes reserve more address space "
                          "than any of these limits")
        port = free_port()
        expected = (f"[1] Connection to 127.0.0.1:{port} failed: timeout\n"
                    f"[2] Connection to 127.0.0.1:{port} failed: timeout\n\n"
                    "Test finished, success 0/2 (0.00%)\n"
                    "min = 0.000ms, max = 0.000ms, avg = 0.000ms\n")
        completed = 0
        for kib in (3000, 4000, 5000, 6000, 8000, 10000, 12000, 16000, 19000,
                    24000, 32000, 64000):
            with self.subTest(limit_kib=kib):
                p = subprocess.run(
                    ["sh", "-c", f'ulimit -v {kib} && exec "$0" "$@"', BIN,
                     "-c", "2", "-f", "127.0.0.1", str(port)],
                    stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
                out = p.stdout.decode(errors="replace")
                if p.returncode == 0:
                    self.assertEqual(out, expected)
                    completed += 1
                else:
                    self.assertEqual(p.returncode, 1, out)
                    self.assertRegex(out, START_FAILED)
                self.assertEqual(p.stderr, b"")
        # A modest limit leaves room for a normal run.
        self.assertGreater(completed, 0)

    def test_non_blocking_stdout_loses_no_line(self):
        port = free_port()
        r, w = os.pipe()
        os.set_blocking(w, False)  # shared with the child: its stdout too
        filler = 65536 - 100
        for _ in range(64):
            try:
                filler -= os.write(w, b"x" * min(filler, 4096))
            except BlockingIOError:
                break
            if filler <= 0:
                break
        p = subprocess.Popen([BIN, "-t", "-f", "127.0.0.1", str(port)],
                             stdin=subprocess.DEVNULL, stdout=w,
                             stderr=subprocess.DEVNULL)
        os.close(w)
        try:
            time.sleep(1.0)  # the pipe fills; writes meet EAGAIN
            data = bytearray()
            os.set_blocking(r, True)
            stopper = threading.Timer(1.0, p.send_signal, [signal.SIGINT])
            stopper.start()
            data += read_all(r, time.monotonic() + 20)
            stopper.join()
            self.assertEqual(p.wait(timeout=10), 0)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            os.close(r)
        text = bytes(data).lstrip(b"x").decode()
        check_stop_transcript(self, text, f"127.0.0.1:{port}")
        self.assertGreater(text.count("failed: timeout"), 6)

    def test_a_stop_ends_the_process_when_stdout_never_drains(self):
        if "thread" in SANITIZED:
            self.skipTest("ThreadSanitizer holds a signal back until the "
                          "thread that got it leaves its blocked write")
        port = free_port()
        # SIGALRM blocked, as a parent's mask survives exec: the bound takes
        # no signal. An alarm set before exec stays the caller's, stop or not.
        before_exec = {
            "": (None, 0),
            "alarm blocked": (lambda: signal.pthread_sigmask(
                signal.SIG_BLOCK, {signal.SIGALRM}), 0),
            "alarm set": (lambda: signal.setitimer(signal.ITIMER_REAL, 2.0),
                          -signal.SIGALRM),
        }
        cases = [(sig, args, "") for sig in (signal.SIGTERM, signal.SIGINT)
                 for args in (["-t", "-f"], ["-c", "1"])]
        cases += [(signal.SIGTERM, ["-t", "-f"], "alarm blocked"),
                  (signal.SIGTERM, ["-c", "1"], "alarm blocked"),
                  (signal.SIGTERM, ["-t", "-f"], "alarm set")]
        # All at once, each on a pipe of its own; each is then told to stop
        # and watched until its bound has passed.
        running = []  # (case, process, read end)
        try:
            for sig, args, parent in cases:
                r, w, _ = fill_pipe()
                try:
                    p = subprocess.Popen(
                        [BIN] + args + ["127.0.0.1", str(port)],
                        stdin=subprocess.DEVNULL, stdout=w,
                        stderr=subprocess.DEVNULL,
                        preexec_fn=before_exec[parent][0])
                except BaseException:
                    os.close(r)
                    raise
                finally:
                    os.close(w)
                running.append(((sig, args, parent), p, r))
            time.sleep(0.5)  # each blocked in its first write
            sent = {}
            for (sig, _, _), p, _ in running:
                sent[p.pid] = time.monotonic()
                p.send_signal(sig)
            ended = {}
            deadline = time.monotonic() + 15
            while len(ended) < len(running) and time.monotonic() < deadline:
                for _, p, _ in running:
                    if p.pid not in ended and p.poll() is not None:
                        ended[p.pid] = time.monotonic()
                time.sleep(0.05)
            for (sig, args, parent), p, _ in running:
                with self.subTest(sig=sig, args=args, parent=parent):
                    self.assertIn(p.pid, ended, "still running after 15 s")
                    self.assertLess(ended[p.pid] - sent[p.pid], 7.0)
                    self.assertEqual(p.returncode, before_exec[parent][1])
        finally:
            for _, p, r in running:
                if p.poll() is None:
                    p.kill()
                    p.wait()
                os.close(r)

    def test_long_lines_stay_whole_under_a_slow_reader(self):
        if not has_ipv6_loopback():
            self.skipTest("no ::1 on this machine")
        port = free_port(socket.AF_INET6, "::1")
        host = "::" + "0" * 100000 + "1"
        dial = f"[{host}]:{port}"
        rng = random.Random("long lines")
        for run in range(30):
            with self.subTest(run=run):
                r, w = os.pipe()
                p = subprocess.Popen([BIN, "-t", "-f", host, str(port)],
                                     stdin=subprocess.DEVNULL, stdout=w,
                                     stderr=subprocess.DEVNULL)
                os.close(w)
                # The stop counts from the first output, when the program
                # takes stops: a loaded machine may take longer than the
                # shortest delay to get there, and a stop before it ends
                # the program by default.
                select.select([r], [], [], 30)
                first = os.read(r, 4096)
                stopper = threading.Timer(rng.uniform(0.05, 0.8),
                                          p.send_signal, [signal.SIGINT])
                stopper.start()
                try:
                    data = first + read_all(r, time.monotonic() + 30,
                                            chunk=4096, pause=0.002)
                    stopper.join()
                    self.assertEqual(p.wait(timeout=10), 0)
                finally:
                    stopper.cancel()
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                    os.close(r)
                check_stop_transcript(self, data.decode(), dial)


COUNTER = r"""
import socket, sys, time
want = int(sys.argv[1])
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[2], int(sys.argv[3]))); s.listen(64); s.settimeout(60)
print("ready", flush=True)
total = 0
for _ in range(want):
    c, _ = s.accept()
    c.settimeout(5)
    try:
        while True:
            b = c.recv(65536)
            if not b:
                break
            total += len(b)
    except OSError:
        pass
    c.close()
print(total, flush=True)
"""


@linux_only("network namespaces")
class ClosedStandardDescriptorsTest(unittest.TestCase):
    """With a standard descriptor closed, the first socket would take its
    number and the probe lines would go to the target."""
    PORT = 8090
    RUNS = 3
    PROBES = 3

    @classmethod
    def setUpClass(cls):
        cls.lab = lab.up_or_skip(1, "h")

    @classmethod
    def tearDownClass(cls):
        cls.lab.down()

    def test_nothing_reaches_the_target(self):
        closings = ["<&-", ">&-", "2>&-", ">&- 2>&-", "<&- >&- 2>&-"]
        for closing in closings:
            with self.subTest(closed=closing):
                server = subprocess.Popen(
                    self.lab.server + [sys.executable, "-c", COUNTER,
                                       str(self.RUNS * self.PROBES),
                                       lab.SERVER, str(self.PORT)],
                    stdout=subprocess.PIPE, text=True)
                try:
                    self.assertEqual(server.stdout.readline().strip(), "ready")
                    for _ in range(self.RUNS):
                        p = subprocess.run(
                            self.lab.client +
                            ["sh", "-c", f'exec "$0" "$@" {closing}', BIN,
                             "-c", str(self.PROBES), "-f", lab.SERVER,
                             str(self.PORT)],
                            stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, timeout=30)
                        self.assertEqual(p.returncode, 0)
                    received = server.stdout.readline().strip()
                    self.assertEqual(received, "0")
                finally:
                    server.kill()
                    server.wait()
                    server.stdout.close()


if __name__ == "__main__":
    unittest.main()
