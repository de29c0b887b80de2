#!/usr/bin/env python3
"""Fault-injecting HTTP proxy for tests: stands between a client and one
upstream HTTP server (the fake cloud, s3rver) and, when switched, refuses
connections, answers 500 or invalid JSON, answers late, cuts a request or an
answer after N bytes, or puts a wrong ETag into an answer.

    python3 tests/faultproxy/proxy.py --upstream 127.0.0.1:8090

The first line on standard output is "LISTENING 127.0.0.1 <port> <admin port>";
the request log goes to standard error. SIGINT and SIGTERM stop the proxy
with exit status 0. See README.md for the switches and the admin API.
"""

import argparse
import json
import selectors
import signal
import socket
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOST = "127.0.0.1"
HEAD_LIMIT = 64 * 1024
BLOCK = 64 * 1024
IO_TIMEOUT = 300.0
KINDS = ("refuse", "http500", "invalid_json", "late", "cut", "etag")
DEFAULT_INVALID_JSON = '{"status": "success", "data": '
DEFAULT_ETAG = '"00000000000000000000000000000000"'


class Switch:
    """One fault: what it matches, how often it fires, what it does."""

    def __init__(self, desc, switch_id):
        kind = desc.get("kind")
        if kind not in KINDS:
            raise ValueError("unknown kind %r" % (kind,))
        self.id = switch_id
        self.kind = kind
        self.path = desc.get("path")
        self.prefix = desc.get("prefix")
        self.method = desc.get("method")
        self.persistent = bool(desc.get("persistent", False))
        self.remaining = int(desc.get("times", 1))
        self.after = bool(desc.get("after", False))
        self.seconds = float(desc.get("seconds", 300))
        self.bytes = int(desc.get("bytes", 0))
        self.direction = desc.get("direction", "answer")
        if self.direction not in ("answer", "request"):
            raise ValueError("direction must be answer or request")
        self.body = desc.get("body")
        self.value = desc.get("value", DEFAULT_ETAG)
        if self.remaining < 1 and not self.persistent:
            raise ValueError("times must be at least 1")

    def matches(self, method, path):
        if self.method is not None and self.method.upper() != method.upper():
            return False
        if self.path is not None and self.path != path:
            return False
        if self.prefix is not None and not path.startswith(self.prefix):
            return False
        return True

    def describe(self):
        out = {"id": self.id, "kind": self.kind, "remaining": self.remaining,
               "persistent": self.persistent, "after": self.after}
        for name in ("path", "prefix", "method"):
            if getattr(self, name) is not None:
                out[name] = getattr(self, name)
        if self.kind == "late":
            out["seconds"] = self.seconds
        if self.kind == "cut":
            out["bytes"] = self.bytes
            out["direction"] = self.direction
        if self.kind == "etag":
            out["value"] = self.value
        return out


class Proxy:
    """The forwarding side: a listener, the switches and the request log."""

    def __init__(self, upstream, port, quiet):
        self.upstream = upstream
        self.quiet = quiet
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.switches = []  # guarded by lock
        self.next_id = 1  # guarded by lock
        self.requests = []  # guarded by lock
        self.next_seq = 1  # guarded by lock
        self.stop_event = threading.Event()
        self.listener = self._bind(port)
        self.port = self.listener.getsockname()[1]
        self.refusing = False  # guarded by lock
        self.accept_thread = threading.Thread(target=self._accept_loop, name="proxy-accept", daemon=True)
        self.accept_thread.start()

    # ---- listener ---------------------------------------------------------

    @staticmethod
    def _bind(port):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((HOST, port))
        listener.listen(128)
        return listener

    def _accept_loop(self):
        selector = selectors.DefaultSelector()
        registered = None
        while not self.stop_event.is_set():
            with self.lock:
                listener = None if self.refusing else self.listener
            if listener is not registered:
                if registered is not None:
                    selector.unregister(registered)
                if listener is not None:
                    selector.register(listener, selectors.EVENT_READ)
                registered = listener
            if registered is None:
                self.stop_event.wait(0.05)
                continue
            if not selector.select(timeout=0.05):
                continue
            try:
                client, _ = registered.accept()
            except OSError:
                continue
            threading.Thread(target=self._serve, args=(client,), name="proxy-conn", daemon=True).start()

    def _set_refusing(self, refusing):
        """Closes the listener (connections are refused) or opens it again
        on the same port. REQUIRES: lock held."""
        if refusing == self.refusing:
            return
        if refusing:
            self.listener.close()
            self.refusing = True
            return
        deadline = time.monotonic() + 10
        while True:
            try:
                self.listener = self._bind(self.port)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.refusing = False

    # ---- switches and log -------------------------------------------------

    def add_switch(self, desc):
        with self.lock:
            switch = Switch(desc, self.next_id)
            self.next_id += 1
            self.switches.append(switch)
            if switch.kind == "refuse":
                self._set_refusing(True)
            return switch.describe()

    def clear_switches(self):
        with self.lock:
            self.switches = []
            self._set_refusing(False)

    def list_switches(self):
        with self.lock:
            return [switch.describe() for switch in self.switches]

    def take_switch(self, method, path):
        """The first active switch that matches, counted down; None."""
        with self.lock:
            for switch in self.switches:
                if switch.kind == "refuse" or not switch.matches(method, path):
                    continue
                if not switch.persistent:
                    switch.remaining -= 1
                    if switch.remaining <= 0:
                        self.switches.remove(switch)
                return switch
        return None

    def record(self, method, path, kind):
        with self.lock:
            entry = {"seq": self.next_seq, "time": time.time(), "method": method, "path": path,
                     "fault": kind, "status": None, "request_bytes": 0, "answer_bytes": 0}
            self.next_seq += 1
            self.requests.append(entry)
            self.changed.notify_all()
            return entry

    def update(self, entry, **changes):
        with self.lock:
            entry.update(changes)

    def matching_requests(self, path, minimum, wait):
        deadline = time.monotonic() + wait
        with self.lock:
            while True:
                found = [dict(entry) for entry in self.requests if path is None or entry["path"] == path]
                left = deadline - time.monotonic()
                if len(found) >= minimum or left <= 0:
                    return found
                self.changed.wait(left)

    def clear_requests(self):
        with self.lock:
            self.requests = []

    def log(self, text):
        if not self.quiet:
            print("[faultproxy] %s" % text, file=sys.stderr, flush=True)

    # ---- one connection ---------------------------------------------------

    def _serve(self, client):
        upstream = None
        try:
            client.settimeout(IO_TIMEOUT)
            head, rest = read_head(client)
            if head is None:
                return
            method, target, headers = parse_request_head(head)
            path = urllib.parse.urlsplit(target).path
            switch = self.take_switch(method, path)
            kind = switch.kind if switch else None
            entry = self.record(method, path, kind)
            self.log("%s %s%s" % (method, target, " [%s]" % kind if kind else ""))

            if kind in ("http500", "invalid_json") and not switch.after:
                if "100-continue" not in header(headers, "expect").lower():
                    drain_body(client, rest, header(headers, "content-length"))
                send_canned(client, switch)
                self.update(entry, status=canned_status(switch))
                return
            try:
                upstream = socket.create_connection(self.upstream, timeout=IO_TIMEOUT)
            except OSError as error:
                send_answer(client, 502, "text/plain", ("upstream: %s" % error).encode())
                self.update(entry, status=502)
                return
            upstream.sendall(forwarded_request_head(head))
            pump = threading.Thread(target=self._pump_request, args=(client, upstream, rest, switch, entry),
                                    name="proxy-request", daemon=True)
            pump.start()
            self._pump_answer(upstream, client, switch, entry)
        except (OSError, ValueError) as error:
            self.log("connection ended: %s" % error)
        finally:
            if upstream is not None:
                close_quietly(upstream)
            close_quietly(client)

    def _pump_request(self, client, upstream, rest, switch, entry):
        """Client to upstream: the body and anything after it."""
        limit = switch.bytes if switch and switch.kind == "cut" and switch.direction == "request" else None
        sent = 0
        try:
            data = rest
            while True:
                if data:
                    if limit is not None and sent + len(data) >= limit:
                        upstream.sendall(data[:limit - sent])
                        sent = limit
                        self.update(entry, request_bytes=sent)
                        # The client sees the connection break off; upstream
                        # sees the request end short.
                        reset(client)
                        close_quietly(upstream)
                        return
                    upstream.sendall(data)
                    sent += len(data)
                    self.update(entry, request_bytes=sent)
                data = client.recv(BLOCK)
                if not data:
                    upstream.shutdown(socket.SHUT_WR)
                    return
        except OSError:
            return

    def _pump_answer(self, upstream, client, switch, entry):
        """Upstream to client: interim answers, the final head (changed as
        switched), then the body until upstream closes."""
        kind = switch.kind if switch else None
        while True:
            head, rest = read_head(upstream)
            if head is None:
                return
            status = answer_status(head)
            if 100 <= status < 200:
                client.sendall(head)
                if rest:
                    # Bytes after an interim head belong to the next head.
                    upstream = PrefixedSocket(upstream, rest)
                continue
            break
        if kind in ("http500", "invalid_json"):
            send_canned(client, switch)
            self.update(entry, status=canned_status(switch))
            return
        if kind == "etag":
            head = replace_header(head, "ETag", switch.value)
        if kind == "late" and self.stop_event.wait(switch.seconds):
            return
        self.update(entry, status=status)
        limit = switch.bytes if kind == "cut" and switch.direction == "answer" else None
        sent = 0
        data = head + rest
        while True:
            if data:
                if limit is not None and sent + len(data) >= limit:
                    client.sendall(data[:limit - sent])
                    self.update(entry, answer_bytes=limit)
                    reset(client)
                    return
                client.sendall(data)
                sent += len(data)
                self.update(entry, answer_bytes=sent)
            data = upstream.recv(BLOCK)
            if not data:
                return

    def stop(self):
        self.stop_event.set()
        self.accept_thread.join(timeout=5)
        with self.lock:
            if not self.refusing:
                self.listener.close()


class PrefixedSocket:
    """A socket whose first reads return bytes already taken from it."""

    def __init__(self, sock, prefix):
        self.sock = sock
        self.prefix = prefix

    def recv(self, size):
        if self.prefix:
            data, self.prefix = self.prefix[:size], self.prefix[size:]
            return data
        return self.sock.recv(size)

    def close(self):
        self.sock.close()


# ---- HTTP text helpers -----------------------------------------------------

def read_head(sock):
    """(head up to and with the blank line, bytes read after it); (None, b"")
    when the peer closed first."""
    data = b""
    while b"\r\n\r\n" not in data:
        if len(data) > HEAD_LIMIT:
            raise ValueError("head too long")
        block = sock.recv(BLOCK)
        if not block:
            return None, b""
        data += block
    end = data.index(b"\r\n\r\n") + 4
    return data[:end], data[end:]


def parse_request_head(head):
    lines = head.decode("iso-8859-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3:
        raise ValueError("bad request line %r" % lines[0])
    headers = []
    for line in lines[1:]:
        if line:
            name, _, value = line.partition(":")
            headers.append((name.strip(), value.strip()))
    return parts[0], parts[1], headers


def header(headers, name):
    for key, value in headers:
        if key.lower() == name:
            return value
    return ""


def answer_status(head):
    line = head.split(b"\r\n", 1)[0].decode("iso-8859-1")
    parts = line.split(" ")
    if len(parts) < 2 or not parts[1].isdigit():
        raise ValueError("bad status line %r" % line)
    return int(parts[1])


def forwarded_request_head(head):
    """The head with one request per connection: the answer then ends when
    upstream closes."""
    lines = head.decode("iso-8859-1").split("\r\n")
    kept = [line for line in lines[1:] if line and line.split(":", 1)[0].strip().lower()
            not in ("connection", "keep-alive", "proxy-connection")]
    return ("\r\n".join([lines[0]] + kept + ["Connection: close", "", ""])).encode("iso-8859-1")


def replace_header(head, name, value):
    lines = head.decode("iso-8859-1").split("\r\n")
    kept = [line for line in lines[1:] if line and line.split(":", 1)[0].strip().lower() != name.lower()]
    return ("\r\n".join([lines[0]] + kept + ["%s: %s" % (name, value), "", ""])).encode("iso-8859-1")


def drain_body(sock, rest, length_text):
    try:
        left = int(length_text) - len(rest) if length_text else 0
    except ValueError:
        return
    while left > 0:
        block = sock.recv(min(BLOCK, left))
        if not block:
            return
        left -= len(block)


def canned_status(switch):
    return 500 if switch.kind == "http500" else 200


def send_canned(sock, switch):
    if switch.kind == "http500":
        body = switch.body if switch.body is not None else "<html><body>500 Internal Server Error</body></html>"
        send_answer(sock, 500, "text/html", body.encode())
    else:
        body = switch.body if switch.body is not None else DEFAULT_INVALID_JSON
        send_answer(sock, 200, "application/json", body.encode())


def send_answer(sock, status, content_type, body):
    reason = {200: "OK", 500: "Internal Server Error", 502: "Bad Gateway"}.get(status, "Status")
    head = ("HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
            % (status, reason, content_type, len(body)))
    sock.sendall(head.encode("iso-8859-1") + body)


def reset(sock):
    """Closes with an RST, so that the peer sees the connection break off.
    A thread of ours reading from the socket wakes up."""
    try:
        sock.shutdown(socket.SHUT_RD)
    except OSError:
        pass
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


def close_quietly(sock):
    """Closes normally; a thread of ours reading from the socket wakes up."""
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


# ---- admin API ---------------------------------------------------------------

class AdminHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):  # the proxy logs its own lines
        pass

    def _answer(self, status, value):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        text = self.rfile.read(length).decode() if length else "{}"
        return json.loads(text or "{}")

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        proxy = self.server.proxy
        if url.path == "/faults":
            return self._answer(200, proxy.list_switches())
        if url.path == "/requests":
            wait = min(float(query.get("wait", 0)), 60.0)
            found = proxy.matching_requests(query.get("path"), int(query.get("min", 0)), wait)
            return self._answer(200, found)
        return self._answer(404, {"error": "unknown path"})

    def do_POST(self):
        proxy = self.server.proxy
        try:
            # Read whole also where it is not needed: on a kept-alive
            # connection the next request follows it.
            body = self._body()
            if self.path == "/faults":
                return self._answer(200, proxy.add_switch(body))
            if self.path == "/faults/clear":
                proxy.clear_switches()
                return self._answer(200, {"cleared": True})
            if self.path == "/requests/clear":
                proxy.clear_requests()
                return self._answer(200, {"cleared": True})
        except (ValueError, TypeError) as error:
            return self._answer(400, {"error": str(error)})
        return self._answer(404, {"error": "unknown path"})


def parse_upstream(text):
    host, sep, port = text.rpartition(":")
    if not sep or not port.isdigit():
        raise argparse.ArgumentTypeError("expected HOST:PORT")
    return host, int(port)


def main(argv):
    parser = argparse.ArgumentParser(description="Fault-injecting HTTP proxy for tests.")
    parser.add_argument("--upstream", type=parse_upstream, required=True, metavar="HOST:PORT")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1; 0 picks a free one")
    parser.add_argument("--admin-port", type=int, default=0)
    parser.add_argument("--quiet", action="store_true", help="no request log")
    args = parser.parse_args(argv)

    proxy = Proxy(args.upstream, args.port, args.quiet)
    admin = ThreadingHTTPServer((HOST, args.admin_port), AdminHandler)
    admin.daemon_threads = True
    admin.proxy = proxy
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    worker = threading.Thread(target=admin.serve_forever, kwargs={"poll_interval": 0.1}, name="proxy-admin")
    worker.start()
    print("LISTENING %s %d %d" % (HOST, proxy.port, admin.server_address[1]), flush=True)
    while not stop.wait(1.0):
        pass
    proxy.stop()
    admin.shutdown()
    worker.join()
    admin.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
