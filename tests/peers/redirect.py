"""Start the redirecting server (redirect_http.py) from Python.

For tests of redirects: a proxy that answers uploads with its login page,
downloads moved on the same server, to another host name, or from https to
plain http, and redirects without end.
"""

import shutil
import subprocess
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

from . import proc
from .vault import PYTHON

SERVER_SCRIPT = Path(__file__).with_name("redirect_http.py")


@dataclass
class RedirectServer:
    dir: Path
    url: str  # https://127.0.0.1:PORT
    http_url: str  # http://127.0.0.1:HTTP-PORT, the target of /to-http/
    log_path: Path
    process: subprocess.Popen = field(repr=False)
    owns_dir: bool = False

    @property
    def port(self):
        return int(self.url.rsplit(":", 1)[1])

    @property
    def file_body(self):
        from .redirect_http import FILE_BODY
        return FILE_BODY

    def requests(self):
        return proc.read_json_lines(self.log_path)

    def stop(self):
        proc.stop_process(self.process)
        if self.owns_dir:
            shutil.rmtree(self.dir, ignore_errors=True)


def start_redirect(ca, base_dir=None):
    owns = base_dir is None
    base = Path(base_dir) if base_dir else Path(tempfile.mkdtemp(prefix="tavrel-redirect-"))
    base.mkdir(parents=True, exist_ok=True)
    log_path = base / "requests.jsonl"
    log_path.write_text("", encoding="utf-8")
    args = [PYTHON, str(SERVER_SCRIPT), "--log", str(log_path), "--cert", str(ca.server_cert),
            "--key", str(ca.server_key)]
    with open(base / "server.err", "wb") as errors:
        process = proc.popen(args, stdout=subprocess.PIPE, stderr=errors)
    line = proc.read_ready_line(process)
    if not line or len(line.split()) != 2:
        proc.stop_process(process)
        raise RuntimeError("redirect server did not start: " + (base / "server.err").read_text(errors="replace"))
    url, http_url = line.split()
    return RedirectServer(base, url, http_url, log_path, process, owns)
