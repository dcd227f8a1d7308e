"""A delayed network path for the black-box tests: two network namespaces
joined by a link that holds every frame DELAY ms each way (lab/netlab.sh).
Root only; the namespaces have no route but the lab link."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "lab", "netlab.sh")
SERVER = "198.18.0.2"
SERVER6 = "2001:2::2"
PORT_OPEN, PORT_CLOSED, PORT_DROP = 8080, 8081, 8082


def missing_tools():
    import shutil
    return [t for t in ("ip", "vde_switch", "wirefilter", "nft")
            if shutil.which(t) is None]


def up_or_skip(delay_ms, tag):
    """A Lab for a test class's setUpClass, or unittest.SkipTest saying why
    this machine cannot make one."""
    import unittest
    if not (hasattr(os, "geteuid") and os.geteuid() == 0):
        raise unittest.SkipTest("needs root for network namespaces")
    missing = missing_tools()
    if missing:
        raise unittest.SkipTest("missing lab tools: " + " ".join(missing))
    return Lab(delay_ms, tag)


def up_with_server_or_skip(delay_ms, tag, rules, listener_argv):
    """A Lab (up_or_skip) whose server namespace has the nftables rules and
    runs listener_argv, which prints "ready" once it listens: (lab,
    listener), for end_with_server."""
    lab = up_or_skip(delay_ms, tag)
    try:
        subprocess.run(lab.server + ["nft", "-f", "-"], input=rules,
                       text=True, check=True, timeout=30)
        listener = subprocess.Popen(lab.server + listener_argv,
                                    stdout=subprocess.PIPE, text=True)
        if listener.stdout.readline().strip() != "ready":
            listener.kill()
            listener.wait(timeout=10)
            raise RuntimeError("the lab's listener did not start")
    except BaseException:
        lab.down()
        raise
    return lab, listener


def end_with_server(lab, listener):
    listener.kill()
    listener.wait(timeout=10)
    listener.stdout.close()
    lab.down()


class Lab:
    def __init__(self, delay_ms, tag):
        self.name = f"f{tag}{os.getpid() % 10000}"[:8]
        self.env = dict(os.environ, NETLAB_NAME=self.name, NETLAB_TTL="900")
        # A busy machine can fail the lab's own self-check: one more try.
        for attempt in range(2):
            subprocess.run(["bash", SCRIPT, "down"], env=self.env,
                           capture_output=True, timeout=60)
            p = subprocess.run(["bash", SCRIPT, "up", str(delay_ms)],
                               env=self.env, capture_output=True, timeout=120,
                               text=True)
            if p.returncode == 0:
                break
        else:
            raise RuntimeError("netlab up failed: " + p.stderr)
        self.client = ["ip", "netns", "exec", f"{self.name}-cli"]
        self.server = ["ip", "netns", "exec", f"{self.name}-srv"]

    def serve_then_close(self, port, accepts):
        """A listener in the server namespace that accepts `accepts`
        connections and then closes, so later SYNs are refused."""
        code = (
            "import socket,sys\n"
            "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
            f"s.bind(('{SERVER}',{port})); s.listen(16); s.settimeout(60)\n"
            "print('ready',flush=True)\n"
            f"for _ in range({accepts}):\n"
            "    c,_=s.accept(); c.close()\n"
            "s.close()\n")
        p = subprocess.Popen(self.server + [sys.executable, "-c", code],
                             stdout=subprocess.PIPE, text=True)
        assert p.stdout.readline().strip() == "ready"
        return p

    def down(self):
        subprocess.run(["bash", SCRIPT, "down"], env=self.env,
                       capture_output=True, timeout=60)
