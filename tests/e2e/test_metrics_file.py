"""Black-box tests of the --metrics file on the disk: a run killed while it
rewrites the file leaves no temporary file once the program has run again,
and each new file is on the disk before it replaces the old one, its
directory after (the calls traced with strace), also on a file system
without nameless files."""
import os
import random
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import EXPORTER_BIN, RUNNER, linux_only

STATS = os.environ.get("FERROW_STATS_BIN", "")


def page_lines(targets, rounds):
    """Probe lines of many targets, for a large page."""
    return "".join(f"[{r}] Reply from 198.18.{t // 250}.{t % 250 + 1}:443: "
                   f"time={1 + (r * 7 + t) % 50}.250ms\n"
                   for r in range(1, rounds + 1) for t in range(targets))


def temps(directory, base):
    return sorted(n for n in os.listdir(directory)
                  if n.startswith("." + base + ".") and n.endswith(".tmp"))


def dead_pid():
    """The id of a process that has ended (and been reaped)."""
    p = subprocess.Popen(["true"])
    p.wait(timeout=30)
    return p.pid


class StartTest(unittest.TestCase):
    def test_a_missing_directory_is_a_bad_command_line(self):
        """A metrics file whose directory is not there stops the program
        at its start, before any input is read or probe made."""
        with tempfile.TemporaryDirectory() as d:
            plain = os.path.join(d, "file")
            open(plain, "w").close()
            programs = [("ferrow-stats", STATS, [])]
            if EXPORTER_BIN:
                programs.append(("ferrow-exporter", EXPORTER_BIN,
                                 ["--listen", "0", "127.0.0.1:9"]))
            for name, program, rest in programs:
                for path, dir in ((os.path.join(d, "none", "m.prom"),
                                   os.path.join(d, "none")),
                                  (os.path.join(plain, "m.prom"), plain),
                                  ("no-such-dir/m.prom", "no-such-dir")):
                    with self.subTest(program=name, path=path):
                        p = subprocess.run(
                            RUNNER + [program, "--metrics", path] + rest,
                            input=b"[1] Reply from 198.18.0.1:443: "
                                  b"time=1.000ms\n",
                            capture_output=True, timeout=60, cwd=d)
                        self.assertEqual(
                            (p.returncode, p.stdout.decode(),
                             p.stderr.decode()),
                            (2, "", f"{name}: invalid file '{path}' for "
                                    f"--metrics: no such directory '{dir}'\n"
                                    f"Try '{name} --help' for more "
                                    "information.\n"))
                        self.assertEqual(os.listdir(d), ["file"])


class TempFileTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ferrow-metrics-file-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.path = os.path.join(self.dir, "ferrow.prom")

    @linux_only("kills by signal 9")
    def test_killed_rewrites_leave_nothing_after_the_next_run(self):
        rng = random.Random(5)
        lines = page_lines(1000, 3).encode()
        for kill in range(12):
            p = subprocess.Popen(
                RUNNER + [STATS, "-q", "--metrics", self.path,
                          "--every", "1ms"],
                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            try:
                p.stdin.write(lines)
                p.stdin.flush()
                # Rewrites of a page of a thousand targets, back to back.
                time.sleep(rng.uniform(0.02, 0.3))
            finally:
                p.kill()
                p.wait(timeout=30)
                p.stdin.close()
        # What a run on a file system without nameless files leaves when
        # killed: the next run takes it away, not a live run's file.
        left = f".ferrow.prom.{dead_pid()}.0.tmp"
        live = f".ferrow.prom.{os.getpid()}.0.tmp"
        for name in (left, live):
            with open(os.path.join(self.dir, name), "w") as f:
                f.write("x" * 100000)
        p = subprocess.run(RUNNER + [STATS, "-q", "--metrics", self.path],
                           input=page_lines(3, 2).encode(),
                           capture_output=True, timeout=60)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(temps(self.dir, "ferrow.prom"), [live])
        with open(self.path) as f:
            self.assertIn('target="198.18.0.3:443"', f.read())


# One call of a strace -f log: thread, name, arguments, result.
CALL = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+)")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')


def calls(log):
    """The calls of the log, each split one across threads joined again."""
    pending = {}
    out = []
    for line in log.splitlines():
        m = re.match(r"^(\d+)\s+(.*)$", line)
        if not m:
            continue
        pid, rest = m.groups()
        if rest.endswith("<unfinished ...>"):
            pending[pid] = rest[:-len("<unfinished ...>")].rstrip()
            continue
        r = re.match(r"^<\.\.\. \w+ resumed>(.*)$", rest)
        if r:
            rest = pending.pop(pid, "") + r.group(1)
        c = CALL.match(f"{pid} {rest}")
        if c:
            out.append((c.group(1), c.group(2), c.group(3), int(c.group(4))))
    return out


def durability_faults(events, path):
    """What is wrong in the order of the calls that replace path: each
    renamed file must have been flushed by the descriptor it was written
    through, and the directory opened and flushed after the rename."""
    faults = []
    directory = os.path.dirname(path)
    renames = 0
    for i, (pid, name, args, result) in enumerate(events):
        names = STRING.findall(args)
        if not (name.startswith("rename") and result == 0
                and names and names[-1] == path):
            continue
        renames += 1
        temp = names[0]
        mine = [(j, e) for j, e in enumerate(events) if e[0] == pid]
        before = [(j, e) for j, e in mine if j < i]
        after = [(j, e) for j, e in mine if j > i]
        fd = opened = None
        for j, (_, n, a, res) in reversed(before):
            s = STRING.findall(a)
            if n in ("open", "openat") and temp in s and res >= 0:
                fd, opened = res, j
                break
            if n == "linkat" and s and s[-1] == temp and res == 0:
                proc = re.search(r'"/proc/self/fd/(\d+)"', a)
                fd = int(proc.group(1)) if proc else int(a.split(",")[0])
                break
        if fd is None:
            faults.append(f"rename of {temp}: how it was made is not seen")
            continue
        if opened is None:
            for j, (_, n, a, res) in reversed(before):
                if n in ("open", "openat") and res == fd:
                    opened = j
                    break
        flushed = any(opened < j and n in ("fsync", "fdatasync")
                      and a.strip() == str(fd) for j, (_, n, a, _) in before)
        if not flushed:
            faults.append(f"{temp} renamed without a flush of fd {fd}")
        nxt = next((j for j, e in after if e[1].startswith("rename")), None)
        if nxt is not None:
            later = [(j, e) for j, e in after if j < nxt]
        else:
            later = after
        dir_fds = [res for _, (_, n, a, res) in later
                   if n in ("open", "openat") and res >= 0
                   and "O_DIRECTORY" in a and "O_TMPFILE" not in a
                   and STRING.findall(a)[0].rstrip("/") == directory]
        if not any(n in ("fsync", "fdatasync") and a.strip() in
                   {str(d) for d in dir_fds} for _, (_, n, a, _) in later):
            faults.append(f"the directory not flushed after {temp}'s rename")
    if renames == 0:
        faults.append(f"no rename over {path}")
    return faults


# What a file system without nameless files answers an open with O_TMPFILE,
# made by a seccomp filter: (audit arch, open's number or None, openat's,
# __O_TMPFILE) of the machines it knows.
SECCOMP_MACHINES = {
    "x86_64": (0xC000003E, 2, 257, 0o20000000),
    "aarch64": (0xC00000B7, None, 56, 0o20000000),
}


def nameless_files_refused():
    """A preexec_fn that makes every open with O_TMPFILE fail with
    EOPNOTSUPP in the process and its children, or None when this machine
    is not one SECCOMP_MACHINES knows."""
    import ctypes
    import errno
    import platform
    known = SECCOMP_MACHINES.get(platform.machine())
    if known is None:
        return None
    arch, nr_open, nr_openat, tmpfile = known

    class Insn(ctypes.Structure):
        _fields_ = [("code", ctypes.c_uint16), ("jt", ctypes.c_uint8),
                    ("jf", ctypes.c_uint8), ("k", ctypes.c_uint32)]

    class Prog(ctypes.Structure):
        _fields_ = [("len", ctypes.c_uint16), ("filter", ctypes.POINTER(Insn))]

    ld, jeq, jset, ret = 0x20, 0x15, 0x45, 0x06
    allow, refuse = 0x7FFF0000, 0x00050000 | errno.EOPNOTSUPP
    # struct seccomp_data: nr at 0, arch at 4, the arguments' low words
    # (little-endian) at 16 + 8 * n. Jumps count the instructions skipped.
    code = [(ld, 0, 0, 4), (jeq, 0, 7, arch), (ld, 0, 0, 0),
            (jeq, 0, 2, nr_openat), (ld, 0, 0, 16 + 8 * 2),
            (jset, 4, 3, tmpfile),
            (jeq, 0, 2, nr_open if nr_open is not None else 0xFFFFFFFF),
            (ld, 0, 0, 16 + 8 * 1), (jset, 1, 0, tmpfile),
            (ret, 0, 0, allow), (ret, 0, 0, refuse)]
    insns = (Insn * len(code))(*[Insn(*c) for c in code])
    prog = Prog(len(code), insns)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_void_p,
                           ctypes.c_ulong, ctypes.c_ulong]

    def install():
        # PR_SET_NO_NEW_PRIVS, then PR_SET_SECCOMP with SECCOMP_MODE_FILTER.
        if (libc.prctl(38, 1, None, 0, 0) != 0 or
                libc.prctl(22, 2, ctypes.addressof(prog), 0, 0) != 0):
            os._exit(99)
    install.keep = (insns, prog)  # alive until the fork
    return install


class DurabilityTest(unittest.TestCase):
    def traced_rewrites(self, preexec=None):
        """The calls ferrow-stats makes to rewrite its --metrics file a few
        times under strace (open, link, rename, flush), and the file."""
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("strace not found: install strace")
        d = tempfile.mkdtemp(prefix="ferrow-durable-")
        self.addCleanup(shutil.rmtree, d, True)
        path = os.path.join(d, "ferrow.prom")
        log = os.path.join(d, "trace")
        # LeakSanitizer cannot run under ptrace; the other sanitizers can.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") +
                               ":detect_leaks=0").lstrip(":")
        p = subprocess.Popen(
            [strace, "-f", "-qq", "-o", log, "-e",
             "trace=fsync,fdatasync,rename,renameat,renameat2,linkat,"
             "openat,open", STATS, "-q", "--metrics", path,
             "--every", "10ms"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, env=env, preexec_fn=preexec)
        try:
            # Rewrites by the writer while lines come, then the last one.
            for r in range(1, 4):
                p.stdin.write(page_lines(20, 1).replace(
                    "[1]", f"[{r}]").encode())
                p.stdin.flush()
                time.sleep(0.1)
            p.stdin.close()
            err = p.stderr.read()
            self.assertEqual(p.wait(timeout=60), 0, err)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait(timeout=30)
            p.stderr.close()
        self.assertEqual(temps(d, "ferrow.prom"), [])
        with open(log) as f:
            return calls(f.read()), path

    @linux_only("traces the system calls with strace")
    def test_the_file_is_flushed_before_its_rename_the_directory_after(self):
        events, path = self.traced_rewrites()
        self.assertEqual(durability_faults(events, path), [])

    @linux_only("traces the system calls with strace")
    def test_without_nameless_files_the_named_file_is_flushed_too(self):
        """Where the file system has no O_TMPFILE, the new file has its
        temporary name from the start: flushed before its rename all the
        same."""
        refuse = nameless_files_refused()
        if refuse is None:
            self.skipTest("no seccomp filter for this machine's system calls")
        events, path = self.traced_rewrites(refuse)
        self.assertEqual(durability_faults(events, path), [])
        tried = [e for e in events
                 if e[1] in ("open", "openat") and "O_TMPFILE" in e[2]]
        self.assertTrue(tried, "no nameless file tried")
        self.assertEqual({e[3] for e in tried}, {-1})
        self.assertEqual([e for e in events if e[1] == "linkat"], [])


if __name__ == "__main__":
    unittest.main()
