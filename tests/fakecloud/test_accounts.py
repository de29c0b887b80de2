"""Login, tokens, accounts, profiles, request recording and the server's own
log of the fake cloud."""

import signal
import threading
import time
import unittest

from harness import ServerProcess, ServerTestCase


class AccountTest(ServerTestCase):
    SERVER_ARGS = ("--account", "User@Example.com:s3cret pass")
    LOGIN = None

    def test_login_gives_a_fresh_hex_token_for_the_account_and_its_profiles(self):
        first = self.server.login("user@example.com", "s3cret pass")
        second = self.server.login("USER@example.com", "s3cret pass")
        self.assertRegex(first, r"^[0-9a-f]{40}$")
        self.assertNotEqual(first, second)
        for token in (first, second):
            status, answer = self.server.get("/account/get-account", token)
            self.assertEqual(200, status)
            self.assertEqual("success", answer["status"])
            account = answer["data"]
            self.assertEqual("user@example.com", account["email"])
            self.assertEqual("user", account["username"])
            self.assertEqual(token, account["token"])
            self.assertEqual({"music", "tv", "movies", "capacity"}, set(account["cloud_space"]))
            self.assertEqual(1, len(account["profiles"]))
            profile = account["profiles"][0]
            self.assertEqual(account["id"], profile["account_id"])
            self.assertGreater(profile["id"], 0)
            self.assertTrue(profile["name"])
        _, answer = self.server.get("/getProfiles", first)
        self.assertEqual(account["profiles"], answer["data"])

    def test_refused_logins_answer_an_error_status_without_data(self):
        cases = [
            ("wrong password", {"email": "user@example.com", "password": "s3cret"}, "error_invalid_login"),
            ("unknown e-mail", {"email": "nobody@example.com", "password": "s3cret pass"}, "error_invalid_login"),
            ("no password", {"email": "user@example.com"}, "error_pass"),
            ("empty e-mail", {"email": "", "password": "x"}, "error_email"),
        ]
        for name, params, expected in cases:
            with self.subTest(name):
                status, answer = self.server.post("/getToken", **params)
                self.assertEqual(200, status)
                self.assertEqual(expected, answer["status"])
                self.assertNotIn("data", answer)
                self.assertIn("errorMessage", answer)

    def test_every_authenticated_call_checks_the_token_exactly(self):
        token = self.server.login("user@example.com", "s3cret pass")
        cases = [
            ("no token", None, "error_missing_token"),
            ("unknown token", "0" * 40, "error_invalid_token"),
            ("token in upper case", token.upper(), "error_invalid_token"),
            ("token with a suffix", token + "0", "error_invalid_token"),
        ]
        for name, given, expected in cases:
            with self.subTest(name):
                _, answer = self.server.get("/account/get-account", given)
                self.assertEqual(expected, answer["status"])
                self.assertIsInstance(answer["errorMessage"], str)
                _, answer = self.server.post("/device/heartbeat", given, machine_id="m")
                self.assertEqual(expected, answer["status"])

    def test_a_post_reads_the_token_from_the_body_not_the_query(self):
        token = self.server.login("user@example.com", "s3cret pass")
        status, text = self.server.request("POST", "/api/device/heartbeat?token=" + token,
                                           "machine_id=m1&profile_id=0")
        self.assertIn('"error_missing_token"', text)
        status, text = self.server.request("POST", "/api/device/heartbeat",
                                           "token=%s&machine_id=m1&profile_id=0" % token)
        self.assertIn('"success"', text)

    def test_account_creation_and_profiles(self):
        _, answer = self.server.post("/createAccount", email="New@Example.com", password="pw")
        self.assertEqual("success", answer["status"])
        self.assertIsInstance(answer["data"], int)
        _, again = self.server.post("/createAccount", email="new@example.com", password="x")
        self.assertEqual("error_email_exists", again["status"])
        _, by_get = self.server.get("/createAccount", email="other@example.com", password="pw")
        self.assertEqual("success", by_get["status"])
        self.assertNotEqual(answer["data"], by_get["data"])
        for params, expected in (({"email": "no-at-sign", "password": "pw"}, "error_email"),
                                 ({"email": "a@example.com", "password": ""}, "error_pass")):
            with self.subTest(params):
                _, refused = self.server.post("/createAccount", **params)
                self.assertEqual(expected, refused["status"])

        token = self.server.login("new@example.com", "pw")
        _, created = self.server.get("/createProfile", token, name="Kids room")
        self.assertIsInstance(created["data"], int)
        _, profiles = self.server.get("/getProfiles", token)
        self.assertEqual(["new", "Kids room"], [p["name"] for p in profiles["data"]])
        self.assertEqual(created["data"], profiles["data"][1]["id"])
        _, duplicate = self.server.get("/createProfile", token, name="kids room")
        self.assertEqual("error_profile_exists", duplicate["status"])
        _, empty = self.server.get("/createProfile", token, name="")
        self.assertEqual("error_name", empty["status"])

    def test_admin_accounts_have_the_profiles_asked_for(self):
        account = self.server.admin("POST", "/accounts", {
            "email": "family@example.com", "password": "pw", "profiles": ["Ann", "Bob"]})
        self.assertEqual(["Ann", "Bob"], [p["name"] for p in account["profiles"]])
        token = self.server.login("family@example.com", "pw")
        listed = [a for a in self.server.admin("GET", "/accounts") if a["id"] == account["id"]]
        self.assertEqual([token], listed[0]["tokens"])
        self.assertNotIn("password", listed[0])

    def test_wrong_methods_and_unknown_paths(self):
        cases = [
            ("GET", "/api/getToken", 405),
            ("POST", "/api/file-transfer/list", 405),
            ("GET", "/api/unavailable", 404),
            ("GET", "/api/BrowseCatalog", 404),
            ("GET", "/elsewhere", 404),
            ("GET", "/_admin/nothing", 404),
        ]
        for method, path, expected in cases:
            with self.subTest(method=method, path=path):
                status, _ = self.server.request(method, path, "" if method == "POST" else None)
                self.assertEqual(expected, status)

    def test_requests_are_recorded_byte_exact_in_order(self):
        body = "token=abc&data=%7B%22title%22%3A%22A%20b%2Bc%22%7D&x=1+2"
        before = time.time()
        self.server.request("POST", "/api/media-library/add", body)
        self.server.request("GET", "/api/file-transfer/list?token=t&direction=1&machine_id=M%201")
        self.server.admin("GET", "/media")
        recorded = self.server.admin("GET", "/requests")
        self.assertEqual(["/api/media-library/add", "/api/file-transfer/list"],
                         [r["path"] for r in recorded])
        post, get = recorded
        self.assertLess(post["seq"], get["seq"])
        self.assertEqual("POST", post["method"])
        self.assertEqual(body, post["body"])
        self.assertEqual("", post["query"])
        self.assertEqual({"token": "abc", "data": '{"title":"A b+c"}', "x": "1 2"}, post["params"])
        self.assertEqual("error_invalid_token", post["answer_status"])
        self.assertEqual(200, post["http_status"])
        self.assertEqual("token=t&direction=1&machine_id=M%201", get["query"])
        self.assertEqual("M 1", get["params"]["machine_id"])
        self.assertGreaterEqual(post["time"], before - 1)
        self.assertEqual("application/x-www-form-urlencoded", post["headers"]["Content-Type"])

        only_get = self.server.admin("GET", "/requests", query="path=/api/file-transfer/list")
        self.assertEqual([get["seq"]], [r["seq"] for r in only_get])
        later = self.server.admin("GET", "/requests", query="since=%d" % post["seq"])
        self.assertEqual([get["seq"]], [r["seq"] for r in later])
        self.server.admin("DELETE", "/requests")
        self.assertEqual([], self.server.admin("GET", "/requests"))

    def test_reading_requests_can_wait_for_them(self):
        sender = threading.Timer(0.3, lambda: self.server.request("GET", "/api/device/list"))
        sender.start()
        try:
            found = self.server.admin("GET", "/requests",
                                      query="path=/api/device/list&min=1&wait=10")
        finally:
            sender.join()
        self.assertEqual(1, len(found))
        none = self.server.admin("GET", "/requests", query="path=/api/nothing&min=1&wait=0.2")
        self.assertEqual([], none)

    def test_the_server_log_masks_tokens_and_passwords(self):
        token = self.server.login("user@example.com", "s3cret pass")
        self.server.get("/device/list", token)
        self.server.get("/createAccount", email="masked@example.com", password="hidden-pw")
        deadline = time.time() + 5
        while "/api/device/list" not in self.server.log_text() and time.time() < deadline:
            time.sleep(0.05)
        log = self.server.log_text()
        self.assertIn("/api/device/list?token=***", log)
        self.assertIn("password=***", log)
        for secret in (token, "hidden-pw", "s3cret"):
            self.assertNotIn(secret, log)


class SignalTest(unittest.TestCase):
    def test_sigterm_and_sigint_stop_the_server_cleanly(self):
        servers = {sig: ServerProcess("--quiet") for sig in (signal.SIGTERM, signal.SIGINT)}
        try:
            for sig, server in servers.items():
                with self.subTest(signal=sig.name):
                    status, _ = server.request("GET", "/api/device/list")
                    self.assertEqual(200, status)
                    self.assertEqual(0, server.stop(sig))
        finally:
            for server in servers.values():
                server.close()

    def test_a_stalled_request_does_not_hold_the_shutdown(self):
        server = ServerProcess("--quiet")
        try:
            server.admin("POST", "/faults", {"kind": "stall", "seconds": 60})
            stalled = threading.Thread(
                target=lambda: self.assertRaises(OSError, server.request, "GET",
                                                 "/api/device/list", None, 30))
            stalled.start()
            server.admin("GET", "/requests", query="min=1&wait=10")
            started = time.monotonic()
            self.assertEqual(0, server.stop())
            self.assertLess(time.monotonic() - started, 5)
            stalled.join()
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
