"""Black-box tests of ferrow-stats: recorded and hand-written transcripts of
ferrow's output in, exact text out; pipes, interrupts and odd inputs."""
import calendar
import json
import math
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

from harness import (BIN, RUNNER, STOP_GRACE, STOP_MARGIN, WINE, Listener,
                     linux_only)

STATS = os.environ.get("FERROW_STATS_BIN", "")
HERE = os.path.dirname(os.path.abspath(__file__))
TRANSCRIPTS = os.path.join(HERE, "transcripts")
# Output must not depend on the test's own terminal or locale.
ENV = {k: v for k, v in os.environ.items()
       if k not in ("LANG", "LC_ALL", "LC_CTYPE", "COLUMNS")}
ASCII_ENV = dict(ENV, LC_ALL="C")
UTF8_ENV = dict(ENV, LC_ALL="C.UTF-8")


def transcript(name):
    with open(os.path.join(TRANSCRIPTS, name), "rb") as f:
        return f.read()


def stats(args, data=b"", env=ASCII_ENV, timeout=30):
    for _ in range(2):
        p = subprocess.run(RUNNER + [STATS] + list(args), input=data,
                           capture_output=True, timeout=timeout, env=env)
        # Now and then wine fails to start a program on a loaded machine
        # and says so itself: that run never reached ours, so once more.
        if not (WINE and not p.stdout and p.stderr.startswith(b"wine")):
            break
    return p.returncode, p.stdout, p.stderr.decode()


def start(args, env=ASCII_ENV, **kw):
    return subprocess.Popen(RUNNER + [STATS] + list(args),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, **kw)


# What ferrow-stats makes of each transcript, and of a few put together:
# its output written out in summaries/ and read by eye, the summary as -q
# prints it (NAME.txt) and the JSON object without its arrival times
# (NAME.json). A transcript recorded anew needs its two written again.
SUMMARIES = os.path.join(TRANSCRIPTS, "summaries")


def summary(name):
    """The summary of the transcript name as -q prints it."""
    with open(os.path.join(SUMMARIES, name), "rb") as f:
        return f.read()


def json_summary(name):
    """The JSON object of the transcript name, without arrival times."""
    stem = os.path.splitext(name)[0]
    with open(os.path.join(SUMMARIES, stem + ".json"), encoding="utf-8") as f:
        return json.load(f)


RFC3339 = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")


def without_arrivals(obj):
    """The object with its arrival times checked for form and taken out."""
    for o in [obj] + obj.get("runs", []):
        for key in ("first_arrival", "last_arrival"):
            value = o.pop(key)
            assert value is None or RFC3339.fullmatch(value), value
    return obj


def retarget(data, port):
    return data.replace(b"198.18.0.2:8080", f"198.18.0.2:{port}".encode())


RECORDED = ("jittery.txt", "outage.txt", "interrupted.txt")
HANDMADE = ("interleaved.txt", "crlf.txt", "all-failed.txt", "truncated.txt")


class TranscriptTest(unittest.TestCase):
    def test_passes_input_through_then_summarises(self):
        for name in RECORDED + HANDMADE:
            with self.subTest(name):
                data = transcript(name)
                echo = data if data.endswith(b"\n") else data + b"\n"
                want = echo + b"\n" + summary(name)
                self.assertEqual(stats(["-n"], data), (0, want, ""))
                self.assertEqual(
                    stats(["-n", os.path.join(TRANSCRIPTS, name)]),
                    (0, want, ""))
                self.assertEqual(stats(["-qn"], data),
                                 (0, summary(name), ""))

    def test_summaries_of_recorded_runs(self):
        # Figures worked out by hand from the transcripts, as a check on
        # the summaries written out.
        _, out, _ = stats(["-qn"], transcript("outage.txt"))
        self.assertEqual(out.decode(), (
            "--- ferrow-stats: 40 probes, 32 replies, 20.00% loss, "
            "run done ---\n"
            "min 10.522 ms, p50 10.879 ms, p90 11.060 ms, p99 35.159 ms, "
            "max 35.159 ms\n"
            "mean 11.645 ms, stddev 4.225 ms, jitter 1.676 ms\n"
            "longest failure run: 8 from probe 12\n"))
        # ferrow's late line after its summary is a run of its own.
        _, out, _ = stats(["-qn"], transcript("interleaved.txt"))
        self.assertEqual(out.decode(), (
            "--- ferrow-stats: run 1 of 2, 198.18.0.2:8080: 4 probes, "
            "3 replies, 25.00% loss, run interrupted ---\n"
            "min 10.923 ms, p50 11.000 ms, p90 12.500 ms, p99 12.500 ms, "
            "max 12.500 ms\n"
            "mean 11.474 ms, stddev 0.726 ms, jitter 1.538 ms\n"
            "longest failure run: 1 from probe 2\n"
            "\n--- ferrow-stats: run 2 of 2, 198.18.0.2:8080: 1 probes, "
            "0 replies, 100.00% loss, run incomplete ---\n"
            "no replies\n"
            "longest failure run: 1 from probe 1\n"
            "\n--- ferrow-stats: all 2 runs: 5 probes, 3 replies, 40.00% "
            "loss, run interrupted ---\n"
            "min 10.923 ms, p50 11.000 ms, p90 12.500 ms, p99 12.500 ms, "
            "max 12.500 ms\n"
            "mean 11.474 ms, stddev 0.726 ms, jitter 1.538 ms\n"
            "longest failure run: 1 from probe 2\n"))

    def test_inputs_without_probes_end_with_status_1(self):
        cases = [
            ("empty.txt", "ferrow-stats: the input is empty\n"),
            ("blank.txt", "ferrow-stats: no probe lines in the input\n"),
            ("foreign", "ferrow-stats: no probe lines in the input\n"),
        ]
        for name, err in cases:
            with self.subTest(name):
                data = (b"sh: 1: ferrow: not found\n" if name == "foreign"
                        else transcript(name))
                self.assertEqual(stats([], data), (1, data, err))
                # A script still gets one JSON object, before the message.
                rc, out, json_err = stats(["-q", "--json"], data)
                self.assertEqual((rc, json_err), (1, err))
                self.assertEqual(out.count(b"\n"), 1)
                self.assertIsInstance(json.loads(out), dict)

    def test_ferrows_own_errors_end_with_status_3(self):
        # ferrow said why it made no probe: when nothing is echoed that
        # reason goes to standard error, line by line, before the verdict;
        # ferrow's other lines and foreign ones do not.
        verdict = "ferrow-stats: the probe could not start\n"
        for name in ("failed-lookup.txt", "option-error.txt"):
            errors = transcript(name)
            data = b"Using h A record: 1.2.3.4\nnoise\n\n" + errors
            with self.subTest(name):
                self.assertEqual(stats([], data), (3, data, verdict))
                self.assertEqual(stats(["-q"], data),
                                 (3, b"", errors.decode() + verdict))
                rc, out, err = stats(["--json"], data)
                self.assertEqual((rc, err), (3, errors.decode() + verdict))
                self.assertIsInstance(json.loads(out), dict)
        # A probe line after all: the run is summarised as ever, and
        # ferrow's reasons are its own lines, not other ones.
        data = transcript("option-error.txt") + transcript("crlf.txt")
        rc, out, err = stats(["-qn"], data)
        self.assertEqual((rc, out), (0, summary("crlf.txt")))
        self.assertEqual(err, transcript("option-error.txt").decode())

    def test_real_ferrow_errors_through_a_pipe(self):
        cases = [
            (["127.0.0.1", "abc"], False, "Port must be an integer\n"),
            (["127.0.0.1", "0"], False, "Port must be between 1 and 65535\n"),
            # Its usage text is on standard error: merged, as a script may.
            (["-x", "127.0.0.1"], True, "unknown shorthand flag: 'x' in -x\n"),
            (["-s", "5", "127.0.0.1"], True,
             'invalid argument "5" for "-s, --timeout" flag: '
             'time: missing unit in duration "5"\n'),
        ]
        for args, merge, line in cases:
            with self.subTest(args):
                merged = subprocess.STDOUT if merge else subprocess.DEVNULL
                ferrow = subprocess.Popen(
                    RUNNER + [BIN] + args, stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=merged, env=UTF8_ENV)
                try:
                    p = subprocess.run(RUNNER + [STATS, "-q"],
                                       stdin=ferrow.stdout,
                                       capture_output=True, timeout=60,
                                       env=ASCII_ENV)
                finally:
                    ferrow.stdout.close()
                    ferrow.wait(timeout=60)
                self.assertNotEqual(ferrow.returncode, 0)
                err = p.stderr.decode()
                self.assertEqual((p.returncode, p.stdout), (3, b""), err)
                self.assertTrue(err.startswith(line), err)
                self.assertTrue(err.endswith(
                    "ferrow-stats: the probe could not start\n"), err)
                if merge:
                    self.assertIn(":\n  -c, --count int ", err)

    def test_large_mixed_input(self):
        lines = []
        for i in range(1, 200001):
            if i % 97 == 0:
                lines.append(f"[{i}] Connection to 127.0.0.1:80 failed: timeout")
            else:
                lines.append(f"[{i}] Reply from 127.0.0.1:80: "
                             f"time={1 + i % 1000}.{i % 7:03d}ms")
            if i % 50000 == 0:
                lines.append("noise")
        data = ("\n".join(lines) + "\n").encode()
        self.assertEqual(stats(["-qn"], data, timeout=60), (0, (
            b"--- ferrow-stats: 200000 probes, 197939 replies, 1.03% loss, "
            b"run incomplete ---\n"
            b"min 1.000 ms, p50 501.000 ms, p90 901.000 ms, p99 991.000 ms, "
            b"max 1000.006 ms\n"
            b"mean 500.503 ms, stddev 288.676 ms, jitter 2.019 ms\n"
            b"longest failure run: 1 from probe 97\n"
            b"4 other lines ignored\n"), ""))

    def test_overlong_line_is_passed_on_and_ignored(self):
        data = (b"x" * 300000 + b"\n" + transcript("all-failed.txt"))
        rc, out, err = stats(["-n"], data)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out, data + b"\n" + summary("all-failed.txt") +
                         b"1 other line ignored\n")
        self.assertIn(b"\n1 other line ignored\n", out)

class LiveVerdictTest(unittest.TestCase):
    """ferrow's own lines as it prints them, read back: each line it can
    print without a network must be known for what it is."""

    def test_each_line_ferrow_prints_offline(self):
        could_not_start = "ferrow-stats: the probe could not start\n"
        cases = [
            # Names that fail before any lookup.
            ([""], 3, "Failed to resolve : lookup : no such host\n"),
            (["[::1]"], 3, "Failed to resolve [::1]: lookup [::1]: "
             "no such host\n"),
            # Option errors, also on standard output.
            (["--nope", "127.0.0.1"], 3, "unknown flag: --nope\n"),
            (["127.0.0.1", "-c"], 3, "flag needs an argument: 'c' in -c\n"),
            (["--=x", "127.0.0.1"], 3, "bad flag syntax: --=x\n"),
        ]
        for args, status, line in cases:
            with self.subTest(args):
                self.assertEqual(self.pipe(args),
                                 (status, b"", line + could_not_start))
        # No probe planned: the summary alone is ferrow's, not foreign.
        self.assertEqual(
            self.pipe(["-c", "0", "127.0.0.1", "9"]),
            (1, b"", "ferrow-stats: no probe lines in the input\n"))

    @staticmethod
    def pipe(args):
        ferrow = subprocess.Popen(
            RUNNER + [BIN] + args, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=UTF8_ENV)
        try:
            p = subprocess.run(RUNNER + [STATS, "-q"], stdin=ferrow.stdout,
                               capture_output=True, timeout=60, env=ASCII_ENV)
        finally:
            ferrow.stdout.close()
            ferrow.wait(timeout=60)
        return p.returncode, p.stdout, p.stderr.decode()



class PictureTest(unittest.TestCase):
    def test_ascii_picture(self):
        rc, out, err = stats(["-q", "--ascii", "-w", "60"],
                             transcript("outage.txt"), env=UTF8_ENV)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out.decode(), summary("outage.txt").decode() + (
            "\n"
            "reply times (ms), 32 replies:\n"
            "10.522 - 12.985 |######################################## 31\n"
            "12.986 - 15.449 | 0\n"
            "15.450 - 17.913 | 0\n"
            "17.914 - 20.377 | 0\n"
            "20.378 - 22.841 | 0\n"
            "22.842 - 25.305 | 0\n"
            "25.306 - 27.769 | 0\n"
            "27.770 - 30.233 | 0\n"
            "30.234 - 32.697 | 0\n"
            "32.698 - 35.159 |# 1\n"
            "\n"
            "replies by probe, 40 probes in 40 columns:\n"
            "___________xxxxxxxx#____________________\n"
            "_ 10.522 ms  # 35.159 ms  x failure\n"))

    def test_picture_fits_the_width(self):
        data = transcript("jittery.txt")
        for width in (25, 40, 200):
            with self.subTest(width):
                _, out, _ = stats(["-q", "-a", "-w", str(width)], data)
                lines = out.decode().split("\n")
                i = lines.index("replies by probe, 60 probes in "
                                f"{min(width, 60)} columns:")
                self.assertEqual(len(lines[i + 1]), min(width, 60))
                bars = [line for line in lines if " |" in line]
                self.assertEqual(len(bars), 10)
                # The longest bar takes the room the labels leave.
                self.assertEqual(max(map(len, bars)), width)

    @linux_only("the console's code page decides there")
    def test_locale_chooses_the_characters(self):
        data = transcript("outage.txt")
        cases = [
            (dict(ENV, LC_ALL="C"), [], False),
            (dict(ENV, LC_ALL="", LANG="en_US.UTF-8"), [], True),
            (dict(ENV, LC_CTYPE="C.utf8"), [], True),
            (UTF8_ENV, ["--ascii"], False),
        ]
        for env, args, utf8 in cases:
            with self.subTest(env=env.get("LC_ALL"), args=args):
                rc, out, _ = stats(["-q"] + args, data, env=env)
                self.assertEqual(rc, 0)
                self.assertEqual("\u2717" in out.decode(), utf8)
                self.assertEqual(max(out) > 127, utf8)

    def test_no_picture_without_replies_histogram(self):
        _, out, _ = stats(["-q"], transcript("all-failed.txt"))
        self.assertTrue(out.decode().endswith(
            "\nreplies by probe, 3 probes in 3 columns:\nxxx\nx failure\n"))
        self.assertNotIn(b"reply times", out)


class JsonTest(unittest.TestCase):
    def test_json_object_only(self):
        data = transcript("interleaved.txt")
        rc, out, err = stats(["--json"], data)
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.endswith(b"}\n") and out.count(b"\n") == 1)
        obj = without_arrivals(json.loads(out))
        run = {"target": "198.18.0.2:8080", "probes": 4, "replies": 3,
               "loss_percent": 25.0, "min_ms": 10.923, "p50_ms": 11.0,
               "p90_ms": 12.5, "p99_ms": 12.5, "max_ms": 12.5,
               "mean_ms": 11.474, "stddev_ms": 0.726, "jitter_ms": 1.538,
               "longest_failure_run": 1, "longest_failure_run_first": 2,
               "other_lines": 0, "ended": "interrupted"}
        late = dict(run, probes=1, replies=0, loss_percent=100.0,
                    min_ms=None, p50_ms=None, p90_ms=None, p99_ms=None,
                    max_ms=None, mean_ms=None, stddev_ms=None,
                    jitter_ms=None, longest_failure_run_first=1,
                    ended="incomplete")
        self.assertEqual(obj, dict(run, probes=5, loss_percent=40.0,
                                   runs_dropped=0, runs=[run, late]))
        obj = json.loads(stats(["-j"], transcript("all-failed.txt"))[1])
        self.assertIsNone(obj["p50_ms"])
        self.assertEqual(obj["loss_percent"], 100.0)
        self.assertEqual(obj["target"], "[2001:2::3]:80")

    def test_json_of_each_transcript(self):
        three = b"".join(retarget(transcript("jittery.txt"), port)
                         for port in (8080, 8081, 8082))
        for name, data in [(n, transcript(n)) for n in RECORDED + HANDMADE] + [
                ("jittery-three-ports.txt", three)]:
            with self.subTest(name):
                rc, out, err = stats(["--json"], data)
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual(without_arrivals(json.loads(out)),
                                 json_summary(name))

    def test_no_failure_run_is_null(self):
        obj = json.loads(stats(["-j"], transcript("jittery.txt"))[1])
        self.assertEqual(obj["longest_failure_run"], 0)
        self.assertIsNone(obj["longest_failure_run_first"])
        self.assertIsNone(obj["runs"][0]["longest_failure_run_first"])

    def test_arrival_times(self):
        before = time.time()
        _, out, _ = stats(["-j"], transcript("outage.txt"))
        after = time.time()
        obj = json.loads(out)
        for o in (obj, obj["runs"][0]):
            for key in ("first_arrival", "last_arrival"):
                at = calendar.timegm(time.strptime(o[key][:19],
                                                   "%Y-%m-%dT%H:%M:%S"))
                self.assertTrue(before - 1 <= at <= after + 1, o[key])


class TimestampTest(unittest.TestCase):
    ARRIVAL = r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.(\d{3})Z"
    STAMP = re.compile(ARRIVAL.encode() + b" ")

    @staticmethod
    def unix_ms(date, millis):
        """Milliseconds since the epoch of "YYYY-MM-DDTHH:MM:SS" and "mmm"."""
        whole = calendar.timegm(time.strptime(date, "%Y-%m-%dT%H:%M:%S"))
        return whole * 1000 + int(millis)

    def test_lines_and_json_carry_the_arrival_times(self):
        data = transcript("outage.txt")
        lines = data.splitlines(True)
        half = len(lines) // 2
        before = math.floor(time.time() * 1000)
        p = start(["-n", "--timestamps"])
        # The second half is sent once the first has come back: two
        # arrivals, in order.
        p.stdin.write(b"".join(lines[:half]))
        p.stdin.flush()
        echoed = [p.stdout.readline() for _ in range(half)]
        out, err = p.communicate(b"".join(lines[half:]), timeout=30)
        echoed += out.splitlines(True)[:len(lines) - half]
        self.assertEqual((p.returncode, err), (0, b""))
        rc, json_out, _ = stats(["--json", "--timestamps"], data)
        after = math.ceil(time.time() * 1000)

        stamps = []
        for line, original in zip(echoed, lines):
            m = self.STAMP.match(line)
            self.assertIsNotNone(m, line)
            self.assertEqual(line[m.end():], original)
            stamps.append(self.unix_ms(m[1].decode(), m[2]))
        self.assertEqual(stamps, sorted(stamps))
        self.assertLessEqual(before, stamps[0])
        self.assertLessEqual(stamps[-1], after)
        # After the lines, the summary as without time stamps.
        summary = stats(["-n"], data)[1][len(data):]
        self.assertEqual(b"".join(out.splitlines(True)[len(lines) - half:]),
                         summary)

        obj = json.loads(json_out)
        self.assertEqual(rc, 0)
        for o in (obj, obj["runs"][0]):
            first, last = (
                self.unix_ms(*re.fullmatch(self.ARRIVAL, o[k]).groups())
                for k in ("first_arrival", "last_arrival"))
            self.assertTrue(before <= first <= last <= after, o)


    def stamped(self, data):
        """data as --timestamps passes it on, in two arrivals."""
        lines = data.splitlines(True)
        half = len(lines) // 2
        p = start(["-n", "--timestamps"])
        p.stdin.write(b"".join(lines[:half]))
        p.stdin.flush()
        echoed = [p.stdout.readline() for _ in range(half)]
        time.sleep(0.05)
        out, _ = p.communicate(b"".join(lines[half:]), timeout=30)
        self.assertEqual(p.returncode, 0)
        return b"".join(echoed + out.splitlines(True)[:len(lines) - half])

    def test_a_stamped_log_reads_back(self):
        data = transcript("outage.txt")
        log = self.stamped(data)
        stamps = [self.unix_ms(*m.groups()) for m in
                  re.finditer(self.ARRIVAL + r" \[\d+\] ", log.decode())]
        self.assertEqual(len(stamps), 40)
        self.assertLess(stamps[0], stamps[-1])
        plain = without_arrivals(json.loads(stats(["-j"], data)[1]))
        with tempfile.TemporaryDirectory() as d:
            saved = os.path.join(d, "run.log")
            with open(saved, "wb") as f:
                f.write(log)
            svg, prom = os.path.join(d, "run.svg"), os.path.join(d, "run.prom")
            # From the file, and from a pipe: the stamps are the times.
            for how, args, given in [("file", [saved], b""),
                                     ("pipe", [], log)]:
                with self.subTest(how):
                    rc, out, err = stats(["-j"] + args, given)
                    self.assertEqual((rc, err), (0, ""))
                    obj = json.loads(out)
                    for o in (obj, obj["runs"][0]):
                        self.assertEqual(
                            [self.unix_ms(*re.fullmatch(
                                self.ARRIVAL, o[k]).groups())
                             for k in ("first_arrival", "last_arrival")],
                            [stamps[0], stamps[-1]])
                    self.assertEqual(without_arrivals(obj), plain)
            # Passed on as it is, not stamped again; the same summary.
            self.assertEqual(stats(["-n", "--timestamps", saved]),
                             (0, log + stats(["-n"], data)[1][len(data):], ""))
            rc, _, err = stats(["-qn", "--svg", svg, "--metrics", prom, saved])
            self.assertEqual((rc, err), (0, ""))
            with open(svg, encoding="utf-8") as f:
                first = re.search(self.ARRIVAL, f.read())
            self.assertEqual(self.unix_ms(*first.groups()), stamps[0])
            with open(prom, encoding="utf-8") as f:
                last = re.search(r"^ferrow_probe_last_timestamp_seconds"
                                 r"\{[^}]*\} ([\d.]+)$", f.read(), re.M)
            self.assertEqual(round(float(last[1]) * 1000), stamps[-1])

    def test_a_saved_file_without_stamps_claims_no_times(self):
        name = os.path.join(TRANSCRIPTS, "outage.txt")
        with tempfile.TemporaryDirectory() as d:
            svg = os.path.join(d, "run.svg")
            rc, out, _ = stats(["-j", "--svg", svg, name])
            obj = json.loads(out)
            self.assertEqual(rc, 0)
            for o in (obj, obj["runs"][0]):
                self.assertEqual((o["first_arrival"], o["last_arrival"]),
                                 (None, None))
            root = ET.parse(svg).getroot()
            title = next(root.iter("{http://www.w3.org/2000/svg}text")).text
            self.assertEqual(title, "198.18.0.2:8080 in " + name)
            # Standard input from the file: no times either, and no name.
            with open(name, "rb") as f:
                p = subprocess.run(RUNNER + [STATS, "-j"], stdin=f,
                                   capture_output=True, timeout=30,
                                   env=ASCII_ENV)
            self.assertIsNone(json.loads(p.stdout)["first_arrival"])
            # Nothing is made up for --timestamps.
            self.assertEqual(stats(["-q", "--timestamps", "-n", name])[1],
                             summary("outage.txt"))
            self.assertEqual(stats(["--timestamps", "-n", name])[1][:100],
                             transcript("outage.txt")[:100])


class RunsTest(unittest.TestCase):
    def test_three_runs_end_to_end(self):
        data = b"".join(retarget(transcript(name), port) for name, port in
                        [("jittery.txt", 8080), ("outage.txt", 8081),
                         ("interrupted.txt", 8082)])
        rc, out, err = stats(["-n"], data)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out, data + b"\n" + summary("three-transcripts.txt"))
        heads = [line for line in out.decode().split("\n")
                 if line.startswith("--- ferrow-stats: ")]
        self.assertEqual(heads, [
            "--- ferrow-stats: run 1 of 3, 198.18.0.2:8080: 60 probes, "
            "60 replies, 0.00% loss, run done ---",
            "--- ferrow-stats: run 2 of 3, 198.18.0.2:8081: 40 probes, "
            "32 replies, 20.00% loss, run done ---",
            "--- ferrow-stats: run 3 of 3, 198.18.0.2:8082: 14 probes, "
            "14 replies, 0.00% loss, run interrupted ---",
            "--- ferrow-stats: all 3 runs: 114 probes, 106 replies, 7.02% "
            "loss, run interrupted ---"])
        # Each run's figures are those of its transcript alone.
        _, alone, _ = stats(["-qn"], transcript("outage.txt"))
        self.assertIn(alone.decode().split("---\n", 1)[1], out.decode())
        obj = json.loads(stats(["-j"], data)[1])
        self.assertEqual([r["target"] for r in obj["runs"]],
                         ["198.18.0.2:8080", "198.18.0.2:8081",
                          "198.18.0.2:8082"])
        self.assertIsNone(obj["target"])
        self.assertEqual(obj["probes"], 114)

    def test_numbers_starting_again(self):
        # The same target, no summary between: a second run all the same.
        first = b"".join(transcript("outage.txt").splitlines(True)[:15])
        data = first + transcript("jittery.txt")
        _, out, _ = stats(["-qn"], data)
        self.assertEqual(out.decode(), (
            "--- ferrow-stats: run 1 of 2, 198.18.0.2:8080: 15 probes, "
            "11 replies, 26.67% loss, run incomplete ---\n"
            "min 10.522 ms, p50 10.879 ms, p90 11.052 ms, p99 11.060 ms, "
            "max 11.060 ms\n"
            "mean 10.854 ms, stddev 0.171 ms, jitter 0.157 ms\n"
            "longest failure run: 4 from probe 12\n"
            "\n--- ferrow-stats: run 2 of 2, 198.18.0.2:8080: 60 probes, "
            "60 replies, 0.00% loss, run done ---\n"
            + summary("jittery.txt").decode().split("---\n", 1)[1] +
            "\n--- ferrow-stats: all 2 runs: 75 probes, 71 replies, 5.33% "
            "loss, run done ---\n"
            "min 6.658 ms, p50 9.945 ms, p90 11.902 ms, p99 12.774 ms, "
            "max 12.774 ms\n"
            "mean 9.841 ms, stddev 1.498 ms, jitter 1.671 ms\n"
            "longest failure run: 4 from probe 12\n"))

    def test_lines_after_a_summary_belong_to_the_next_run(self):
        data = (transcript("crlf.txt") + b"noise\n" +
                retarget(transcript("all-failed.txt"), 8081))
        _, out, _ = stats(["-qn"], data)
        self.assertEqual(out.decode(), (
            "--- ferrow-stats: run 1 of 2, 198.18.0.2:443: 2 probes, "
            "2 replies, 0.00% loss, run done ---\n"
            "min 19.750 ms, p50 19.750 ms, p90 20.250 ms, p99 20.250 ms, "
            "max 20.250 ms\n"
            "mean 20.000 ms, stddev 0.250 ms, jitter 0.500 ms\n"
            "longest failure run: 0\n"
            "1 other line ignored\n"
            "\n--- ferrow-stats: run 2 of 2, [2001:2::3]:80: 3 probes, "
            "0 replies, 100.00% loss, run done ---\n"
            "no replies\n"
            "longest failure run: 3 from probe 1\n"
            "1 other line ignored\n"
            "\n--- ferrow-stats: all 2 runs: 5 probes, 2 replies, 60.00% "
            "loss, run done ---\n"
            "min 19.750 ms, p50 19.750 ms, p90 20.250 ms, p99 20.250 ms, "
            "max 20.250 ms\n"
            "mean 20.000 ms, stddev 0.250 ms, jitter 0.500 ms\n"
            "longest failure run: 3 from probe 3\n"
            "2 other lines ignored\n"))
        self.assertEqual(
            [r["other_lines"] for r in json.loads(stats(["-j"], data)[1])
             ["runs"]], [1, 1])

    def test_an_endless_stream_of_runs_keeps_the_last_ones(self):
        line = b"[1] Reply from 198.18.0.2:8080: time=1.000ms\n"
        data = line * 3000
        _, out, _ = stats(["-qn"], data, timeout=60)
        # Each line a run of its own; the last 1000 shown.
        figures = ("min 1.000 ms, p50 1.000 ms, p90 1.000 ms, p99 1.000 ms, "
                   "max 1.000 ms\n"
                   "mean 1.000 ms, stddev 0.000 ms, jitter {}\n"
                   "longest failure run: 0\n")
        want = "".join(
            f"--- ferrow-stats: run {i} of 3000, 198.18.0.2:8080: 1 probes, "
            "1 replies, 0.00% loss, run incomplete ---\n" +
            figures.format("-") + "\n" for i in range(2001, 3001))
        want += ("--- ferrow-stats: all 3000 runs: 3000 probes, 3000 replies, "
                 "0.00% loss, run incomplete ---\n" +
                 figures.format("0.000 ms") +
                 "runs 1 to 2000 are only in this total\n")
        self.assertEqual(out.decode(), want)
        obj = json.loads(stats(["-j"], data, timeout=60)[1])
        self.assertEqual((obj["probes"], obj["runs_dropped"], len(obj["runs"])),
                         (3000, 2000, 1000))


class SvgTest(unittest.TestCase):
    def test_svg_file(self):
        with tempfile.TemporaryDirectory() as d:
            for name, fails in [("outage.txt", True), ("jittery.txt", False),
                                ("all-failed.txt", True)]:
                with self.subTest(name):
                    path = os.path.join(d, name + ".svg")
                    data = transcript(name)
                    self.assertEqual(stats(["-qn", "--svg", path], data),
                                     (0, summary(name), ""))
                    root = ET.parse(path).getroot()
                    self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
                    texts = [t.text for t in root.iter(
                        "{http://www.w3.org/2000/svg}text")]
                    self.assertIn("reply time (ms)", texts)
                    self.assertIn("probe", texts)
                    with open(path, encoding="utf-8") as f:
                        svg = f.read()
                    self.assertEqual("failed probes" in svg, fails)
                    self.assertNotIn("href", svg)

    def test_unwritable_svg(self):
        rc, out, err = stats(["-qn", "--svg", "/nonexistent/dir/x.svg"],
                             transcript("crlf.txt"))
        self.assertEqual((rc, out), (1, summary("crlf.txt")))
        self.assertEqual(err, "ferrow-stats: cannot write "
                         "/nonexistent/dir/x.svg: no such file or directory\n")

    def test_svg_destinations(self):
        # A file is replaced whole, never rewritten where a reader has it
        # open; what is not a plain file gets the picture written into it.
        data = transcript("jittery.txt")
        old = b"old picture\n"
        with tempfile.TemporaryDirectory() as d:
            plain, linked = os.path.join(d, "a.svg"), os.path.join(d, "b.svg")
            target = os.path.join(d, "target.svg")

            def existing():
                with open(plain, "wb") as f:
                    f.write(old)
                os.link(plain, os.path.join(d, "a-link"))

            def symlink():
                with open(target, "wb") as f:
                    f.write(old)
                os.symlink("target.svg", linked)

            # (case, set-up, --svg, file holding the picture, file holding
            # the old text or None)
            cases = [
                ("new file", lambda: None, os.path.join(d, "new.svg"),
                 os.path.join(d, "new.svg"), None),
                ("existing file", existing, plain, plain,
                 os.path.join(d, "a-link")),
            ]
            if not WINE:
                cases += [
                    ("symbolic link", symlink, linked, target, None),
                    ("standard output", lambda: None, "/dev/stdout", None,
                     None),
                ]
            for case, setup, arg, picture, kept in cases:
                with self.subTest(case):
                    setup()
                    rc, out, err = stats(["-qn", "--svg", arg], data)
                    self.assertEqual((rc, err), (0, ""))
                    self.assertTrue(out.startswith(summary("jittery.txt")))
                    svg = out[len(summary("jittery.txt")):]
                    if picture is not None:
                        self.assertEqual(svg, b"")
                        with open(picture, "rb") as f:
                            svg = f.read()
                    self.assertEqual(ET.fromstring(svg).tag,
                                     "{http://www.w3.org/2000/svg}svg")
                    if kept is not None:
                        with open(kept, "rb") as f:
                            self.assertEqual(f.read(), old)
                    if arg == linked:
                        self.assertTrue(os.path.islink(linked))
            # No temporary file is left behind.
            want = ["a-link", "a.svg", "new.svg"]
            if not WINE:
                want += ["b.svg", "target.svg"]
            self.assertEqual(sorted(os.listdir(d)), sorted(want))

    @linux_only("the system's own reason for a directory")
    def test_svg_to_a_directory(self):
        with tempfile.TemporaryDirectory() as d:
            for arg in [d, os.path.join(d, "missing") + "/"]:
                with self.subTest(arg):
                    rc, _, err = stats(["-qn", "--svg", arg],
                                       transcript("crlf.txt"))
                    self.assertEqual((rc, err), (
                        1, f"ferrow-stats: cannot write {arg}: is a directory\n"))
            self.assertEqual(os.listdir(d), [])


class FileNameTest(unittest.TestCase):
    def test_names_outside_ascii(self):
        # On Windows the names go through the wide calls: a narrow one would
        # not find the input, and would write the SVG as mojibake.
        data = transcript("jittery.txt")
        for stem in ("é", "日本"):
            with self.subTest(stem), tempfile.TemporaryDirectory() as d:
                source = os.path.join(d, stem + "-in.txt")
                with open(source, "wb") as f:
                    f.write(data)
                rc, out, err = stats(
                    ["-qn", "--svg", os.path.join(d, stem + ".svg"),
                     "--metrics", os.path.join(d, stem + ".prom"), source],
                    env=dict(ENV, LC_ALL="C.UTF-8"))
                self.assertEqual((rc, out, err),
                                 (0, summary("jittery.txt"), ""))
                self.assertEqual(sorted(os.listdir(d)), sorted(
                    [stem + "-in.txt", stem + ".svg", stem + ".prom"]))
                root = ET.parse(os.path.join(d, stem + ".svg")).getroot()
                title = next(root.iter("{http://www.w3.org/2000/svg}text"))
                self.assertTrue(title.text.endswith(" in " + source),
                                title.text)


class CommandLineTest(unittest.TestCase):
    def test_bad_command_lines(self):
        hint = "Try 'ferrow-stats --help' for more information.\n"
        for args, msg in [(["-x"], "unknown option -x"),
                          (["--svg"], "option --svg needs a value"),
                          (["-w", "5"],
                           "invalid width '5': a number from 20 to 1000"),
                          (["a", "b"], "more than one input file")]:
            with self.subTest(args):
                self.assertEqual(stats(args, b"[1] x\n"),
                                 (2, b"", f"ferrow-stats: {msg}\n{hint}"))

    def test_help_version_and_missing_file(self):
        rc, out, err = stats(["--help"])
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.startswith(b"Usage: ferrow-stats [OPTION]... "))
        for flag in ("-v", "-V", "--version"):
            self.assertEqual(stats([flag]), (0, b"ferrow-stats v1.3.0\n", ""))
        self.assertEqual(stats(["/nonexistent/run.txt"]), (
            1, b"", "ferrow-stats: cannot open /nonexistent/run.txt: "
            "no such file or directory\n"))

    @linux_only("reading a directory")
    def test_unreadable_input(self):
        self.assertEqual(stats([TRANSCRIPTS]), (
            1, b"", "ferrow-stats: the input could not be read to its end\n"
            "ferrow-stats: the input is empty\n"))


@linux_only("POSIX signals and pipes")
class LiveTest(unittest.TestCase):
    def start(self, args):
        p = start(args)
        for f in (p.stdin, p.stdout, p.stderr):
            self.addCleanup(f.close)
        return p

    def test_lines_are_echoed_as_they_arrive(self):
        p = self.start(["-n"])
        line = b"[1] Reply from 127.0.0.1:80: time=1.000ms\n"
        p.stdin.write(line)
        p.stdin.flush()
        self.assertEqual(p.stdout.readline(), line)
        p.stdin.write(b"[2] Reply from 127.0.0.1:80: ti")
        p.stdin.flush()
        p.stdin.close()
        out = p.stdout.read()
        self.assertEqual(p.wait(10), 0)
        self.assertTrue(out.startswith(b"[2] Reply from 127.0.0.1:80: ti\n"))

    def test_interrupt_waits_for_the_end_of_input(self):
        p = self.start(["-qn"])
        p.stdin.write(b"[1] Reply from 127.0.0.1:80: time=1.000ms\n")
        p.stdin.flush()
        time.sleep(0.3)
        p.send_signal(signal.SIGINT)
        time.sleep(0.5)
        self.assertIsNone(p.poll())
        out, err = p.communicate(b"\nTest interrupted by user\n"
                                 b"Test finished, success 1/1 (100.00%)\n",
                                 timeout=10)
        self.assertEqual((p.returncode, err), (0, b""))
        self.assertIn(b"1 probes, 1 replies, 0.00% loss, run interrupted",
                      out)

    def test_interrupt_gives_up_waiting_after_5_s(self):
        p = self.start(["-qn"])
        p.stdin.write(b"[1] Connection to 127.0.0.1:80 failed: timeout\n")
        p.stdin.flush()
        time.sleep(0.3)
        start_at = time.monotonic()
        p.send_signal(signal.SIGINT)
        out = p.stdout.read()  # stdin stays open
        took = time.monotonic() - start_at
        self.assertEqual(p.wait(5), 0)
        # The grace, counted from when the signal came.
        self.assertTrue(STOP_GRACE <= took < STOP_GRACE + STOP_MARGIN, took)
        self.assertIn(b"1 probes, 0 replies, 100.00% loss, run interrupted",
                      out)
        p.stdin.close()

    def test_second_interrupt_ends_it_at_once(self):
        p = self.start(["-qn"])
        p.stdin.write(b"[1] Connection to 127.0.0.1:80 failed: timeout\n")
        p.stdin.flush()
        time.sleep(0.3)
        p.send_signal(signal.SIGINT)
        time.sleep(0.3)
        start_at = time.monotonic()
        p.send_signal(signal.SIGINT)
        self.assertEqual(p.wait(3), -signal.SIGINT)
        self.assertLess(time.monotonic() - start_at, 1)
        self.assertEqual(p.stdout.read(), b"")
        p.stdin.close()

    def test_ignored_interrupt_stays_ignored(self):
        # As for a job a shell starts in the background.
        p = start(["-qn"], preexec_fn=lambda: signal.signal(
            signal.SIGINT, signal.SIG_IGN))
        p.stdin.write(b"[1] Reply from 127.0.0.1:80: time=1.000ms\n")
        p.stdin.flush()
        time.sleep(0.3)
        p.send_signal(signal.SIGINT)
        time.sleep(0.3)
        p.send_signal(signal.SIGINT)
        time.sleep(0.3)
        self.assertIsNone(p.poll())
        out, err = p.communicate(b"", timeout=10)
        self.assertEqual((p.returncode, err), (0, b""))
        self.assertIn(b"run incomplete", out)

    def test_ctrl_c_reaches_a_whole_pipeline(self):
        # Both programs in one process group, as a shell runs a pipeline;
        # the terminal's Ctrl+C is a SIGINT to the group.
        srv = Listener()
        try:
            # Loopback replies are faster than ferrow's discard threshold,
            # so use a port nobody listens on for counted failures too.
            ferrow = subprocess.Popen(
                [BIN, "-t", "-f", "127.0.0.1", "1"], stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, process_group=0)
            st = subprocess.Popen(
                [STATS, "-n"], stdin=ferrow.stdout, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, env=ASCII_ENV,
                process_group=ferrow.pid)
            ferrow.stdout.close()
            time.sleep(1.0)
            os.killpg(ferrow.pid, signal.SIGINT)
            out, err = st.communicate(timeout=10)
            self.assertEqual(ferrow.wait(5), 0)
        finally:
            srv.close()
        self.assertEqual((st.returncode, err), (0, b""))
        text = out.decode()
        self.assertIn("\nTest interrupted by user\nTest finished, success 0/",
                      text)
        self.assertRegex(text, r"--- ferrow-stats: \d+ probes, 0 replies, "
                         r"100.00% loss, run interrupted ---\n")

    def test_vanished_reader_ends_it(self):
        data = transcript("jittery.txt") * 2000
        p = subprocess.run(f"'{STATS}' | head -c 10 >/dev/null; "
                           "echo ${PIPESTATUS[0]}", shell=True,
                           executable="/bin/bash", input=data,
                           capture_output=True, timeout=30)
        self.assertEqual(p.stdout, b"141\n")


if __name__ == "__main__":
    unittest.main()
