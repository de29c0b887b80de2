"""The service's REST API under /api: one handler per path.

GET calls read their parameters (token included) from the query string,
POST calls from the form body. Every answer is a JSON object whose "status"
is "success" or an error text; the payload is under "data", except for
get-s3-headers and browse, whose members stand beside "status".
"""

from . import util
from .errors import ApiError

API_PREFIX = "/api"


def _success(data):
    return {"status": "success", "data": data}


def _required(params, name):
    value = params.get(name, "")
    if value == "":
        raise ApiError("error_missing_parameter", "'%s' is missing." % name)
    return value


def _required_int(params, name):
    value = util.parse_int(_required(params, name))
    if value is None:
        raise ApiError("error_invalid_parameter", "'%s' must be an integer." % name)
    return value


def _optional_int(params, name):
    if params.get(name, "") == "":
        return None
    return _required_int(params, name)


# ---- accounts and profiles ---------------------------------------------------

def get_token(call):
    params = call.params
    return _success(call.store.login(params.get("email", ""), params.get("password", "")))


def create_account(call):
    params = call.params
    return _success(call.store.create_account(params.get("email", ""),
                                              params.get("password", "")))


def get_account(call):
    return _success(call.store.account_json(call.account_id, call.token))


def get_profiles(call):
    return _success(call.store.profiles_json(call.account_id))


def create_profile(call):
    return _success(call.store.create_profile(call.account_id, call.params.get("name", "")))


# ---- media library ------------------------------------------------------------

def add_media(call):
    return _success(call.store.add_media(call.account_id, _required(call.params, "data")))


def add_album(call):
    return _success(call.store.add_album(call.account_id, _required(call.params, "data")))


def _browse(call, deleted):
    items, total, start, limit = call.store.browse(call.account_id, call.params, deleted)
    return {"status": "success", "data": items, "total": total, "count": len(items),
            "start": start, "limit": limit}


def browse(call):
    return _browse(call, deleted=False)


def browse_deleted(call):
    return _browse(call, deleted=True)


def get_media(call):
    return _success(call.store.media_json(call.account_id, _required_int(call.params, "id")))


def get_cloud_file_url(call):
    quality = call.params.get("type") or None
    return _success(call.store.cloud_file_urls(call.account_id,
                                               _required_int(call.params, "id"), quality))


def save_media(call):
    return _success(call.store.save_media(call.account_id, _required(call.params, "data")))


def delete_media(call):
    return _success(call.store.delete_media(call.account_id,
                                            _required_int(call.params, "id"), file_only=False))


def delete_file(call):
    return _success(call.store.delete_media(call.account_id,
                                            _required_int(call.params, "id"), file_only=True))


def profile_data(call):
    return _success(call.store.save_profile_data(call.account_id, call.params))


def get_feed(call):
    return _success(call.store.feed(call.account_id, call.params))


def save_activity(call):
    return _success(call.store.save_activity(call.account_id, call.params))


def get_subtitles(call):
    # Subtitles come only from the admin API; the media must be the account's.
    return _success(call.store.subtitles_json(call.account_id,
                                              _required_int(call.params, "mediaId"),
                                              call.params.get("language", "")))


# ---- devices and transfers ------------------------------------------------------

def device_list(call):
    return _success(call.store.devices_json(call.account_id))


def heartbeat(call):
    return _success(call.store.heartbeat(call.account_id, call.params))


def add_transfer(call):
    return _success(call.store.add_transfer(call.account_id,
                                            _required_int(call.params, "direction"),
                                            _required_int(call.params, "media_file_id")))


def get_transfer_url(call):
    return _success(call.store.transfer_json(call.account_id,
                                             _required_int(call.params, "fileTransferId")))


def list_transfers(call):
    params = call.params
    return _success(call.store.list_transfers(
        call.account_id,
        machine_id=params.get("machine_id", ""),
        direction=_optional_int(params, "direction"),
        status=params.get("status", ""),
        transfer_id=_optional_int(params, "fileTransferId")))


def update_status(call):
    params = call.params
    return _success(call.store.update_transfer_status(
        call.account_id, _required_int(params, "id"), _required(params, "status"),
        _optional_int(params, "bytes_loaded")))


def start_encoding(call):
    return _success(call.store.start_encoding(
        call.account_id, _required_int(call.params, "fileTransferId"),
        call.params.get("provider", "")))


def get_s3_headers(call):
    answer = {"status": "success"}
    answer.update(call.store.s3_headers(call.account_id,
                                        _required_int(call.params, "fileTransferId"),
                                        call.params.get("headers", "")))
    return answer


# path -> (methods, needs a token, handler)
ROUTES = {
    "/getToken": (("POST",), False, get_token),
    "/createAccount": (("POST", "GET"), False, create_account),
    "/account/get-account": (("GET",), True, get_account),
    "/getProfiles": (("GET",), True, get_profiles),
    "/createProfile": (("GET",), True, create_profile),
    "/media-library/add": (("POST",), True, add_media),
    "/media-library/add-album": (("POST",), True, add_album),
    "/media-library/browse": (("GET",), True, browse),
    "/media-library/deleted": (("GET",), True, browse_deleted),
    "/media-library/get": (("GET",), True, get_media),
    "/media-library/get-cloud-file-url": (("GET",), True, get_cloud_file_url),
    "/media-library/save": (("POST",), True, save_media),
    "/media-library/delete": (("POST",), True, delete_media),
    "/media-library/delete-file": (("POST",), True, delete_file),
    "/media-library/profile-data": (("POST",), True, profile_data),
    "/social/get-feed": (("GET",), True, get_feed),
    "/social/save-activity": (("POST",), True, save_activity),
    "/getSubtitles": (("GET",), True, get_subtitles),
    "/device/list": (("GET",), True, device_list),
    "/device/heartbeat": (("POST",), True, heartbeat),
    "/file-transfer/add": (("GET",), True, add_transfer),
    "/file-transfer/get-transfer-url": (("GET",), True, get_transfer_url),
    "/file-transfer/list": (("GET",), True, list_transfers),
    "/file-transfer/start-encoding": (("POST", "GET"), True, start_encoding),
    "/file-transfer/get-s3-headers": (("GET",), True, get_s3_headers),
    "/file-transfer/update-status": (("POST", "GET"), True, update_status),
}

PATTERN_KINDS = {"/patterns/movies.patterns": "movies", "/patterns/tv.patterns": "tv"}


class Call:
    """One API call: the store, the method and the decoded parameters."""

    def __init__(self, store, method, params):
        self.store = store
        self.method = method
        self.params = params
        self.token = params.get("token", "")
        self.account_id = None


def handle(store, method, path, params):
    """(HTTP status, answer object) of one request outside the admin API."""
    if path in PATTERN_KINDS:
        if method != "GET":
            return 405, {"status": "error_method_not_allowed"}
        return 200, _success(store.patterns(PATTERN_KINDS[path]))
    if not path.startswith(API_PREFIX + "/"):
        return 404, {"status": "error_not_found", "errorMessage": "Unknown path."}
    route = ROUTES.get(path[len(API_PREFIX):])
    if route is None:
        return 404, {"status": "error_unknown_api", "errorMessage": "Unknown API call."}
    methods, needs_token, handler = route
    if method not in methods:
        return 405, {"status": "error_method_not_allowed",
                     "errorMessage": "Use %s." % " or ".join(methods)}
    call = Call(store, method, params)
    try:
        if needs_token:
            call.account_id = store.account_for_token(call.token)
        return 200, handler(call)
    except ApiError as error:
        return 200, {"status": error.status_text, "errorMessage": error.message}
