"""Names and address families, under a resolver the test controls (root)."""
import ipaddress
import time
import unittest

import harness
from harness import (SIGINT, SIGTERM, STARTUP, WINE, finish, free_port, run,
                     start, summary)

# Under wine SIGINT arrives as Ctrl+C; SIGTERM does not reach the program.
STOP_SIGNALS = [SIGINT] if WINE else [SIGINT, SIGTERM]

EMPTY_RUN = "\n" + summary(0, 0, "0.00")


def first_of_family(addrs, ipv6):
    for a in addrs:
        ip = ipaddress.ip_address(a)
        mapped = ip.version == 6 and ip.ipv4_mapped is not None
        if ipv6 and ip.version == 6 and not mapped:
            return str(ip)
        if not ipv6 and ip.version == 4:
            return str(ip)
        if not ipv6 and mapped:
            return str(ip.ipv4_mapped)
    return None


@unittest.skipUnless(harness.is_root(),
                     "needs root for network and mount namespaces")
class NamesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import dns
        missing = dns.missing_tools()
        if missing:
            raise unittest.SkipTest("missing tools: " + " ".join(missing))
        cls.dns = dns.Resolver(slow_delay=1.0 + STARTUP)

    @classmethod
    def tearDownClass(cls):
        cls.dns.close()

    def run_named(self, args, slow=False):
        return run(args, prefix=self.dns.prefix(slow), timeout=30)

    def test_no_probe_outcomes(self):
        # Addresses off loopback are only announced: -c 0 sends nothing.
        cases = [
            (["v4only.test", "-c", "0"], 0,
             "Using v4only.test A record: 192.0.2.10\n" + EMPTY_RUN),
            (["v4only.test", "-6", "-c", "0"], 1,
             "No AAAA record found for v4only.test\n"),
            (["v6only.test", "-c", "0"], 1, "No A record found for v6only.test\n"),
            (["v6only.test", "--ipv6", "-c", "0"], 0,
             "Using v6only.test AAAA record: 2001:db8::10\n" + EMPTY_RUN),
            (["long6.test", "-6", "-c", "0"], 0,
             "Using long6.test AAAA record: 2001:db8::1\n" + EMPTY_RUN),
            (["nope.invalid"], 1,
             "Failed to resolve nope.invalid: lookup nope.invalid: "
             "no such host\n"),
            # Failed alike everywhere, whatever the platform's resolver says.
            ([""], 1, "Failed to resolve : lookup : no such host\n"),
            (["-c", "1", ""], 1, "Failed to resolve : lookup : no such host\n"),
            (["[2001:db8::1]"], 1,
             "Failed to resolve [2001:db8::1]: lookup [2001:db8::1]: "
             "no such host\n"),
            (["-6", "-c", "1", "[::1]:8080"], 1,
             "Failed to resolve [::1]:8080: lookup [::1]:8080: "
             "no such host\n"),
            (["fe80::1%1", "-c", "0"], 1, "No A record found for fe80::1%1\n"),
            (["fe80::1%1", "-6", "-c", "0"], 0,
             "Using fe80::1%1 AAAA record: fe80::1\n" + EMPTY_RUN),
            # Not literals, so looked up: a leading zero, too few fields.
            (["127.000.0.1", "-c", "0"], 0,
             "Using 127.000.0.1 A record: 127.0.0.1\n" + EMPTY_RUN),
            (["filed.test", "-c", "0"], 0,
             "Using filed.test A record: 127.0.0.5\n" + EMPTY_RUN),
            # The port is tested before any lookup.
            (["nope.invalid", "0"], 1, "Port must be between 1 and 65535\n"),
        ]
        for args, status, out in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_named(args), (status, out, ""))

    def test_list_order_decides(self):
        addrs = self.dns.addresses("v6first.test")
        self.assertGreaterEqual(len(addrs), 4, addrs)
        # The hosts file lists IPv6 first; the platform keeps that here.
        self.assertEqual(ipaddress.ip_address(addrs[0]).version, 6, addrs)
        for ipv6, word in [(False, "A"), (True, "AAAA")]:
            with self.subTest(ipv6=ipv6):
                want = first_of_family(addrs, ipv6)
                args = ["v6first.test", "-c", "0"] + (["-6"] if ipv6 else [])
                self.assertEqual(self.run_named(args), (
                    0, f"Using v6first.test {word} record: {want}\n" + EMPTY_RUN,
                    ""))

    def test_chosen_address_is_probed(self):
        port = free_port()
        cases = [
            (["mapped.test", str(port), "-c", "1"],
             f"Using mapped.test A record: 127.0.0.1\n", f"127.0.0.1:{port}"),
            (["loop.test", "0" + str(port), "-c", "1"],
             f"Using loop.test A record: 127.0.0.1\n", f"127.0.0.1:{port}"),
            (["loop6.test", str(port), "-6", "-c", "1"],
             f"Using loop6.test AAAA record: ::1\n", f"[::1]:{port}"),
            (["localhost", str(port), "-c", "1"],
             f"Using localhost A record: 127.0.0.1\n", f"127.0.0.1:{port}"),
        ]
        for args, line, dial in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_named(args), (
                    0, line + f"[1] Connection to {dial} failed: timeout\n\n" +
                    summary(0, 1, "0.00"), ""))
        # A mapped answer is passed over when IPv6 is wanted.
        self.assertEqual(self.run_named(["mapped.test", "-6", "-c", "0"]),
                         (1, "No AAAA record found for mapped.test\n", ""))

    def test_stop_during_a_slow_lookup(self):
        port = free_port()
        for sig in STOP_SIGNALS:
            with self.subTest(sig=sig):
                p = start(["slow.test", str(port), "-c", "3"],
                          prefix=self.dns.prefix(slow=True))
                time.sleep(0.5 + STARTUP)
                t0 = time.monotonic()
                p.send_signal(sig)
                status, out, err = finish(p, timeout=20)
                # The lookup was not cut short.
                self.assertGreater(time.monotonic() - t0, 0.2)
                self.assertEqual((status, err), (0, ""))
                head = "Using slow.test A record: 127.0.0.1\n"
                self.assertTrue(out.startswith(head), out)
                body, sep, rest = out[len(head):].partition(
                    "\nTest interrupted by user\n")
                self.assertEqual(sep, "\nTest interrupted by user\n", out)
                probes = body.count("failed: timeout")
                self.assertTrue(rest.startswith(summary(0, probes, "0.00")), out)

    def test_stop_during_a_slow_failing_lookup(self):
        p = start(["fail.test"], prefix=self.dns.prefix(slow=True))
        time.sleep(0.5 + STARTUP)
        p.send_signal(SIGINT)
        self.assertEqual(finish(p, timeout=20), (
            1, "Failed to resolve fail.test: lookup fail.test: no such host\n",
            ""))


if __name__ == "__main__":
    unittest.main()
