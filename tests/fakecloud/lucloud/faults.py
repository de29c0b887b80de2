"""Switches that make the service answer badly.

A switch matches requests by path and method (both optional), fires once,
a given number of times, or until it is cleared, and replaces the answer:

  non_json  HTTP 200 with an HTML page
  array     HTTP 200 with a JSON array
  status    HTTP 200 with {"status": <status_text>} (default "error_fault")
  no_data   HTTP 200 with {"status": "success"} and nothing else
  http500   HTTP 500 with an HTML page
  stall     no answer for <seconds>, then the normal answer
  json      HTTP 200 with <body>, any JSON value, as given
  raw       <http_status> (default 200) with the text <body> and
            <content_type> (default text/plain)

With "after": true the request is handled first (its changes to the stored
state happen) and only the answer is replaced; the default replaces the
handling as well. A stall always precedes the handling.
"""

import json
import threading

KINDS = ("non_json", "array", "status", "no_data", "http500", "stall", "json", "raw")

HTML_PAGE = ("<!DOCTYPE html>\n<html><head><title>%s</title></head>"
             "<body><h1>%s</h1><p>The service could not handle the request.</p>"
             "</body></html>\n")


class Fault:
    def __init__(self, fault_id, desc):
        self.id = fault_id
        self.kind = desc["kind"]
        self.path = desc.get("path")
        self.method = desc.get("method")
        self.remaining = None if desc.get("persistent") else desc.get("times", 1)
        self.desc = desc

    def matches(self, method, path):
        if self.path is not None and self.path != path:
            return False
        if self.method is not None and self.method.upper() != method:
            return False
        return self.remaining is None or self.remaining > 0

    def describe(self):
        out = dict(self.desc)
        out["id"] = self.id
        out["remaining"] = self.remaining
        return out


def validate(desc):
    """Checks a switch description from the admin API; raises ValueError."""
    if not isinstance(desc, dict):
        raise ValueError("a fault must be a JSON object")
    kind = desc.get("kind")
    if kind not in KINDS:
        raise ValueError("unknown fault kind %r; known: %s" % (kind, ", ".join(KINDS)))
    path = desc.get("path")
    if path is not None and (not isinstance(path, str) or not path.startswith("/")):
        raise ValueError("'path' must be a path starting with '/'")
    method = desc.get("method")
    if method is not None and not isinstance(method, str):
        raise ValueError("'method' must be a string")
    times = desc.get("times", 1)
    if isinstance(times, bool) or not isinstance(times, int) or times < 1:
        raise ValueError("'times' must be a positive integer")
    if not isinstance(desc.get("persistent", False), bool):
        raise ValueError("'persistent' must be true or false")
    if not isinstance(desc.get("after", False), bool):
        raise ValueError("'after' must be true or false")
    if kind == "stall":
        seconds = desc.get("seconds", 300)
        if isinstance(seconds, bool) or not isinstance(seconds, (int, float)) or seconds < 0:
            raise ValueError("'seconds' must be a non-negative number")
    if kind == "status" and not isinstance(desc.get("status_text", "error_fault"), str):
        raise ValueError("'status_text' must be a string")
    if kind == "json" and "body" not in desc:
        raise ValueError("a json fault needs 'body'")
    if kind == "raw":
        if not isinstance(desc.get("body", ""), str):
            raise ValueError("'body' of a raw fault must be a string")
        status = desc.get("http_status", 200)
        if isinstance(status, bool) or not isinstance(status, int) or not 100 <= status <= 599:
            raise ValueError("'http_status' must be an HTTP status code")
        if not isinstance(desc.get("content_type", "text/plain"), str):
            raise ValueError("'content_type' must be a string")


class FaultSwitches:
    """The set of active switches. Thread-safe."""

    def __init__(self):
        self._lock = threading.Lock()
        self._faults = []
        self._next_id = 1

    def add(self, desc):
        validate(desc)
        with self._lock:
            fault = Fault(self._next_id, dict(desc))
            self._next_id += 1
            self._faults.append(fault)
            return fault.describe()

    def take(self, method, path):
        """The first switch that matches, with one use spent, or None."""
        with self._lock:
            for fault in self._faults:
                if fault.matches(method, path):
                    if fault.remaining is not None:
                        fault.remaining -= 1
                    taken = fault.describe()
                    self._faults = [f for f in self._faults
                                    if f.remaining is None or f.remaining > 0]
                    return taken
        return None

    def list(self):
        with self._lock:
            return [fault.describe() for fault in self._faults]

    def clear(self):
        with self._lock:
            self._faults = []


def answer(fault):
    """(http status, content type, body bytes) of a switch that replaces the
    answer; None for a stall."""
    kind = fault["kind"]
    if kind == "non_json":
        return 200, "text/html; charset=utf-8", (HTML_PAGE % ("Maintenance", "Maintenance")).encode()
    if kind == "array":
        return 200, "application/json", b'[{"status":"success","data":{}}]'
    if kind == "status":
        body = {"status": fault.get("status_text", "error_fault"),
                "errorMessage": "Fault injected by the test."}
        return 200, "application/json", json.dumps(body).encode()
    if kind == "no_data":
        return 200, "application/json", b'{"status":"success"}'
    if kind == "http500":
        return 500, "text/html; charset=utf-8", (HTML_PAGE % ("500 Internal Server Error", "Internal Server Error")).encode()
    if kind == "json":
        return 200, "application/json", json.dumps(fault["body"], ensure_ascii=False).encode("utf-8")
    if kind == "raw":
        return (fault.get("http_status", 200), fault.get("content_type", "text/plain"),
                fault.get("body", "").encode("utf-8"))
    return None
