"""Media library, devices, social and pattern calls of the fake cloud."""

import json
import unittest

from harness import ServerTestCase

MOVIE = {"luhash": "H1", "filesize": 700, "mediaType": "video", "filename": "Alien.1979.mkv",
         "directory": "/srv/films", "title": "Alien", "contentType": "movie", "year": 1979,
         "machine_id": "M1", "client_type": "LURNA_WIN", "client_version": "2.0.0"}
EPISODE = dict(MOVIE, luhash="H2", filesize=300, filename="Show.S01E02.mkv",
               directory="/srv/tv", title="Show", contentType="tv", parent_meta_no=1, meta_no=2)


def track(number):
    return {"luhash": "T%d" % number, "filesize": 50, "mediaType": "track",
            "filename": "%02d.mp3" % number, "directory": "/srv/music/Album",
            "id3tagTitle": "Song %d" % number, "id3tagArtist": "Band",
            "id3tagAlbum": "Album", "id3tagTrackNo": number, "id3tagYear": 2001,
            "machine_id": "M1"}


class MediaTest(ServerTestCase):
    def setUp(self):
        super().setUp()
        _, account = self.server.get("/account/get-account", self.token)
        self.profile_id = account["data"]["profiles"][0]["id"]

    def add(self, media):
        _, answer = self.server.post("/media-library/add", self.token, data=json.dumps(media))
        self.assertEqual("success", answer["status"], answer)
        return answer["data"]

    def test_adding_the_same_file_again_keeps_its_id(self):
        movie_id = self.add(MOVIE)
        self.assertIsInstance(movie_id, int)
        self.assertEqual(movie_id, self.add(dict(MOVIE, title="Alien (1979)")))
        self.assertNotEqual(movie_id, self.add(dict(MOVIE, machine_id="M2")))
        _, answer = self.server.get("/media-library/get", self.token, id=str(movie_id))
        self.assertEqual("Alien (1979)", answer["data"]["title"])
        self.assertEqual(movie_id, answer["data"]["id"])
        self.assertEqual(2, len(self.server.admin("GET", "/media")))

    def test_a_deleted_or_changed_media_is_no_longer_the_same_file(self):
        first = self.add(MOVIE)
        self.server.post("/media-library/delete", self.token, id=str(first))
        second = self.add(MOVIE)
        self.assertNotEqual(first, second)
        self.server.post("/media-library/save", self.token,
                         data=json.dumps({"id": second, "luhash": "H9"}))
        self.assertEqual(second, self.add(dict(MOVIE, luhash="H9")))
        third = self.add(MOVIE)
        self.assertNotIn(third, (first, second))
        self.assertEqual(third, self.add(MOVIE))
        self.assertEqual(3, len(self.server.admin("GET", "/media")))

    def test_bad_media_bodies_are_refused(self):
        cases = [("not JSON", "{", "error_invalid_parameter"),
                 ("an array", "[]", "error_invalid_parameter"),
                 ("no data", None, "error_missing_parameter")]
        for name, data, expected in cases:
            with self.subTest(name):
                params = {} if data is None else {"data": data}
                _, answer = self.server.post("/media-library/add", self.token, **params)
                self.assertEqual(expected, answer["status"])

    def test_albums_store_their_tracks(self):
        _, answer = self.server.post("/media-library/add-album", self.token,
                                     data=json.dumps([track(1), track(2), track(3)]))
        self.assertEqual("success", answer["status"])
        album = self.server.admin("GET", "/albums")[0]
        self.assertEqual(("Album", "Band", 3), (album["title"], album["artist"],
                                                len(album["tracks"])))
        self.assertEqual(answer["data"]["tracks"], album["tracks"])
        _, empty = self.server.post("/media-library/add-album", self.token, data="[]")
        self.assertEqual("error_invalid_parameter", empty["status"])

    def test_browse_pages_and_kinds(self):
        movie_id, episode_id = self.add(MOVIE), self.add(EPISODE)
        self.server.post("/media-library/add-album", self.token, data=json.dumps([track(1)]))
        cases = [({}, 3, 3), ({"type": "movie"}, 1, 1), ({"type": "tv"}, 1, 1),
                 ({"type": "video"}, 2, 2), ({"type": "track"}, 1, 1), ({"type": "album"}, 1, 1),
                 ({"type": "ALL", "start": "1", "limit": "1"}, 3, 1)]
        for params, total, count in cases:
            with self.subTest(params):
                _, answer = self.server.get("/media-library/browse", self.token, **params)
                self.assertEqual((total, count, len(answer["data"])),
                                 (answer["total"], answer["count"], count))
        _, answer = self.server.get("/media-library/browse", self.token)
        self.assertEqual(100, answer["limit"])

        _, deleted = self.server.post("/media-library/delete", self.token, id=str(movie_id))
        self.assertEqual("success", deleted["status"])
        _, answer = self.server.get("/media-library/deleted", self.token, _deleted="true")
        self.assertEqual([movie_id], [m["id"] for m in answer["data"]])
        _, answer = self.server.get("/media-library/browse", self.token, type="video")
        self.assertEqual([episode_id], [m["id"] for m in answer["data"]])
        _, account = self.server.get("/account/get-account", self.token)
        self.assertEqual({"music": 50, "tv": 300, "movies": 0},
                         {k: v for k, v in account["data"]["cloud_space"].items()
                          if k != "capacity"})

    def test_media_of_another_account_is_not_found(self):
        movie_id = self.add(MOVIE)
        self.server.admin("POST", "/accounts", {"email": "other@example.com", "password": "pw"})
        other = self.server.login("other@example.com", "pw")
        for call in (lambda: self.server.get("/media-library/get", other, id=str(movie_id)),
                     lambda: self.server.post("/media-library/delete", other, id=str(movie_id))):
            self.assertEqual("error_not_found", call()[1]["status"])

    def test_save_delete_file_and_cloud_urls(self):
        movie_id = self.add(MOVIE)
        _, saved = self.server.post("/media-library/save", self.token,
                                    data=json.dumps({"id": movie_id, "year": 1980}))
        self.assertEqual(movie_id, saved["data"])
        _, urls = self.server.get("/media-library/get-cloud-file-url", self.token,
                                  id=str(movie_id))
        self.assertEqual({"HQ", "LQ", "HLS"}, set(urls["data"]))
        _, one = self.server.get("/media-library/get-cloud-file-url", self.token,
                                 id=str(movie_id), type="m3u8")
        self.assertEqual(urls["data"]["HLS"], one["data"]["url"])
        self.server.post("/media-library/delete-file", self.token, id=str(movie_id))
        media = self.server.admin("GET", "/media")[0]
        self.assertEqual((1980, True), (media["year"], media["file_deleted"]))

    def test_playback_data_and_social_feed(self):
        movie_id = self.add(MOVIE)
        profile = str(self.profile_id)
        cases = [({"type": "playhead_update", "playhead_position": "42"}, "success"),
                 ({"type": "played"}, "success"),
                 ({"type": "rating", "rating": "4.500000"}, "success"),
                 ({"type": "rating"}, "error_missing_parameter"),
                 ({"type": "skipped"}, "error_invalid_parameter")]
        for fields, expected in cases:
            with self.subTest(fields):
                _, answer = self.server.post("/media-library/profile-data", self.token,
                                             profile_id=profile, library_id=str(movie_id),
                                             **fields)
                self.assertEqual(expected, answer["status"])
        stored = self.server.admin("GET", "/profile-data")
        self.assertEqual(["42", "4.500000"], [stored[0]["playhead_position"], stored[2]["rating"]])
        _, wrong = self.server.post("/media-library/profile-data", self.token, profile_id="1",
                                    library_id=str(movie_id), type="played")
        self.assertEqual("error_invalid_profile", wrong["status"])

        _, saved = self.server.post("/social/save-activity", self.token, profile_id=profile,
                                    library_id=str(movie_id), external_id="x1",
                                    external_source="facebook")
        self.assertIsInstance(saved["data"], int)
        _, listed = self.server.get("/social/get-feed", self.token, profile_id=profile)
        self.assertEqual([saved["data"]], [a["id"] for a in listed["data"]])
        _, typed = self.server.get("/social/get-feed", self.token, profile_id=profile,
                                   type="movie", parent_id="0")
        self.assertIsInstance(typed["data"], dict)

    def test_heartbeats_register_the_machine_as_a_device(self):
        fields = {"client_type": "LURNA_WIN", "client_version": "2.0.0", "machine_id": "M1",
                  "machine_ip": "10.0.0.2,192.168.1.9", "machine_name": "desk",
                  "profile_id": str(self.profile_id)}
        for _ in range(2):
            _, answer = self.server.post("/device/heartbeat", self.token, **fields)
            self.assertEqual("success", answer["status"])
        _, devices = self.server.get("/device/list", self.token)
        self.assertEqual(1, len(devices["data"]))
        device = devices["data"][0]
        self.assertEqual(("M1", "10.0.0.2,192.168.1.9", "desk", self.profile_id, 1),
                         (device["machine_id"], device["machine_ip"], device["machine_name"],
                          device["profile_id"], device["active"]))
        beats = self.server.admin("GET", "/heartbeats")
        self.assertEqual([fields, fields], [b["params"] for b in beats])

    def test_subtitles_and_pattern_documents(self):
        movie_id = self.add(MOVIE)
        _, answer = self.server.get("/getSubtitles", self.token, mediaId=str(movie_id),
                                    language="en")
        self.assertEqual([], answer["data"])
        english = self.server.admin("POST", "/subtitles", {"media_id": movie_id, "language": "en",
                                                            "url": "http://x/a.srt"})
        self.server.admin("POST", "/subtitles", {"media_id": str(movie_id), "language": "fr", "id": 3})
        _, answer = self.server.get("/getSubtitles", self.token, mediaId=str(movie_id),
                                    language="en")
        self.assertEqual([english], answer["data"])
        self.assertEqual(7001, english["id"])
        _, answer = self.server.get("/getSubtitles", self.token, mediaId=str(movie_id))
        self.assertEqual([7001, 3], [s["id"] for s in answer["data"]])
        status, _ = self.server.request("POST", "/_admin/subtitles", json.dumps({"media_id": 4}),
                                        headers={"Content-Type": "application/json"})
        self.assertEqual(404, status)
        self.server.admin("POST", "/patterns/tv", {"patterns": []})
        status, text = self.server.request("GET", "/patterns/tv.patterns")
        self.assertEqual({"status": "success", "data": {"patterns": []}}, json.loads(text))
        self.assertEqual(404, self.server.request("GET", "/patterns/music.patterns")[0])


if __name__ == "__main__":
    unittest.main()
