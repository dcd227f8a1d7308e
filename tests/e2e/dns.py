"""A name resolver that the tests control, root only.

Everything runs in a network namespace of the test's own, which has nothing
but loopback: dnsmasq answers from the test's records (NXDOMAIN for any other
name) on 127.0.0.1:53, a small slow server answers slow.test and the names
under it after a delay on 127.0.0.2:53, and the binary runs in a mount
namespace in which a private hosts file, resolv.conf and nsswitch.conf are
bind-mounted over /etc. No query can reach the machine's configured DNS
server.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HOSTS = """127.0.0.1 localhost
::1 localhost ip6-localhost
127.0.0.5 filed.test
2001:db8::20 v6first.test
2001:db8::21 v6first.test
192.0.2.20 v6first.test
192.0.2.21 v6first.test
"""

# name -> addresses for dnsmasq, which rotates the order of its answers; a
# name whose order matters is in HOSTS instead
RECORDS = {
    "v4only.test": ["192.0.2.10"],
    "v6only.test": ["2001:db8::10"],
    "mapped.test": ["::ffff:127.0.0.1"],
    "loop.test": ["127.0.0.1"],
    "loop6.test": ["::1"],
    "long6.test": ["2001:0db8:0000:0000:0000:0000:0000:0001"],
}

# The slow server: answers A queries for slow.test and every name under it
# with 127.0.0.1 and NXDOMAIN for anything else, as the authority for both,
# each answer sent its delay after the query came. One thread keeps the
# answers due in order, so that thousands of queries at once cost nothing.
SLOW_SERVER = r'''
import heapq, select, socket, struct, sys, time
delay = float(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
try:  # a burst of a thousand lookups at once must not be dropped
    s.setsockopt(socket.SOL_SOCKET, getattr(socket, "SO_RCVBUFFORCE", 33),
                 8 << 20)
except OSError:
    pass
s.bind(("127.0.0.2", 53))
print("ready", flush=True)

def answer(q):
    i = 12
    labels = []
    while i < len(q) and q[i]:
        labels.append(q[i + 1:i + 1 + q[i]].decode("ascii", "replace"))
        i += 1 + q[i]
    qtype = struct.unpack("!H", q[i + 1:i + 3])[0]
    question = q[12:i + 5]
    name = ".".join(labels).lower()
    known = name == "slow.test" or name.endswith(".slow.test")
    answers = b""
    if known and qtype == 1:
        answers = b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 60, 4) + bytes([127, 0, 0, 1])
    flags = 0x8580 if known else 0x8583  # authoritative
    head = q[:2] + struct.pack("!HHHHH", flags, 1, 1 if answers else 0, 0, 0)
    return head + question + answers

end = time.monotonic() + 600
due = []  # (when, sequence, answer, peer)
n = 0
while time.monotonic() < end:
    wait = 1.0 if not due else max(0.0, min(1.0, due[0][0] - time.monotonic()))
    if select.select([s], [], [], wait)[0]:
        try:
            q, peer = s.recvfrom(512)
        except OSError:
            continue
        if len(q) >= 12:
            try:
                # A and AAAA come together and take one delay together.
                heapq.heappush(due, (time.monotonic() + delay, n, answer(q), peer))
                n += 1
            except (IndexError, struct.error):
                pass
    while due and due[0][0] <= time.monotonic():
        _, _, a, peer = heapq.heappop(due)
        s.sendto(a, peer)
'''


def missing_tools():
    return [t for t in ("ip", "unshare", "mount", "dnsmasq")
            if shutil.which(t) is None and not os.path.exists("/usr/sbin/" + t)]


class Resolver:
    def __init__(self, slow_delay=1.0, extra_conf=()):
        """extra_conf: more lines of dnsmasq's configuration."""
        self.ns = f"fwdns{os.getpid() % 100000}"
        self.dir = tempfile.mkdtemp(prefix="ferrow-dns-")
        self._write("hosts", HOSTS)
        self._write("nsswitch.conf", "hosts: files dns\n")
        self._write("resolv.conf", "nameserver 127.0.0.1\noptions attempts:1 timeout:2\n")
        self._write("resolv-slow.conf",
                    "nameserver 127.0.0.2\noptions attempts:1 timeout:10\n")
        conf = ["port=53", "listen-address=127.0.0.1", "bind-interfaces",
                "no-resolv", "no-hosts", "no-poll", "local=/#/",
                "user=root", "group=root"]
        for name, addrs in RECORDS.items():
            for addr in addrs:  # one line each: a line holds one per family
                conf.append(f"host-record={name},{addr}")
        conf += list(extra_conf)
        self._write("dnsmasq.conf", "\n".join(conf) + "\n")
        subprocess.run(["ip", "netns", "del", self.ns], capture_output=True)
        subprocess.run(["ip", "netns", "add", self.ns], check=True)
        self.procs = []
        try:
            subprocess.run(["ip", "-n", self.ns, "link", "set", "lo", "up"],
                           check=True)
            self.procs.append(subprocess.Popen(
                self.in_ns() + ["dnsmasq", "--keep-in-foreground",
                                "--conf-file=" + self._path("dnsmasq.conf"),
                                "--pid-file=" + self._path("dnsmasq.pid")],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            slow = subprocess.Popen(
                self.in_ns() + [sys.executable, "-c", SLOW_SERVER,
                                str(slow_delay)],
                stdout=subprocess.PIPE, text=True)
            self.procs.append(slow)
            assert slow.stdout.readline().strip() == "ready"
            slow.stdout.close()
            self._wait_for_dnsmasq()
        except BaseException:
            self.close()
            raise

    def _path(self, name):
        return os.path.join(self.dir, name)

    def _write(self, name, text):
        with open(self._path(name), "w") as f:
            f.write(text)

    def _wait_for_dnsmasq(self):
        for _ in range(50):
            r = subprocess.run(self.in_ns() + ["ss", "-lun"],
                               capture_output=True, text=True)
            if "127.0.0.1:53" in r.stdout:
                return
            time.sleep(0.1)
        raise RuntimeError("dnsmasq did not start")

    def in_ns(self):
        return ["ip", "netns", "exec", self.ns]

    def prefix(self, slow=False):
        """The command prefix that runs a program under this resolver."""
        resolv = self._path("resolv-slow.conf" if slow else "resolv.conf")
        script = ('mount --bind "$1" /etc/hosts && '
                  'mount --bind "$2" /etc/resolv.conf && '
                  'mount --bind "$3" /etc/nsswitch.conf && '
                  'shift 3 && exec "$@"')
        return self.in_ns() + ["unshare", "--mount", "sh", "-c", script, "sh",
                               self._path("hosts"), resolv,
                               self._path("nsswitch.conf")]

    def addresses(self, name):
        """The platform resolver's own answer for name under this resolver,
        in its order: what the binary must choose from."""
        code = ("import socket,sys\n"
                "for ai in socket.getaddrinfo(sys.argv[1], None, "
                "type=socket.SOCK_STREAM): print(ai[4][0])")
        p = subprocess.run(self.prefix() + [sys.executable, "-c", code, name],
                           capture_output=True, text=True, timeout=20)
        return p.stdout.split()

    def close(self):
        for p in self.procs:
            p.kill()
            p.wait()
        subprocess.run(["ip", "netns", "del", self.ns], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)
