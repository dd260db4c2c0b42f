#!/usr/bin/python3
"""Vault stand-in: the AppRole login and key/value version 2 reads over HTTPS.

Usage: vault_server.py --config CONFIG.json --log REQUESTS.jsonl
                       [--cert PEM --key PEM] [--port 0]
Prints its base address (https://127.0.0.1:PORT) as the first line on stdout
once it listens, then serves until killed.

The configuration file is read again whenever it changes, so tests can change
roles and secrets while the server runs:

    {
      "roles": [{"role_id": "...", "secret_id": "...", "role_name": "tavrel"}],
      "secrets": {"secrets/data/Internal/Services/S3/Tavrel": {"AccessId": "..."}},
      "raw": [{"method": "GET", "path": "/v1/kv1/data/x", "status": 200,
               "body": {...} or "body_text": "...", "require_token": true}]
    }

"secrets" is keyed by the API path after /v1/ (mount, "/data/", secret path).
A "raw" entry answers its path exactly as given (also the login path), for
answers a real server would not give, such as a version 1 engine's shape.

Every request is written to the log as one JSON object a line. Tokens and
secret ids never appear in it: they are replaced by whether they matched.
"""

import argparse
import datetime
import json
import os
import secrets
import sys
import threading
import uuid
from pathlib import Path
from urllib.parse import unquote, urlsplit

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))

from peers.common.http_peer import PeerHandler  # noqa: E402
from peers.tls.tls import TlsHTTPServer, add_tls_arguments, context_from_args  # noqa: E402

LOGIN_PATH = "/v1/auth/approle/login"
TOKEN_TTL = 2764800
MASK_MATCHED = "<matched>"
MASK_WRONG = "<not matched>"


class Config:
    """The configuration file, read again when its modification time changes."""

    def __init__(self, path):
        self.path = path
        self.stamp = None
        self.data = {}
        self.lock = threading.Lock()

    def get(self):
        with self.lock:
            try:
                stamp = os.stat(self.path).st_mtime_ns
            except FileNotFoundError:
                return self.data
            if stamp != self.stamp:
                with open(self.path, encoding="utf-8") as f:
                    self.data = json.load(f)
                self.stamp = stamp
            return self.data


class State:
    def __init__(self, config, log_path):
        self.config = config
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.tokens = {}
        self.tokens_lock = threading.Lock()

    def issue_token(self, role_name):
        token = "hvs." + secrets.token_urlsafe(24)
        with self.tokens_lock:
            self.tokens[token] = role_name
        return token

    def token_valid(self, token):
        with self.tokens_lock:
            return token in self.tokens

    def record(self, entry):
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(line)


def now_rfc3339():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def envelope(**fields):
    body = {"request_id": str(uuid.uuid4()), "lease_id": "", "renewable": False, "lease_duration": 0,
            "data": None, "wrap_info": None, "warnings": None, "auth": None}
    body.update(fields)
    return body


class Handler(PeerHandler):
    server_version = "Vault-standin"

    def do_GET(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_DELETE(self):
        self.handle_any()

    def do_LIST(self):
        self.handle_any()

    def handle_any(self):
        state = self.server.state
        config = state.config.get()
        split = urlsplit(self.path)
        path = unquote(split.path)
        body = self.read_body()
        token = self.headers.get("X-Vault-Token")
        entry = {"time": now_rfc3339(), "method": self.command, "path": path, "raw_path": split.path,
                 "query": split.query, "token_valid": None if token is None else state.token_valid(token)}
        entry["headers"] = self.masked_headers(entry["token_valid"])
        status, answer = self.route(config, path, body, token, entry)
        entry["status"] = status
        state.record(entry)
        self.send_json(status, answer)

    def route(self, config, path, body, token, entry):
        raw = find_raw(config, self.command, path)
        if raw is not None:
            entry["body"] = describe_body(body, config)
            entry["raw_answer"] = True
            if raw.get("require_token", path != LOGIN_PATH) and not self.server.state.token_valid(token or ""):
                return 403, {"errors": ["permission denied"]}
            if "body_text" in raw:
                return raw.get("status", 200), raw["body_text"]
            return raw.get("status", 200), raw.get("body")
        if path == LOGIN_PATH:
            return self.login(config, body, entry)
        if path == "/v1/sys/health" and self.command == "GET":
            return 200, {"initialized": True, "sealed": False, "standby": False, "version": "1.15.0"}
        if not self.server.state.token_valid(token or ""):
            return 403, {"errors": ["permission denied"]}
        if self.command != "GET":
            return 405, {"errors": []}
        secret = config.get("secrets", {}).get(path[len("/v1/"):]) if path.startswith("/v1/") else None
        if secret is None:
            return 404, {"errors": []}
        metadata = {"created_time": "2024-05-17T11:03:09.000000Z", "custom_metadata": None,
                    "deletion_time": "", "destroyed": False, "version": 1}
        return 200, envelope(data={"data": secret, "metadata": metadata})

    def login(self, config, body, entry):
        if self.command not in ("PUT", "POST"):
            entry["body"] = describe_body(body, config)
            return 405, {"errors": []}
        try:
            request = json.loads(body.decode("utf-8")) if body else {}
        except (ValueError, UnicodeDecodeError) as error:
            entry["body"] = describe_body(body, config)
            return 400, {"errors": [f"failed to parse JSON input: {error}"]}
        if not isinstance(request, dict):
            entry["body"] = describe_body(body, config)
            return 400, {"errors": ["failed to parse JSON input: not an object"]}
        role_id, secret_id = request.get("role_id"), request.get("secret_id")
        role = next((r for r in config.get("roles", []) if r.get("role_id") == role_id), None)
        matched = role is not None and secret_id == role.get("secret_id")
        entry["secret_id_matched"] = matched
        entry["body"] = describe_body(body, config, secret_id_matched=matched)
        if not role_id:
            return 400, {"errors": ["missing role_id"]}
        if not secret_id:
            return 400, {"errors": ["missing secret_id"]}
        if not matched:
            return 400, {"errors": ["invalid role or secret ID"]}
        role_name = role.get("role_name", "tavrel")
        token = self.server.state.issue_token(role_name)
        auth = {"client_token": token, "accessor": secrets.token_urlsafe(18), "policies": ["default"],
                "token_policies": ["default"], "metadata": {"role_name": role_name},
                "lease_duration": TOKEN_TTL, "renewable": True, "entity_id": str(uuid.uuid4()),
                "token_type": "service", "orphan": True, "mfa_requirement": None, "num_uses": 0}
        return 200, envelope(auth=auth)

    def masked_headers(self, token_valid):
        headers = {}
        for name, value in self.headers.items():
            lower = name.lower()
            if lower == "x-vault-token":
                value = MASK_MATCHED if token_valid else MASK_WRONG
            elif lower in ("authorization", "proxy-authorization", "cookie"):
                value = "<hidden>"
            headers[name] = value
        return headers

    def send_json(self, status, answer):
        data = answer if isinstance(answer, str) else json.dumps(answer)
        payload = data.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


def find_raw(config, method, path):
    for raw in config.get("raw", []):
        if raw.get("path") == path and raw.get("method", method) == method:
            return raw
    return None


def describe_body(body, config, secret_id_matched=None):
    """The request body for the log, with every secret id replaced by whether it matched."""
    if not body:
        return None
    try:
        value = json.loads(body.decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        return {"unparsed_bytes": len(body)}
    known = {r.get("secret_id") for r in config.get("roles", []) if r.get("secret_id")}
    return _mask(value, known, secret_id_matched)


def _mask(value, known, matched):
    if isinstance(value, dict):
        masked = {}
        for key, item in value.items():
            if key == "secret_id" and item is not None:
                masked[key] = MASK_MATCHED if matched else MASK_WRONG
            else:
                masked[key] = _mask(item, known, matched)
        return masked
    if isinstance(value, list):
        return [_mask(item, known, matched) for item in value]
    if isinstance(value, str) and value in known:
        return "<secret id>"
    return value


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--config", required=True)
    parser.add_argument("--log", required=True)
    add_tls_arguments(parser)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args(argv)

    server = TlsHTTPServer(Handler, args.port, context_from_args(args))
    server.state = State(Config(args.config), args.log)
    return server.serve_until_stopped()


if __name__ == "__main__":
    sys.exit(main())
