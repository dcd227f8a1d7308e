"""Runs the built binary for the black-box tests.

The binary comes from FERROW_BIN (set by ctest). Every run has a time-out;
targets are loopback addresses and network namespaces the tests make.
"""
import os
import re
import signal
import socket
import subprocess
import time

# The namespace tools (ip, dnsmasq) live in the sbin directories, which a
# non-login PATH may lack.
for _d in ("/usr/sbin", "/sbin"):
    if _d not in os.environ.get("PATH", "").split(":"):
        os.environ["PATH"] = os.environ.get("PATH", "") + ":" + _d

BIN = os.environ.get("FERROW_BIN", "")
# A command that runs the binary, such as "wine" for the Windows build.
RUNNER = os.environ.get("FERROW_RUNNER", "").split()
WINE = bool(RUNNER) and os.path.basename(RUNNER[0]).startswith("wine")
# Wine turns the arguments into UTF-16 by the locale: make it UTF-8.
ENV = dict(os.environ, LC_ALL="C.UTF-8") if WINE else None

USAGE_LINES = (
    "  -c, --count int          Number of probes (default 4)\n"
    "  -f, --fast               Fast mode; reduce delay between successful probes\n"
    "  -h, --help               Show help\n"
    "  -t, --infinite           Infinite probes\n"
    "  -6, --ipv6               Use IPv6; requires domain name\n"
    "  -s, --timeout duration   Timeout (default 2s)\n"
    "  -v, --version            Show version\n"
)


# Under wine the program sees its own path in DOS form as argument 0.
DEFAULT_ARGV0 = ("Z:" + os.path.abspath(BIN).replace("/", "\\") if WINE
                 else "ferrow")
# Extra seconds a start takes under wine, for bounds and waits.
STARTUP = 1.0 if WINE else 0.0
# A stop ends the probes in flight within their time-out, then writes the
# file a last time and ends: what the end may take beyond the time-out.
# ThreadSanitizer holds the signal back until the program's wait of up to
# a second ends.
STOP_MARGIN = 1.0 + STARTUP + (
    1.5 if os.environ.get("FERROW_SANITIZED", "") else 0.0)
# The most a stop may take beyond the time-out when a thread is stuck in a
# write that never ends (platform::kStopGraceNs), as the manual gives it.
STOP_GRACE = 5.0


def usage(argv0=None):
    return f"Usage of {argv0 if argv0 is not None else DEFAULT_ARGV0}:\n{USAGE_LINES}"


def summary(replies, probes, percent, mn="0.000", mx="0.000", avg="0.000"):
    return (f"Test finished, success {replies}/{probes} ({percent}%)\n"
            f"min = {mn}ms, max = {mx}ms, avg = {avg}ms\n")


def command(args, argv0, prefix):
    """The argument vector and executable that run the binary."""
    if RUNNER or prefix:
        return list(prefix or []) + RUNNER + [BIN] + list(args), None
    return [argv0] + list(args), BIN


def without_emulator_noise(err):
    """Standard error without what wine itself writes there: a thread that
    is still running (the prober) when the process ends can make wine's
    client report its lost server connection, which no Windows does."""
    if not WINE:
        return err
    import re
    return re.sub(r"wine client error:[0-9a-f]+: [^\n]*\n?", "", err)


def run(args, argv0="ferrow", timeout=30, prefix=None):
    """Runs the binary; returns (status, stdout, stderr) as text."""
    cmd, exe = command(args, argv0, prefix)
    p = subprocess.run(cmd, executable=exe, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=timeout + STARTUP * 3,
                       env=ENV)
    return (p.returncode, p.stdout.decode("utf-8", "surrogateescape"),
            without_emulator_noise(
                p.stderr.decode("utf-8", "surrogateescape")))


def start(args, argv0="ferrow", prefix=None):
    """Starts the binary with piped output, for tests that signal it."""
    cmd, exe = command(args, argv0, prefix)
    return subprocess.Popen(cmd, executable=exe, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=ENV)


def read_line(proc, timeout=10 + STARTUP):
    """Reads one line of stdout while the process runs; b'' on time-out."""
    import selectors
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    line = b""
    deadline = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not sel.select(left):
            break
        ch = os.read(proc.stdout.fileno(), 1)
        if not ch:
            break
        line += ch
    sel.close()
    return line.decode()


def run_on_terminal(args, timeout=30):
    """Runs the binary with stdout on a new terminal and stderr on a pipe;
    returns (status, what the terminal got without its control sequences
    and carriage returns, stderr as bytes)."""
    import pty
    import re
    import selectors
    master, slave = pty.openpty()
    cmd, exe = command(args, "ferrow", None)
    p = subprocess.Popen(cmd, executable=exe, stdin=subprocess.DEVNULL,
                         stdout=slave, stderr=subprocess.PIPE, env=ENV)
    os.close(slave)
    shown = b""
    sel = selectors.DefaultSelector()
    sel.register(master, selectors.EVENT_READ)
    deadline = time.monotonic() + timeout + STARTUP * 3
    while time.monotonic() < deadline and sel.select(deadline - time.monotonic()):
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO: every writer has gone
            break
        if not chunk:
            break
        shown += chunk
    sel.close()
    os.close(master)
    err = p.stderr.read()
    p.stderr.close()
    status = p.wait(timeout=10)
    shown = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\r", b"", shown)
    return status, shown.decode("utf-8", "surrogateescape"), err


def finish(proc, timeout=15 + STARTUP):
    out, err = proc.communicate(timeout=timeout)
    return proc.returncode, out.decode(), without_emulator_noise(err.decode())


def free_port(family=socket.AF_INET, host="127.0.0.1"):
    """A loopback port on which nothing listens (bound, then released)."""
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class ClosedPort:
    """A loopback port that stays closed while this lives: bound without
    listening, so that no other test's listener on port 0 gets it while a
    prober is told it refuses."""

    def __init__(self, host="127.0.0.1"):
        self.sock = socket.socket()
        self.sock.bind((host, 0))
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


class Listener:
    """A loopback listener that accepts and closes at once, in a thread,
    and counts what it accepted and tells when it last did."""

    def __init__(self, family=socket.AF_INET, host="127.0.0.1", reuse=False):
        import threading
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        if reuse:
            # So that a socket of its own may take the port again while the
            # connections it closed wait in TIME_WAIT.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, 0))
        self.port = self.sock.getsockname()[1]
        self._lock = threading.Lock()
        self._accepted = 0
        self._last = None
        self._start()

    def _start(self):
        import threading
        self.sock.listen(128)
        self.sock.settimeout(0.2)
        self._stop = False
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    def _loop(self):
        while not self._stop:
            try:
                c, _ = self.sock.accept()
            except OSError:
                continue
            c.close()
            with self._lock:
                self._accepted += 1
                self._last = time.time()

    def count(self):
        with self._lock:
            return self._accepted

    def last_accept(self):
        """When it last accepted (time.time()), or None."""
        with self._lock:
            return self._last

    def close(self):
        self._stop = True
        self._thread.join(timeout=2)
        self.sock.close()


class FullBacklog:
    """A loopback listener whose accept queue is full: further SYNs are
    dropped, so connection attempts to it really time out."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(0)
        self.port = self.sock.getsockname()[1]
        self.fillers = []
        # One or two completed handshakes fill a backlog of 0.
        for _ in range(2):
            f = socket.socket()
            f.settimeout(0.5)
            try:
                f.connect(("127.0.0.1", self.port))
                self.fillers.append(f)
            except OSError:
                f.close()
                break

    def close(self):
        for f in self.fillers:
            f.close()
        self.sock.close()


def is_root():
    return hasattr(os, "geteuid") and os.geteuid() == 0


def linux_only(reason):
    """Skips a test that needs a facility the Windows build under wine
    lacks."""
    import unittest
    return unittest.skipIf(WINE, f"not under wine: {reason}")


SIGINT = signal.SIGINT
SIGTERM = signal.SIGTERM


# ferrow-exporter, for its black-box suites.
EXPORTER_BIN = os.environ.get("FERROW_EXPORTER_BIN", "")


def needs_exporter(cls):
    import unittest
    return unittest.skipUnless(
        EXPORTER_BIN and os.path.exists(EXPORTER_BIN),
        "FERROW_EXPORTER_BIN names no built ferrow-exporter")(cls)


# Fetches one page from where the exporter listens, inside the network
# namespace the exporter runs in: prints the status and headers as a JSON
# line, then the body.
_FETCH = r"""
import http.client, json, sys
c = http.client.HTTPConnection(sys.argv[1], int(sys.argv[2]),
                               timeout=float(sys.argv[4]))
c.request("GET", sys.argv[3])
r = c.getresponse()
body = r.read()
sys.stdout.buffer.write(json.dumps([r.status, dict(r.getheaders())]).encode()
                        + b"\n" + body)
"""

_SAMPLE = re.compile(r"([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)")
_LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


def parse_page(text):
    """The samples of a page in the text formats: a list of
    (name, {label: value}, float)."""
    out = []
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        m = _SAMPLE.match(line)
        if not m:
            raise AssertionError(f"not a sample: {line!r}")
        labels = {k: re.sub(r"\\(.)", lambda e: {"n": "\n"}.get(
            e.group(1), e.group(1)), v)
            for k, v in _LABEL.findall(m.group(2) or "")}
        out.append((m.group(1), labels, float(m.group(3))))
    return out


def values(samples, name, **labels):
    """The values of the samples of name whose labels include labels."""
    return [v for n, l, v in samples
            if n == name and all(l.get(k) == w for k, w in labels.items())]


def value(samples, name, **labels):
    """The value of the one sample that matches, or None when none does."""
    found = values(samples, name, **labels)
    if len(found) > 1:
        raise AssertionError(f"{name} {labels}: {len(found)} samples")
    return found[0] if found else None


_LOGFMT_PAIR = re.compile(r'([^\s="]+)=("(?:[^"\\]|\\.)*"|[^\s="]*)(?: |$)')
LOG_TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")


def parse_logfmt(line):
    """The pairs of a logfmt line (without its newline) as a dict in their
    order, quoted values decoded; None when it is not one, beginning
    ts=TIME level=LEVEL msg=MSG."""
    import json
    pairs, at = {}, 0
    while at < len(line):
        m = _LOGFMT_PAIR.match(line, at)
        if not m or m[1] in pairs:
            return None
        v = m[2]
        pairs[m[1]] = json.loads(v) if v.startswith('"') else v
        at = m.end()
    if list(pairs)[:3] != ["ts", "level", "msg"] or \
            not LOG_TIME.fullmatch(pairs["ts"]):
        return None
    return pairs


class Exporter:
    """ferrow-exporter listening on a free port that it tells on stderr,
    which a thread reads all along. prefix runs it (a namespace, a mount
    namespace); net, when given, is the prefix that reaches its network for
    the test's own requests."""

    LISTENING = "ferrow-exporter: listening on "

    def __init__(self, args, prefix=None, net=None, listen="127.0.0.1:0",
                 preexec=None, wait=True):
        import threading
        self.net = net
        cmd = list(prefix or []) + RUNNER + [EXPORTER_BIN, "--listen",
                                             listen] + list(args)
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE,
                                     preexec_fn=preexec, env=ENV)
        self._lines = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.host = self.port = None
        if wait:
            line = self.wait_line(lambda l: l.startswith(self.LISTENING),
                                  15 + STARTUP * 3)
            if line is None:
                self.kill()
                raise AssertionError("ferrow-exporter did not listen: "
                                     + self.stderr())
            self.host, _, port = line[len(self.LISTENING):].rpartition(":")
            self.host = self.host.strip("[]")
            self.port = int(port)

    def _read(self):
        for raw in self.proc.stderr:
            with self._changed:
                self._lines.append(raw.decode("utf-8", "replace"))
                self._changed.notify_all()
        with self._changed:
            self._lines.append(None)  # the end
            self._changed.notify_all()

    def wait_line(self, check, timeout):
        """The first line of stderr for which check holds (newline
        stripped), waiting up to timeout; None if none came."""
        deadline = time.monotonic() + timeout
        seen = 0
        with self._changed:
            while True:
                for line in self._lines[seen:]:
                    if line is None:
                        return None
                    if check(line.rstrip("\n")):
                        return line.rstrip("\n")
                seen = len(self._lines)
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._changed.wait(left)

    def stderr(self):
        """What the program wrote on stderr so far (without wine's own)."""
        with self._changed:
            text = "".join(l for l in self._lines if l is not None)
        return without_emulator_noise(text)

    def messages(self):
        """stderr without the listening line and the log's info and debug
        lines: what went wrong."""
        def told(line):
            log = parse_logfmt(line.rstrip("\n"))
            return log is None or log["level"] not in ("info", "debug")
        return "".join(l for l in self.stderr().splitlines(True)
                       if not l.startswith(self.LISTENING) and told(l))

    def logs(self, msg=None):
        """The log lines of stderr so far, parsed (parse_logfmt); only those
        of msg when given."""
        out = []
        for line in self.stderr().splitlines():
            log = parse_logfmt(line)
            if log is not None and msg in (None, log["msg"]):
                out.append(log)
        return out

    def complaints(self):
        """The log's warnings and errors: (level, msg, err or None)."""
        return [(l["level"], l["msg"], l.get("err")) for l in self.logs()
                if l["level"] in ("warn", "error")]

    def get(self, path="/metrics", timeout=10, headers=None):
        """(status, headers, body text) of one request on a connection of
        its own."""
        if self.net is None:
            import http.client
            c = http.client.HTTPConnection(self.host, self.port,
                                           timeout=timeout)
            try:
                c.request("GET", path, headers=headers or {})
                r = c.getresponse()
                return r.status, dict(r.getheaders()), r.read().decode()
            finally:
                c.close()
        import json
        import sys
        p = subprocess.run(self.net + [sys.executable, "-c", _FETCH,
                                       self.host, str(self.port), path,
                                       str(timeout)],
                           capture_output=True, timeout=timeout + 10)
        if p.returncode != 0:
            raise OSError(p.stderr.decode(errors="replace")[-300:])
        head, _, body = p.stdout.partition(b"\n")
        status, hdrs = json.loads(head)
        return status, hdrs, body.decode()

    def samples(self, timeout=10):
        status, _, body = self.get(timeout=timeout)
        if status != 200:
            raise AssertionError(f"/metrics: {status}")
        return parse_page(body)

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self, sig=signal.SIGTERM, timeout=15):
        """Signals the program; (status, seconds it took to end).
        ThreadSanitizer runs a handler only once the thread that got the
        signal comes back from its wait, and a signal it got just as the
        program started has been seen held back for good: under it the
        signal goes again every 3 s (a second stop is one more)."""
        t0 = time.monotonic()
        deadline = t0 + timeout + STARTUP
        again = 3.0 if "thread" in os.environ.get("FERROW_SANITIZED", "") \
            else None
        try:
            while True:
                self.proc.send_signal(sig)
                left = deadline - time.monotonic()
                try:
                    status = self.proc.wait(
                        timeout=max(0.0, left if again is None
                                    else min(again, left)))
                    break
                except subprocess.TimeoutExpired:
                    if time.monotonic() >= deadline:
                        raise
            took = time.monotonic() - t0
        finally:
            self.kill()
        return status, took

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        self._reader.join(timeout=10)
        # A reader still blocked holds the stream's lock: closing it would
        # wait for ever (a wine service started by the program can keep the
        # pipe open after it ends).
        if not self._reader.is_alive():
            self.proc.stderr.close()


def wait_until(check, what, seconds=30, pause=0.1):
    """Polls check() until it returns a true value, for seconds at most;
    an OSError counts as not yet."""
    import http.client
    deadline = time.monotonic() + seconds
    last = None
    while time.monotonic() < deadline:
        try:
            last = check()
        except (OSError, http.client.HTTPException) as e:
            last = e
        else:
            if last:
                return last
        time.sleep(pause)
    raise AssertionError(f"timed out waiting for {what}; last: {last!r}")


def promtool_lint(test, text):
    """Checks a Prometheus text page with promtool's lint: nothing to say,
    status 0. Skips the rest of the test when promtool is not installed."""
    import shutil
    import unittest
    promtool = shutil.which("promtool")
    if promtool is None:
        raise unittest.SkipTest("promtool not found: install prometheus")
    lint = subprocess.run([promtool, "check", "metrics"], input=text.encode(),
                          capture_output=True, timeout=60)
    test.assertEqual((lint.returncode, lint.stdout, lint.stderr),
                     (0, b"", b""), text)


# The process families every Prometheus client library serves, and their
# types.
PROCESS_FAMILIES = (
    ("process_cpu_seconds_total", "counter"),
    ("process_open_fds", "gauge"),
    ("process_max_fds", "gauge"),
    ("process_virtual_memory_bytes", "gauge"),
    ("process_resident_memory_bytes", "gauge"),
    ("process_start_time_seconds", "gauge"),
)


def process_figures(test, text, pid, launched):
    """Checks the process families of a Prometheus text page: each once,
    typed, with a figure that fits the process pid started at launched
    (time.time()). Under wine no process_max_fds (Windows has no such
    limit), and process_open_fds only if wine counts handles (it has not).
    Returns {name: value}."""
    samples = parse_page(text)
    got = {}
    for name, kind in PROCESS_FAMILIES:
        if WINE and name == "process_max_fds":
            test.assertNotIn("process_max_fds", text)
            continue
        if WINE and name == "process_open_fds" and name not in text:
            continue
        test.assertEqual(text.count(f"\n# TYPE {name} "), 1, name)
        test.assertIn(f"\n# TYPE {name} {kind}\n", text)
        got[name] = value(samples, name)
        test.assertIsNotNone(got[name], name)
    test.assertGreaterEqual(got["process_cpu_seconds_total"], 0)
    resident = got["process_resident_memory_bytes"]
    test.assertGreater(resident, 0)
    # (Windows' commit charge leaves out what the working set shares.)
    if not WINE:
        test.assertGreaterEqual(got["process_virtual_memory_bytes"], resident)
    test.assertGreater(got["process_virtual_memory_bytes"], 0)
    # Standard input, output and error, and the listening socket.
    test.assertGreaterEqual(got.get("process_open_fds", 4), 4)
    # The kernel's boot time is in whole seconds.
    test.assertGreaterEqual(got["process_start_time_seconds"], launched - 2)
    test.assertLessEqual(got["process_start_time_seconds"], time.time() + 1)
    if not WINE:
        with open(f"/proc/{pid}/limits") as f:
            soft = next(int(l.split()[3]) for l in f
                        if l.startswith("Max open files"))
        test.assertEqual(got["process_max_fds"], soft)
        test.assertLessEqual(got["process_open_fds"], soft)
        with open(f"/proc/{pid}/status") as f:
            rss = next(int(l.split()[1]) * 1024 for l in f
                       if l.startswith("VmRSS:"))
        test.assertLess(abs(resident - rss), rss / 2, (resident, rss))
    return got


def usage_options(help_text):
    """Each option of a --help text: its spellings and the name of its
    value (None for a switch)."""
    options = []
    for line in help_text.splitlines():
        m = re.match(r"  ((?:-\w, )*)(?: {4})?(--[\w-]+)(?: ([A-Z:\[\]]+))?  ",
                     line)
        if m:
            options.append((re.findall(r"-\w", m[1]) + [m[2]], m[3]))
    return options


def bash_completion(script, function, program, *words, cwd=None):
    """What the bash completion function of script offers for the last of
    words typed after program, sorted."""
    code = ('source "$1"; shift; COMP_WORDS=("$@"); '
            f'COMP_CWORD=$((${{#COMP_WORDS[@]}} - 1)); {function}; '
            'printf "%s\\0" "${COMPREPLY[@]}"')
    p = subprocess.run(["bash", "-c", code, "_", script, program, *words],
                       cwd=cwd, capture_output=True, timeout=10, check=True)
    return sorted(w for w in p.stdout.decode().split("\0") if w)


def huge_head_answer(port):
    """The first bytes of the answer to a request with a 1 MiB header, or
    b"reset" when the server ended the connection while it was sent."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        try:
            s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " +
                      b"a" * (1 << 20) + b"\r\n\r\n")
            return s.recv(100)
        except OSError:
            return b"reset"
