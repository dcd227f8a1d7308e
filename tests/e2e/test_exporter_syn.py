"""Replies that needed a SYN sent again, over the namespace link (lab.py,
root): in the server namespace nftables drops every other SYN to a few
ports at random, so about half the handshakes need a second SYN, which the
kernel sends a second after the first. Such a reply carries the whole
handshake from the first SYN, not the last SYN's round trip."""
import os
import sys
import tempfile
import unittest

import lab
from harness import Exporter, linux_only, needs_exporter, value, values, \
    wait_until

DELAY_MS = 2  # each way
PORTS = range(8090, 8098)
RULES = f"""
table inet synloss {{
    chain input {{
        type filter hook input priority 0; policy accept;
        tcp dport {PORTS[0]}-{PORTS[-1]} tcp flags & (syn | ack) == syn numgen random mod 2 == 0 drop
    }}
}}
"""
# Accepts and closes on every port; ends by itself after a while.
LISTENER = r"""
import select, socket, sys, time
socks = []
for port in range(int(sys.argv[2]), int(sys.argv[3]) + 1):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((sys.argv[1], port))
    s.listen(128)
    socks.append(s)
print("ready", flush=True)
end = time.monotonic() + 300
while time.monotonic() < end:
    for s in select.select(socks, [], [], 1.0)[0]:
        c, _ = s.accept()
        c.close()
"""
# Replies at most this long had their first SYN answered: a bound of the
# exporter's buckets, far above the link's round trip and below the second
# SYN; none comes between it and BELOW_SECOND.
FAST, BELOW_SECOND = "0.422", "0.75"
LEAST_PROBES = 80


@needs_exporter
@linux_only("nftables in a namespace")
class SynSentAgainTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab, cls.listener = lab.up_with_server_or_skip(
            DELAY_MS, "s", RULES, [sys.executable, "-c", LISTENER, lab.SERVER,
                                   str(PORTS[0]), str(PORTS[-1])])

    @classmethod
    def tearDownClass(cls):
        lab.end_with_server(cls.lab, cls.listener)

    def test_a_reply_after_a_syn_sent_again_is_the_whole_handshake(self):
        targets = [f"{lab.SERVER}:{p}" for p in PORTS]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "targets")
            with open(path, "w") as f:
                f.write("".join(f"{t}\n" for t in targets))
            ex = Exporter(["--targets", path, "--interval", "1s",
                           "--timeout", "3s"],
                          prefix=self.lab.client, net=self.lab.client)
            self.addCleanup(ex.kill)

            def enough():
                page = ex.samples()
                done = sum(values(page, "ferrow_probes_total"))
                return page if done >= LEAST_PROBES else None
            page = wait_until(enough, f"{LEAST_PROBES} probes", seconds=90,
                              pause=1)
            status, _ = ex.stop()
            self.assertEqual(status, 0)
            self.assertEqual(ex.messages(), "")

        self.assertEqual(values(page, "ferrow_exporter_build_info",
                                reply="tcp_info"), [1])
        probes = sum(values(page, "ferrow_probes_total"))
        replies = sum(values(page, "ferrow_replies_total"))
        timeouts = sum(values(page, "ferrow_failures_total", reason="timeout"))
        # Nothing but replies and time-outs: a SYN sent again is no fault.
        self.assertEqual(replies + timeouts, probes)
        fast = sum(values(page, "ferrow_reply_seconds_bucket", le=FAST))
        slow = replies - fast
        # No reply between the first SYN's round trip and the second SYN:
        # the slow ones carry the second's time from the first.
        self.assertEqual(sum(values(page, "ferrow_reply_seconds_bucket",
                                    le=BELOW_SECOND)), fast)
        self.assertGreater(fast, 0)
        self.assertGreater(slow, 0, "no reply needed a second SYN")
        total = sum(values(page, "ferrow_reply_seconds_sum"))
        self.assertGreaterEqual(total, 1.0 * slow)
        # Each slow reply and each time-out sent a SYN again: within the
        # 3 s time-out at most three times (a second apart where the kernel
        # sends its first ones linearly, else at 1 s and 3 s); the fast
        # ones none.
        again = sum(values(page, "ferrow_syn_retransmits_total"))
        self.assertGreaterEqual(again, slow + timeouts)
        self.assertLessEqual(again, 3 * (slow + timeouts))
        for t in targets:
            self.assertIsNotNone(value(page, "ferrow_syn_retransmits_total",
                                       target=t), t)
        # Half the first SYNs are dropped: the share of probes that sent
        # one again is about that, within what chance gives.
        share = (slow + timeouts) / probes
        self.assertGreater(share, 0.25, (slow, timeouts, probes))
        self.assertLess(share, 0.75, (slow, timeouts, probes))


if __name__ == "__main__":
    unittest.main()
