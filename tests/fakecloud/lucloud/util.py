"""Small helpers shared by the fake cloud's modules."""

import email.utils
import re
import time
import urllib.parse

# Parameters whose values never reach the server's own log.
SECRET_KEYS = frozenset({"token", "password", "login_token", "signature"})


def utc_text(seconds=None):
    """UTC time in the form the service uses for its records."""
    if seconds is None:
        seconds = time.time()
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def http_date(seconds=None):
    """RFC 1123 date ("Tue, 01 Jan 2030 00:00:00 GMT"), locale independent."""
    if seconds is None:
        seconds = time.time()
    return email.utils.formatdate(seconds, usegmt=True)


def parse_form(text):
    """Decodes an application/x-www-form-urlencoded text; the last value of a
    repeated key wins."""
    params = {}
    for key, value in urllib.parse.parse_qsl(text, keep_blank_values=True,
                                             errors="replace"):
        params[key] = value
    return params


def form_is_utf8(text):
    """Whether every key and value of a form text decodes as UTF-8."""
    try:
        urllib.parse.parse_qsl(text, keep_blank_values=True, errors="strict")
    except UnicodeDecodeError:
        return False
    return True


_INT_RE = re.compile(r"^-?[0-9]+$")


def parse_int(text):
    """The integer of a decimal text, or None when the text is not one."""
    if isinstance(text, bool):
        return None
    if isinstance(text, int):
        return text
    if isinstance(text, str) and _INT_RE.match(text.strip()):
        return int(text.strip())
    return None


class IdCounter:
    """Hands out increasing ids from a start value; callers hold the store lock."""

    def __init__(self, start):
        self._next = start

    def take(self):
        value = self._next
        self._next += 1
        return value
