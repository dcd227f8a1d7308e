"""Black-box tests of the --metrics file on the disk: a run killed while it
rewrites the file leaves no temporary file once the program has run again,
and each new file is on the disk before it replaces the old one, its
directory after (the calls traced with strace)."""
import os
import random
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import RUNNER, linux_only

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


class DurabilityTest(unittest.TestCase):
    @linux_only("traces the system calls with strace")
    def test_the_file_is_flushed_before_its_rename_the_directory_after(self):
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
            stderr=subprocess.PIPE, env=env)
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
        with open(log) as f:
            events = calls(f.read())
        self.assertEqual(durability_faults(events, path), [])
        self.assertEqual(temps(d, "ferrow.prom"), [])


if __name__ == "__main__":
    unittest.main()
