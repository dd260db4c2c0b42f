"""Start and steer the Vault stand-in (vault_server.py) from Python."""

import json
import os
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

from peers.common import proc
from peers.common.proc import PYTHON
from peers.tls.tls import cert_arguments

SERVER_SCRIPT = Path(__file__).with_name("vault_server.py")


@dataclass
class VaultServer(proc.PeerProcess):
    dir: Path
    url: str
    config_path: Path
    log_path: Path
    process: subprocess.Popen = field(repr=False)
    owns_dir: bool = False

    @property
    def role_id(self):
        return self._config()["roles"][0]["role_id"]

    @property
    def secret_id(self):
        return self._config()["roles"][0]["secret_id"]

    def add_role(self, role_id, secret_id, role_name="tavrel"):
        config = self._config()
        config["roles"] = [r for r in config["roles"] if r["role_id"] != role_id]
        config["roles"].append({"role_id": role_id, "secret_id": secret_id, "role_name": role_name})
        self._write(config)

    def set_secret(self, mount, path, data):
        """Store a key/value version 2 secret: read at /v1/<mount>/data/<path>."""
        config = self._config()
        config["secrets"][f"{mount}/data/{path}"] = data
        self._write(config)

    def remove_secret(self, mount, path):
        config = self._config()
        config["secrets"].pop(f"{mount}/data/{path}", None)
        self._write(config)

    def set_engine_data(self, mount, path, data):
        """Answer a read of <mount>/data/<path> with a Vault envelope whose "data" is `data`
        as given: e.g. a version 1 engine's flat map (no inner "data"), or odd values."""
        body = {"request_id": "00000000-0000-0000-0000-000000000001", "lease_id": "", "renewable": False,
                "lease_duration": 0, "data": data, "wrap_info": None, "warnings": None, "auth": None}
        self.set_raw(f"/v1/{mount}/data/{path}", body)

    def set_raw(self, path, body=None, status=200, method="GET", body_text=None, require_token=None):
        """Answer `path` (full, e.g. "/v1/kv/data/x") with exactly this status and body."""
        config = self._config()
        config["raw"] = [r for r in config["raw"] if not (r["path"] == path and r.get("method") == method)]
        entry = {"method": method, "path": path, "status": status}
        if body_text is not None:
            entry["body_text"] = body_text
        else:
            entry["body"] = body
        if require_token is not None:
            entry["require_token"] = require_token
        config["raw"].append(entry)
        self._write(config)

    def reset(self, roles=None):
        """Back to the given roles (default: the current first role), no secrets, no raw answers."""
        first = self._config()["roles"][:1]
        roles = [{"role_id": r, "secret_id": s, "role_name": "tavrel"} for r, s in roles] if roles else first
        self._write({"roles": roles, "secrets": {}, "raw": []})

    def clear_raw(self):
        config = self._config()
        config["raw"] = []
        self._write(config)

    def clear_requests(self):
        self.log_path.write_text("", encoding="utf-8")

    def _config(self):
        return json.loads(self.config_path.read_text(encoding="utf-8"))

    def _write(self, config):
        # Replace atomically: the server may read the file at any moment.
        temp = self.config_path.with_suffix(".tmp")
        temp.write_text(json.dumps(config, ensure_ascii=False, indent=1), encoding="utf-8")
        os.replace(temp, self.config_path)


def start_vault(ca=None, base_dir=None, roles=None, secrets=None, cert=None, key=None, https=True, port=0):
    """Start the stand-in; returns a VaultServer.

    roles: [(role_id, secret_id)] (default one test pair); secrets: {(mount, path): {k: v}}.
    HTTPS with cert/key, by default the CA's server certificate.
    """
    base, owns = proc.instance_dir(base_dir, "tavrel-vault-")
    roles = roles if roles is not None else [("tavrel-role-id", "tavrel-secret-id-Q7x")]
    config = {"roles": [{"role_id": r, "secret_id": s, "role_name": "tavrel"} for r, s in roles],
              "secrets": {f"{m}/data/{p}": v for (m, p), v in (secrets or {}).items()},
              "raw": []}
    config_path, log_path = base / "vault.json", base / "requests.jsonl"
    config_path.write_text(json.dumps(config, ensure_ascii=False, indent=1), encoding="utf-8")
    log_path.write_text("", encoding="utf-8")
    args = [PYTHON, str(SERVER_SCRIPT), "--config", str(config_path), "--log", str(log_path), "--port", str(port)]
    args += cert_arguments(ca, cert, key) if https else []
    process, url = proc.start_server(args, base / "server.err", "Vault stand-in")
    return VaultServer(base, url, config_path, log_path, process, owns)
