"""Black-box tests of ferrow-stats' --listen endpoint under siege: hundreds
of slow clients that reconnect as soon as they are dropped, clients that ask
for a large page and never read it, and a flood of idle connections against
a small descriptor limit. The scrapes that send a whole request are still
answered, memory stays bounded and the metrics file loses no probe."""
import errno
import http.client
import os
import resource
import selectors
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import WINE, free_port

# A sanitizer's own memory (ASan keeps freed blocks aside) is no measure.
SANITIZED = bool(os.environ.get("FERROW_SANITIZED", ""))
from test_metrics import (COMMAND, Program, ended_well, get, needs_listen,
                          read_text, reply, wait_for, whole_file)


class LimitedProgram(Program):
    """The program under test, started after preexec (such as a limit)."""

    def __init__(self, *args, preexec=None):
        self.proc = subprocess.Popen(COMMAND + list(args),
                                     stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE,
                                     preexec_fn=preexec)


class Siege:
    """`count` connections kept open from a thread of their own: each one
    that the server ends is opened again at once. "slow" ones send the
    start of a request head and then a byte now and then, "idle" ones send
    nothing. Ends by stop(), or after `seconds` at most."""

    def __init__(self, port, count, kind, seconds=120):
        self.port, self.count, self.kind = port, count, kind
        self.deadline = time.monotonic() + seconds
        self.opened = 0  # connections made, the first ones included
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def stop(self):
        self.done.set()
        self.thread.join(timeout=30)

    def _open(self, sel):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        err = s.connect_ex(("127.0.0.1", self.port))
        if err not in (0, errno.EINPROGRESS):
            s.close()
            return
        self.opened += 1
        sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE, "new")

    def _run(self):
        sel = selectors.DefaultSelector()
        try:
            for _ in range(self.count):
                self._open(sel)
            next_trickle = time.monotonic() + 0.3
            while not self.done.is_set() and time.monotonic() < self.deadline:
                for key, events in sel.select(timeout=0.1):
                    s = key.fileobj
                    if key.data == "new" and events & selectors.EVENT_WRITE:
                        if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                            self._drop(sel, s)
                            continue
                        if self.kind == "slow":
                            self._send(sel, s, b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
                        sel.modify(s, selectors.EVENT_READ, "open")
                    elif events & selectors.EVENT_READ:
                        try:
                            data = s.recv(4096)
                        except OSError:
                            data = b""
                        if not data:  # dropped by the server: again
                            self._drop(sel, s)
                if self.kind == "slow" and time.monotonic() >= next_trickle:
                    next_trickle = time.monotonic() + 0.3
                    for key in list(sel.get_map().values()):
                        if key.data == "open":
                            self._send(sel, key.fileobj, b"X")
        finally:
            for key in list(sel.get_map().values()):
                key.fileobj.close()
            sel.close()

    def _send(self, sel, s, data):
        try:
            s.send(data)
        except OSError:
            self._drop(sel, s)

    def _drop(self, sel, s):
        sel.unregister(s)
        s.close()
        if not self.done.is_set():
            self._open(sel)


def scrapes(port, count, timeout):
    """count scrapes one after another, each on a connection of its own
    with a whole request; how many were answered 200 within timeout."""
    answered = 0
    for _ in range(count):
        try:
            status, _, body = get(port, timeout=timeout)
        except (OSError, http.client.HTTPException):
            continue
        answered += status == 200 and body.startswith("# HELP")
        time.sleep(0.05)
    return answered


@needs_listen
class SiegeTest(unittest.TestCase):
    TARGET = "198.18.0.2:8080"

    def start(self, *args, preexec=None):
        port = free_port()
        program = LimitedProgram("--listen", f"127.0.0.1:{port}", *args,
                                 preexec=preexec)
        self.addCleanup(program.kill)
        program.write(reply(1, self.TARGET, "1.000"))
        wait_for(lambda: get(port)[0] == 200, "the endpoint")
        return program, port

    def test_slow_clients_that_reconnect_leave_room_for_scrapes(self):
        program, port = self.start()
        siege = Siege(port, 300, "slow")
        self.addCleanup(siege.stop)
        # Every place taken, and some dropped already.
        wait_for(lambda: siege.opened > 400, "the siege to fill the places")
        answered = scrapes(port, 20, timeout=5)
        self.assertGreaterEqual(answered, 18)
        self.assertGreater(siege.opened, 400)
        siege.stop()
        status, err = program.finish()
        ended_well(self, status, err)

    @unittest.skipIf(WINE, "the process under wine is not the program alone")
    @unittest.skipIf(SANITIZED, "a sanitizer's memory is not the program's")
    def test_clients_that_never_read_a_large_page_share_it(self):
        # 1,000 targets with long names and many buckets: a page of some
        # MiB, more than a connection's kernel buffers take.
        buckets = ",".join(f"{0.001 * 2 ** (i / 2):.6f}" for i in range(24))
        program, port = self.start("--buckets", buckets)
        name = "x" * 60
        program.write("".join(reply(1, f"h{i}.{name}.test:8080", "1.000")
                              for i in range(1000)))
        size = wait_for(lambda: (lambda n: n if n > 3 << 20 else 0)(
            len(get(port)[2])), "a large page")
        clients = []
        try:
            for _ in range(64):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                clients.append(s)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.settimeout(10)
                s.connect(("127.0.0.1", port))
                s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
            time.sleep(2)  # all asked, none read: the answers wait
            rss = program.rss_kib()
        finally:
            for s in clients:
                s.close()
        self.assertLess(rss, 64 * 1024, f"a page of {size} bytes")
        status, err = program.finish()
        ended_well(self, status, err)

    @unittest.skipIf(WINE, "a descriptor limit is a POSIX one")
    def test_a_flood_of_connections_leaves_the_metrics_file_its_descriptors(self):
        lines = 19900
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "ferrow.prom")

            def few_descriptors():
                resource.setrlimit(resource.RLIMIT_NOFILE, (60, 60))

            program, port = self.start("--metrics", path, "--every", "20ms",
                                       preexec=few_descriptors)
            siege = Siege(port, 200, "idle")
            self.addCleanup(siege.stop)
            wait_for(lambda: siege.opened > 200, "the flood")
            for n in range(2, lines + 1):
                program.write(reply(n, self.TARGET, "1.000"))
                if n % 100 == 0:
                    time.sleep(0.005)
            wait_for(lambda: whole_file(self, read_text(path)) == lines,
                     "every probe in the file")
            siege.stop()
            status, err = program.finish()
            ended_well(self, status, err)
            self.assertEqual(whole_file(self, read_text(path)), lines)


if __name__ == "__main__":
    unittest.main()
