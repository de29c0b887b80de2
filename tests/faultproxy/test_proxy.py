"""The fault proxy against a small upstream server in this process."""

import hashlib
import http.client
import json
import os
import socket
import subprocess
import sys
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PROXY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "proxy.py")


class Upstream(BaseHTTPRequestHandler):
    """GET answers JSON; PUT stores the body and answers its MD5 as ETag."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.server.hits.append(("GET", self.path))
        self._answer(200, json.dumps({"status": "success", "data": self.path}).encode(),
                     [("Content-Type", "application/json")])

    def do_PUT(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        self.server.hits.append(("PUT", self.path))
        if len(body) < length:
            return  # the request broke off: nothing is stored
        self.server.stored[self.path] = body
        self._answer(200, b"", [("ETag", '"%s"' % hashlib.md5(body).hexdigest())])


class ProxyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.upstream = ThreadingHTTPServer(("127.0.0.1", 0), Upstream)
        cls.upstream.daemon_threads = True
        cls.upstream.hits = []
        cls.upstream.stored = {}
        cls.upstream_thread = threading.Thread(target=cls.upstream.serve_forever, daemon=True)
        cls.upstream_thread.start()
        cls.process = subprocess.Popen(
            [sys.executable, PROXY, "--upstream", "127.0.0.1:%d" % cls.upstream.server_address[1], "--quiet"],
            stdout=subprocess.PIPE, text=True)
        line = cls.process.stdout.readline().split()
        assert line[:2] == ["LISTENING", "127.0.0.1"], line
        cls.port, cls.admin_port = int(line[2]), int(line[3])

    @classmethod
    def tearDownClass(cls):
        cls.process.terminate()
        assert cls.process.wait(timeout=10) == 0
        cls.process.stdout.close()
        cls.upstream.shutdown()
        cls.upstream.server_close()

    def setUp(self):
        self.admin("POST", "/faults/clear")
        self.admin("POST", "/requests/clear")
        self.upstream.hits.clear()

    def admin(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.admin_port, timeout=10)
        try:
            payload = json.dumps(body).encode() if body is not None else None
            connection.request(method, path, body=payload)
            response = connection.getresponse()
            return response.status, json.loads(response.read() or b"null")
        finally:
            connection.close()

    def switch(self, **desc):
        status, answer = self.admin("POST", "/faults", desc)
        self.assertEqual(status, 200, answer)
        return answer

    def request(self, method, path, body=None, timeout=5.0, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def test_without_a_switch_requests_pass_unchanged_and_are_recorded(self):
        status, _, body = self.request("GET", "/api/x?a=1")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), {"status": "success", "data": "/api/x?a=1"})
        _, seen = self.admin("GET", "/requests?path=/api/x")
        self.assertEqual([(r["method"], r["path"], r["fault"], r["status"]) for r in seen],
                         [("GET", "/api/x", None, 200)])

    def test_canned_answers_stand_in_for_upstream(self):
        cases = [
            ("http500", {}, 500, lambda body: self.assertIn(b"500", body)),
            ("invalid_json", {}, 200, lambda body: self.assertRaises(ValueError, json.loads, body)),
            ("http500", {"body": "X"}, 500, lambda body: self.assertEqual(body, b"X")),
        ]
        for kind, extra, expected, check in cases:
            with self.subTest(kind=kind, extra=extra):
                self.upstream.hits.clear()
                self.switch(kind=kind, path="/api/x", **extra)
                status, _, body = self.request("GET", "/api/x")
                self.assertEqual(status, expected)
                check(body)
                self.assertEqual(self.upstream.hits, [], "upstream never saw it")
                # Fired once: the next request passes.
                self.assertEqual(self.request("GET", "/api/x")[0], 200)

    def test_after_forwards_first_and_replaces_only_the_answer(self):
        self.switch(kind="invalid_json", path="/api/x", after=True)
        status, _, body = self.request("GET", "/api/x")
        self.assertEqual(status, 200)
        self.assertRaises(ValueError, json.loads, body)
        self.assertEqual(self.upstream.hits, [("GET", "/api/x")])

    def test_switches_match_path_prefix_and_method_and_count_down(self):
        self.switch(kind="http500", prefix="/up/", method="PUT", times=2)
        self.assertEqual(self.request("GET", "/up/a")[0], 200, "another method")
        self.assertEqual(self.request("GET", "/api/a")[0], 200, "another path")
        self.assertEqual(self.request("PUT", "/up/a", body=b"1")[0], 500)
        self.assertEqual(self.request("PUT", "/up/b", body=b"1")[0], 500)
        self.assertEqual(self.request("PUT", "/up/c", body=b"1")[0], 200, "spent after two")
        self.switch(kind="http500", persistent=True)
        for _ in range(3):
            self.assertEqual(self.request("GET", "/any")[0], 500)

    def test_a_late_answer_arrives_after_the_pause_or_times_the_client_out(self):
        self.switch(kind="late", path="/api/x", seconds=0.3)
        started = time.monotonic()
        self.assertEqual(self.request("GET", "/api/x")[0], 200)
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        self.switch(kind="late", path="/api/x", seconds=30)
        with self.assertRaises(socket.timeout):
            self.request("GET", "/api/x", timeout=0.3)

    def test_cut_answer_ends_the_connection_after_n_bytes(self):
        self.switch(kind="cut", path="/api/x", bytes=20)
        with self.assertRaises((http.client.HTTPException, ConnectionError)):
            self.request("GET", "/api/x")
        _, seen = self.admin("GET", "/requests?path=/api/x")
        self.assertEqual(seen[0]["answer_bytes"], 20)

    def test_cut_request_breaks_off_an_upload(self):
        body = os.urandom(4 << 20)
        self.switch(kind="cut", prefix="/bucket/", direction="request", bytes=100000)
        with self.assertRaises((http.client.HTTPException, ConnectionError)):
            self.request("PUT", "/bucket/object", body=body, headers={"Content-Length": str(len(body))})
        self.assertNotIn("/bucket/object", self.upstream.stored, "upstream never got the whole body")
        _, seen = self.admin("GET", "/requests?path=/bucket/object")
        self.assertEqual(seen[0]["request_bytes"], 100000)

    def test_etag_is_replaced_while_the_object_is_stored(self):
        body = b"some bytes"
        self.switch(kind="etag", prefix="/bucket/", value='"wrong"')
        status, headers, _ = self.request("PUT", "/bucket/e", body=body)
        self.assertEqual(status, 200)
        self.assertEqual(headers["ETag"], '"wrong"')
        self.assertEqual(self.upstream.stored["/bucket/e"], body)
        status, headers, _ = self.request("PUT", "/bucket/e", body=body)
        self.assertEqual(headers["ETag"], '"%s"' % hashlib.md5(body).hexdigest())

    def test_an_interim_continue_passes_before_the_body(self):
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        try:
            raw.sendall(b"PUT /bucket/c HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n")
            self.assertTrue(raw.recv(1024).startswith(b"HTTP/1.1 100"))
            raw.sendall(b"hello")
            answer = b""
            while True:
                block = raw.recv(4096)
                if not block:
                    break
                answer += block
        finally:
            raw.close()
        self.assertTrue(answer.startswith(b"HTTP/1.0 200") or answer.startswith(b"HTTP/1.1 200"), answer)
        self.assertEqual(self.upstream.stored["/bucket/c"], b"hello")

    def test_refuse_closes_the_port_until_cleared(self):
        self.switch(kind="refuse")
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", self.port), timeout=5)
        self.admin("POST", "/faults/clear")
        self.assertEqual(self.request("GET", "/api/x")[0], 200, "the same port again")

    def test_unknown_kinds_are_refused(self):
        status, answer = self.admin("POST", "/faults", {"kind": "nonsense"})
        self.assertEqual(status, 400)
        self.assertIn("nonsense", answer["error"])


if __name__ == "__main__":
    unittest.main()
