"""The commands of README.md and doc/operator.md, each run or checked.

The info string of a fenced block says what becomes of it:
- ```sh runs, with bash -e -o pipefail, in a temporary directory that links
  the tree's folders and holds build/release/ with the programs under test
  (also first on PATH), in a network namespace of its own where only
  loopback exists, within a time-out; it must end with status 0, or N for
  ```sh exit=N.
- ```console holds commands that need root, packages, a service manager or
  a network: each is checked instead, against the tree and the machine (its
  program exists, our programs know each option it gives, the files, units,
  packages, presets and targets it names exist).
- Any other info string (text, yaml, promql) is output, configuration or a
  query; a text block right after an sh block shows lines of its output,
  which the test finds there. A fence without one, or an indented code block, is an error: no
  command goes unchecked.
In every block that runs or is checked, a host is loopback or the lab's
198.18.0.0/15. The test also pins what .ci/run relies on: the README's test
command and package line, and the exporter's options table against its
--help.
"""
import glob
import ipaddress
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import unittest

import harness  # noqa: F401  (puts the sbin directories on PATH)

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DOCS = ("README.md", "doc/operator.md")
LINKED = DOCS + ("doc/developer.md", "bench/RESULTS.md")
OURS = {"ferrow": "FERROW_BIN", "ferrow-stats": "FERROW_STATS_BIN",
        "ferrow-exporter": "FERROW_EXPORTER_BIN"}
RUNNER = os.environ.get("FERROW_RUNNER", "").split()
BLOCK_TIMEOUT = 30
# Programs a checked command may name without being on this machine's PATH
# (sudo is gone from the words before this applies).
BUILTINS = {"echo", "printf", "kill", "cd", "export", "exit", "[", "test"}
# Programs of other packages that a run block may need.
TOOLS = ("curl", "promtool", "amtool")


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def blocks(path):
    """(info, first line number, text) of each fenced block; raises on an
    indented code block or a fence without an info string."""
    out, info, start, body, prev = [], None, 0, [], ""
    for n, line in enumerate(read(path).split("\n"), 1):
        if info is not None:
            if line.startswith("```"):
                out.append((info, start, "\n".join(body)))
                info = None
            else:
                body.append(line)
        elif line.startswith("```"):
            info, start, body = line[3:].strip(), n, []
            if not info:
                raise AssertionError(f"{path}:{n}: a fence without an info string")
        elif line.startswith("    ") and line.strip() and not prev.strip():
            raise AssertionError(f"{path}:{n}: an indented code block; fence it")
        prev = line
    return out


def logical_lines(text):
    """The block's commands, continuation lines joined, here-documents
    left out."""
    lines, cur, until = [], "", None
    for line in text.split("\n"):
        if until is not None:
            until = None if line.strip() == until else until
            continue
        m = re.search(r"<<-?\s*'?(\w+)'?", line)
        if m:
            until = m.group(1)
        cur = f"{cur} {line.strip()}" if cur else line.strip()
        if cur.endswith("\\"):
            cur = cur[:-1]
        elif not re.search(r"(\||&&)$", cur):
            if cur:
                lines.append(cur)
            cur = ""
    return lines


def commands(line):
    """The simple commands of a line, as word lists: split at pipes and
    lists, sudo and variable assignments dropped."""
    lex = shlex.shlex(line, posix=True, punctuation_chars=";&|")
    lex.whitespace_split = True
    lex.commenters = "#"
    out, cur = [], []
    for word in lex:
        if word in ("|", "||", "&&", ";", "&"):
            out.append(cur)
            cur = []
        else:
            cur.append(word)
    out.append(cur)
    result = []
    for words in out:
        while words and (words[0] == "sudo" or re.match(r"^\w+=", words[0])):
            words = words[1:]
        if words:
            result.append(words)
    return result


def allowed_host(host):
    host = host.strip("[]")
    if host == "localhost":
        return True
    try:
        address = ipaddress.ip_address(host)
    except ValueError:
        return False
    return address.is_loopback or address in ipaddress.ip_network("198.18.0.0/15")


HOST_PORT = re.compile(r"(?<![\w.-])(\[[0-9a-fA-F:]+\]|[A-Za-z0-9][A-Za-z0-9.-]*):\d+\b")
URL = re.compile(r"https?://(\[[^\]]+\]|[^/:'\"\s]+)")
DOMAIN = re.compile(r"\b[a-z0-9-]+(\.[a-z0-9-]+)*\.(org|com|net|example|io|dev)\b")


def foreign_hosts(text):
    """Hosts a block names that are neither loopback nor the lab's."""
    found = [m.group(1) for m in URL.finditer(text)]
    found += [m.group(1) for m in HOST_PORT.finditer(text)
              if not m.group(1).isdigit()]
    found += [m.group(0) for m in DOMAIN.finditer(text)]
    return sorted({h for h in found if not allowed_host(h)})


def help_text(program):
    """What the program under test says of its options: its --help."""
    binary = os.environ.get(OURS[program], "")
    if RUNNER:
        raise unittest.SkipTest("the documents describe the Linux build")
    if not binary:
        raise unittest.SkipTest(f"{program} was not built")
    run = subprocess.run([binary, "--help"], capture_output=True,
                         text=True, timeout=30)
    return run.stdout + run.stderr


def ci_packages():
    """The packages .ci/run installs, in its order."""
    text = read(".ci/run")
    m = re.search(r"apt-get install((?:[^\n]*\\\n)*[^\n]*)", text)
    return [w for w in m.group(1).replace("\\\n", " ").split()
            if not w.startswith("-") and not w.startswith(">")]


def apt_knows(package):
    """Whether the machine's package lists hold the package (no network)."""
    return bool(shutil.which("apt-cache")) and subprocess.run(
        ["apt-cache", "show", package], capture_output=True,
        timeout=60).returncode == 0


def slug(heading):
    s = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return s.replace(" ", "-")


def anchors(path):
    seen, out = {}, set()
    in_fence = False
    for line in read(path).split("\n"):
        if line.startswith("```"):
            in_fence = not in_fence
        m = None if in_fence else re.match(r"^#{1,6} (.*)", line)
        if m:
            base = slug(m.group(1))
            n = seen.get(base, 0)
            seen[base] = n + 1
            out.add(base if n == 0 else f"{base}-{n}")
    return out


class Checker:
    """Checks a command that is not run: what it names exists."""

    def __init__(self):
        self.helps = {}
        presets = json.loads(read("CMakePresets.json"))
        self.presets = {p["name"] for kind in ("configurePresets", "buildPresets",
                                               "testPresets")
                        for p in presets.get(kind, [])}
        cmake = "".join(read(os.path.relpath(p, ROOT)) for p in
                        [os.path.join(ROOT, "CMakeLists.txt")] +
                        glob.glob(os.path.join(ROOT, "cmake", "*.cmake")))
        self.targets = set(re.findall(r"add_(?:custom_target|executable)\((\w[\w-]*)", cmake))
        self.options = set(re.findall(r"option\((\w+)", cmake))
        self.packages = ci_packages()
        self.version = re.match(r"ferrow \(([^)]+)\)", read("debian/changelog")).group(1)

    def option_known(self, program, option):
        if program not in self.helps:
            self.helps[program] = help_text(program)
        return re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])",
                         self.helps[program]) is not None

    def problems(self, words):
        prog, args = os.path.basename(words[0]), words[1:]
        if prog in OURS:
            return [f"{prog} has no option {o}" for o in self.program_options(args)
                    if not self.option_known(prog, o)]
        check = getattr(self, "check_" + prog.replace("-", "_"), None)
        out = []
        if prog not in BUILTINS and shutil.which(prog) is None:
            # Not here: then the Debian package of its name (sudo's
            # sudoedit aside) must exist.
            package = "sudo" if prog == "sudoedit" else prog
            if package not in self.packages and not apt_knows(package):
                out.append(f"no program {prog} here, nor a package of it")
        if check:
            out += check(args)
        return out

    @staticmethod
    def program_options(args):
        for arg in args:
            if arg == "--":
                return
            if arg.startswith("--"):
                yield arg.split("=", 1)[0]
            elif re.match(r"^-[A-Za-z6]", arg):
                # Grouped short options; a value may follow the letter.
                for ch in arg[1:]:
                    yield "-" + ch
                    if ch not in "tf6": break

    def exists(self, path):
        return os.path.exists(os.path.join(ROOT, path))

    def check_bash(self, args):
        return [f"no file {a}" for a in args[:1] if not self.exists(a)]

    check_sh = check_python3 = check_bash

    def check_cmake(self, args):
        out = []
        for flag, value in zip(args, args[1:]):
            if flag == "--preset" and value not in self.presets:
                out.append(f"no CMake preset {value}")
            if flag == "--target" and value not in self.targets:
                out.append(f"no CMake target {value}")
            if flag in ("--build", "--install") and value.startswith("build/"):
                if value.split("/")[1] not in self.presets:
                    out.append(f"no preset for the build tree {value}")
        for arg in args:
            m = re.match(r"^-D(\w+)=", arg)
            if m and m.group(1) not in self.options:
                out.append(f"no CMake option {m.group(1)}")
        return out

    def check_apt_get(self, args):
        out = []
        for pkg in (a for a in args[1:] if not a.startswith("-")):
            if pkg not in self.packages and not apt_knows(pkg):
                out.append(f"no Debian package {pkg}")
        return out

    def check_dpkg(self, args):
        out = []
        for flag, value in zip(args, args[1:]):
            if flag == "-i" and os.path.basename(value) != f"ferrow_{self.version}_amd64.deb":
                out.append(f"{value} is not the package of version {self.version}")
            if flag in ("-r", "--purge") and value != "ferrow":
                out.append(f"no package {value} of ours")
        return out

    def check_systemctl(self, args):
        out = []
        for unit in (a for a in args[1:] if not a.startswith("-")):
            name = unit.removesuffix(".service")
            template = re.sub(r"@.*", "@", name)
            if self.exists(f"contrib/systemd/{template}.service"):
                continue
            installed = os.path.exists(f"/lib/systemd/system/{name}.service")
            if name not in self.packages and not installed:
                out.append(f"no unit {unit}")
        return out

    def check_cp(self, args):
        prefix = "/usr/share/doc/ferrow/examples/"
        return [f"no contrib/{a[len(prefix):]} for {a}" for a in args
                if a.startswith(prefix) and not self.exists("contrib/" + a[len(prefix):])]

    def check_man(self, args):
        out = []
        for arg in args:
            path = arg if "/" in arg else f"doc/{arg}.1"
            if not self.exists(path):
                out.append(f"no manual page {path}")
        return out


class Docs(unittest.TestCase):
    """Every block of the documents is well marked and names only loopback
    or the lab's hosts; the console blocks' commands check out."""

    def test_blocks_are_marked_and_stay_on_the_machine(self):
        for path in DOCS:
            for info, line, text in blocks(path):
                if info.split()[0] not in ("sh", "console"):
                    continue
                with self.subTest(f"{path}:{line}"):
                    self.assertEqual(foreign_hosts(text), [])

    def test_console_commands_exist(self):
        checker = Checker()
        seen = 0
        for path in DOCS:
            for info, line, text in blocks(path):
                if info != "console":
                    continue
                for cmd_line in logical_lines(text):
                    for words in commands(cmd_line):
                        seen += 1
                        with self.subTest(f"{path}:{line}: {' '.join(words)}"):
                            self.assertEqual(checker.problems(words), [])
        self.assertGreater(seen, 0)

    def test_readme_runs_what_ci_runs(self):
        """.ci/run installs the README's package line, in its order, and
        runs its test command."""
        ci = [l for l in read(".ci/run").split("\n") if l.strip()]
        command = ci[-1].strip()
        lines = [l for info, _, text in blocks("README.md") if info == "console"
                 for l in logical_lines(text)]
        self.assertIn(command, lines)
        before = lines[lines.index(command) - 1]
        self.assertEqual(commands(before)[0][:3], ["apt-get", "install", "-y"])
        self.assertEqual(commands(before)[0][3:], ci_packages())

    def test_exporter_table_has_every_option(self):
        text = read("README.md")
        table = text[text.index("### Options of ferrow-exporter"):]
        table = table[:table.index("\n### ")]
        rows = {o for row in table.split("\n") if row.startswith("| `")
                for o in re.findall(r"(?<![\w-])(--?[\w-]+)", row.split("|")[1])}
        helped = set()
        for line in help_text("ferrow-exporter").split("\n"):
            m = re.match(r"^\s+(-\S.*?)\s{2,}", line)
            if m:
                helped |= set(re.findall(r"(?<![\w-])(--?[A-Za-z0-9][\w-]*)", m.group(1)))
        self.assertTrue(helped)
        self.assertEqual(sorted(helped - rows), [])

    def test_links_reach_their_files_and_headings(self):
        for path in LINKED:
            here = os.path.dirname(path)
            for target in re.findall(r"\]\(([^)\s]+)\)", read(path)):
                if re.match(r"^[a-z]+:", target):
                    continue
                file, _, anchor = target.partition("#")
                file = os.path.normpath(os.path.join(here, file)) if file else path
                with self.subTest(f"{path}: {target}"):
                    self.assertTrue(os.path.exists(os.path.join(ROOT, file)), file)
                    if anchor:
                        self.assertIn(anchor, anchors(file))


class Run(unittest.TestCase):
    """Each sh block ends as the document says, run where it can reach
    nothing but loopback."""

    @classmethod
    def setUpClass(cls):
        if RUNNER:
            raise unittest.SkipTest("the documents' commands run the Linux build")
        if not os.environ.get("FERROW_BIN"):
            raise unittest.SkipTest("FERROW_BIN is not set")
        probe = ["unshare", "--net"] if os.getuid() == 0 else ["unshare", "-rn"]
        try:
            ok = subprocess.run(probe + ["true"], capture_output=True,
                                timeout=10).returncode == 0
        except FileNotFoundError:
            ok = False
        if not ok or shutil.which("ip") is None:
            raise unittest.SkipTest("needs unshare and ip for a network namespace")
        cls.unshare = probe

    def run_block(self, text):
        with tempfile.TemporaryDirectory(prefix="ferrow-docs-") as tmp:
            for name in os.listdir(ROOT):
                if name not in ("build", ".git"):
                    os.symlink(os.path.join(ROOT, name), os.path.join(tmp, name))
            bindir = os.path.join(tmp, "build", "release")
            os.makedirs(bindir)
            for program, var in OURS.items():
                if os.environ.get(var):
                    os.symlink(os.path.abspath(os.environ[var]),
                               os.path.join(bindir, program))
            env = dict(os.environ, PATH=bindir + ":" + os.environ["PATH"],
                       LC_ALL="C.UTF-8")
            script = "ip link set lo up && exec bash -e -o pipefail -c \"$0\""
            proc = subprocess.Popen(
                self.unshare + ["bash", "-c", script, text], cwd=tmp, env=env,
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT, text=True, start_new_session=True)
            try:
                out, _ = proc.communicate(timeout=BLOCK_TIMEOUT)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                out, _ = proc.communicate()
                self.fail(f"still running after {BLOCK_TIMEOUT} s:\n{out}")
            finally:
                # What the block left in the background goes with it.
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            return proc.returncode, out

    def test_blocks_end_as_documented(self):
        """Each block's status, and the lines of a text block right after
        it (one blank line between) in its output."""
        ran = 0
        for path in DOCS:
            found = blocks(path)
            for i, (info, line, text) in enumerate(found):
                words = info.split()
                if words[0] != "sh":
                    continue
                status = int(dict(w.split("=", 1) for w in words[1:]).get("exit", 0))
                with self.subTest(f"{path}:{line}"):
                    for program, var in OURS.items():
                        if (re.search(rf"(?<![\w-]){program}(?![\w-])", text)
                                and not os.environ.get(var)):
                            self.skipTest(f"{program} was not built")
                    for tool in TOOLS:
                        if re.search(rf"\b{tool}\b", text) and not shutil.which(tool):
                            self.skipTest(f"{tool} is not installed")
                    code, out = self.run_block(text)
                    ran += 1
                    self.assertEqual(code, status, out)
                    end = line + text.count("\n") + 2
                    if i + 1 < len(found) and found[i + 1][:2] == ("text", end + 2):
                        shown = [l for l in found[i + 1][2].split("\n") if l.strip()]
                        self.assertEqual([l for l in shown if l not in out.split("\n")],
                                         [], out)
        self.assertGreater(ran, 0)


if __name__ == "__main__":
    unittest.main()
