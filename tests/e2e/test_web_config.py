"""--web-config: the endpoints of ferrow-exporter and ferrow-stats behind TLS
and basic authentication. The certificates are made here with the openssl
command line, the bcrypt hashes with the system's crypt(3); a real
Prometheus, started here on loopback, scrapes over TLS with a client
certificate and a password."""
import base64
import http.client
import os
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import warnings

from harness import (EXPORTER_BIN, RUNNER, WINE, Exporter, Listener,
                     free_port, linux_only, needs_exporter, wait_until)
from test_dashboard import Prometheus
from test_metrics import (STATS, Program, ended_well, need, reply,
                          start_prometheus)

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    try:
        import crypt
    except ImportError:  # gone from Python 3.13 on
        crypt = None


def has_tls():
    """Whether this build takes --web-config (a missing file is then told
    as such, not as the build's lack)."""
    if WINE:
        return False
    p = subprocess.run(RUNNER + [STATS, "--listen", f"127.0.0.1:{free_port()}",
                                 "--web-config", "/nonexistent/web.yml"],
                       stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=60)
    return b"needs a build with TLS support" not in p.stderr


HAS_TLS = has_tls()
needs_tls = unittest.skipUnless(HAS_TLS, "this build has no --web-config")


def bcrypt(password, cost=4):
    if crypt is None:
        raise unittest.SkipTest("no crypt module in this Python")
    # Cost 4 unless asked: the check is bcrypt all the same, and the tests
    # stay quick.
    return crypt.crypt(password, crypt.mksalt(crypt.METHOD_BLOWFISH,
                                              rounds=1 << cost))


def openssl(*args):
    subprocess.run([need("openssl", "openssl"), *args], check=True,
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


def make_pki(d):
    """A CA with a server certificate for 127.0.0.1 and a client one, and a
    client certificate of another CA: paths by name."""
    p = {n: os.path.join(d, n) for n in (
        "ca.pem", "ca.key", "server.pem", "server.key", "client.pem",
        "client.key", "other.pem", "other.key", "stranger.pem",
        "stranger.key", "ext")}
    with open(p["ext"], "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    for ca in ("ca", "other"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                "-subj", f"/CN=ferrow test {ca}", "-keyout", p[ca + ".key"],
                "-out", p[ca + ".pem"])
    for name, ca, ext in (("server", "ca", True), ("client", "ca", False),
                          ("stranger", "other", False)):
        csr = os.path.join(d, name + ".csr")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj",
                f"/CN={name}", "-keyout", p[name + ".key"], "-out", csr)
        openssl("x509", "-req", "-in", csr, "-CA", p[ca + ".pem"], "-CAkey",
                p[ca + ".key"], "-CAcreateserial", "-days", "2",
                "-out", p[name + ".pem"],
                *(["-extfile", p["ext"]] if ext else []))
    return p


def web_yml(pki, users, client_auth="RequireAndVerifyClientCert"):
    text = ("tls_server_config:\n"
            f"  cert_file: {pki['server.pem']}\n"
            f"  key_file: {pki['server.key']}\n"
            f"  client_auth_type: {client_auth}\n")
    if client_auth != "NoClientCert":
        text += f"  client_ca_file: {pki['ca.pem']}\n"
    text += "basic_auth_users:\n"
    for user, password in users.items():
        text += f"  {user}: '{bcrypt(password)}'\n"
    return text


def write_atomically(path, text):
    with open(path + ".new", "w") as f:
        f.write(text)
    os.replace(path + ".new", path)


def client_context(pki, cert="client"):
    ctx = ssl.create_default_context(cafile=pki["ca.pem"])
    if cert:
        ctx.load_cert_chain(pki[cert + ".pem"], pki[cert + ".key"])
    return ctx


def get(port, ctx, path="/metrics", auth=None, method="GET"):
    """(status, headers, body) of one request over TLS on a connection of
    its own."""
    c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=10)
    try:
        headers = {}
        if auth:
            token = base64.b64encode(f"{auth[0]}:{auth[1]}".encode()).decode()
            headers["Authorization"] = "Basic " + token
        c.request(method, path, headers=headers)
        r = c.getresponse()
        return r.status, dict(r.getheaders()), r.read().decode()
    finally:
        c.close()


def exits_with(test, cmd, status, message):
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=60)
    test.assertEqual((p.returncode, p.stderr.decode()), (status, message))


@needs_exporter
@needs_tls
@linux_only("a real Prometheus and openssl")
class ExporterWebConfigTest(unittest.TestCase):
    def setUp(self):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        self.dir = d.name
        self.pki = make_pki(self.dir)
        self.path = os.path.join(self.dir, "web.yml")
        write_atomically(self.path, web_yml(self.pki, {"alice": "secret"}))
        self.target = Listener()
        self.addCleanup(self.target.close)
        self.key = f"127.0.0.1:{self.target.port}"

    def start(self):
        ex = Exporter(["--web-config", self.path, "--interval", "200ms",
                       self.key])
        self.addCleanup(ex.kill)
        return ex

    def test_prometheus_scrapes_over_tls_with_a_password(self):
        prometheus = need("prometheus", "prometheus")
        ex = self.start()
        tls = (f"    scheme: https\n"
               f"    tls_config:\n"
               f"      ca_file: {self.pki['ca.pem']}\n"
               f"      cert_file: {self.pki['client.pem']}\n"
               f"      key_file: {self.pki['client.key']}\n"
               f"    static_configs:\n"
               f"      - targets: ['127.0.0.1:{ex.port}']\n")
        jobs = ("  - job_name: tls\n" + tls +
                "    basic_auth: {username: alice, password: secret}\n"
                "  - job_name: wrong\n" + tls +
                "    basic_auth: {username: alice, password: guess}\n"
                "  - job_name: probe\n" + tls +
                "    metrics_path: /probe\n"
                f"    params: {{target: ['{self.key}']}}\n"
                "    basic_auth: {username: alice, password: secret}\n")
        web = free_port()
        # The job "ferrow" asks the same port in plain HTTP: it must fail.
        server = start_prometheus(prometheus, self.dir, ex.port, web,
                                  jobs=jobs)
        self.addCleanup(server.stop)
        prom = Prometheus(web)

        def up(job):
            got = prom.query(f'up{{job="{job}"}}')
            if isinstance(got, str) or len(got) != 1:
                return None
            return float(got[0]["value"][1])

        wait_until(lambda: all(up(j) is not None
                               for j in ("tls", "wrong", "probe", "ferrow")),
                   "every job's first scrape", seconds=60)
        self.assertEqual({j: up(j) for j in ("tls", "wrong", "probe", "ferrow")},
                         {"tls": 1, "wrong": 0, "probe": 1, "ferrow": 0})
        probes = prom.query(f'ferrow_probes_total{{job="tls",'
                            f'target="{self.key}"}}')
        self.assertEqual(len(probes), 1, probes)
        self.assertEqual(prom.query('probe_success{job="probe"}')[0]["value"][1],
                         "1")
        status, _ = ex.stop()
        self.assertEqual(status, 0)

    def test_every_path_behind_the_gate(self):
        ex = self.start()
        ctx = client_context(self.pki)
        good = ("alice", "secret")
        for path, want in (("/metrics", 200), (f"/probe?target={self.key}", 200),
                           ("/nothing", 404)):
            with self.subTest(path=path):
                self.assertEqual(get(ex.port, ctx, path, good)[0], want)
        for path in ("/metrics", f"/probe?target={self.key}", "/nothing"):
            for auth in (None, ("alice", "guess"), ("alice", ""),
                         ("bob", "secret"), ("alice", "secret\n")):
                with self.subTest(path=path, auth=auth):
                    status, headers, body = get(ex.port, ctx, path, auth)
                    self.assertEqual((status, headers.get("WWW-Authenticate"),
                                      body), (401, "Basic", "Unauthorized.\n"))
        status, headers, body = get(ex.port, ctx, "/metrics", None, "HEAD")
        self.assertEqual((status, body), (401, ""))
        # Nothing of the page for the refused.
        self.assertIn("ferrow_probes_total",
                      get(ex.port, ctx, "/metrics", good)[2])
        self.assertEqual(ex.messages(), "")

    def test_certificates_checked(self):
        ex = self.start()
        good = ("alice", "secret")
        for name, ctx in (("no certificate", client_context(self.pki, None)),
                          ("another CA's", client_context(self.pki,
                                                          "stranger"))):
            with self.subTest(client=name):
                # TLS 1.3 tells the client of the refusal at its first read.
                with self.assertRaises((ssl.SSLError, ConnectionError)):
                    get(ex.port, ctx, "/metrics", good)
        # Plain HTTP to the TLS port: no answer in HTTP.
        c = http.client.HTTPConnection("127.0.0.1", ex.port, timeout=10)
        with self.assertRaises((http.client.HTTPException, ConnectionError)):
            c.request("GET", "/metrics")
            c.getresponse()
        c.close()
        # A client that never finishes its handshake is let go as a slow
        # head is (5 s), while the others are served.
        with socket.create_connection(("127.0.0.1", ex.port), timeout=20) as s:
            s.sendall(b"\x16\x03\x01")
            self.assertEqual(get(ex.port, client_context(self.pki),
                                 "/metrics", good)[0], 200)
            t0 = time.monotonic()
            try:
                left = s.recv(1024)
            except ConnectionError:
                left = b""
            self.assertLess(time.monotonic() - t0, 20)
            self.assertEqual(left[:1] in (b"", b"\x15"), True, left)
        self.assertEqual(get(ex.port, client_context(self.pki), "/metrics",
                             good)[0], 200)

    def test_a_slow_check_holds_up_nobody(self):
        """A password whose check takes long (a costly hash) is checked
        while the others are served."""
        slow = bcrypt("patience", cost=15)
        text = web_yml(self.pki, {"alice": "secret"}) + f"  slow: '{slow}'\n"
        write_atomically(self.path, text)
        ex = self.start()
        ctx = client_context(self.pki)
        # Alice's password checked once, before the slow one starts.
        self.assertEqual(get(ex.port, ctx, "/metrics", ("alice", "secret"))[0],
                         200)
        got = []
        waiting = threading.Thread(target=lambda: got.append(
            get(ex.port, ctx, "/metrics", ("slow", "patience"))[0]))
        waiting.start()
        self.addCleanup(waiting.join, 30)
        # Time for its request to come (its check takes seconds).
        time.sleep(0.5)
        # Alice is served, and on a new connection too, while the slow
        # check runs.
        for _ in range(3):
            self.assertEqual(get(ex.port, ctx, "/metrics",
                                 ("alice", "secret"))[0], 200)
        self.assertEqual(got, [])
        waiting.join(30)
        self.assertEqual(got, [200])

    def test_min_version(self):
        text = web_yml(self.pki, {"alice": "secret"}).replace(
            "basic_auth_users:", "  min_version: TLS13\nbasic_auth_users:")
        write_atomically(self.path, text)
        ex = self.start()
        old = client_context(self.pki)
        old.maximum_version = ssl.TLSVersion.TLSv1_2
        with self.assertRaises(ssl.SSLError):
            get(ex.port, old, "/metrics", ("alice", "secret"))
        self.assertEqual(get(ex.port, client_context(self.pki), "/metrics",
                             ("alice", "secret"))[0], 200)

    def test_changes_on_disk_taken(self):
        ex = self.start()
        ctx = client_context(self.pki)
        # A scraper's connection kept alive across the change.
        kept = http.client.HTTPSConnection("127.0.0.1", ex.port, context=ctx,
                                           timeout=10)
        self.addCleanup(kept.close)
        old = {"Authorization": "Basic " + base64.b64encode(
            b"alice:secret").decode()}

        def on_kept():
            kept.request("GET", "/metrics", headers=old)
            r = kept.getresponse()
            r.read()
            return r.status
        self.assertEqual(on_kept(), 200)
        write_atomically(self.path, web_yml(self.pki, {"alice": "new",
                                                       "bob": "other"}))
        wait_until(lambda: get(ex.port, ctx, "/metrics",
                               ("alice", "new"))[0] == 200,
                   "the new password", seconds=10)
        for auth, want in ((("alice", "secret"), 401), (("bob", "other"), 200)):
            self.assertEqual(get(ex.port, ctx, "/metrics", auth)[0], want)
        self.assertEqual(on_kept(), 401)

        # A bad edit keeps what was in force, and is told once.
        write_atomically(self.path, "tls_server_config:\n  cert_file: x\n")
        for _ in range(5):
            self.assertEqual(get(ex.port, ctx, "/metrics", ("alice", "new"))[0],
                             200)
        want = [("error", "web configuration not reloaded",
                 f"{self.path}: tls_server_config: key_file is missing")]
        self.assertEqual(ex.complaints(), want)

        # Back to plain HTTP and no password, by an edit alone.
        write_atomically(self.path, "")

        def plain():
            c = http.client.HTTPConnection("127.0.0.1", ex.port, timeout=10)
            try:
                c.request("GET", "/metrics")
                return c.getresponse().status == 200
            finally:
                c.close()
        wait_until(plain, "plain HTTP again", seconds=10)
        self.assertEqual(ex.complaints(), want)
        self.assertEqual(len(ex.messages().splitlines()), 1, ex.messages())
        status, _ = ex.stop()
        self.assertEqual(status, 0)

    def test_bad_file_at_start(self):
        bad = os.path.join(self.dir, "bad.yml")
        missing = os.path.join(self.dir, "missing.pem")
        cases = (
            ("foo: 1\n", 'unknown key "foo"'),
            ("tls_server_config:\n  cert_file: a\n  key_file: b\n  http2: on\n",
             'tls_server_config: unknown key "http2"'),
            (f"tls_server_config:\n  cert_file: {missing}\n"
             f"  key_file: {self.pki['server.key']}\n",
             f"cert_file {missing}: no such file or directory"),
            (f"tls_server_config:\n  cert_file: {self.pki['server.pem']}\n"
             f"  key_file: {self.pki['client.key']}\n",
             f"key_file {self.pki['client.key']}: key values mismatch"),
            (f"tls_server_config:\n  cert_file: {self.pki['ext']}\n"
             f"  key_file: {self.pki['server.key']}\n",
             f"cert_file {self.pki['ext']}: no start line"),
            ("basic_auth_users:\n  alice: secret\n",
             'basic_auth_users: the hash of "alice" is not bcrypt ($2y$, '
             "$2b$ or $2a$, 60 characters)"),
        )
        for text, reason in cases:
            with self.subTest(reason=reason):
                write_atomically(bad, text)
                exits_with(self, [EXPORTER_BIN, "--listen", "127.0.0.1:0",
                                  "--web-config", bad, self.key],
                           2, f"ferrow-exporter: {bad}: {reason}\n")
        exits_with(self, [EXPORTER_BIN, "--listen", "127.0.0.1:0",
                          "--web-config", missing, self.key], 2,
                   f"ferrow-exporter: {missing}: no such file or directory\n")


@needs_tls
@linux_only("openssl")
class StatsWebConfigTest(unittest.TestCase):
    def test_listen_over_tls_with_a_password(self):
        with tempfile.TemporaryDirectory() as d:
            pki = make_pki(d)
            path = os.path.join(d, "web.yml")
            write_atomically(path, web_yml(pki, {"carol": "pw"},
                                           client_auth="NoClientCert"))
            port = free_port()
            p = Program("--listen", f"127.0.0.1:{port}", "--web-config", path)
            self.addCleanup(p.kill)
            p.write(reply(1, "198.18.0.2:8080", "1.000"))
            ctx = client_context(pki, None)
            status, _, body = wait_until(
                lambda: get(port, ctx, "/metrics", ("carol", "pw")),
                "the endpoint over TLS", seconds=15)
            self.assertEqual(status, 200)
            self.assertIn("ferrow_probes_total", body)
            status, headers, _ = get(port, ctx, "/metrics", ("carol", "no"))
            self.assertEqual((status, headers.get("WWW-Authenticate")),
                             (401, "Basic"))
            self.assertEqual(get(port, ctx, "/metrics")[0], 401)
            ended_well(self, *p.finish())

    def test_bad_file_and_usage(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "web.yml")
            write_atomically(path, "tls_server_config: [a]\n")
            port = f"127.0.0.1:{free_port()}"
            exits_with(self, RUNNER + [STATS, "--listen", port, "--web-config",
                                       path], 2,
                       f"ferrow-stats: {path}: tls_server_config: not a map\n")
            exits_with(self, RUNNER + [STATS, "--web-config", path], 2,
                       "ferrow-stats: option --web-config needs --listen\n"
                       "Try 'ferrow-stats --help' for more information.\n")


if __name__ == "__main__":
    unittest.main()
