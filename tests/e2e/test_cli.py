"""Command line: usage, version, option errors and port checks, byte for byte."""
import unittest

from harness import linux_only, run, run_on_terminal, usage


def report(msg, argv0=None):
    """What an option error prints: (stdout, stderr)."""
    return msg + "\n", msg + "\n" + usage(argv0)


class CommandLineTest(unittest.TestCase):
    def check(self, args, status, out, err, argv0="ferrow"):
        """Runs with argv0 (where the platform lets it be chosen)."""
        got = run(args, argv0=argv0)
        self.assertEqual(got, (status, out, err), msg=repr(args))

    def test_help_version_and_missing_host(self):
        cases = [
            ([], 1, "", usage()),
            (["-h"], 0, "", usage()),
            (["--help"], 0, "", usage()),
            (["-h", "-v"], 0, "", usage()),
            (["--help", "192.0.2.1", "0"], 0, "", usage()),
            (["-v"], 0, "ferrow v1.3.0\n", ""),
            (["--version", "192.0.2.1", "99999"], 0, "ferrow v1.3.0\n", ""),
            (["-c", "3"], 1, "", usage()),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                self.check(args, status, out, err)

    @linux_only("argument 0 cannot be chosen")
    def test_argv0_is_shown_unchanged(self):
        for argv0 in ["ferrow", "./build/ferrow", "/opt/x y/ferrow.exe", ""]:
            with self.subTest(argv0=argv0):
                self.check(["-h"], 0, "", usage(argv0), argv0=argv0)

    def test_option_errors(self):
        inv_count = ('invalid argument "{0}" for "-c, --count" flag: '
                     'integer: parsing "{0}": {1}')
        cases = [
            (["--bogus"], "unknown flag: --bogus"),
            (["-h", "--bogus"], "unknown flag: --bogus"),
            (["--bogus", "--other", "-c"], "unknown flag: --bogus"),
            (["-H"], "unknown shorthand flag: 'H' in -H"),
            (["--Help"], "unknown flag: --Help"),
            (["--coun", "5"], "unknown flag: --coun"),
            (["---x"], "bad flag syntax: ---x"),
            (["--=x"], "bad flag syntax: --=x"),
            (["--bogus=1"], "unknown flag: --bogus"),
            (["192.0.2.1", "-c"], "flag needs an argument: 'c' in -c"),
            (["192.0.2.1", "--count"], "flag needs an argument: --count"),
            (["-tc"], "flag needs an argument: 'c' in -c"),
            (["-tx"], "unknown shorthand flag: 'x' in -x"),
            (["-timeout"], "unknown shorthand flag: 'i' in -imeout"),
            (["-help"], "unknown shorthand flag: 'e' in -elp"),
            (["-t="], "unknown shorthand flag: '=' in -="),
            (["-ffalse"], "unknown shorthand flag: 'a' in -alse"),
            (["-1"], "unknown shorthand flag: '1' in -1"),
            (["192.0.2.1", "-443"], "unknown shorthand flag: '4' in -443"),
            (["-\u00e9"], "unknown shorthand flag: '\u00c3' in -\u00e9"),
            (["-c", "abc"], inv_count.format("abc", "invalid syntax")),
            (["-v", "-c", "x"], inv_count.format("x", "invalid syntax")),
            (["-count", "5"], inv_count.format("ount", "invalid syntax")),
            (["-c", "-t"], inv_count.format("-t", "invalid syntax")),
            (["--count", "--fast"], inv_count.format("--fast", "invalid syntax")),
            (["--count="], inv_count.format("", "invalid syntax")),
            (["-c="], inv_count.format("=", "invalid syntax")),
            (["-c", "08"], inv_count.format("08", "invalid syntax")),
            (["-c", "1.5"], inv_count.format("1.5", "invalid syntax")),
            (["-c", "1e3"], inv_count.format("1e3", "invalid syntax")),
            (["-c", "5x"], inv_count.format("5x", "invalid syntax")),
            (["-c", ""], inv_count.format("", "invalid syntax")),
            (["-c", "9223372036854775808"],
             inv_count.format("9223372036854775808", "value out of range")),
            (["-c", "99999999999999999999x"],
             inv_count.format("99999999999999999999x", "invalid syntax")),
            (["-c", "a\tb\x01\u00a0"],
             'invalid argument "a\\tb\\x01\\u00a0" for "-c, --count" flag: '
             'integer: parsing "a\\tb\\x01\\u00a0": invalid syntax'),
            (["--ipv6=yes"],
             'invalid argument "yes" for "-6, --ipv6" flag: '
             'boolean: parsing "yes": invalid syntax'),
            (["-s", "5"],
             'invalid argument "5" for "-s, --timeout" flag: '
             'time: missing unit in duration "5"'),
            (["--timeout", "2sec"],
             'invalid argument "2sec" for "-s, --timeout" flag: '
             'time: unknown unit "sec" in duration "2sec"'),
            (["-s", "2 s"],
             'invalid argument "2 s" for "-s, --timeout" flag: '
             'time: unknown unit " s" in duration "2 s"'),
            (["-s", "1h-5m"],
             'invalid argument "1h-5m" for "-s, --timeout" flag: '
             'time: unknown unit "h-" in duration "1h-5m"'),
            (["-s", ".s"],
             'invalid argument ".s" for "-s, --timeout" flag: '
             'time: invalid duration ".s"'),
            (["-s", "-"],
             'invalid argument "-" for "-s, --timeout" flag: '
             'time: invalid duration "-"'),
            (["-s", "2\u00b5"],
             'invalid argument "2\u00b5" for "-s, --timeout" flag: '
             'time: unknown unit "\\xc2\\xb5" in duration "2\\xc2\\xb5"'),
        ]
        for args, msg in cases:
            with self.subTest(args=args):
                out, err = report(msg)
                self.check(args, 2, out, err)

    @linux_only("argument 0 cannot be chosen")
    def test_full_report_for_bogus_with_chosen_argv0(self):
        got = run(["--bogus"], argv0="tool")
        self.assertEqual(got, (
            2,
            "unknown flag: --bogus\n",
            "unknown flag: --bogus\n"
            "Usage of tool:\n"
            "  -c, --count int          Number of probes (default 4)\n"
            "  -f, --fast               Fast mode; reduce delay between successful probes\n"
            "  -h, --help               Show help\n"
            "  -t, --infinite           Infinite probes\n"
            "  -6, --ipv6               Use IPv6; requires domain name\n"
            "  -s, --timeout duration   Timeout (default 2s)\n"
            "  -v, --version            Show version\n"))

    @linux_only("arguments arrive as UTF-16, which cannot carry invalid bytes")
    def test_invalid_utf8_argument_is_quoted(self):
        import subprocess
        from harness import BIN
        p = subprocess.run([b"ferrow", b"-c", b"\xff\xc3"], executable=BIN,
                           capture_output=True, timeout=10)
        msg = (b'invalid argument "\\xff\\xc3" for "-c, --count" flag: '
               b'integer: parsing "\\xff\\xc3": invalid syntax\n')
        self.assertEqual(p.returncode, 2)
        self.assertEqual(p.stdout, msg)
        self.assertTrue(p.stderr.startswith(msg + b"Usage of ferrow:\n"))

    def test_text_on_a_terminal(self):
        # A console is written as text, a pipe gets the UTF-8 bytes: both
        # must read the same. (Wine's terminal cannot show characters
        # beyond U+FFFF, so none are used here.)
        msg = ('invalid argument "\u00e9\u20ac\u00fc" for "-c, --count" '
               'flag: integer: parsing "\u00e9\u20ac\u00fc": invalid syntax')
        status, shown, err = run_on_terminal(["-c", "\u00e9\u20ac\u00fc"])
        self.assertEqual(status, 2)
        self.assertTrue(err.startswith((msg + "\n" + usage()).encode()), err)
        # Only the start: a console may wrap a long line.
        self.assertTrue(shown.startswith('invalid argument "\u00e9\u20ac\u00fc"'),
                        shown)

    def test_port_checks(self):
        integer = "Port must be an integer\n"
        rng = "Port must be between 1 and 65535\n"
        cases = [
            (["192.0.2.1", "0x1bb"], integer),
            (["192.0.2.1", "443.0"], integer),
            (["192.0.2.1", " 443"], integer),
            (["192.0.2.1", "4_43"], integer),
            (["192.0.2.1", ""], integer),
            (["192.0.2.1", "9" * 20], integer),
            (["192.0.2.1", "0"], rng),
            (["192.0.2.1", "65536"], rng),
            (["192.0.2.1", "9999999999"], rng),
            (["--", "192.0.2.1", "-443"], rng),
            (["--", "192.0.2.1", "-9223372036854775808"], rng),
            # No lookup before the port is tested.
            (["localhost", "0"], rng),
            (["localhost", "65536", "extra"], rng),
        ]
        for args, msg in cases:
            with self.subTest(args=args):
                self.check(args, 1, msg, "")

    def test_edge_ports_are_accepted(self):
        # A count of 0 ends the run before any attempt: only the check runs.
        done = "\nTest finished, success 0/0 (0.00%)\n" \
               "min = 0.000ms, max = 0.000ms, avg = 0.000ms\n"
        for port in ["1", "65535", "+65535", "065535"]:
            with self.subTest(port=port):
                self.check(["127.0.0.1", port, "-c", "0"], 0, done, "")


if __name__ == "__main__":
    unittest.main()
