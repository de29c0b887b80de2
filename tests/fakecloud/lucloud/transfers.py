"""File transfers of the fake service and their states. Mixed into the
Store, whose lock guards them.

States and who moves them:
  Pending, Uploading  the client may set any state; bytes_loaded is kept
  Encoding            set by start-encoding; becomes Complete on the next
                      read after encode_seconds (never when that is None)
  Complete, Cancelled, Rejected, Encode_Err, Remove_File
                      final: a client update is ignored and the answer
                      carries the state the transfer is in
The admin API sets any state.
"""

import copy
import json
import os
import re
import time

from . import s3sign, util
from .errors import ApiError

STATUS_NAMES = ("Unknown", "Pending", "Uploading", "Encoding", "Complete",
                "Cancelled", "Rejected", "Ftpdown", "Encode_Err", "Remove_File")
_BY_LOWER = {name.lower(): name for name in STATUS_NAMES[1:]}

_CLIENT_SETTABLE = ("Pending", "Uploading", "Ftpdown")
_SIGNABLE = ("Pending", "Uploading")

# Members of a transfer record, in the order the service writes them.
FIELDS = ("id", "direction", "modified_at", "account_id", "machine_id",
          "media_id", "media_file_id", "encoder_job_id", "product_code",
          "number_of_encoder_jobs", "server_id", "username", "password",
          "user_agent", "library_id", "file_name", "file_path", "base_url",
          "upload_url", "status", "luhash", "client_path", "title", "filesize",
          "bytes_loaded", "bytes_total")


def status_name(text):
    """The stored name of a state given in any case, or None."""
    if not isinstance(text, str):
        return None
    return _BY_LOWER.get(text.lower())


def _base_name(path):
    name = re.split(r"[/\\]", path)[-1]
    return name or "file"


class TransfersMixin:
    def __init__(self):
        self._transfer_ids = util.IdCounter(7001)
        self._transfers = {}

    # ---- creating ----------------------------------------------------------

    def create_transfer(self, account_id, desc):
        """Creates a transfer from an admin description or the add call.

        Members of desc: machine_id and client_path (required); direction,
        status, title, filesize, bytes_loaded, media_id, media_file_id,
        luhash, file_name, key (the S3 object key).
        """
        machine_id = desc.get("machine_id")
        client_path = desc.get("client_path")
        if not isinstance(machine_id, str) or not machine_id:
            raise ValueError("'machine_id' must be a non-empty string")
        if not isinstance(client_path, str) or not client_path:
            raise ValueError("'client_path' must be a non-empty string")
        status = status_name(desc.get("status", "Pending"))
        if status is None:
            raise ValueError("unknown status %r" % desc.get("status"))
        numbers = {}
        for name, default in (("direction", 1), ("media_id", 0), ("media_file_id", 0),
                              ("bytes_loaded", 0), ("filesize", None)):
            value = desc.get(name, default)
            if value is not None and util.parse_int(value) is None:
                raise ValueError("'%s' must be an integer" % name)
            numbers[name] = None if value is None else util.parse_int(value)
        if numbers["filesize"] is None:
            numbers["filesize"] = (os.path.getsize(client_path)
                                   if os.path.isfile(client_path) else 0)
        file_name = desc.get("file_name") or _base_name(client_path)
        with self._lock:
            transfer_id = self._transfer_ids.take()
            key = desc.get("key") or "uploads/%d/%d/%s" % (account_id, transfer_id, file_name)
            record = {
                "id": transfer_id,
                "direction": numbers["direction"],
                "modified_at": int(time.time()),
                "account_id": account_id,
                "machine_id": machine_id,
                "media_id": numbers["media_id"],
                "media_file_id": numbers["media_file_id"],
                "encoder_job_id": 0,
                "product_code": 0,
                "number_of_encoder_jobs": 0,
                "server_id": 1,
                "username": self.account_username(account_id),
                "password": "",
                "user_agent": "",
                "library_id": numbers["media_id"],
                "file_name": file_name,
                "file_path": key,
                "status": status,
                "luhash": desc.get("luhash", ""),
                "client_path": client_path,
                "title": desc.get("title") or file_name,
                "filesize": numbers["filesize"],
                "bytes_loaded": numbers["bytes_loaded"],
                "bytes_total": numbers["filesize"],
                "_history": [],
                "_provider": None,
                "_encoding_since": None,
            }
            self._note(record, status, status, "service")
            self._transfers[transfer_id] = record
            return self._transfer_view(record)

    def add_transfer(self, account_id, direction, media_file_id):
        """The add call: a transfer of a stored media object's file."""
        if direction not in (1, 2):
            raise ApiError("error_invalid_parameter", "'direction' must be 1 or 2.")
        media = self.media_for_transfer(account_id, media_file_id)
        desc = dict(media, direction=direction, media_id=media_file_id,
                    media_file_id=media_file_id)
        if not desc["machine_id"] or not desc["client_path"]:
            raise ApiError("error_invalid_state", "The media has no file on a machine.")
        return self.create_transfer(account_id, desc)

    # ---- reading -------------------------------------------------------------

    def list_transfers(self, account_id, machine_id="", direction=None, status="",
                       transfer_id=None):
        wanted = status.lower()
        with self._lock:
            out = []
            for record in self._transfers.values():
                self._promote(record)
                if (record["account_id"] == account_id
                        and (not machine_id or record["machine_id"] == machine_id)
                        and (direction is None or record["direction"] == direction)
                        and (not wanted or record["status"].lower() == wanted)
                        and (transfer_id is None or record["id"] == transfer_id)):
                    out.append(self._transfer_view(record))
            return out

    def transfer_json(self, account_id, transfer_id):
        with self._lock:
            return self._transfer_view(self._owned_transfer(account_id, transfer_id))

    # ---- client calls ----------------------------------------------------------

    def update_transfer_status(self, account_id, transfer_id, requested, bytes_loaded):
        name = status_name(requested)
        if name is None:
            raise ApiError("error_invalid_status", "Unknown transfer status.")
        with self._lock:
            record = self._owned_transfer(account_id, transfer_id)
            if record["status"] not in _CLIENT_SETTABLE:
                self._note(record, name, record["status"], "client", ignored=True)
                return self._transfer_view(record)
            record["status"] = name
            if bytes_loaded is not None:
                record["bytes_loaded"] = bytes_loaded
            record["modified_at"] = int(time.time())
            self._note(record, name, name, "client")
            return self._transfer_view(record)

    def start_encoding(self, account_id, transfer_id, provider):
        with self._lock:
            record = self._owned_transfer(account_id, transfer_id)
            if record["status"] in ("Encoding", "Complete"):
                return self._transfer_view(record)
            if record["status"] not in _CLIENT_SETTABLE:
                raise ApiError("error_invalid_state",
                               "The transfer is %s." % record["status"])
            record["status"] = "Encoding"
            record["bytes_loaded"] = record["bytes_total"]
            record["modified_at"] = int(time.time())
            record["_provider"] = provider or "default"
            record["_encoding_since"] = time.monotonic()
            self._note(record, "Encoding", "Encoding", "client")
            return self._transfer_view(record)

    def s3_headers(self, account_id, transfer_id, headers_text):
        """The signed S3 request data for uploading the transfer's file."""
        extra = {}
        if headers_text:
            try:
                extra = json.loads(headers_text)
            except ValueError:
                raise ApiError("error_invalid_parameter", "'headers' is not JSON.")
            if not isinstance(extra, dict) or not all(isinstance(v, str) for v in extra.values()):
                raise ApiError("error_invalid_parameter",
                               "'headers' must be an object of strings.")
        with self._lock:
            record = self._owned_transfer(account_id, transfer_id)
            if record["direction"] != 1 or record["status"] not in _SIGNABLE:
                raise ApiError("error_invalid_state",
                               "The transfer is %s." % record["status"])
            key = record["file_path"]
        return s3sign.upload_headers(self.s3.snapshot(), key, extra)

    # ---- admin ---------------------------------------------------------------

    def admin_update_transfer(self, transfer_id, changes):
        """Sets status and/or byte counts of a transfer whatever its state."""
        allowed = ("status", "bytes_loaded", "bytes_total", "machine_id", "client_path")
        for name in changes:
            if name not in allowed:
                raise ValueError("cannot set '%s'; settable: %s" % (name, ", ".join(allowed)))
        with self._lock:
            record = self._transfers.get(transfer_id)
            if record is None:
                raise KeyError("no transfer with id %s" % transfer_id)
            if "status" in changes:
                name = status_name(changes["status"])
                if name is None:
                    raise ValueError("unknown status %r" % changes["status"])
            for name in ("bytes_loaded", "bytes_total"):
                if name in changes and util.parse_int(changes[name]) is None:
                    raise ValueError("'%s' must be an integer" % name)
            if "status" in changes:
                record["status"] = status_name(changes["status"])
                record["_encoding_since"] = (time.monotonic()
                                             if record["status"] == "Encoding" else None)
                self._note(record, record["status"], record["status"], "admin")
            for name in ("bytes_loaded", "bytes_total"):
                if name in changes:
                    record[name] = util.parse_int(changes[name])
            for name in ("machine_id", "client_path"):
                if name in changes:
                    record[name] = str(changes[name])
            record["modified_at"] = int(time.time())
            return self._admin_view(record)

    def all_transfers(self):
        with self._lock:
            for record in self._transfers.values():
                self._promote(record)
            return [self._admin_view(r) for r in self._transfers.values()]

    # ---- helpers ---------------------------------------------------------------

    def _owned_transfer(self, account_id, transfer_id):
        record = self._transfers.get(transfer_id)
        if record is None or record["account_id"] != account_id:
            raise ApiError("error_not_found", "No such transfer.")
        self._promote(record)
        return record

    def _promote(self, record):
        if (record["status"] == "Encoding" and self.encode_seconds is not None
                and record["_encoding_since"] is not None
                and time.monotonic() - record["_encoding_since"] >= self.encode_seconds):
            record["status"] = "Complete"
            record["modified_at"] = int(time.time())
            self._note(record, "Complete", "Complete", "service")

    @staticmethod
    def _note(record, requested, result, by, ignored=False):
        entry = {"time": time.time(), "by": by, "requested": requested,
                 "status": result, "bytes_loaded": record["bytes_loaded"]}
        if ignored:
            entry["ignored"] = True
        record["_history"].append(entry)

    def _transfer_view(self, record):
        config = self.s3.snapshot()
        view = {}
        for name in FIELDS:
            if name == "base_url":
                view[name] = "http://%s.%s/" % (config["bucket"], config["endpoint"])
            elif name == "upload_url":
                view[name] = s3sign.object_url(config, record["file_path"])
            else:
                view[name] = record[name]
        return view

    def _admin_view(self, record):
        view = self._transfer_view(record)
        view["history"] = copy.deepcopy(record["_history"])
        view["provider"] = record["_provider"]
        return view
