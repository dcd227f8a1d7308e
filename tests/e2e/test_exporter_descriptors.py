"""A fleet of silent targets at a low descriptor limit (lab.py, root): the
probes in flight would take every descriptor, and the endpoint's share is
kept from them. Probes past their share are skipped and counted apart,
never as the targets' failures, and every scrape is answered."""
import json
import os
import re
import resource
import subprocess
import sys
import tempfile
import unittest

import lab
from harness import Exporter, linux_only, needs_exporter, parse_logfmt, \
    value, values, wait_until

SILENT = "198.18.0.3"  # the lab's host that never answers
TARGETS = [f"{SILENT}:{p}" for p in range(20000, 21000)]
LIMIT = 256
SKIPPED = ("descriptor limit reached: probes beyond those in flight are "
           "skipped (raise the limit: LimitNOFILE= or ulimit -n)")
SCRAPES = 6
# Scrapes in a row from inside the namespace, each timed there: the
# status and seconds of each, then the last page.
SCRAPER = r"""
import http.client, json, sys, time
took, page = [], ""
for _ in range(int(sys.argv[3])):
    t0 = time.monotonic()
    c = http.client.HTTPConnection(sys.argv[1], int(sys.argv[2]), timeout=10)
    try:
        c.request("GET", "/metrics")
        r = c.getresponse()
        page = r.read().decode()
        took.append([r.status, time.monotonic() - t0])
    except OSError as e:
        took.append([str(e), time.monotonic() - t0])
    finally:
        c.close()
    time.sleep(0.5)
print(json.dumps(took))
sys.stdout.write(page)
"""


def few_descriptors():
    resource.setrlimit(resource.RLIMIT_NOFILE, (LIMIT, LIMIT))


@needs_exporter
@linux_only("a descriptor limit is a POSIX one")
class DescriptorShareTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = lab.up_or_skip(1, "d")

    @classmethod
    def tearDownClass(cls):
        cls.lab.down()

    def test_probes_leave_the_endpoint_its_descriptors(self):
        from harness import parse_page
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "targets")
            with open(path, "w") as f:
                f.write("".join(f"{t}\n" for t in TARGETS))
            ex = Exporter(["--targets", path, "--interval", "1s",
                           "--timeout", "3s"],
                          prefix=self.lab.client, net=self.lab.client,
                          preexec=few_descriptors)
            self.addCleanup(ex.kill)
            line = ex.wait_line(
                lambda l: (parse_logfmt(l) or {}).get("msg") == SKIPPED, 15)
            self.assertIsNotNone(line, ex.stderr())
            told = parse_logfmt(line)
            self.assertEqual((told["level"], told["limit"]),
                             ("warn", str(LIMIT)))
            # The probes' share: what the endpoint and the spare leave.
            self.assertLess(int(told["in_flight"]), LIMIT // 2)
            p = subprocess.run(
                self.lab.client + [sys.executable, "-c", SCRAPER, ex.host,
                                   str(ex.port), str(SCRAPES)],
                capture_output=True, text=True, timeout=SCRAPES * 12 + 10)
            self.assertEqual(p.returncode, 0, p.stderr)
            head, _, body = p.stdout.partition("\n")
            took = json.loads(head)
            status, _ = ex.stop()
            self.assertEqual(status, 0)
            said = ex.messages()

        # The goal is a second; a sanitized build is slower in itself.
        bound = 5.0 if os.environ.get("FERROW_SANITIZED") else 1.0
        for answer, seconds in took:
            self.assertEqual(answer, 200, took)
            self.assertLess(seconds, bound, took)
        page = parse_page(body)
        self.assertGreater(value(page, "ferrow_exporter_skipped_probes_total",
                                 reason="descriptors"), 0)
        self.assertEqual(sum(values(page, "ferrow_failures_total",
                                    reason="other")), 0)
        # Those probed timed out, as silent targets do.
        self.assertGreater(sum(values(page, "ferrow_failures_total",
                                      reason="timeout")), 0)
        self.assertEqual(sum(values(page, "ferrow_replies_total")), 0)
        # Said once, and nothing else.
        self.assertEqual(said, line + "\n")


if __name__ == "__main__":
    unittest.main()
