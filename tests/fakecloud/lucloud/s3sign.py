"""Signing of S3 uploads with AWS signature version 2.

The daemon sends the cloud's signature unchanged, together with the header
lines the cloud lists in `canonical`. The S3 peer (s3rver) rebuilds the
string-to-sign from the request it receives: an empty Date line (it takes the
time from x-amz-date), the x-amz-* headers lower-cased and sorted, and the
resource "/bucket/key" with every key segment percent-encoded (RFC 3986).
"""

import base64
import hashlib
import hmac
import json
import re
import threading
import urllib.parse

from . import util

_BUCKET_RE = re.compile(r"^[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]$")


def encode_key(key):
    """Percent-encodes each "/"-separated segment of an object key."""
    return "/".join(urllib.parse.quote(segment, safe="-_.~")
                    for segment in key.split("/"))


def string_to_sign(method, bucket, key, headers):
    """The version-2 string-to-sign of a request to /bucket/key.

    headers maps header names (any case) to values; Content-MD5, Content-Type
    and the x-amz-* headers take part, the Date line stays empty.
    """
    lowered = {name.lower(): value for name, value in headers.items()}
    amz = sorted((name, re.sub(" +", " ", value))
                 for name, value in lowered.items() if name.startswith("x-amz-"))
    lines = [method,
             lowered.get("content-md5", ""),
             lowered.get("content-type", ""),
             ""]
    lines.extend(name + ":" + value for name, value in amz)
    lines.append("/" + bucket + "/" + encode_key(key))
    return "\n".join(lines)


def sign(secret, text):
    """Base64 of the HMAC-SHA1 of text under secret."""
    digest = hmac.new(secret.encode("utf-8"), text.encode("utf-8"),
                      hashlib.sha1).digest()
    return base64.b64encode(digest).decode("ascii")


class S3Config:
    """Where uploads go and the credentials they are signed with.

    Thread-safe: readers take a snapshot().
    """

    def __init__(self, endpoint="s3.localhost:4568", bucket="lurna-uploads",
                 access_key="S3RVER", secret="S3RVER", content_type=""):
        self._lock = threading.Lock()
        self._values = {}
        self.update({"endpoint": endpoint, "bucket": bucket,
                     "access_key": access_key, "secret": secret,
                     "content_type": content_type})

    def update(self, changes):
        """Applies the given members; raises ValueError on a bad value."""
        allowed = ("endpoint", "bucket", "access_key", "secret", "content_type")
        for name, value in changes.items():
            if name not in allowed:
                raise ValueError("unknown S3 setting '%s'" % name)
            if not isinstance(value, str):
                raise ValueError("S3 setting '%s' must be a string" % name)
        bucket = changes.get("bucket")
        if bucket is not None and (not _BUCKET_RE.match(bucket) or ".." in bucket):
            raise ValueError("invalid bucket name '%s'" % bucket)
        for name in ("endpoint", "access_key", "secret"):
            if name in changes and not changes[name]:
                raise ValueError("S3 setting '%s' must not be empty" % name)
        with self._lock:
            self._values.update(changes)

    def snapshot(self):
        with self._lock:
            return dict(self._values)

    def public(self):
        """The settings without the secret, for admin readers."""
        values = self.snapshot()
        values["secret"] = "***"
        return values


def object_url(config, key):
    return "http://%s.%s/%s" % (config["bucket"], config["endpoint"],
                                encode_key(key))


def upload_headers(config, key, extra=None, now=None):
    """The signed answer members for a PUT of key: bucket, filename,
    canonical, headers and signature.

    extra holds headers the caller asks to have signed as well (Content-Type,
    Content-MD5, x-amz-*); x-amz-acl stays public-read and x-amz-date is the
    signing time.
    """
    signed = {}
    if config["content_type"]:
        signed["Content-Type"] = config["content_type"]
    for name, value in (extra or {}).items():
        lower = name.lower()
        if lower in ("content-type", "content-md5"):
            signed["Content-Type" if lower == "content-type" else "Content-MD5"] = value
        elif lower.startswith("x-amz-") and lower not in ("x-amz-acl", "x-amz-date"):
            signed[lower] = value
    signed["x-amz-acl"] = "public-read"
    signed["x-amz-date"] = util.http_date(now)

    text = string_to_sign("PUT", config["bucket"], key, signed)
    return {
        "bucket": config["bucket"],
        "filename": key,
        "canonical": "\n".join(name + ":" + value for name, value in signed.items()),
        "headers": json.dumps(signed, separators=(",", ":")),
        "signature": "AWS %s:%s" % (config["access_key"], sign(config["secret"], text)),
    }
