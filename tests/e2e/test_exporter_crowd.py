"""ferrow-exporter's page for a fleet of 1,000 answering targets: sent in
gzip when the scraper takes it, at a small part of its size; and scraped
whole and on time while a thousand clients hold connections without a
request and a thousand more ask for the page and never read it."""
import gzip
import http.client
import os
import resource
import selectors
import socket
import tempfile
import threading
import time
import unittest

from harness import (WINE, Exporter, linux_only, needs_exporter, values,
                     wait_until)

SANITIZED = bool(os.environ.get("FERROW_SANITIZED", ""))
TARGETS = 1000


class Listeners:
    """count loopback ports that accept and close, served by one thread.
    On an address of their own: a thousand ports taken on 127.0.0.1 would
    be the "closed" ports that other tests running beside them probe."""

    HOST = "127.0.0.77"

    def __init__(self, count):
        self.sel = selectors.DefaultSelector()
        self.host = self.HOST
        self.ports = []
        for _ in range(count):
            s = socket.socket()
            s.bind((self.host, 0))
            s.listen(64)
            s.setblocking(False)
            self.sel.register(s, selectors.EVENT_READ)
            self.ports.append(s.getsockname()[1])
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.done.is_set():
            for key, _ in self.sel.select(timeout=0.1):
                try:
                    c, _ = key.fileobj.accept()
                    c.close()
                except OSError:
                    pass

    def close(self):
        self.done.set()
        self.thread.join(timeout=5)
        for key in list(self.sel.get_map().values()):
            key.fileobj.close()
        self.sel.close()


def fetch(port, method="GET", headers=None, timeout=10):
    """(status, headers with lower-case names, body bytes, seconds)."""
    start = time.monotonic()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.request(method, "/metrics", headers=headers or {})
        r = c.getresponse()
        body = r.read()
        return (r.status, {k.lower(): v for k, v in r.getheaders()}, body,
                time.monotonic() - start)
    finally:
        c.close()


def series(text):
    return sum(1 for line in text.splitlines()
               if line.startswith("ferrow_probes_total{"))


@needs_exporter
class CrowdTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The listeners, the exporter's probes and the siege's sockets.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        cls.limit = (soft, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))

    @classmethod
    def tearDownClass(cls):
        resource.setrlimit(resource.RLIMIT_NOFILE, cls.limit)

    def setUp(self):
        if resource.getrlimit(resource.RLIMIT_NOFILE)[0] < 4096:
            self.skipTest("needs 4,096 descriptors")
        self.listeners = Listeners(TARGETS)
        self.addCleanup(self.listeners.close)
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        path = os.path.join(d.name, "targets")
        # Labels as a fleet has them: a site and a role of a few each.
        with open(path, "w") as f:
            f.write("".join(
                f"{self.listeners.host}:{port} site=dc{i % 7} role=web{i % 13}\n"
                for i, port in enumerate(self.listeners.ports)))
        self.ex = Exporter(["--targets", path])
        self.addCleanup(self.ex.kill)
        self.port = self.ex.port
        # Every target answered twice: replies in the buckets.
        wait_until(lambda: (lambda r: len(r) == TARGETS and min(r) >= 2)(
            values(self.ex.samples(), "ferrow_replies_total")),
            "two replies of every target", seconds=60)

    def test_gzip_when_asked(self):
        status, head, plain, _ = fetch(self.port)
        self.assertEqual(status, 200)
        self.assertNotIn("content-encoding", head)
        for asked in ("gzip", "deflate, gzip;q=0.9", "*"):
            with self.subTest(asked=asked):
                status, head, body, _ = fetch(
                    self.port, headers={"Accept-Encoding": asked})
                self.assertEqual(status, 200)
                if WINE:  # no zlib in the Windows build: as is
                    self.assertNotIn("content-encoding", head)
                    self.assertEqual(series(body.decode()), TARGETS)
                    continue
                self.assertEqual(head.get("content-encoding"), "gzip")
                self.assertEqual(head.get("vary"), "Accept-Encoding")
                self.assertEqual(int(head["content-length"]), len(body))
                text = gzip.decompress(body).decode()
                self.assertEqual(series(text), TARGETS)
                self.assertTrue(text.endswith("\n"))
                # The goal: at most a twentieth of the page on the wire.
                self.assertLessEqual(len(body) * 20, len(plain),
                                     f"{len(body)} of {len(plain)} bytes")
        if not WINE:
            self.assertEqual(head.get("vary"), "Accept-Encoding")
        for refused in ("gzip;q=0", "identity", "br"):
            with self.subTest(refused=refused):
                status, head, body, _ = fetch(
                    self.port, headers={"Accept-Encoding": refused})
                self.assertEqual(status, 200)
                self.assertNotIn("content-encoding", head)
                self.assertEqual(series(body.decode()), TARGETS)
        # HEAD: the same head, without the body.
        status, head, body, _ = fetch(self.port, "HEAD",
                                      {"Accept-Encoding": "gzip"})
        self.assertEqual((status, body), (200, b""))
        if not WINE:
            self.assertEqual(head.get("content-encoding"), "gzip")
            self.assertLess(int(head["content-length"]) * 20, len(plain))
        self.assertEqual(self.ex.messages(), "")

    @linux_only("a thousand held sockets each way")
    def test_non_readers_delay_no_scrape(self):
        held = []

        def close_held():
            for s in held:
                s.close()
        self.addCleanup(close_held)
        # Those that ask first: before the idle ones make a crowd.
        for _ in range(1000):
            s = socket.socket()
            held.append(s)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(10)
            s.connect(("127.0.0.1", self.port))
            s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
        for _ in range(1000):
            s = socket.socket()
            held.append(s)
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", self.port))
        # The product's goal, with room for a sanitizer's slower server.
        bound = 10 if SANITIZED else 1
        took = []
        for i in range(25):
            status, _, body, seconds = fetch(self.port, timeout=30)
            self.assertEqual(status, 200, i)
            text = body.decode()
            self.assertEqual(series(text), TARGETS, i)
            self.assertTrue(text.endswith("\n"), i)
            took.append(seconds)
            time.sleep(0.05)
        self.assertLess(max(took), bound,
                        " ".join(f"{t:.3f}" for t in took))
        close_held()
        self.assertEqual(self.ex.messages(), "")


if __name__ == "__main__":
    unittest.main()
