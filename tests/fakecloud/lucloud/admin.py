"""The test-facing admin API under /_admin: JSON in, JSON out.

It is not part of the service; no API path begins with /_admin, and its
requests are neither recorded nor subject to fault switches.
"""

import json

from . import util
from .errors import ApiError

PREFIX = "/_admin"


class AdminError(Exception):
    def __init__(self, http_status, message):
        super().__init__(message)
        self.http_status = http_status


def _body_object(body):
    if not body.strip():
        return {}
    try:
        value = json.loads(body)
    except ValueError as error:
        raise AdminError(400, "body is not JSON: %s" % error)
    if not isinstance(value, dict):
        raise AdminError(400, "body must be a JSON object")
    return value


def _query_int(query, name, default):
    text = query.get(name, "")
    if text == "":
        return default
    value = util.parse_int(text)
    if value is None:
        raise AdminError(400, "'%s' must be an integer" % name)
    return value


def _query_number(query, name, default):
    text = query.get(name, "")
    if text == "":
        return default
    try:
        return float(text)
    except ValueError:
        raise AdminError(400, "'%s' must be a number" % name)


def _account_of(server, desc):
    account_id = desc.get("account_id")
    if account_id is not None and util.parse_int(account_id) is None:
        raise AdminError(400, "'account_id' must be an integer")
    try:
        return server.store.resolve_account(
            email=desc.get("email"),
            account_id=None if account_id is None else util.parse_int(account_id))
    except KeyError as error:
        raise AdminError(404, error.args[0])


def _requests(server, method, query, body):
    if method == "GET":
        return server.recorder.select(
            path=query.get("path") or None,
            method=query.get("method") or None,
            since=_query_int(query, "since", 0),
            min_count=_query_int(query, "min", 0),
            wait=min(_query_number(query, "wait", 0.0), 60.0),
            stop_event=server.stop_event)
    server.recorder.clear()
    return {"cleared": True}


def _faults(server, method, query, body):
    if method == "GET":
        return server.faults.list()
    if method == "POST":
        try:
            return server.faults.add(_body_object(body))
        except ValueError as error:
            raise AdminError(400, str(error))
    server.faults.clear()
    return {"cleared": True}


def _release(server, method, query, body):
    fault_id = _body_object(body).get("id")
    if fault_id is not None and (isinstance(fault_id, bool) or not isinstance(fault_id, int)):
        raise AdminError(400, "'id' must be a switch id")
    return {"released": server.release_stalls(fault_id)}


def _accounts(server, method, query, body):
    if method == "GET":
        return server.store.accounts_admin()
    desc = _body_object(body)
    profiles = desc.get("profiles")
    if profiles is not None and (not isinstance(profiles, list) or
                                 not all(isinstance(p, str) and p for p in profiles)):
        raise AdminError(400, "'profiles' must be a list of names")
    try:
        account_id = server.store.create_account(
            desc.get("email"), desc.get("password"), username=desc.get("username"),
            profiles=profiles, account_type=desc.get("account_type", "free"))
    except ApiError as error:
        raise AdminError(400, "%s: %s" % (error.status_text, error.message))
    return next(a for a in server.store.accounts_admin() if a["id"] == account_id)


def _transfers(server, method, query, body):
    if method == "GET":
        return server.store.all_transfers()
    desc = _body_object(body)
    account_id = _account_of(server, desc)
    if "machine_id" not in desc:
        # The machine the account's heartbeats come from, when there is only
        # one: what a person trying the road by hand means.
        machines = {d["machine_id"] for d in server.store.devices_json(account_id)}
        if len(machines) != 1:
            raise AdminError(400, "'machine_id' is required: the account has %d machines" % len(machines))
        desc = dict(desc, machine_id=machines.pop())
    try:
        created = server.store.create_transfer(account_id, desc)
    except ValueError as error:
        raise AdminError(400, str(error))
    return next(t for t in server.store.all_transfers() if t["id"] == created["id"])


def _transfer_update(server, transfer_id, body):
    try:
        return server.store.admin_update_transfer(transfer_id, _body_object(body))
    except ValueError as error:
        raise AdminError(400, str(error))
    except KeyError as error:
        raise AdminError(404, error.args[0])


def _subtitles(server, method, query, body):
    if method == "GET":
        return server.store.all_subtitles()
    try:
        return server.store.add_subtitle(_body_object(body))
    except ValueError as error:
        raise AdminError(400, str(error))
    except KeyError as error:
        raise AdminError(404, error.args[0])


def _config(server, method, query, body):
    if method == "POST":
        desc = _body_object(body)
        unknown = set(desc) - {"s3", "encode_seconds", "add_latency_ms", "strict_utf8"}
        if unknown:
            raise AdminError(400, "unknown settings: %s" % ", ".join(sorted(unknown)))
        if "s3" in desc:
            if not isinstance(desc["s3"], dict):
                raise AdminError(400, "'s3' must be an object")
            try:
                server.store.s3.update(desc["s3"])
            except ValueError as error:
                raise AdminError(400, str(error))
        if "encode_seconds" in desc:
            seconds = desc["encode_seconds"]
            if seconds is not None and (isinstance(seconds, bool) or
                                        not isinstance(seconds, (int, float)) or seconds < 0):
                raise AdminError(400, "'encode_seconds' must be a non-negative number or null")
            server.store.encode_seconds = seconds
        if "add_latency_ms" in desc:
            latency = desc["add_latency_ms"]
            if isinstance(latency, bool) or not isinstance(latency, (int, float)) or latency < 0:
                raise AdminError(400, "'add_latency_ms' must be a non-negative number")
            server.add_latency_ms = latency
        if "strict_utf8" in desc:
            if not isinstance(desc["strict_utf8"], bool):
                raise AdminError(400, "'strict_utf8' must be true or false")
            server.strict_utf8 = desc["strict_utf8"]
    return {"s3": server.store.s3.public(), "encode_seconds": server.store.encode_seconds,
            "add_latency_ms": server.add_latency_ms, "strict_utf8": server.strict_utf8}


def _patterns(server, kind, body):
    server.store.set_patterns(kind, _body_object(body))
    return {"kind": kind}


def _reset(server, method, query, body):
    server.store.reset()
    server.faults.clear()
    server.recorder.clear()
    server.connections.clear()
    server.strict_utf8 = False
    return {"reset": True}


def _connections(server, method, query, body):
    if method == "POST":
        server.connections.clear()
    return server.connections.snapshot()


def _reader(name):
    def read(server, method, query, body):
        return getattr(server.store, name)()
    return read


# path -> (methods, handler)
_ROUTES = {
    "/requests": (("GET", "DELETE"), _requests),
    "/requests/clear": (("POST",), _requests),
    "/faults": (("GET", "POST", "DELETE"), _faults),
    "/faults/clear": (("POST",), lambda s, m, q, b: _faults(s, "DELETE", q, b)),
    "/faults/release": (("POST",), _release),
    "/accounts": (("GET", "POST"), _accounts),
    "/transfers": (("GET", "POST"), _transfers),
    "/config": (("GET", "POST"), _config),
    "/subtitles": (("GET", "POST"), _subtitles),
    "/reset": (("POST",), _reset),
    "/tokens/clear": (("POST",), lambda s, m, q, b: {"forgotten": s.store.forget_tokens()}),
    "/connections": (("GET",), _connections),
    "/connections/clear": (("POST",), _connections),
    "/media": (("GET",), _reader("all_media")),
    "/albums": (("GET",), _reader("all_albums")),
    "/devices": (("GET",), _reader("devices_json")),
    "/heartbeats": (("GET",), _reader("heartbeats")),
    "/activities": (("GET",), _reader("all_activities")),
    "/profile-data": (("GET",), _reader("all_profile_data")),
}


def handle(server, method, path, query_text, body):
    """(HTTP status, JSON value) of one admin request."""
    query = util.parse_form(query_text)
    sub = path[len(PREFIX):]
    try:
        if sub.startswith("/transfers/") and sub.count("/") == 2:
            transfer_id = util.parse_int(sub.rsplit("/", 1)[1])
            if transfer_id is None:
                raise AdminError(404, "no such admin path")
            if method != "POST":
                raise AdminError(405, "use POST")
            return 200, _transfer_update(server, transfer_id, body)
        if sub.startswith("/patterns/") and sub.count("/") == 2:
            kind = sub.rsplit("/", 1)[1]
            if kind not in ("movies", "tv"):
                raise AdminError(404, "pattern kinds are movies and tv")
            if method != "POST":
                raise AdminError(405, "use POST")
            return 200, _patterns(server, kind, body)
        route = _ROUTES.get(sub)
        if route is None:
            raise AdminError(404, "no such admin path")
        methods, handler = route
        if method not in methods:
            raise AdminError(405, "use %s" % " or ".join(methods))
        return 200, handler(server, method, query, body)
    except AdminError as error:
        return error.http_status, {"error": str(error)}
