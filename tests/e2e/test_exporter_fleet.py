"""Hundreds of targets from one ferrow-exporter over the delayed namespace
link (lab.py, root): in the server namespace nftables hands the
connections to 300 ports (20 of them on IPv6 too) to one listener, one port
drops SYNs, one is closed and one answers with ICMP host unreachable."""
import os
import statistics
import sys
import tempfile
import unittest

import lab
from harness import (STOP_MARGIN, Exporter, linux_only, needs_exporter,
                     value, values, wait_until)

DELAY_MS = 2  # each way: a handshake takes 4 ms and a little
PORTS = range(20000, 20300)
PORTS6 = PORTS[:20]
UNREACHABLE_PORT = 8083
FAILING = {lab.PORT_CLOSED: "refused", lab.PORT_DROP: "timeout",
           UNREACHABLE_PORT: "unreachable"}
REASONS = ("refused", "timeout", "unreachable", "reset", "lookup", "other")
LISTEN_PORT = 9000
# tproxy rather than a NAT redirect: a redirect tracks connections, and two
# connections from one client port to two of the ports would become one
# tuple at the listener, the second SYN dropped. tproxy keeps each
# connection's own port.
RULES = f"""
table inet fleet {{
    chain prerouting {{
        type filter hook prerouting priority mangle; policy accept;
        meta nfproto ipv4 tcp dport {PORTS[0]}-{PORTS[-1]} tproxy ip to :{LISTEN_PORT} accept
        meta nfproto ipv6 tcp dport {PORTS[0]}-{PORTS[-1]} tproxy ip6 to :{LISTEN_PORT} accept
    }}
}}
table inet fleetreject {{
    chain input {{
        type filter hook input priority 0; policy accept;
        tcp dport {UNREACHABLE_PORT} reject with icmpx type host-unreachable
    }}
}}
"""

# The listener, on both families: accepts and closes; IP_TRANSPARENT lets
# tproxy hand it the connections to other ports. It ends by itself after a
# while.
LISTENER = r"""
import select, socket, sys, time
IP_TRANSPARENT, IPV6_TRANSPARENT = 19, 75  # Linux's numbers
socks = []
for family, level, option, address in (
        (socket.AF_INET, socket.SOL_IP, IP_TRANSPARENT, sys.argv[1]),
        (socket.AF_INET6, socket.IPPROTO_IPV6, IPV6_TRANSPARENT, sys.argv[2])):
    s = socket.socket(family)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(level, option, 1)
    if family == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s.bind((address, int(sys.argv[3])))
    s.listen(1024)
    socks.append(s)
print("ready", flush=True)
end = time.monotonic() + 300
while time.monotonic() < end:
    for s in select.select(socks, [], [], 1.0)[0]:
        c, _ = s.accept()
        c.close()
"""


def circular_gaps(phases):
    """The gaps between points on a circle of circumference 1."""
    p = sorted(phases)
    return [b - a for a, b in zip(p, p[1:])] + [1 - p[-1] + p[0]]


@needs_exporter
@linux_only("each case ends with a SIGTERM")
class FleetOnTheLinkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab, cls.listener = lab.up_with_server_or_skip(
            DELAY_MS, "e", RULES, [sys.executable, "-c", LISTENER, lab.SERVER,
                                   lab.SERVER6, str(LISTEN_PORT)])

    @classmethod
    def tearDownClass(cls):
        lab.end_with_server(cls.lab, cls.listener)

    def test_hundreds_of_targets(self):
        redirected = ([f"{lab.SERVER}:{p}" for p in PORTS] +
                      [f"[{lab.SERVER6}]:{p}" for p in PORTS6])
        failing = {f"{lab.SERVER}:{p}": reason for p, reason in FAILING.items()}
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "targets")
            with open(path, "w") as f:
                f.write("".join(f"{t} via=redirect\n" for t in redirected))
                f.write("".join(f"{t} via=self\n" for t in failing))
            ex = Exporter(["--targets", path, "--interval", "1s",
                           "--timeout", "500ms"],
                          prefix=self.lab.client, net=self.lab.client)
            self.addCleanup(ex.kill)

            def counted():
                page = ex.samples()
                least = min(value(page, "ferrow_probes_total", target=t) or 0
                            for t in redirected + list(failing))
                return page if least >= 4 else None
            page = wait_until(counted, "four probes of every target",
                              seconds=40, pause=0.5)
            status, took = ex.stop()
            self.assertEqual(status, 0)
            # The probes in flight end within their time-out.
            self.assertLess(took, 0.5 + STOP_MARGIN)
            self.assertEqual(ex.messages(), "")

        self.assertEqual(value(page, "ferrow_exporter_targets"),
                         len(redirected) + len(failing))
        # Linux gives the kernel's own round trip of the handshake.
        self.assertEqual(values(page, "ferrow_exporter_build_info",
                                reply="tcp_info"), [1])
        means, lasts, phases = [], [], []
        for t in redirected:
            probes = value(page, "ferrow_probes_total", target=t, via="redirect")
            replies = value(page, "ferrow_replies_total", target=t)
            failures = values(page, "ferrow_failures_total", target=t)
            self.assertEqual((replies, sum(failures), len(failures)),
                             (probes, 0, len(REASONS)), t)
            means.append(value(page, "ferrow_reply_seconds_sum", target=t) /
                         value(page, "ferrow_reply_seconds_count", target=t))
            lasts.append(value(page, "ferrow_reply_last_seconds", target=t))
            phases.append(value(page, "ferrow_probe_last_timestamp_seconds",
                                target=t) % 1.0)
        # Near the link's round trip: the link holds a frame a little less
        # than its delay now and then; what is above it is the path's own
        # time and the machine's load.
        rtt = 2 * DELAY_MS / 1000
        self.assertGreater(min(means + lasts), rtt * 0.5, sorted(means)[:5])
        self.assertGreater(statistics.median(means), rtt * 0.9)
        self.assertLess(statistics.median(means), rtt + 0.002)
        self.assertLess(max(lasts), rtt + 0.050)
        # Spread over the interval, not fired together.
        self.assertLess(max(circular_gaps(phases)), 0.25,
                        f"{len(set(phases))} phases, from {min(phases):.3f} "
                        f"to {max(phases):.3f} s")
        for t, reason in failing.items():
            with self.subTest(target=t):
                self.assertEqual(value(page, "ferrow_replies_total", target=t), 0)
                self.assertGreaterEqual(value(page, "ferrow_failures_total",
                                              target=t, reason=reason), 2)
                for other in REASONS:
                    if other != reason:
                        self.assertEqual(value(page, "ferrow_failures_total",
                                               target=t, reason=other), 0, other)


if __name__ == "__main__":
    unittest.main()
