"""Black-box tests of ferrow-exporter's targets files: --check-targets,
several files and directories read as one fleet, a directory's new file
picked up by a reload, and YAML file_sd. Every target is a loopback port
of the test; every wait is bounded."""
import os
import unittest

from harness import WINE, Listener, free_port
from test_exporter import FORM, TempDir, run, series, wait_for

# The Windows build has no yaml-cpp: there a YAML file is refused.
YAML = not WINE
NO_YAML = "YAML targets files need a build with yaml-cpp"


class CheckTargetsTest(TempDir, unittest.TestCase):
    """--check-targets reads as a start would, probing and serving
    nothing: the count on stdout, or every mistake on stderr."""

    def test_good_files(self):
        one = self.write("one.targets", "a.example:1 env=prod\n")
        two = self.write("two.json", '[{"targets": ["b.example:1", '
                                     '"c.example:1"]}]')
        cases = [
            ([one], "1 target\n"),
            ([one, two], "3 targets\n"),
            (["--targets", one, two], "3 targets\n"),
            ([self.dir], "3 targets\n"),
        ]
        for files, out in cases:
            with self.subTest(files=files):
                args = ["--check-targets"] + files
                if files[0] == "--targets":
                    args = files[:2] + ["--check-targets"] + files[2:]
                self.assertEqual(run(args), (0, out, ""))

    def test_mistakes(self):
        bad = self.write("bad.targets",
                         "a.example:1\n198.18.0.2 env=prod\n"
                         "b.example:2 b\" family=5\na.example:1\n")
        p = f"ferrow-exporter: {bad}"
        self.assertEqual(run(["--check-targets", bad]), (2, "", (
            f'{p}:2: bad target "198.18.0.2"{FORM}\n'
            f'{p}:3: bad label "b\\"": labels are name=value\n'
            f'{p}:3: family must be 4 or 6, not "5"\n'
            f'{p}:4: target "a.example:1" repeated (first on line 1)\n')))
        # Past 20, the rest are counted.
        many = self.write("many.targets", "x\n" * 23)
        status, out, err = run(["--check-targets", many])
        lines = err.splitlines()
        self.assertEqual((status, out, len(lines)), (2, "", 21))
        self.assertEqual(lines[19], f'ferrow-exporter: {many}:20: bad '
                                    f'target "x"{FORM}')
        self.assertEqual(lines[20], "ferrow-exporter: ... and 3 more mistakes")
        missing = os.path.join(self.dir, "none")
        self.assertEqual(run(["--check-targets", missing]), (2, "", (
            f"ferrow-exporter: cannot read {missing}: no such file or "
            "directory\n")))

    def test_directory(self):
        d = os.path.join(self.dir, "targets.d")
        os.mkdir(d)
        os.mkdir(os.path.join(d, "below.targets"))
        for name, text in [("b.targets", "b.example:1\na.example:1\n"),
                           ("a.targets", "a.example:1\n"),
                           (".hidden.targets", "x\n"),
                           ("notes.txt", "x\n"),
                           (os.path.join("below.targets", "c.targets"),
                            "x\n")]:
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        a, b = os.path.join(d, "a.targets"), os.path.join(d, "b.targets")
        self.assertEqual(run(["--check-targets", d]), (2, "", (
            f'ferrow-exporter: {b}:2: target "a.example:1" repeated '
            f'(first in {a}:1)\n')))
        os.remove(a)
        self.assertEqual(run(["--check-targets", d]), (0, "2 targets\n", ""))
        empty = os.path.join(self.dir, "empty")
        os.mkdir(empty)
        self.assertEqual(run(["--check-targets", d, empty]), (2, "", (
            f"ferrow-exporter: {empty}: no targets\n")))

    def test_yaml(self):
        good = self.write("t.yml", "- targets: [a.example:1, b.example:1]\n"
                                   "  labels: {env: prod}\n")
        bad = self.write("t.yaml", "- targets: [a.example:1,\n"
                                   "    'x:y']\n  labels: {a-b: v}\n")
        if not YAML:
            self.assertEqual(run(["--check-targets", good]),
                             (2, "", f"ferrow-exporter: {good}: {NO_YAML}\n"))
            return
        self.assertEqual(run(["--check-targets", good]),
                         (0, "2 targets\n", ""))
        self.assertEqual(run(["--check-targets", bad]), (2, "", (
            f'ferrow-exporter: {bad}:2: bad target "x:y"{FORM}\n'
            f'ferrow-exporter: {bad}:3: bad label name "a-b": a label name '
            'is [a-zA-Z_][a-zA-Z0-9_]*, not beginning with __\n')))


class SeveralFilesTest(TempDir, unittest.TestCase):
    """Files and a directory probed together, and a directory's file added
    under a running exporter taken by the reload."""

    def setUp(self):
        super().setUp()
        self.listeners = [Listener() for _ in range(3)]
        for listener in self.listeners:
            self.addCleanup(listener.close)
        self.t = [f"127.0.0.1:{listener.port}" for listener in self.listeners]

    def test_files_and_a_directory(self):
        one = self.write("one.targets", f"{self.t[0]} env=a\n")
        d = os.path.join(self.dir, "d")
        os.mkdir(d)
        with open(os.path.join(d, "two.targets"), "w") as f:
            f.write(f"{self.t[1]} env=b\n")
        e = self.start("-i", "100ms", "--targets", one, "--targets", d)
        m = wait_for(lambda: (lambda m: m if all(
            m.get(series("ferrow_probes_total", t, f',env="{l}"'), 0) > 0
            for t, l in ((self.t[0], "a"), (self.t[1], "b"))) else None)(
                e.metrics()), "probes of both files' targets")
        self.assertEqual(m["ferrow_exporter_targets"], 2)
        # A file come into the directory is read once it has settled.
        path = os.path.join(d, "three.json")
        with open(path + ".new", "w") as f:
            f.write(f'[{{"targets": ["{self.t[2]}"], '
                    '"labels": {"env": "c"}}]')
        os.replace(path + ".new", path)
        key = series("ferrow_probes_total", self.t[2], ',env="c"')
        m = wait_for(lambda: (lambda m: m if m.get(key, 0) > 0 else None)(
            e.metrics()), "probes of the new file's target", seconds=10)
        self.assertEqual(m["ferrow_exporter_targets"], 3)
        # And gone again, its target goes.
        os.remove(path)
        wait_for(lambda: e.metrics()["ferrow_exporter_targets"] == 2,
                 "the target of the removed file gone", seconds=10)
        self.assertEqual(e.stop()[0], 0)

    def test_yaml_served(self):
        path = self.write("t.yaml", f"- targets: ['{self.t[0]}']\n"
                                    "  labels: {env: prod, family: '6'}\n")
        if not YAML:
            status, _, err = run(["--targets", path,
                                  "--listen", f"127.0.0.1:{free_port()}"])
            self.assertEqual((status, err),
                             (2, f"ferrow-exporter: {path}: {NO_YAML}\n"))
            return
        e = self.start("-i", "100ms", "--targets", path)
        # family is a plain label in file_sd.
        key = series("ferrow_probes_total", self.t[0],
                     ',env="prod",family="6"')
        wait_for(lambda: e.metrics().get(key, 0) > 0, "probes of the YAML's "
                 "target")
        self.assertEqual(e.stop()[0], 0)


if __name__ == "__main__":
    unittest.main()
