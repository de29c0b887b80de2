"""Keeps every API request so that tests can read back what the client sent.

Entries hold the raw query and body (secrets included: tests compare bodies
byte for byte); only the server's own console output masks them.
"""

import threading
import time


class RequestRecorder:
    """Thread-safe list of received requests with a wait for new ones."""

    def __init__(self):
        self._cond = threading.Condition()
        self._entries = []
        self._next_seq = 1

    def add(self, method, path, query, body, headers, params):
        with self._cond:
            entry = {
                "seq": self._next_seq,
                "time": time.time(),
                "method": method,
                "path": path,
                "query": query,
                "body": body,
                "headers": headers,
                "params": params,
                "fault": None,
                "http_status": None,
            }
            self._next_seq += 1
            self._entries.append(entry)
            self._cond.notify_all()
            return entry["seq"]

    def annotate(self, seq, **fields):
        with self._cond:
            for entry in reversed(self._entries):
                if entry["seq"] == seq:
                    entry.update(fields)
                    break
            self._cond.notify_all()

    def select(self, path=None, method=None, since=0, min_count=0, wait=0.0,
               stop_event=None):
        """Entries with seq > since matching path and method, in arrival
        order. With min_count, waits up to wait seconds until that many match
        (answered or not)."""
        deadline = time.monotonic() + wait

        def matching():
            return [dict(e) for e in self._entries
                    if e["seq"] > since
                    and (path is None or e["path"] == path)
                    and (method is None or e["method"] == method)]

        with self._cond:
            found = matching()
            while len(found) < min_count:
                left = deadline - time.monotonic()
                if left <= 0 or (stop_event is not None and stop_event.is_set()):
                    break
                self._cond.wait(min(left, 0.25))
                found = matching()
            return found

    def clear(self):
        with self._cond:
            self._entries = []
