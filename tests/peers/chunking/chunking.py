"""Start the chunked upload endpoint (chunking_http.py) for the Apache WebDAV peer.

webdav.start_webdav(..., chunking=True) starts it and has Apache forward
/remote.php/dav/uploads/ to it; the tests reach it through the WebdavServer
handle (upload_requests(), upload_folders(), set_upload_fault(), set_upload_outage()).
"""

import json
import os
import shutil
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

from peers.common import proc
from peers.common.proc import PYTHON

SERVER_SCRIPT = Path(__file__).with_name("chunking_http.py")


@dataclass
class ChunkingEndpoint(proc.PeerProcess):
    url: str
    uploads_dir: Path
    log_path: Path
    faults_path: Path
    process: subprocess.Popen = field(repr=False)

    def folders(self):
        """Upload folders still on the server, as "<user>/<id>"."""
        if not self.uploads_dir.exists():
            return []
        return sorted(f"{user.name}/{folder.name}" for user in self.uploads_dir.iterdir() if user.is_dir()
                      for folder in user.iterdir())

    def set_fault(self, method, status, chunk=None, times=None, body="", location=None, **held):
        """location: the answer's Location header; held: after, join, locked (see chunking_http.py)."""
        rules = self._rules()
        rules.append({"method": method, "chunk": chunk, "status": int(status), "times": times, "body": body,
                      **({"location": location} if location else {}), **held})
        self._write_rules(rules)

    def set_outage(self, after_chunks=0, seconds=5, status=503, methods=("PUT",), retry_after=None, mode="status",
                   body="Service Unavailable"):
        """Once after_chunks chunks were accepted, every request of methods is
        refused for seconds (from the first refused): answered status (with
        Retry-After: retry_after when given), or with mode "reset" its
        connection closed without an answer. Replaces an earlier outage; like
        any change of the faults, starts the counts anew."""
        if mode not in ("status", "reset"):
            raise ValueError(f"mode {mode!r} is neither status nor reset")
        rules = [rule for rule in self._rules() if "outage" not in rule]
        rules.append({"outage": {"after_chunks": int(after_chunks), "seconds": float(seconds), "status": int(status),
                                 "methods": list(methods), "retry_after": retry_after, "mode": mode, "body": body}})
        self._write_rules(rules)

    def _rules(self):
        return json.loads(self.faults_path.read_text(encoding="utf-8")) if self.faults_path.exists() else []

    def _write_rules(self, rules):
        temporary = self.faults_path.with_suffix(".new")
        temporary.write_text(json.dumps(rules), encoding="utf-8")
        os.replace(temporary, self.faults_path)

    def reset(self):
        """No faults, no upload folders, an empty request log."""
        self.faults_path.unlink(missing_ok=True)
        for user in self.uploads_dir.iterdir() if self.uploads_dir.exists() else []:
            for folder in user.iterdir():
                shutil.rmtree(folder, ignore_errors=True)
        self.log_path.write_text("", encoding="utf-8")


def start_chunking(base, data_dir, users, port=0):
    """Start the endpoint with its files under base; data_dir is what Apache serves."""
    base = Path(base)
    base.mkdir(parents=True, exist_ok=True)
    users_path = base / "chunking-users.json"
    users_path.write_text(json.dumps(users), encoding="utf-8")
    os.chmod(users_path, 0o600)
    log_path = base / "chunking-requests.jsonl"
    log_path.write_text("", encoding="utf-8")
    faults_path = base / "chunking-faults.json"
    faults_path.unlink(missing_ok=True)
    uploads = base / "uploads"
    args = [PYTHON, str(SERVER_SCRIPT), "--users", str(users_path), "--uploads", str(uploads),
            "--data", str(data_dir), "--log", str(log_path), "--faults", str(faults_path), "--port", str(port)]
    process, url = proc.start_server(args, base / "chunking.err", "the chunking endpoint", errors_mode="ab")
    return ChunkingEndpoint(url, uploads, log_path, faults_path, process)
