"""Fault switches of the fake cloud: what each answers, how often, where."""

import json
import socket
import threading
import time
import unittest
import urllib.parse

from harness import ServerTestCase


class FaultTest(ServerTestCase):
    def profiles(self):
        return self.server.request("GET", "/api/getProfiles?token=" + self.token)

    def assert_normal(self, result):
        status, text = result
        self.assertEqual(200, status)
        self.assertEqual("success", json.loads(text)["status"])

    def test_each_kind_replaces_the_answer_once(self):
        def envelope(text):
            return json.loads(text)

        cases = [
            ({"kind": "non_json"}, 200, lambda t: self.assertRaises(ValueError, json.loads, t)),
            ({"kind": "array"}, 200, lambda t: self.assertIsInstance(json.loads(t), list)),
            ({"kind": "status"}, 200,
             lambda t: self.assertEqual("error_fault", envelope(t)["status"])),
            ({"kind": "status", "status_text": "Success"}, 200,
             lambda t: self.assertEqual("Success", envelope(t)["status"])),
            ({"kind": "no_data"}, 200,
             lambda t: self.assertEqual({"status": "success"}, envelope(t))),
            ({"kind": "http500"}, 500, lambda t: self.assertIn("<html>", t)),
            ({"kind": "json", "body": {"status": "success", "data": "42"}}, 200,
             lambda t: self.assertEqual({"status": "success", "data": "42"}, envelope(t))),
            ({"kind": "raw", "http_status": 503, "body": "busy", "content_type": "text/plain"},
             503, lambda t: self.assertEqual("busy", t)),
        ]
        for desc, expected_status, check in cases:
            with self.subTest(desc):
                added = self.server.admin("POST", "/faults", desc)
                self.assertEqual(1, added["remaining"])
                status, text = self.profiles()
                self.assertEqual(expected_status, status)
                check(text)
                self.assert_normal(self.profiles())
                self.assertEqual([], self.server.admin("GET", "/faults"))
        kinds = [r["fault"] for r in self.server.admin("GET", "/requests")]
        self.assertEqual(len(cases), len([k for k in kinds if k is not None]))

    def test_times_persistent_path_and_method(self):
        self.server.admin("POST", "/faults", {"kind": "http500", "times": 2})
        self.assertEqual(500, self.profiles()[0])
        self.assertEqual(500, self.profiles()[0])
        self.assert_normal(self.profiles())

        self.server.admin("POST", "/faults", {"kind": "http500", "persistent": True,
                                              "path": "/api/device/list", "method": "GET"})
        for _ in range(3):
            self.assertEqual(500, self.server.request(
                "GET", "/api/device/list?token=" + self.token)[0])
        self.assert_normal(self.profiles())
        self.assertEqual(1, len(self.server.admin("GET", "/faults")))
        self.server.admin("DELETE", "/faults")
        self.assert_normal(self.server.request("GET", "/api/device/list?token=" + self.token))

        self.server.admin("POST", "/faults", {"kind": "no_data", "method": "POST"})
        self.assert_normal(self.profiles())
        self.server.admin("POST", "/faults/clear")
        self.assertEqual([], self.server.admin("GET", "/faults"))

    def test_a_fault_after_the_handling_keeps_the_changes(self):
        body = "token=%s&machine_id=m1&profile_id=0" % self.token
        self.server.admin("POST", "/faults", {"kind": "http500", "after": True})
        self.assertEqual(500, self.server.request("POST", "/api/device/heartbeat", body)[0])
        self.assertEqual(1, len(self.server.admin("GET", "/heartbeats")))
        self.server.admin("POST", "/faults", {"kind": "http500"})
        self.assertEqual(500, self.server.request("POST", "/api/device/heartbeat", body)[0])
        self.assertEqual(1, len(self.server.admin("GET", "/heartbeats")))

    def test_a_stall_holds_the_answer_back(self):
        self.server.admin("POST", "/faults", {"kind": "stall", "seconds": 0.4})
        started = time.monotonic()
        self.assert_normal(self.profiles())
        self.assertGreaterEqual(time.monotonic() - started, 0.35)

        self.server.admin("POST", "/faults", {"kind": "stall", "seconds": 2})
        with self.assertRaises(socket.timeout):
            self.server.request("GET", "/api/getProfiles?token=" + self.token, timeout=0.2)
        self.assert_normal(self.profiles())

    def test_a_release_ends_the_stalls_in_progress(self):
        first = self.server.admin("POST", "/faults", {"kind": "stall", "seconds": 60})["id"]
        self.server.admin("POST", "/faults", {"kind": "stall", "seconds": 60, "times": 2})
        answers = []

        def ask():
            answers.append(self.profiles())

        def release_until(count, fault_id=None):
            # A request is recorded before it stalls: release until answered.
            released = 0
            deadline = time.monotonic() + 10
            while len(answers) < count and time.monotonic() < deadline:
                body = {} if fault_id is None else {"id": fault_id}
                released += self.server.admin("POST", "/faults/release", body)["released"]
                time.sleep(0.05)
            return released

        waiting = [threading.Thread(target=ask) for _ in range(3)]
        waiting[0].start()
        while not self.server.admin("GET", "/requests"):
            time.sleep(0.01)
        for thread in waiting[1:]:
            thread.start()
        self.assertEqual(1, release_until(1, first), "the first switch's stall alone")
        self.assertEqual(2, release_until(3))
        for thread in waiting:
            thread.join(10)
        for answer in answers:
            self.assert_normal(answer)
        # A stall that begins after a release waits its time.
        self.server.admin("POST", "/faults", {"kind": "stall", "seconds": 0.4})
        started = time.monotonic()
        self.assert_normal(self.profiles())
        self.assertGreaterEqual(time.monotonic() - started, 0.35)

    def test_strict_utf8_refuses_a_form_that_is_not_utf8(self):
        def add(name_bytes):
            data = b'{"filename": "' + name_bytes + b'", "title": "t"}'
            body = ("token=%s&data=" % self.token).encode() + urllib.parse.quote_from_bytes(data).encode()
            status, text = self.server.request("POST", "/api/media-library/add", body)
            self.assertEqual(200, status)
            return json.loads(text)["status"]

        self.assertEqual("success", add(b"Bad \xff.mkv"), "lenient by default")
        self.assertTrue(self.server.admin("POST", "/config", {"strict_utf8": True})["strict_utf8"])
        self.assertEqual("error_invalid_parameter", add(b"Bad \xff.mkv"))
        self.assertEqual("success", add("Good \ufffd.mkv".encode()))
        self.server.admin("POST", "/reset")
        self.assertFalse(self.server.admin("GET", "/config")["strict_utf8"])

    def test_forgotten_tokens_are_invalid(self):
        self.assert_normal(self.profiles())
        self.assertGreaterEqual(self.server.admin("POST", "/tokens/clear")["forgotten"], 1)
        self.assertEqual("error_invalid_token", json.loads(self.profiles()[1])["status"])

    def test_bad_switches_are_refused(self):
        cases = [{"kind": "nonsense"}, {"kind": "http500", "times": 0},
                 {"kind": "http500", "path": "api/x"}, {"kind": "json"},
                 {"kind": "stall", "seconds": -1}, {"kind": "raw", "http_status": 42}]
        for desc in cases:
            with self.subTest(desc):
                status, text = self.server.request("POST", "/_admin/faults", json.dumps(desc))
                self.assertEqual(400, status)
                self.assertIn("error", json.loads(text))
        self.assertEqual([], self.server.admin("GET", "/faults"))


if __name__ == "__main__":
    unittest.main()
