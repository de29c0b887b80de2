"""The service's in-memory state: accounts with their profiles and tokens,
devices and heartbeats. Media and transfers live in mixins of their own.

Every public method takes the store lock for its whole run and returns plain
JSON values (copies), so callers never hold references into the state.
Refusals raise ApiError with the status text the answer carries.
"""

import copy
import hashlib
import hmac
import re
import secrets
import threading
import time

from . import util
from .errors import ApiError
from .media import MediaMixin
from .transfers import TransfersMixin


# Device registrations run for this long after the last heartbeat.
DEVICE_LEASE_SECONDS = 90 * 24 * 3600

_EMAIL_RE = re.compile(r"^[^@\s]+@[^@\s]+\.[^@\s]+$")


def _hash_password(salt, password):
    return hashlib.sha256(salt + password.encode("utf-8")).hexdigest()


class Store(MediaMixin, TransfersMixin):
    def __init__(self, s3_config):
        self._lock = threading.RLock()
        self.s3 = s3_config
        # Seconds after which an encoding transfer reads as complete; None
        # keeps it encoding until the admin API moves it.
        self.encode_seconds = None
        self._account_ids = util.IdCounter(1)
        self._profile_ids = util.IdCounter(101)
        self._device_ids = util.IdCounter(301)
        self._accounts = {}   # id -> account
        self._tokens = {}     # token -> account id
        self._devices = {}    # id -> device
        self._heartbeats = []
        self._patterns = {"movies": {}, "tv": {}}
        MediaMixin.__init__(self)
        TransfersMixin.__init__(self)

    # ---- accounts -------------------------------------------------------

    def create_account(self, email, password, username=None, profiles=None,
                       account_type="free"):
        """Returns the new account's id."""
        if not isinstance(email, str) or not _EMAIL_RE.match(email):
            raise ApiError("error_email", "The e-mail address is not valid.")
        if not isinstance(password, str) or not password:
            raise ApiError("error_pass", "The password must not be empty.")
        email = email.strip().lower()
        with self._lock:
            if self._find_account_by_email(email) is not None:
                raise ApiError("error_email_exists",
                               "An account with this e-mail address exists.")
            now = util.utc_text()
            salt = secrets.token_bytes(16)
            account = {
                "id": self._account_ids.take(),
                "email": email,
                "username": username or email.split("@", 1)[0],
                "account_type": account_type,
                "salt": salt,
                "password_hash": _hash_password(salt, password),
                "profiles": [],
                "created_at": now,
            }
            self._accounts[account["id"]] = account
            for name in profiles or [account["username"]]:
                self._add_profile(account, name)
            return account["id"]

    def login(self, email, password):
        """Checks the credentials and returns a fresh token."""
        if not email:
            raise ApiError("error_email", "The e-mail address is missing.")
        if not password:
            raise ApiError("error_pass", "The password is missing.")
        with self._lock:
            account = self._find_account_by_email(email.strip().lower())
            given = _hash_password(account["salt"] if account else b"", password)
            if account is None or not hmac.compare_digest(given, account["password_hash"]):
                raise ApiError("error_invalid_login",
                               "The e-mail address or the password is wrong.")
            token = secrets.token_hex(20)
            self._tokens[token] = account["id"]
            return token

    def account_for_token(self, token):
        """The id of the token's account; raises for a missing or unknown token."""
        if not token:
            raise ApiError("error_missing_token", "The request carries no token.")
        with self._lock:
            account_id = self._tokens.get(token)
            if account_id is None:
                raise ApiError("error_invalid_token", "The token is not valid.")
            return account_id

    def account_json(self, account_id, token):
        with self._lock:
            account = self._accounts[account_id]
            return {
                "id": account["id"],
                "username": account["username"],
                "email": account["email"],
                "account_type": account["account_type"],
                "token": token,
                "cloud_space": self._cloud_space(account_id),
                "profiles": [dict(p) for p in account["profiles"]],
            }

    def profiles_json(self, account_id):
        with self._lock:
            return [dict(p) for p in self._accounts[account_id]["profiles"]]

    def create_profile(self, account_id, name):
        if not name or not name.strip():
            raise ApiError("error_name", "The profile name must not be empty.")
        with self._lock:
            account = self._accounts[account_id]
            if any(p["name"].lower() == name.lower() for p in account["profiles"]):
                raise ApiError("error_profile_exists", "A profile with this name exists.")
            return self._add_profile(account, name)["id"]

    def check_profile(self, account_id, profile_id, required=True):
        """Refuses a profile id that is not one of the account's profiles.
        With required false, 0 (no profile) passes."""
        if profile_id is None:
            raise ApiError("error_invalid_parameter", "'profile_id' must be an integer.")
        if profile_id == 0 and not required:
            return
        with self._lock:
            if not any(p["id"] == profile_id for p in self._accounts[account_id]["profiles"]):
                raise ApiError("error_invalid_profile",
                               "The profile does not belong to the account.")

    def accounts_admin(self):
        """Every account for the admin API, with its live tokens."""
        with self._lock:
            out = []
            for account in self._accounts.values():
                view = self.account_json(account["id"], "")
                del view["token"]
                view["tokens"] = [t for t, a in self._tokens.items() if a == account["id"]]
                out.append(view)
            return out

    def resolve_account(self, email=None, account_id=None):
        """The id of the account named by e-mail or id; the only account when
        neither is given."""
        with self._lock:
            if account_id is not None:
                if account_id in self._accounts:
                    return account_id
                raise KeyError("no account with id %s" % account_id)
            if email is not None:
                account = self._find_account_by_email(email.strip().lower())
                if account is None:
                    raise KeyError("no account with e-mail %s" % email)
                return account["id"]
            if len(self._accounts) == 1:
                return next(iter(self._accounts))
            raise KeyError("name the account by 'email' or 'account_id'")

    def account_username(self, account_id):
        with self._lock:
            return self._accounts[account_id]["username"]

    def _find_account_by_email(self, email):
        for account in self._accounts.values():
            if account["email"] == email:
                return account
        return None

    def _add_profile(self, account, name):
        now = util.utc_text()
        profile = {
            "id": self._profile_ids.take(),
            "account_id": account["id"],
            "name": name,
            "status": 1,
            "created_at": now,
            "modified_at": now,
        }
        account["profiles"].append(profile)
        return profile

    # ---- devices and heartbeats ------------------------------------------

    def heartbeat(self, account_id, params):
        """Registers the machine as a device of the account (or refreshes it)
        and keeps the heartbeat; returns the device."""
        machine_id = params.get("machine_id", "")
        if not machine_id:
            raise ApiError("error_missing_parameter", "'machine_id' is missing.")
        if params.get("profile_id", "") == "":
            raise ApiError("error_missing_parameter", "'profile_id' is missing.")
        profile_id = util.parse_int(params["profile_id"])
        self.check_profile(account_id, profile_id, required=False)
        now = time.time()
        with self._lock:
            device = None
            for candidate in self._devices.values():
                if candidate["account_id"] == account_id and candidate["machine_id"] == machine_id:
                    device = candidate
            if device is None:
                device = {"id": self._device_ids.take(), "account_id": account_id}
                self._devices[device["id"]] = device
            device.update({
                "profile_id": profile_id,
                "machine_id": machine_id,
                "machine_ip": params.get("machine_ip", ""),
                "machine_name": params.get("machine_name", ""),
                "client_type": params.get("client_type", ""),
                "client_version": params.get("client_version", ""),
                "expiry_date": util.utc_text(now + DEVICE_LEASE_SECONDS),
                "enabled": 1,
                "active": 1,
            })
            self._heartbeats.append({"time": now, "account_id": account_id,
                                     "device_id": device["id"],
                                     "params": {k: v for k, v in params.items() if k != "token"}})
            return dict(device)

    def devices_json(self, account_id=None):
        with self._lock:
            return [dict(d) for d in self._devices.values()
                    if account_id is None or d["account_id"] == account_id]

    def heartbeats(self):
        with self._lock:
            return copy.deepcopy(self._heartbeats)

    # ---- pattern documents -------------------------------------------------

    def patterns(self, kind):
        with self._lock:
            return copy.deepcopy(self._patterns.get(kind))

    def set_patterns(self, kind, document):
        with self._lock:
            self._patterns[kind] = copy.deepcopy(document)

    # ---- whole state -----------------------------------------------------

    def forget_tokens(self):
        """Forgets every session, as a restart of the service does; the number forgotten."""
        with self._lock:
            count = len(self._tokens)
            self._tokens = {}
            return count

    def reset(self):
        """Forgets everything but the accounts, their profiles and tokens."""
        with self._lock:
            self._devices = {}
            self._heartbeats = []
            MediaMixin.__init__(self)
            TransfersMixin.__init__(self)
