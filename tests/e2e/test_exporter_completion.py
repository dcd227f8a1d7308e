"""ferrow-exporter's bash completion (contrib/ferrow-exporter.bash-completion)
against the program's own --help: every option it lists is offered, and
after each one what its value is (a file for FILE, the levels for LEVEL,
nothing for the rest)."""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import bash_completion
from harness import usage_options as harness_usage_options

HERE = os.path.dirname(os.path.abspath(__file__))
COMPLETION = os.path.join(HERE, "..", "..", "contrib",
                          "ferrow-exporter.bash-completion")
EXPORTER = os.environ.get("FERROW_EXPORTER_BIN", "")
RUNNER = os.environ.get("FERROW_RUNNER", "").split()


def usage_options():
    """Each option of --help: its spellings and the name of its value."""
    p = subprocess.run(RUNNER + [EXPORTER, "--help"], capture_output=True,
                       timeout=30, check=True)
    return harness_usage_options(p.stdout.decode())


@unittest.skipUnless(EXPORTER, "FERROW_EXPORTER_BIN is not set")
@unittest.skipUnless(shutil.which("bash"), "needs bash")
class CompletionTest(unittest.TestCase):
    def complete(self, *words, cwd=None):
        """What the completion offers for the last of words."""
        return bash_completion(COMPLETION, "_ferrow_exporter",
                               "ferrow-exporter", *words, cwd=cwd)

    def test_words_follow_the_usage(self):
        options = usage_options()
        self.assertGreater(len(options), 10)
        spellings = sorted(s for names, _ in options for s in names)
        self.assertEqual(self.complete("-"), spellings)
        with tempfile.TemporaryDirectory() as d:
            open(os.path.join(d, "targets"), "w").close()
            for names, value in options:
                for name in names:
                    with self.subTest(name):
                        want = {"FILE": ["targets"],
                                "LEVEL": ["debug", "error", "info", "warn"]
                                }.get(value, [])
                        self.assertEqual(self.complete(name, "", cwd=d), want)

    def test_words_in_place(self):
        with tempfile.TemporaryDirectory() as d:
            for name in ["a b.json", "[ab]"]:
                open(os.path.join(d, name), "w").close()
            cases = [
                # typed, offered
                (["--targets", "="], ["[ab]", "a b.json"]),  # --targets=
                (["--metrics", "a"], ["a b.json"]),
                (["-i", "1s", "--ti"], ["--timeout"]),
                (["example.org:443", "--t"], ["--targets", "--threads",
                                              "--timeout"]),
                (["--", "--t"], []),  # only targets after --
                (["example.org:443", ""], []),  # targets are not guessed
                (["--log-level", "w"], ["warn"]),
                (["--log-level", "="], ["debug", "error", "info", "warn"]),
                # Checking, the words after the options are files too.
                (["--check-targets", "x", "a"], ["a b.json"]),
                (["a", "--check-targets", "x", "--", "["], ["[ab]"]),
                (["--check-targets", "x", "--che"], ["--check-targets"]),
            ]
            for typed, want in cases:
                with self.subTest(typed):
                    self.assertEqual(self.complete(*typed, cwd=d), want)
