"""Hostile clients on ferrow-exporter's endpoint while it probes a fleet
whose page is some MiB: requests sent in part and held, a huge head, clients
that ask for the page and never read it, a burst of /probe past the number
allowed in flight; and a stop in the middle of all of it."""
import http.client
import os
import socket
import tempfile
import threading
import time
import unittest

from harness import (STOP_MARGIN, WINE, Exporter, FullBacklog, Listener,
                     free_port, huge_head_answer, linux_only, needs_exporter,
                     parse_page, value, wait_until)

SANITIZED = bool(os.environ.get("FERROW_SANITIZED", ""))
MOST_PROBES_IN_FLIGHT = 64
SHED = {"RemoteDisconnected", "ConnectionResetError", "BrokenPipeError"}


def request(port, path, timeout=15):
    """(status, body) of one GET on a connection of its own, or the name of
    the error that ended it."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.request("GET", path)
        r = c.getresponse()
        return r.status, r.read().decode()
    except (OSError, http.client.HTTPException) as e:
        return type(e).__name__, ""
    finally:
        c.close()


def burst(port, path, count, pause=0.0):
    """count requests from threads of their own, sent at once or each
    `pause` seconds after the one before; their (status, body) pairs, and
    the threads (started, not joined)."""
    results, lock = [], threading.Lock()
    barrier = threading.Barrier(count, timeout=30)

    def one(k):
        try:
            barrier.wait()
        except threading.BrokenBarrierError:
            pass
        time.sleep(k * pause)
        r = request(port, path)
        with lock:
            results.append(r)
    threads = [threading.Thread(target=one, args=(k,), daemon=True)
               for k in range(count)]
    for t in threads:
        t.start()
    return results, threads


def half_requests(port, count):
    """count connections that sent the start of a request head and wait."""
    socks = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
        socks.append(s)
    return socks


def never_reading(port, count):
    """count connections that ask for the page and never read it."""
    socks = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        socks.append(s)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(10)
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
    return socks


def close_all(socks):
    for s in socks:
        s.close()


@needs_exporter
@linux_only("each case ends with a SIGTERM")
class HostileClientsTest(unittest.TestCase):
    def setUp(self):
        self.answering, self.dropping = Listener(), FullBacklog()
        self.addCleanup(self.answering.close)
        self.addCleanup(self.dropping.close)
        self.target = f"127.0.0.1:{self.answering.port}"
        self.drop = f"127.0.0.1:{self.dropping.port}"
        closed = free_port()
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        path = os.path.join(d.name, "targets")
        # A thousand refused targets with a long label make the page big.
        with open(path, "w") as f:
            f.write(f"{self.target} role=answers\n{self.drop} role=drops\n")
            f.write("".join(f"127.{1 + i // 250}.{i % 250}.1:{closed} "
                            f"pad={'x' * 100}\n" for i in range(1000)))
        self.ex = Exporter(["--targets", path, "--timeout", "2s"])
        self.addCleanup(self.ex.kill)
        self.port = self.ex.port

    def probes(self):
        return value(self.ex.samples(), "ferrow_probes_total",
                     target=self.target) or 0

    def test_hostile_clients_then_a_stop(self):
        size = wait_until(lambda: (lambda n: n if n > 2 << 20 else 0)(
            len(self.ex.get()[2])), "a page of some MiB")
        wait_until(lambda: self.probes() >= 2, "probes")
        probes_before = self.probes()
        held = []
        self.addCleanup(close_all, held)

        # Held half requests: a whole scrape still gets an answer at once.
        held += half_requests(self.port, 100)
        status, body = request(self.port, "/metrics")
        self.assertIn(status, (200, 503))
        close_all(held)

        # A 1 MiB head: refused (431) or cut off, never kept.
        answer = huge_head_answer(self.port)
        self.assertTrue(answer.startswith((b"HTTP/1.1 431", b"HTTP/1.1 503"))
                        or answer in (b"", b"reset"), answer)

        # Clients that never read the big page share one copy of it.
        measure = not (WINE or SANITIZED)
        rss = self.ex.rss_kib() if measure else 0
        readers = never_reading(self.port, 64)
        held += readers
        time.sleep(2)
        if measure:
            grown = self.ex.rss_kib() - rss
            self.assertLess(grown, 32 * 1024, f"{grown} KiB for a page of "
                                              f"{size} bytes")
        close_all(readers)

        # /probe past the most in flight: the rest are turned away at once.
        # Requests that come one after another get a 503 each; in a burst
        # of connections at once, one whose request the server has not
        # read yet may instead give its place to a newcomer, closed
        # unanswered.
        for pause in (0.005, 0):
            with self.subTest(pause=pause):
                # The places of the last burst's connections come free as
                # the server sees them go: slowly under a sanitizer.
                wait_until(lambda: request(self.port, "/metrics")[0] == 200,
                           "a free place", seconds=60 if SANITIZED else 10)
                results, threads = burst(self.port,
                                         f"/probe?target={self.drop}",
                                         MOST_PROBES_IN_FLIGHT + 36, pause)
                for t in threads:
                    t.join(timeout=60)
                statuses = [s for s, _ in results]
                if pause:
                    self.assertEqual(
                        sorted(statuses),
                        [200] * MOST_PROBES_IN_FLIGHT + [503] * 36)
                else:
                    self.assertEqual(set(statuses) - {200, 503} - SHED,
                                     set(), statuses)
                    self.assertLessEqual(statuses.count(200),
                                         MOST_PROBES_IN_FLIGHT)
                for status, body in results:
                    if status == 200:
                        self.assertEqual(
                            value(parse_page(body), "probe_success"), 0)
        # Their places are free again.
        status, body = wait_until(
            lambda: (lambda r: r if r[0] == 200 else None)(
                request(self.port, f"/probe?target={self.target}")),
            "a /probe after the burst")
        self.assertEqual(value(parse_page(body), "probe_success"), 1)
        self.assertGreater(self.probes(), probes_before)

        # All at once, then a stop: it ends at once and well.
        held += half_requests(self.port, 100)
        held += never_reading(self.port, 32)
        results, threads = burst(self.port, f"/probe?target={self.drop}", 80)
        time.sleep(0.5)
        status, took = self.ex.stop(timeout=15)
        self.assertEqual(status, 0)
        # Clients that do not read hold nothing up: their connections are
        # closed, the /probe answers in flight end within the time-out.
        self.assertLess(took, 2 + STOP_MARGIN)
        for t in threads:
            t.join(timeout=30)
        self.assertEqual(self.ex.messages(), "")


if __name__ == "__main__":
    unittest.main()
