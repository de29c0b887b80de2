"""Media library of the fake service: media objects, albums, playback data
and the social feed. Mixed into the Store, whose lock guards it."""

import bisect
import copy
import json
import time

from . import util
from .errors import ApiError

# Cloud space of every account, in bytes.
DEFAULT_CAPACITY_BYTES = 50 * 1024 ** 3

# Keys of a stored media object that the client cannot set.
_SERVICE_KEYS = ("id", "account_id", "created_at", "modified_at", "deleted_at")

_QUALITY_KEYS = {"high_quality": "HQ", "low_quality": "LQ", "m3u8": "HLS"}


def _parse_json(text, kind, name="data"):
    try:
        value = json.loads(text)
    except (TypeError, ValueError):
        raise ApiError("error_invalid_parameter", "'%s' is not JSON." % name)
    if not isinstance(value, kind):
        raise ApiError("error_invalid_parameter", "'%s' has the wrong JSON type." % name)
    return value


def _client_path(fields):
    directory = fields.get("directory", "")
    filename = fields.get("filename", "")
    if not directory:
        return filename
    return directory + ("" if directory.endswith("/") else "/") + filename


def _hashable(value):
    """The value itself when it can be a dict key, else its JSON text."""
    try:
        hash(value)
        return value
    except TypeError:
        return json.dumps(value, sort_keys=True)


def _same_file_key(account_id, fields):
    """What makes two adds the same file of the same machine."""
    directory, filename = fields.get("directory", ""), fields.get("filename", "")
    if isinstance(directory, str) and isinstance(filename, str):
        where = _client_path(fields)
    else:
        where = (_hashable(directory), _hashable(filename))
    return (account_id, _hashable(fields.get("machine_id")), where, _hashable(fields.get("luhash")))


class MediaMixin:
    def __init__(self):
        self._media_ids = util.IdCounter(1001)
        self._album_ids = util.IdCounter(5001)
        self._activity_ids = util.IdCounter(9001)
        self._media = {}          # id -> {"account_id", "fields", times, flags}
        # _same_file_key -> ids of the media not deleted, ascending, so that
        # an add finds its file at once however many media are stored.
        self._same_file = {}
        self._albums = {}
        self._profile_data = []
        self._activities = []
        self._subtitle_ids = util.IdCounter(7001)
        self._subtitles = []      # records as the admin API gave them, with ids

    # ---- adding ------------------------------------------------------------

    def add_media(self, account_id, data_text, media_type=None):
        """Stores a media object; the same file of the same machine keeps its
        id. Returns the id."""
        fields = _parse_json(data_text, dict)
        return self._add_media_fields(account_id, fields, media_type)

    def add_album(self, account_id, data_text):
        tracks = _parse_json(data_text, list)
        if not tracks or not all(isinstance(t, dict) for t in tracks):
            raise ApiError("error_invalid_parameter",
                         "'data' must be a non-empty array of objects.")
        with self._lock:
            track_ids = [self._add_media_fields(account_id, t, "track") for t in tracks]
            first = tracks[0]
            album = {
                "id": self._album_ids.take(),
                "account_id": account_id,
                "machine_id": first.get("machine_id", ""),
                "title": first.get("id3tagAlbum", ""),
                "artist": first.get("id3tagAlbumArtist") or first.get("id3tagArtist", ""),
                "year": first.get("id3tagYear", -1),
                "tracks": track_ids,
                "created_at": util.utc_text(),
            }
            self._albums[album["id"]] = album
            return {"id": album["id"], "tracks": list(track_ids)}

    def _add_media_fields(self, account_id, fields, media_type):
        fields = {k: v for k, v in fields.items() if k not in _SERVICE_KEYS}
        if media_type and not fields.get("mediaType"):
            fields["mediaType"] = media_type
        now = util.utc_text()
        key = _same_file_key(account_id, fields)
        with self._lock:
            known = self._same_file.get(key)
            if known:
                media_id = known[0]
                media = self._media[media_id]
                media["fields"] = fields
                media["modified_at"] = now
                return media_id
            media_id = self._media_ids.take()
            self._media[media_id] = {"account_id": account_id, "fields": fields,
                                     "created_at": now, "modified_at": now,
                                     "deleted_at": None, "file_deleted": False}
            self._index(media_id)
            return media_id

    def _index(self, media_id):
        media = self._media[media_id]
        if media["deleted_at"] is None:
            ids = self._same_file.setdefault(_same_file_key(media["account_id"], media["fields"]), [])
            bisect.insort(ids, media_id)

    def _unindex(self, media_id):
        media = self._media[media_id]
        key = _same_file_key(media["account_id"], media["fields"])
        ids = self._same_file.get(key, [])
        if media_id in ids:
            ids.remove(media_id)
            if not ids:
                del self._same_file[key]

    # ---- reading -----------------------------------------------------------

    def media_json(self, account_id, media_id):
        with self._lock:
            return self._view(media_id, self._owned_media(account_id, media_id))

    def browse(self, account_id, params, deleted):
        """(items, total, start, limit) of one page of the account's media
        (or albums)."""
        kind = params.get("type", "")
        start = max(util.parse_int(params.get("start", "0")) or 0, 0)
        limit = util.parse_int(params.get("limit", "100"))
        if limit is None or limit <= 0:
            limit = 100
        with self._lock:
            if kind == "album":
                items = [dict(a, tracks=list(a["tracks"])) for a in self._albums.values()
                         if a["account_id"] == account_id]
            else:
                items = [self._view(i, m) for i, m in self._media.items()
                         if m["account_id"] == account_id
                         and (m["deleted_at"] is not None) == deleted
                         and self._of_kind(m["fields"], kind)]
            return items[start:start + limit], len(items), start, limit

    @staticmethod
    def _of_kind(fields, kind):
        if kind in ("", "ALL"):
            return True
        if kind in ("movie", "tv"):
            return fields.get("contentType") == kind
        if kind in ("video", "track"):
            return fields.get("mediaType") == kind
        return False

    def cloud_file_urls(self, account_id, media_id, quality):
        with self._lock:
            media = self._owned_media(account_id, media_id)
            is_track = media["fields"].get("mediaType") == "track"
        base = "http://%s.%s/media/%d/" % (self.s3.snapshot()["bucket"],
                                           self.s3.snapshot()["endpoint"], media_id)
        urls = ({"track": base + "track.mp3"} if is_track else
                {"HQ": base + "high.mp4", "LQ": base + "low.mp4", "HLS": base + "index.m3u8"})
        if quality is None:
            return urls
        key = _QUALITY_KEYS.get(quality)
        if key is None:
            raise ApiError("error_invalid_parameter", "Unknown 'type'.")
        if key not in urls:
            raise ApiError("error_not_found", "The media has no file of this type.")
        return {"url": urls[key]}

    # ---- changing ------------------------------------------------------------

    def save_media(self, account_id, data_text):
        fields = _parse_json(data_text, dict)
        media_id = util.parse_int(fields.get("id"))
        if media_id is None:
            raise ApiError("error_invalid_parameter", "'data' has no integer 'id'.")
        with self._lock:
            media = self._owned_media(account_id, media_id)
            self._unindex(media_id)
            media["fields"].update({k: v for k, v in fields.items() if k not in _SERVICE_KEYS})
            self._index(media_id)
            media["modified_at"] = util.utc_text()
            return media_id

    def delete_media(self, account_id, media_id, file_only):
        with self._lock:
            media = self._owned_media(account_id, media_id)
            now = util.utc_text()
            if file_only:
                media["file_deleted"] = True
            else:
                self._unindex(media_id)
                media["deleted_at"] = now
            media["modified_at"] = now
            return media_id

    def save_profile_data(self, account_id, params):
        profile_id = util.parse_int(params.get("profile_id", ""))
        self.check_profile(account_id, profile_id)
        library_id = util.parse_int(params.get("library_id", ""))
        kind = params.get("type", "")
        value_key = {"playhead_update": "playhead_position", "rating": "rating",
                     "played": None}
        if kind not in value_key:
            raise ApiError("error_invalid_parameter", "Unknown 'type'.")
        record = {"profile_id": profile_id, "library_id": library_id, "type": kind,
                  "time": time.time()}
        key = value_key[kind]
        if key is not None:
            if key not in params:
                raise ApiError("error_missing_parameter", "'%s' is missing." % key)
            record[key] = params[key]
        with self._lock:
            self._owned_media(account_id, library_id)
            self._profile_data.append(record)
            return dict(record)

    def save_activity(self, account_id, params):
        profile_id = util.parse_int(params.get("profile_id", ""))
        self.check_profile(account_id, profile_id)
        with self._lock:
            activity = {
                "id": self._activity_ids.take(),
                "profile_id": profile_id,
                "library_id": util.parse_int(params.get("library_id", "")),
                "external_id": params.get("external_id", ""),
                "external_source": params.get("external_source", ""),
                "external_data": params.get("external_data", ""),
                "created_at": util.utc_text(),
            }
            self._activities.append(activity)
            return activity["id"]

    def feed(self, account_id, params):
        """The profile's activities since a time; an object for a typed feed
        query, the bare list otherwise."""
        profile_id = util.parse_int(params.get("profile_id", ""))
        self.check_profile(account_id, profile_id)
        since = params.get("since", "")
        with self._lock:
            items = [dict(a) for a in self._activities
                     if a["profile_id"] == profile_id and a["created_at"] >= since]
        if "type" in params or "parent_id" in params:
            return {"type": params.get("type", ""),
                    "parent_id": util.parse_int(params.get("parent_id", "")) or 0,
                    "items": items}
        return items

    # ---- helpers ---------------------------------------------------------------

    def _owned_media(self, account_id, media_id):
        media = self._media.get(media_id)
        if media is None or media["account_id"] != account_id:
            raise ApiError("error_not_found", "No such media.")
        return media

    @staticmethod
    def _view(media_id, media):
        view = {"id": media_id, "account_id": media["account_id"]}
        view.update(copy.deepcopy(media["fields"]))
        view["created_at"] = media["created_at"]
        view["modified_at"] = media["modified_at"]
        if media["deleted_at"] is not None:
            view["deleted_at"] = media["deleted_at"]
        if media["file_deleted"]:
            view["file_deleted"] = True
        return view

    def _cloud_space(self, account_id):
        space = {"music": 0, "tv": 0, "movies": 0, "capacity": DEFAULT_CAPACITY_BYTES}
        for media in self._media.values():
            if media["account_id"] != account_id or media["deleted_at"] is not None:
                continue
            fields = media["fields"]
            size = util.parse_int(fields.get("filesize", 0)) or 0
            if fields.get("mediaType") == "track":
                space["music"] += size
            elif fields.get("contentType") == "tv":
                space["tv"] += size
            elif fields.get("contentType") == "movie":
                space["movies"] += size
        return space

    # ---- admin readers -----------------------------------------------------------

    # ---- subtitles -----------------------------------------------------------

    def add_subtitle(self, desc):
        """Stores a subtitle record of an existing media; returns it."""
        media_id = util.parse_int(desc.get("media_id"))
        if media_id is None:
            raise ValueError("'media_id' must be an integer")
        with self._lock:
            if media_id not in self._media:
                raise KeyError("no media %d" % media_id)
            record = dict(desc)
            record["media_id"] = media_id
            if util.parse_int(record.get("id")) is None:
                record["id"] = self._subtitle_ids.take()
            self._subtitles.append(record)
            return copy.deepcopy(record)

    def subtitles_json(self, account_id, media_id, language):
        """The media's subtitles, in one language when one is asked for."""
        with self._lock:
            self._owned_media(account_id, media_id)
            return [copy.deepcopy(s) for s in self._subtitles
                    if s["media_id"] == media_id
                    and (not language or s.get("language", "") == language)]

    def all_subtitles(self):
        with self._lock:
            return copy.deepcopy(self._subtitles)

    def all_media(self):
        with self._lock:
            return [self._view(i, m) for i, m in self._media.items()]

    def all_albums(self):
        with self._lock:
            return [dict(a, tracks=list(a["tracks"])) for a in self._albums.values()]

    def all_profile_data(self):
        with self._lock:
            return copy.deepcopy(self._profile_data)

    def all_activities(self):
        with self._lock:
            return copy.deepcopy(self._activities)

    def media_for_transfer(self, account_id, media_id):
        """(client path, file name, machine id, luhash, size, title) of a
        stored media object."""
        with self._lock:
            fields = self._owned_media(account_id, media_id)["fields"]
            return {"client_path": _client_path(fields),
                    "file_name": fields.get("filename", ""),
                    "machine_id": fields.get("machine_id", ""),
                    "luhash": fields.get("luhash", ""),
                    "filesize": util.parse_int(fields.get("filesize", 0)) or 0,
                    "title": fields.get("title", "") or fields.get("id3tagTitle", "")}
