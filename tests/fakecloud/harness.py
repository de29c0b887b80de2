"""Starts the fake cloud as a process and talks HTTP to it (test helper)."""

import http.client
import json
import os
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "server.py")


def make_test_certificate(folder):
    """(certificate, key) files of a throwaway self-signed certificate for
    127.0.0.1 and localhost, made now with the openssl command."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class ServerProcess:
    """The server on a free port, its request log in a temporary file. With
    `ca_file`, it is spoken to over HTTPS, trusting that certificate."""

    def __init__(self, *args, ca_file=None):
        self.tls_context = ssl.create_default_context(cafile=ca_file) if ca_file else None
        self.log = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen(
            [sys.executable, SERVER, "--port", "0", *args],
            stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.process.stdout.readline().split()
        if len(line) != 3 or line[:2] != ["LISTENING", "127.0.0.1"]:
            self.close()
            raise RuntimeError("unexpected first line: %r" % line)
        self.port = int(line[2])

    def stop(self, sig=None):
        """Stops the server (SIGTERM unless told) and returns its exit status."""
        if self.process.poll() is None:
            if sig is None:
                self.process.terminate()
            else:
                self.process.send_signal(sig)
        try:
            return self.process.wait(timeout=10)
        finally:
            self.process.stdout.close()

    def close(self):
        self.stop()
        self.log.close()

    def log_text(self):
        self.log.seek(0)
        return self.log.read()

    # ---- HTTP -------------------------------------------------------------

    def request(self, method, path, body=None, timeout=5.0, headers=None):
        """(HTTP status, body text) of one request on a new connection."""
        if self.tls_context is None:
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        else:
            connection = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout,
                                                     context=self.tls_context)
        try:
            payload = body.encode("utf-8") if isinstance(body, str) else body
            all_headers = dict(headers or {})
            if payload is not None and "Content-Type" not in all_headers:
                all_headers["Content-Type"] = "application/x-www-form-urlencoded"
            connection.request(method, path, body=payload, headers=all_headers)
            response = connection.getresponse()
            return response.status, response.read().decode("utf-8")
        finally:
            connection.close()

    def get(self, api_path, token=None, **params):
        """A GET of an /api call with the token first in the query; answers
        (HTTP status, parsed JSON or the text)."""
        pairs = ([("token", token)] if token is not None else []) + sorted(params.items())
        query = urllib.parse.urlencode(pairs, quote_via=urllib.parse.quote)
        return self._parsed(self.request("GET", "/api" + api_path + ("?" + query if query else "")))

    def post(self, api_path, token=None, **params):
        """A POST of an /api call with the token first in the form body."""
        pairs = ([("token", token)] if token is not None else []) + sorted(params.items())
        body = urllib.parse.urlencode(pairs, quote_via=urllib.parse.quote)
        return self._parsed(self.request("POST", "/api" + api_path, body))

    def admin(self, method, path, value=None, query=""):
        body = None if value is None else json.dumps(value)
        status, text = self.request(method, "/_admin" + path + ("?" + query if query else ""),
                                    body, timeout=30,
                                    headers={"Content-Type": "application/json"})
        if status != 200:
            raise AssertionError("admin %s %s: %d %s" % (method, path, status, text))
        return json.loads(text)

    def login(self, email, password):
        status, answer = self.post("/getToken", email=email, password=password)
        if status != 200 or answer.get("status") != "success":
            raise AssertionError("login failed: %r" % (answer,))
        return answer["data"]

    @staticmethod
    def _parsed(result):
        status, text = result
        try:
            return status, json.loads(text)
        except ValueError:
            return status, text


class ServerTestCase(unittest.TestCase):
    """One server for the class, its state reset before each test; with
    LOGIN set, self.token holds a fresh token of that account."""

    SERVER_ARGS = ("--quiet", "--account", "user@example.com:pw")
    LOGIN = ("user@example.com", "pw")

    @classmethod
    def setUpClass(cls):
        cls.server = ServerProcess(*cls.SERVER_ARGS)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        self.server.admin("POST", "/reset")
        if self.LOGIN:
            self.token = self.server.login(*self.LOGIN)
