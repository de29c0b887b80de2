"""The HTTP side: a threading server on loopback whose handler records each
request, applies the fault switches and hands the call to the API or the
admin API."""

import http.server
import json
import re
import ssl
import sys
import threading
import time
import traceback
import urllib.parse

from . import admin, api, faults, util
from .recorder import RequestRecorder
from .store import Store

MAX_BODY_BYTES = 16 * 1024 * 1024

# The call that the add latency delays.
ADD_MEDIA_PATH = "/api/media-library/add"

# A TLS handshake that takes longer than this fails.
HANDSHAKE_SECONDS = 10

_SECRET_RE = re.compile(r"((?:%s)=)[^&\s\"']*" % "|".join(sorted(util.SECRET_KEYS)),
                        re.IGNORECASE)


def mask_secrets(text):
    """Any key=value pair of a secret in a log text, written as key=***."""
    return _SECRET_RE.sub(r"\1***", text)


class BodyTooLarge(Exception):
    pass


class ConnectionCounts:
    """Connections accepted and, over TLS, their handshakes. Thread-safe."""

    def __init__(self, tls):
        self._lock = threading.Lock()
        self._tls = tls
        self.clear()

    def clear(self):
        with self._lock:
            self._counts = {"connections": 0, "handshakes": 0, "resumed": 0,
                            "failed_handshakes": 0, "api_connections": 0, "api_resumed": 0}

    def add(self, name):
        with self._lock:
            self._counts[name] += 1

    def snapshot(self):
        with self._lock:
            return dict(self._counts, tls=self._tls)


class CloudServer(http.server.ThreadingHTTPServer):
    """Owns the state shared by all request threads. With a TLS context it
    speaks HTTPS only; each connection's handshake runs on its own thread."""

    daemon_threads = True

    def __init__(self, address, s3_config, quiet=False, tls_context=None):
        super().__init__(address, CloudHandler)
        self.store = Store(s3_config)
        self.recorder = RequestRecorder()
        self.faults = faults.FaultSwitches()
        self.stop_event = threading.Event()
        # Stalls in progress: [switch id, released]; a release (or the stop)
        # ends them early.
        self._stalls = threading.Condition()
        self._stalled = []
        self.quiet = quiet
        self.tls_context = tls_context
        self.connections = ConnectionCounts(tls_context is not None)
        # Milliseconds every /media-library/add waits before it is handled,
        # as a distant service would; 0: none.
        self.add_latency_ms = 0
        # Refuse a request whose form does not decode as UTF-8, as a strict service would.
        self.strict_utf8 = False
        self._log_lock = threading.Lock()

    def finish_request(self, request, client_address):
        self.connections.add("connections")
        if self.tls_context is None:
            super().finish_request(request, client_address)
            return
        try:
            request.settimeout(HANDSHAKE_SECONDS)
            tls = self.tls_context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError) as error:
            self.connections.add("failed_handshakes")
            self.log("TLS handshake from %s failed: %s" % (client_address[0], error))
            return
        try:
            tls.settimeout(None)
            self.connections.add("handshakes")
            if tls.session_reused:
                self.connections.add("resumed")
            super().finish_request(tls, client_address)
        finally:
            tls.close()

    def stall(self, seconds, fault_id):
        """Holds the calling request back for `seconds`, or until its stall
        is released or the server stops; True when it stops."""
        deadline = time.monotonic() + seconds
        stall = [fault_id, False]
        with self._stalls:
            self._stalled.append(stall)
            try:
                self._stalls.wait_for(lambda: self.stop_event.is_set() or stall[1] or time.monotonic() >= deadline,
                                      timeout=max(0.0, deadline - time.monotonic()))
            finally:
                self._stalled.remove(stall)
        return self.stop_event.is_set()

    def release_stalls(self, fault_id=None):
        """Ends the stalls in progress (only those of switch `fault_id`,
        when given); how many it ended."""
        with self._stalls:
            ended = [s for s in self._stalled if not s[1] and fault_id in (None, s[0])]
            for stall in ended:
                stall[1] = True
            self._stalls.notify_all()
            return len(ended)

    def log(self, text):
        if self.quiet:
            return
        with self._log_lock:
            try:
                sys.stderr.write(mask_secrets(text) + "\n")
                sys.stderr.flush()
            except (OSError, ValueError):
                pass  # nobody reads the log any more


class CloudHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "LuCloudFake/1.0"
    # As a real service's front does on kept-alive connections: an answer is
    # not held back waiting for the client's acknowledgement of the last one.
    disable_nagle_algorithm = True

    def setup(self):
        super().setup()
        self._api_counted = False

    def _count_api_connection(self):
        """Counts the connection once it carries an API request, so that
        the admin requests of a test do not blur what a client did."""
        if self._api_counted:
            return
        self._api_counted = True
        self.server.connections.add("api_connections")
        if getattr(self.connection, "session_reused", False):
            self.server.connections.add("api_resumed")

    def do_GET(self):
        self._handle()

    def do_POST(self):
        self._handle()

    def do_PUT(self):
        self._handle()

    def do_DELETE(self):
        self._handle()

    def _handle(self):
        try:
            body = self._read_body()
        except BodyTooLarge:
            self.close_connection = True
            self._send(413, "application/json", b'{"status":"error_too_large"}')
            return
        except (ValueError, OSError):
            self.close_connection = True
            self._send(400, "application/json", b'{"status":"error_bad_request"}')
            return
        parts = urllib.parse.urlsplit(self.path)
        path, query = parts.path, parts.query
        try:
            if path == admin.PREFIX or path.startswith(admin.PREFIX + "/"):
                status, value = admin.handle(self.server, self.command, path, query, body)
                self._send_json(status, value)
                return
            self._handle_api(path, query, body)
        except Exception:  # a fault of this server: answer as a broken service would
            self.server.log(traceback.format_exc())
            self.close_connection = True
            self._send(500, "application/json", b'{"status":"error_internal"}')

    def _handle_api(self, path, query, body):
        server = self.server
        self._count_api_connection()
        params = util.parse_form(body if self.command == "POST" else query)
        seq = server.recorder.add(self.command, path, query, body,
                                  dict(self.headers.items()), params)
        if server.strict_utf8 and not util.form_is_utf8(body if self.command == "POST" else query):
            value = {"status": "error_invalid_parameter",
                     "errorMessage": "The request is not valid UTF-8."}
            server.recorder.annotate(seq, http_status=200, answer_status=value["status"])
            self._send_json(200, value)
            return
        latency = server.add_latency_ms
        if path == ADD_MEDIA_PATH and latency > 0 and server.stop_event.wait(latency / 1000.0):
            self.close_connection = True
            return
        fault = server.faults.take(self.command, path)
        if fault is not None:
            server.recorder.annotate(seq, fault=fault["kind"])
            if fault["kind"] == "stall":
                server.log("stalling %s %s for %ss" % (self.command, path, fault.get("seconds", 300)))
                if server.stall(fault.get("seconds", 300), fault["id"]):
                    self.close_connection = True
                    return
                fault = None
        replaced = None
        if fault is not None:
            replaced = faults.answer(fault)
        if replaced is None or fault.get("after"):
            status, value = api.handle(server.store, self.command, path, params)
            if replaced is None:
                server.recorder.annotate(seq, http_status=status,
                                         answer_status=value.get("status"))
                self._send_json(status, value)
                return
        status, content_type, payload = replaced
        server.recorder.annotate(seq, http_status=status)
        self._send(status, content_type, payload)

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks, total = [], 0
            while True:
                size = int(self.rfile.readline(1024).split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    break
                total += size
                if total > MAX_BODY_BYTES:
                    raise BodyTooLarge()
                chunks.append(self.rfile.read(size))
                self.rfile.readline(1024)
            raw = b"".join(chunks)
        else:
            length = int(self.headers.get("Content-Length") or 0)
            if length < 0:
                raise ValueError("negative length")
            if length > MAX_BODY_BYTES:
                raise BodyTooLarge()
            raw = self.rfile.read(length) if length else b""
        return raw.decode("utf-8", errors="backslashreplace")

    def _send_json(self, status, value):
        payload = json.dumps(value, ensure_ascii=False).encode("utf-8")
        self._send(status, "application/json; charset=utf-8", payload)

    def _send(self, status, content_type, payload):
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(payload)))
            # The head and the body leave in one write.
            self._headers_buffer.append(b"\r\n")
            if self.command != "HEAD":
                self._headers_buffer.append(payload)
            self.flush_headers()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def log_request(self, code="-", size="-"):
        self.server.log("%s %s %s -> %s" % (time.strftime("%H:%M:%S"), self.command,
                                            self.path, code))

    def log_message(self, format, *args):
        self.server.log("%s %s" % (time.strftime("%H:%M:%S"), format % args))
