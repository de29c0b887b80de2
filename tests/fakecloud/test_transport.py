"""How the fake cloud answers: the add latency, HTTPS and the connection
counts that show whether a client kept its connection."""

import json
import os
import shutil
import socket
import ssl
import tempfile
import time
import unittest

from harness import ServerProcess, ServerTestCase, make_test_certificate

MOVIE = {"luhash": "H1", "filesize": 700, "mediaType": "video", "filename": "Alien.1979.mkv",
         "directory": "/srv/films", "title": "Alien", "machine_id": "M1"}


def keep_alive_requests(tls_context, port, paths, session=None):
    """GETs of `paths` over one connection; (statuses, the TLS session)."""
    raw = socket.create_connection(("127.0.0.1", port), timeout=10)
    sock = tls_context.wrap_socket(raw, server_hostname="127.0.0.1", session=session)
    statuses = []
    with sock:
        reader = sock.makefile("rb")
        for path in paths:
            sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode())
            status = int(reader.readline().split()[1])
            length = 0
            while True:
                line = reader.readline().strip()
                if not line:
                    break
                name, _, value = line.decode().partition(":")
                if name.lower() == "content-length":
                    length = int(value)
            reader.read(length)
            statuses.append(status)
        return statuses, sock.session


class LatencyTest(ServerTestCase):
    SERVER_ARGS = ("--quiet", "--account", "user@example.com:pw", "--add-latency-ms", "300")

    def test_each_add_is_answered_after_the_latency(self):
        self.assertEqual(300, self.server.admin("GET", "/config")["add_latency_ms"])
        start = time.monotonic()
        _, answer = self.server.post("/media-library/add", self.token, data=json.dumps(MOVIE))
        self.assertGreaterEqual(time.monotonic() - start, 0.3)
        self.assertEqual("success", answer["status"])
        self.server.admin("POST", "/config", {"add_latency_ms": 0})
        self.assertEqual(0, self.server.admin("GET", "/config")["add_latency_ms"])
        status, _ = self.server.request("POST", "/_admin/config", json.dumps({"add_latency_ms": -1}))
        self.assertEqual(400, status)
        self.server.admin("POST", "/config", {"add_latency_ms": 300})


class ConnectionCountTest(ServerTestCase):
    def test_plain_connections_are_counted(self):
        self.server.admin("POST", "/connections/clear")
        self.server.get("/account/get-account", self.token)
        self.server.get("/account/get-account", self.token)
        counts = self.server.admin("GET", "/connections")
        # The harness opens one connection per request, the admin read included.
        self.assertEqual((False, 3, 2, 0), (counts["tls"], counts["connections"],
                                            counts["api_connections"], counts["handshakes"]))


class HttpsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        cls.cert, key = make_test_certificate(cls.folder)
        cls.server = ServerProcess("--quiet", "--account", "user@example.com:pw",
                                   "--tls-cert", cls.cert, "--tls-key", key, ca_file=cls.cert)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.folder)

    def setUp(self):
        self.server.admin("POST", "/connections/clear")

    def counts(self):
        """The counts since the last look."""
        counts = self.server.admin("GET", "/connections")
        self.server.admin("POST", "/connections/clear")
        counts.pop("tls")
        # The admin read itself is one more connection and handshake.
        counts["connections"] -= 1
        counts["handshakes"] -= 1
        return counts

    def test_the_api_answers_over_https(self):
        token = self.server.login("user@example.com", "pw")
        _, answer = self.server.get("/account/get-account", token)
        self.assertEqual("success", answer["status"])

    def test_one_handshake_per_connection_and_resumed_sessions_are_counted(self):
        context = ssl.create_default_context(cafile=self.cert)
        statuses, session = keep_alive_requests(context, self.server.port,
                                                ["/_admin/faults", "/api/getProfiles", "/api/getProfiles"])
        self.assertEqual([200, 200, 200], statuses)
        self.assertEqual({"connections": 1, "handshakes": 1, "resumed": 0, "failed_handshakes": 0,
                          "api_connections": 1, "api_resumed": 0}, self.counts())
        keep_alive_requests(context, self.server.port, ["/api/getProfiles"], session=session)
        self.assertEqual({"connections": 1, "handshakes": 1, "resumed": 1, "failed_handshakes": 0,
                          "api_connections": 1, "api_resumed": 1}, self.counts())

    def test_a_client_that_does_not_trust_the_certificate_gets_nothing(self):
        with self.assertRaises(ssl.SSLError):
            keep_alive_requests(ssl.create_default_context(), self.server.port, ["/_admin/faults"])
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as plain:
            plain.sendall(b"GET /_admin/faults HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            try:
                self.assertNotIn(b"HTTP/1.1 200", plain.recv(100))
            except ConnectionResetError:
                pass
        self.assertEqual(2, self.counts()["failed_handshakes"])


class OptionTest(unittest.TestCase):
    def test_bad_transport_options_stop_the_start(self):
        for args in (["--add-latency-ms", "-5"], ["--tls-cert", "/nonexistent.pem"],
                     ["--tls-cert", "/nonexistent.pem", "--tls-key", "/nonexistent.pem"]):
            with self.subTest(args):
                with self.assertRaises(RuntimeError):
                    ServerProcess("--quiet", *args)


if __name__ == "__main__":
    unittest.main()
