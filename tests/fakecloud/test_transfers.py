"""Transfers of the fake cloud: creation, listing, state changes and the
signed S3 request data."""

import base64
import email.utils
import hashlib
import hmac
import json
import os
import tempfile
import time
import unittest

from harness import ServerTestCase

MACHINE = "MACHINE-1"


class FakeCloudCase(ServerTestCase):
    """Transfers need files to point at; each class gets a folder."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.folder = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.server.admin("POST", "/config", {
            "s3": {"endpoint": "s3.localhost:9000", "bucket": "test-bucket",
                   "access_key": "S3RVER", "secret": "S3RVER", "content_type": ""},
            "encode_seconds": None})

    def make_transfer(self, name="movie.mp4", **desc):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(b"x" * 1234)
        desc.setdefault("email", "user@example.com")
        desc.setdefault("machine_id", MACHINE)
        desc.setdefault("client_path", path)
        return self.server.admin("POST", "/transfers", desc)

    def update(self, transfer_id, status, **extra):
        _, answer = self.server.post("/file-transfer/update-status", self.token,
                                     id=str(transfer_id), status=status, **extra)
        return answer


class TransferTest(FakeCloudCase):
    def test_created_transfers_carry_the_record_members(self):
        transfer = self.make_transfer(title="A Film")
        self.assertEqual("Pending", transfer["status"])
        self.assertEqual(1234, transfer["filesize"])
        self.assertEqual(1234, transfer["bytes_total"])
        self.assertEqual(0, transfer["bytes_loaded"])
        self.assertEqual("A Film", transfer["title"])
        self.assertEqual("movie.mp4", transfer["file_name"])
        self.assertEqual(1, transfer["direction"])
        self.assertEqual("http://test-bucket.s3.localhost:9000/", transfer["base_url"])
        self.assertEqual(transfer["base_url"] + transfer["file_path"], transfer["upload_url"])
        self.assertEqual("", transfer["password"])
        _, listed = self.server.get("/file-transfer/list", self.token,
                                    machine_id=MACHINE, direction="1")
        record = listed["data"][0]
        self.assertEqual(26, len(record))
        self.assertEqual({k: v for k, v in transfer.items() if k in record}, record)

    def test_without_a_machine_the_one_machine_of_the_account_is_meant(self):
        self.server.admin("POST", "/reset")
        desc = {"email": "user@example.com", "client_path": "/films/a.mp4"}
        status, text = self.server.request("POST", "/_admin/transfers", json.dumps(desc))
        self.assertEqual(400, status, text)
        self.assertIn("the account has 0 machines", text)
        self.server.post("/device/heartbeat", self.token, profile_id="0", machine_id="ONLY-ONE")
        self.assertEqual("ONLY-ONE", self.server.admin("POST", "/transfers", desc)["machine_id"])
        self.server.post("/device/heartbeat", self.token, profile_id="0", machine_id="SECOND")
        status, text = self.server.request("POST", "/_admin/transfers", json.dumps(desc))
        self.assertEqual(400, status, text)
        self.assertIn("the account has 2 machines", text)

    def test_the_list_filters_by_machine_direction_and_status(self):
        mine = self.make_transfer("a.mp4")
        self.make_transfer("b.mp4", machine_id="OTHER")
        self.make_transfer("c.mp4", direction=2)
        done = self.make_transfer("d.mp4", status="complete")
        cases = [
            ({"machine_id": MACHINE, "direction": "1"}, [mine["id"], done["id"]]),
            ({"machine_id": MACHINE, "direction": "1", "status": "pending"}, [mine["id"]]),
            ({"fileTransferId": str(done["id"])}, [done["id"]]),
            ({}, None),
        ]
        for params, expected in cases:
            with self.subTest(params):
                _, answer = self.server.get("/file-transfer/list", self.token, **params)
                ids = [t["id"] for t in answer["data"]]
                self.assertEqual(expected if expected is not None else sorted(ids), ids)
        self.assertEqual("Complete", done["status"])
        self.server.admin("POST", "/accounts", {"email": "other@example.com", "password": "pw"})
        other = self.server.login("other@example.com", "pw")
        _, answer = self.server.get("/file-transfer/list", other)
        self.assertEqual([], answer["data"])
        self.assertEqual("error_not_found", self.server.get(
            "/file-transfer/get-transfer-url", other, fileTransferId=str(mine["id"]))[1]["status"])

    def test_states_move_as_the_client_and_the_service_say(self):
        transfer = self.make_transfer()
        tid = transfer["id"]
        answer = self.update(tid, "Uploading", bytes_loaded="500")
        self.assertEqual("success", answer["status"])
        self.assertEqual(tid, answer["data"]["id"])
        self.assertEqual("Uploading", answer["data"]["status"])
        self.assertEqual(500, answer["data"]["bytes_loaded"])
        self.assertEqual("Pending", self.update(tid, "pending")["data"]["status"])
        self.assertEqual("error_invalid_status", self.update(tid, "Unknown")["status"])
        self.assertEqual("error_invalid_status", self.update(tid, "Paused")["status"])

        _, encoding = self.server.post("/file-transfer/start-encoding", self.token,
                                       fileTransferId=str(tid), provider="pandastream")
        self.assertEqual("Encoding", encoding["data"]["status"])
        self.assertEqual(1234, encoding["data"]["bytes_loaded"])
        ignored = self.update(tid, "Uploading", bytes_loaded="10")
        self.assertEqual("Encoding", ignored["data"]["status"])

        self.server.admin("POST", "/transfers/%d" % tid, {"status": "Cancelled"})
        self.assertEqual("Cancelled", self.update(tid, "Uploading")["data"]["status"])
        _, refused = self.server.post("/file-transfer/start-encoding", self.token,
                                      fileTransferId=str(tid))
        self.assertEqual("error_invalid_state", refused["status"])

        stored = [t for t in self.server.admin("GET", "/transfers") if t["id"] == tid][0]
        self.assertEqual("pandastream", stored["provider"])
        self.assertEqual(["Pending", "Uploading", "Pending", "Encoding", "Encoding",
                          "Cancelled", "Cancelled"], [h["status"] for h in stored["history"]])
        self.assertEqual([False, False, False, False, True, False, True],
                         [h.get("ignored", False) for h in stored["history"]])

    def test_get_variants_and_encoding_completion(self):
        tid = self.make_transfer()["id"]
        _, answer = self.server.get("/file-transfer/update-status", self.token,
                                    id=str(tid), status="Uploading", bytes_loaded="7")
        self.assertEqual(7, answer["data"]["bytes_loaded"])
        self.server.admin("POST", "/config", {"encode_seconds": 0})
        _, answer = self.server.get("/file-transfer/start-encoding", self.token,
                                    fileTransferId=str(tid))
        self.assertEqual("success", answer["status"])
        _, answer = self.server.get("/file-transfer/get-transfer-url", self.token,
                                    fileTransferId=str(tid))
        self.assertEqual("Complete", answer["data"]["status"])

    def test_transfers_can_be_added_for_stored_media(self):
        media = {"luhash": "ABC", "filesize": 99, "mediaType": "video",
                 "filename": "ep 1.mkv", "directory": "/srv/tv", "title": "Show",
                 "machine_id": MACHINE}
        _, added = self.server.post("/media-library/add", self.token, data=json.dumps(media))
        _, answer = self.server.get("/file-transfer/add", self.token, direction="1",
                                    media_file_id=str(added["data"]))
        transfer = answer["data"]
        self.assertEqual(("/srv/tv/ep 1.mkv", MACHINE, "Pending", 99, "ABC", added["data"]),
                         (transfer["client_path"], transfer["machine_id"], transfer["status"],
                          transfer["filesize"], transfer["luhash"], transfer["media_id"]))
        _, missing = self.server.get("/file-transfer/add", self.token, direction="1",
                                     media_file_id="999999")
        self.assertEqual("error_not_found", missing["status"])


class S3SignatureTest(FakeCloudCase):
    """The signed data must match what an S3 server rebuilds from the PUT
    that the daemon sends with it."""

    def headers_of(self, transfer, **params):
        status, answer = self.server.get("/file-transfer/get-s3-headers", self.token,
                                         fileTransferId=str(transfer["id"]),
                                         headers=params.pop("headers", "{ }"))
        self.assertEqual(200, status)
        return answer

    @staticmethod
    def expected_signature(secret, content_type, amz, resource):
        lines = ["PUT", "", content_type, ""]
        lines += ["%s:%s" % pair for pair in sorted(amz)]
        lines.append(resource)
        digest = hmac.new(secret.encode(), "\n".join(lines).encode(), hashlib.sha1).digest()
        return base64.b64encode(digest).decode()

    @staticmethod
    def canonical_headers(canonical):
        headers = {}
        for line in canonical.split("\n"):
            name, sep, value = line.partition(":")
            if line and sep:
                headers[name] = value
        return headers

    def test_the_answer_members_stand_beside_the_status(self):
        transfer = self.make_transfer("my film.mp4")
        answer = self.headers_of(transfer)
        self.assertEqual({"status", "bucket", "filename", "canonical", "headers", "signature"},
                         set(answer))
        self.assertEqual("success", answer["status"])
        self.assertEqual("test-bucket", answer["bucket"])
        self.assertEqual(transfer["file_path"], answer["filename"])
        self.assertTrue(answer["filename"].endswith("/my film.mp4"))
        headers = self.canonical_headers(answer["canonical"])
        self.assertEqual(["x-amz-acl", "x-amz-date"], sorted(headers))
        self.assertEqual("public-read", headers["x-amz-acl"])
        self.assertLess(abs(email.utils.parsedate_to_datetime(headers["x-amz-date"]).timestamp()
                            - time.time()), 60)
        self.assertEqual(headers, json.loads(answer["headers"]))
        self.assertRegex(answer["signature"], r"^AWS S3RVER:[A-Za-z0-9+/]{27}=$")

    def test_the_signature_covers_date_acl_type_and_resource(self):
        cases = [
            ("plain name", "movie.mp4", {}, "{ }", ""),
            ("name with a blank", "my film.mp4", {}, "{ }", ""),
            ("signed content type", "clip.mp4", {"content_type": "video/mp4"}, "{ }", "video/mp4"),
            ("extra amz header", "clip2.mp4", {}, '{"x-amz-meta-origin": "lusync"}', ""),
            ("other secret", "movie3.mp4", {"secret": "other-secret"}, "", ""),
        ]
        for name, file_name, s3, headers_param, content_type in cases:
            with self.subTest(name):
                self.server.admin("POST", "/config", {"s3": dict(
                    {"secret": "S3RVER", "content_type": ""}, **s3)})
                transfer = self.make_transfer(file_name)
                answer = self.headers_of(transfer, headers=headers_param)
                headers = self.canonical_headers(answer["canonical"])
                self.assertEqual(content_type, headers.get("Content-Type", ""))
                amz = [(k, v) for k, v in headers.items() if k.startswith("x-amz-")]
                key = answer["filename"]
                resource = "/test-bucket/" + "/".join(
                    segment.replace(" ", "%20") for segment in key.split("/"))
                expected = self.expected_signature(s3.get("secret", "S3RVER"), content_type,
                                                   amz, resource)
                self.assertEqual("AWS S3RVER:" + expected, answer["signature"])

    def test_signing_needs_a_transfer_that_waits_for_its_upload(self):
        done = self.make_transfer(status="Complete")
        download = self.make_transfer("down.mp4", direction=2)
        for transfer in (done, download):
            self.assertEqual("error_invalid_state", self.headers_of(transfer)["status"])
        self.assertEqual("error_not_found",
                         self.headers_of({"id": 424242})["status"])
        uploading = self.make_transfer(status="Uploading")
        self.assertEqual("success", self.headers_of(uploading)["status"])
        self.assertEqual("error_invalid_parameter",
                         self.headers_of(uploading, headers="[1]")["status"])


if __name__ == "__main__":
    unittest.main()
