"""Black-box tests of ferrow-stats as a program: its completion, thresholds,
output errors, memory running out and the signals of a long run."""
import json
import os
import re
import resource
import selectors
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import BIN, bash_completion, free_port, linux_only
from harness import usage_options as harness_usage_options
from test_report import (ASCII_ENV, STATS, TRANSCRIPTS, start, stats,
                         transcript)

HERE = os.path.dirname(os.path.abspath(__file__))


def quiet(data):
    """The summary of data as -q prints it, by a plain run of the program
    (test_report checks that summary against outcomes written out)."""
    rc, out, err = stats(["-qn"], data)
    assert (rc, err) == (0, ""), (rc, err)
    return out


def reference(data):
    """The summary of data after its lines, as a plain run prints it."""
    rc, out, err = stats(["-n"], data)
    assert (rc, err) == (0, "") and out.startswith(data), (rc, err)
    return out[len(data):]
COMPLETION = os.path.join(HERE, "..", "..", "contrib",
                          "ferrow-stats.bash-completion")
SANITIZER = os.environ.get("FERROW_SANITIZED", "")
SANITIZED = bool(SANITIZER)
REPLY = b"[%d] Reply from 127.0.0.1:80: time=1.%03dms\n"


def replies(first, last):
    return b"".join(REPLY % (i, i % 1000) for i in range(first, last + 1))


def usage_options():
    """Each option of --help: its spellings and the name of its value."""
    rc, out, _ = stats(["--help"])
    assert rc == 0
    return harness_usage_options(out.decode())


@unittest.skipUnless(shutil.which("bash"), "needs bash")
class CompletionTest(unittest.TestCase):
    def complete(self, *words, cwd=None):
        """What the completion offers for the last of words."""
        return bash_completion(COMPLETION, "_ferrow_stats", "ferrow-stats",
                               *words, cwd=cwd)

    def test_words_follow_the_usage(self):
        options = usage_options()
        self.assertGreater(len(options), 10)
        spellings = sorted(s for names, _ in options for s in names)
        offered = self.complete("-")
        if "--listen" not in spellings:  # a build without the endpoint
            offered.remove("--listen")
        self.assertEqual(offered, spellings)
        with tempfile.TemporaryDirectory() as d:
            open(os.path.join(d, "run.txt"), "w").close()
            for names, value in options:
                for name in names:
                    with self.subTest(name):
                        want = ["run.txt"] if value == "FILE" else []
                        if value is None:
                            want = self.complete("", cwd=d)
                        self.assertEqual(self.complete(name, "", cwd=d), want)

    def test_file_names_stay_whole(self):
        names = ["a b.txt", "a  c.txt", "[ab]", "*"]
        with tempfile.TemporaryDirectory() as d:
            for name in names:
                open(os.path.join(d, name), "w").close()
            os.mkdir(os.path.join(d, "a dir"))
            self.assertEqual(self.complete("", cwd=d),
                             sorted(names + ["a dir"]))
            want = ["a  c.txt", "a b.txt", "a dir"]
            self.assertEqual(self.complete("a", cwd=d), want)
            self.assertEqual(self.complete("--svg", "a", cwd=d), want)
            self.assertEqual(self.complete("--svg", "=", "a", cwd=d), want)
            self.assertEqual(self.complete("-q", "[", cwd=d), ["[ab]"])


class ThresholdTest(unittest.TestCase):
    # outage.txt: 20.00% loss, p50 10.879, p90 11.060, p99 35.159 ms.
    def test_limits(self):
        data = transcript("outage.txt")
        cases = [
            ([], []),
            (["--max-loss", "20"], []),
            (["--max-loss", "19.99"], ["loss"]),
            (["--max-p99", "35.159ms"], []),
            (["--max-p99=35158us"], ["p99"]),
            (["--max-p50", "11ms", "--max-p90", "11ms"], ["p90"]),
            (["--max-loss=0", "--max-p50=1ms", "--max-p90=1ms",
              "--max-p99=1ms"], ["loss", "p50", "p90", "p99"]),
        ]
        for args, crossed in cases:
            with self.subTest(args):
                rc, out, err = stats(["-qn"] + args, data)
                self.assertEqual(out, quiet(data))
                lines = err.splitlines()
                self.assertEqual(rc, 1 if crossed else 0)
                self.assertEqual(len(lines), len(crossed), err)
                for line, name in zip(lines, crossed):
                    self.assertTrue(line.startswith("ferrow-stats: "), line)
                    self.assertIn(name, line)
                # The JSON alone on standard output, the lines on error.
                rc, out, err = stats(["--json"] + args, data)
                self.assertEqual((rc, len(err.splitlines())),
                                 (1 if crossed else 0, len(crossed)))
                json.loads(out)

    def test_empty_input_stays_status_1(self):
        self.assertEqual(stats(["--max-loss", "100"], b""),
                         (1, b"", "ferrow-stats: the input is empty\n"))


@linux_only("/dev/full")
class OutputErrorTest(unittest.TestCase):
    def test_failed_writes(self):
        full = "no space left on device"
        stdout = f"ferrow-stats: cannot write standard output: {full}\n"
        run = os.path.join(TRANSCRIPTS, "outage.txt")
        cases = [
            (["--json", run], stdout),
            ([run], stdout),  # the pass-through
            (["-q", run], stdout),  # the summary
            (["--help"], stdout),
            (["-qn", "--svg", "/dev/full", run],
             f"ferrow-stats: cannot write /dev/full: {full}\n"),
        ]
        for args, err in cases:
            with self.subTest(args):
                out = "/dev/null" if "--svg" in args else "/dev/full"
                with open(out, "wb") as f:
                    p = subprocess.run([STATS] + args, stdout=f,
                                       stderr=subprocess.PIPE, timeout=30,
                                       env=ASCII_ENV)
                self.assertEqual((p.returncode, p.stderr.decode()), (1, err))

    def test_pass_through_stops_at_the_failure(self):
        # A live producer is not kept running for an output that is gone.
        with open("/dev/full", "wb") as f:
            p = subprocess.Popen([STATS], stdin=subprocess.PIPE, stdout=f,
                                 stderr=subprocess.PIPE, env=ASCII_ENV)
        self.addCleanup(p.stderr.close)
        p.stdin.write(replies(1, 3))
        p.stdin.flush()
        self.assertEqual(p.wait(10), 1)
        p.stdin.close()
        self.assertIn(b"cannot write standard output", p.stderr.read())


@linux_only("address space limits")
@unittest.skipIf(SANITIZED, "a sanitizer reserves more address space")
class MemoryTest(unittest.TestCase):
    def test_out_of_memory_is_a_message(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "run.txt")
            with open(path, "wb") as f:
                for start_at in range(1, 1000001, 10000):
                    f.write(b"".join(
                        b"[%d] Reply from 127.0.0.1:80: time=%d.%03dms\n"
                        % (i, i // 1000, i % 1000)
                        for i in range(start_at, start_at + 10000)))

            # Room for the program, its writer thread's stack and the TLS
            # libraries it maps, and far too little for a million replies.
            def limit():
                resource.setrlimit(resource.RLIMIT_AS, (24 << 20, 24 << 20))

            # Also with the metrics kept, whose file is not written then.
            for extra in ([], ["--metrics", os.path.join(d, "m.prom")]):
                with self.subTest(extra):
                    p = subprocess.run([STATS, "-qn", path] + extra,
                                       capture_output=True, preexec_fn=limit,
                                       timeout=60, env=ASCII_ENV)
                    if p.returncode == 0:
                        self.assertIn(b"1000000 probes", p.stdout)
                    else:
                        self.assertEqual((p.returncode, p.stderr),
                                         (1, b"ferrow-stats: out of memory\n"))


def read_until(stream, marker, timeout=10):
    """Reads the stream (a file or a descriptor) until marker has arrived;
    what came so far."""
    fd = stream if isinstance(stream, int) else stream.fileno()
    sel = selectors.DefaultSelector()
    sel.register(stream, selectors.EVENT_READ)
    got = b""
    deadline = time.monotonic() + timeout
    while marker not in got and time.monotonic() < deadline:
        if sel.select(deadline - time.monotonic()):
            piece = os.read(fd, 65536)
            if not piece:
                break
            got += piece
    sel.close()
    return got


def full_pipe():
    """A downstream that never reads, already full: (read end, write end),
    the write end blocking."""
    r, w = os.pipe()
    os.set_blocking(w, False)
    try:
        while True:
            os.write(w, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(w, True)
    return r, w


@linux_only("POSIX signals")
class SignalTest(unittest.TestCase):
    def start(self, args, **kw):
        p = start(args, **kw)
        for f in (p.stdin, p.stdout, p.stderr):
            self.addCleanup(f.close)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        return p

    def test_term_and_hup_stop_like_ctrl_c(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig.name):
                p = self.start(["--json"])
                p.stdin.write(replies(1, 3))
                p.stdin.flush()
                time.sleep(0.3)
                p.send_signal(sig)
                time.sleep(0.5)
                # Still reading, for ferrow's summary within the grace.
                self.assertIsNone(p.poll())
                out, err = p.communicate(
                    replies(4, 4) + b"\nTest interrupted by user\n"
                    b"Test finished, success 4/4 (100.00%)\n", timeout=10)
                self.assertEqual((p.returncode, err), (0, b""))
                obj = json.loads(out)
                self.assertEqual((obj["probes"], obj["ended"]),
                                 (4, "interrupted"))

    def test_a_second_stop_of_any_kind_ends_it_at_once(self):
        for first, second in [(signal.SIGTERM, signal.SIGINT),
                              (signal.SIGINT, signal.SIGHUP),
                              (signal.SIGHUP, signal.SIGTERM)]:
            with self.subTest(first=first.name, second=second.name):
                p = self.start(["-qn"])
                p.stdin.write(replies(1, 1))
                p.stdin.flush()
                time.sleep(0.3)
                p.send_signal(first)
                time.sleep(0.3)
                p.send_signal(second)
                self.assertEqual(p.wait(3), -second)
                self.assertEqual(p.stdout.read(), b"")

    def test_ignored_hangup_stays_ignored(self):
        # As under nohup. One SIGHUP would look like a stop whose grace the
        # input's end cuts short; the second would end a stopped run at once.
        p = self.start(["-qn"], preexec_fn=lambda: signal.signal(
            signal.SIGHUP, signal.SIG_IGN))
        p.stdin.write(replies(1, 1))
        p.stdin.flush()
        time.sleep(0.3)
        for _ in range(2):
            p.send_signal(signal.SIGHUP)
            time.sleep(0.3)
        self.assertIsNone(p.poll())
        out, _ = p.communicate(b"", timeout=10)
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"run incomplete", out)

    def test_interim_summary_and_the_run_goes_on(self):
        for sig in (signal.SIGUSR1, signal.SIGQUIT):
            with self.subTest(sig.name):
                p = self.start(["-qn"])
                first = replies(1, 20)
                p.stdin.write(first)
                p.stdin.flush()
                time.sleep(0.3)
                p.send_signal(sig)
                interim = read_until(p.stderr, b"longest failure run")
                # The same text as a final summary of the lines so far.
                self.assertEqual(interim, quiet(first))
                self.assertIsNone(p.poll())
                rest = replies(21, 30)
                out, err = p.communicate(rest, timeout=10)
                self.assertEqual((p.returncode, err), (0, b""))
                self.assertEqual(out, quiet(first + rest))

    def test_interim_summaries_never_hold_up_the_reading(self):
        # Standard error is a full pipe nobody reads, so the first summary
        # asked for is stuck in its write: the lines still pass through, the
        # newest summary waits in place of the older ones, and the input's
        # end ends the run as usual, also while one is still stuck.
        for drained in (True, False):
            with self.subTest(drained=drained):
                self.interims_while_stderr_is_stuck(drained)

    def interims_while_stderr_is_stuck(self, drained):
        r, w = full_pipe()
        self.addCleanup(os.close, r)
        p = subprocess.Popen([STATS, "-n"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=w, env=ASCII_ENV)
        os.close(w)
        for f in (p.stdin, p.stdout):
            self.addCleanup(f.close)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        sent = b""
        for first in range(1, 100, 10):
            batch = replies(first, first + 9)
            p.stdin.write(batch)
            p.stdin.flush()
            sent += batch
            self.assertEqual(read_until(p.stdout, batch), batch)
            p.send_signal(signal.SIGUSR1)
        if drained:
            err = read_until(r, reference(sent), timeout=20).lstrip(b"x")
            self.assertTrue(err.endswith(reference(sent)), err[-300:])
            # Replaced, not queued: the one stuck, the newest waiting, and
            # at most one more whose signal was handled only as the draining
            # began (a sanitizer may hold a signal back), of ten asked for.
            self.assertLessEqual(err.count(b"longest failure run"), 3)
        out, _ = p.communicate(b"", timeout=10)
        self.assertEqual((p.returncode, out), (0, reference(sent)))

    @unittest.skipIf("thread" in SANITIZER,
                     "ThreadSanitizer holds a signal back until the blocked "
                     "write returns, which it never does here")
    def test_stuck_output_still_ends_after_a_stop(self):
        # Also while the metrics are served and written: the server's
        # thread must not keep the process alive.
        with tempfile.TemporaryDirectory() as d:
            monitored = ["--metrics", os.path.join(d, "m.prom"),
                         "--every", "50ms"]
            if b"--listen" in stats(["--help"])[1]:
                monitored += ["--listen", str(free_port())]
            for extra in ([], monitored):
                with self.subTest(extra):
                    self.stuck_output_ends(extra)

    @unittest.skipIf("thread" in SANITIZER,
                     "ThreadSanitizer holds a signal back until the blocked "
                     "write returns, which it never does here")
    def test_the_bound_needs_no_alarm_and_no_writable_stderr(self):
        # Standard error on the same full pipe: the line that says why is
        # dropped, not waited for. SIGALRM blocked, as a parent's mask
        # survives exec: the bound takes no signal.
        block_alarm = lambda: signal.pthread_sigmask(  # noqa: E731
            signal.SIG_BLOCK, {signal.SIGALRM})
        for shared, before in [(True, None), (False, block_alarm),
                               (True, block_alarm)]:
            with self.subTest(shared_stderr=shared, alarm_blocked=bool(before)):
                self.stuck_output_ends([], signal.SIGTERM, shared, before)

    def stuck_output_ends(self, extra, sig=signal.SIGINT, shared=False,
                          before=None):
        r, w = full_pipe()
        self.addCleanup(os.close, r)
        p = subprocess.Popen([STATS, "-n"] + extra, stdin=subprocess.PIPE,
                             stdout=w,
                             stderr=w if shared else subprocess.PIPE,
                             env=ASCII_ENV, preexec_fn=before)
        os.close(w)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        self.addCleanup(p.stdin.close)
        if not shared:
            self.addCleanup(p.stderr.close)
        p.stdin.write(replies(1, 1))
        p.stdin.flush()
        time.sleep(0.5)
        p.send_signal(sig)
        # The bound is about 6 s; the wait only keeps a fault from hanging.
        self.assertEqual(p.wait(30), 1)
        p.stdin.close()
        if not shared:
            self.assertEqual(p.stderr.read(), b"ferrow-stats: the output is "
                             b"blocked after the stop, ending\n")

    def test_terminated_pipeline_keeps_both_summaries(self):
        # What a service manager's stop does: SIGTERM to the whole group.
        # Nobody listens on the port, so every probe is a counted failure.
        ferrow = subprocess.Popen(
            [BIN, "-t", "-f", "127.0.0.1", "1"], stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, process_group=0)
        st = subprocess.Popen(
            [STATS, "-n"], stdin=ferrow.stdout, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=ASCII_ENV, process_group=ferrow.pid)
        ferrow.stdout.close()
        time.sleep(1.0)
        os.killpg(ferrow.pid, signal.SIGTERM)
        out, err = st.communicate(timeout=15)
        self.assertEqual(ferrow.wait(5), 0)
        self.assertEqual((st.returncode, err), (0, b""))
        text = out.decode()
        m = re.search(r"\nTest finished, success 0/(\d+) ", text)
        self.assertIsNotNone(m, text[-500:])
        self.assertIn(f"--- ferrow-stats: {m[1]} probes, 0 replies, "
                      "100.00% loss, run interrupted ---\n", text)


if __name__ == "__main__":
    unittest.main()
