"""The three programs under what their parent left them, which survives
exec: a signal left blocked in the mask is still taken, and one left
ignored stays ignored where the program keeps it so. The parent is a small
wrapper that blocks or ignores the signal and execs the program; the cases
of a table run side by side, since a stop of ferrow-stats takes its grace
of 5 seconds."""
import os
import selectors
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import harness
from harness import (EXPORTER_BIN, WINE, Exporter, free_port, read_line,
                     value, wait_until)

STATS = os.environ.get("FERROW_STATS_BIN", "")
REPLY = b"[1] Reply from 127.0.0.1:80: time=1.000ms\n"
STAMP = "ferrow_exporter_config_last_reload_success_timestamp_seconds"

# argv: how ("block", "ignore" or both, joined by "+"), the signal's number,
# then the program and its arguments. SIGPIPE is put back to its default,
# as a shell's exec leaves it; Python ignores it for itself.
WRAPPER = r"""
import os, signal, sys
how, sig = sys.argv[1].split("+"), signal.Signals(int(sys.argv[2]))
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
if "ignore" in how:
    signal.signal(sig, signal.SIG_IGN)
if "block" in how:
    signal.pthread_sigmask(signal.SIG_BLOCK, {sig})
os.execv(sys.argv[3], sys.argv[3:])
"""


def wrapper(how, sig):
    return [sys.executable, "-c", WRAPPER, how, str(int(sig))]


def ended(status, sig):
    return "ended by the signal" if status == -sig else f"ended with {status}"


def send(p, how, sig):
    """The signal once; twice when ignored, as a second stop taken would
    end ferrow-stats at once."""
    for _ in range(2 if "ignore" in how else 1):
        p.send_signal(sig)
        time.sleep(0.3)


def ferrow(how, sig):
    """What ferrow made of sig, sent while it probes a closed port: a stop
    ends it at once, within its bound of 5 seconds at most."""
    p = harness.start(["-t", "-f", "127.0.0.1", str(free_port())],
                      prefix=wrapper(how, sig))
    try:
        # The first probe line: the stops are registered by then.
        if not read_line(p):
            return "no probe line"
        send(p, how, sig)
        try:
            out, _ = p.communicate(timeout=5)
        except subprocess.TimeoutExpired:
            if sig == signal.SIGTERM:
                return "running"
            p.send_signal(signal.SIGTERM)
            out, _ = p.communicate(timeout=10)
            return "running" if p.returncode == 0 else ended(p.returncode,
                                                            sig)
        if p.returncode == 0 and b"\nTest interrupted by user\n" in out:
            return "stopped"
        return ended(p.returncode, sig)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


def read_stderr_until(p, marker, timeout):
    sel = selectors.DefaultSelector()
    sel.register(p.stderr, selectors.EVENT_READ)
    data = b""
    deadline = time.monotonic() + timeout
    while marker not in data:
        left = deadline - time.monotonic()
        if left <= 0 or not sel.select(left):
            break
        chunk = os.read(p.stderr.fileno(), 4096)
        if not chunk:
            break
        data += chunk
    sel.close()
    return marker in data


def stats(how, sig):
    """What ferrow-stats made of sig, sent with its input still open: a stop
    ends it after its grace of 5 seconds, an interim request writes the
    summary so far to standard error."""
    p = subprocess.Popen(wrapper(how, sig) + [STATS, "-qn"],
                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, env=dict(os.environ,
                                                          LC_ALL="C"))
    try:
        p.stdin.write(REPLY)
        p.stdin.flush()
        time.sleep(0.3)  # the stops are registered before the first read
        send(p, how, sig)
        if sig == signal.SIGUSR1:
            if not read_stderr_until(p, b"longest failure run", 10):
                return "no interim summary"
            what = "interim summary"
        else:
            try:
                status = p.wait(timeout=9)
            except subprocess.TimeoutExpired:
                what = "running"
            else:
                return "stopped" if status == 0 else ended(status, sig)
        p.stdin.close()
        status = p.wait(timeout=10)
        return what if status == 0 else ended(status, sig)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        p.stderr.close()


def exporter(how, sig):
    """What ferrow-exporter made of sig: a stop, or a reload of its targets
    file."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "targets")
        with open(path, "w") as f:
            f.write(f"127.0.0.1:{free_port()}\n")
        e = Exporter(["--targets", path], prefix=wrapper(how, sig))
        try:
            if sig != signal.SIGHUP:
                try:
                    status, _ = e.stop(sig, timeout=10)
                except subprocess.TimeoutExpired:
                    return "running"
                return "stopped" if status == 0 else ended(status, sig)
            before = value(e.samples(), STAMP)
            time.sleep(0.01)  # the time stamp has milliseconds
            e.proc.send_signal(sig)
            try:
                wait_until(lambda: value(e.samples(), STAMP) > before,
                           "the reload", seconds=5)
            except AssertionError:
                return ("running" if e.proc.poll() is None
                        else ended(e.proc.returncode, sig))
            status, _ = e.stop()
            return "reloaded" if status == 0 else ended(status, sig)
        finally:
            e.kill()


PROGRAMS = {"ferrow": ferrow, "ferrow-stats": stats,
            "ferrow-exporter": exporter}


def check_table(test, cases):
    """cases: (program, how, signal, what must come of it)."""
    def observe(case):
        program, how, sig, _ = case
        try:
            return PROGRAMS[program](how, sig)
        except Exception as e:  # told in the case's own subtest
            return repr(e)
    with ThreadPoolExecutor(max_workers=len(cases)) as pool:
        seen = list(pool.map(observe, cases))
    for (program, how, sig, want), got in zip(cases, seen):
        with test.subTest(program=program, parent=how, sig=sig.name):
            test.assertEqual(got, want)


@unittest.skipIf(WINE, "not under wine: signal masks")
@unittest.skipUnless(STATS and EXPORTER_BIN,
                     "needs ferrow-stats and ferrow-exporter in this build")
class BlockedSignalTest(unittest.TestCase):
    def test_a_signal_left_blocked_is_taken(self):
        # Before, a stop left blocked never came: only SIGKILL ended the
        # program. ferrow takes no hang-up, so its default ends it.
        check_table(self, [
            ("ferrow", "block", signal.SIGTERM, "stopped"),
            ("ferrow", "block", signal.SIGINT, "stopped"),
            ("ferrow", "block", signal.SIGHUP, "ended by the signal"),
            ("ferrow-stats", "block", signal.SIGTERM, "stopped"),
            ("ferrow-stats", "block", signal.SIGINT, "stopped"),
            ("ferrow-stats", "block", signal.SIGHUP, "stopped"),
            ("ferrow-stats", "block", signal.SIGUSR1, "interim summary"),
            ("ferrow-exporter", "block", signal.SIGTERM, "stopped"),
            ("ferrow-exporter", "block", signal.SIGINT, "stopped"),
            ("ferrow-exporter", "block", signal.SIGHUP, "reloaded"),
        ])


@unittest.skipIf(WINE, "not under wine: signal dispositions")
@unittest.skipUnless(STATS and EXPORTER_BIN,
                     "needs ferrow-stats and ferrow-exporter in this build")
class IgnoredSignalTest(unittest.TestCase):
    def test_a_signal_left_ignored_stays_ignored(self):
        # As nohup leaves SIGHUP, and a shell a background job's SIGINT;
        # blocked as well, the unblocking must not give it a meaning.
        # A reload ends nothing: the exporter still takes nohup's SIGHUP.
        cases = []
        for how in ("ignore", "ignore+block"):
            cases += [(program, how, sig, "running")
                      for program in ("ferrow", "ferrow-stats")
                      for sig in (signal.SIGTERM, signal.SIGINT,
                                  signal.SIGHUP)]
            cases += [("ferrow-exporter", how, sig, "running")
                      for sig in (signal.SIGTERM, signal.SIGINT)]
            cases += [("ferrow-exporter", how, signal.SIGHUP, "reloaded")]
        check_table(self, cases)


if __name__ == "__main__":
    unittest.main()
