"""Start the redirecting server (redirect_http.py) from Python.

For tests of redirects: a proxy that answers uploads with its login page,
downloads moved on the same server, to another host name, or from https to
plain http, and redirects without end.
"""

import subprocess
from dataclasses import dataclass, field
from pathlib import Path

from peers.common import proc
from peers.common.proc import PYTHON
from peers.tls.tls import cert_arguments

SERVER_SCRIPT = Path(__file__).with_name("redirect_http.py")


@dataclass
class RedirectServer(proc.PeerProcess):
    dir: Path
    url: str  # https://127.0.0.1:PORT
    http_url: str  # http://127.0.0.1:HTTP-PORT, the target of /to-http/
    log_path: Path
    process: subprocess.Popen = field(repr=False)
    owns_dir: bool = False

    @property
    def file_body(self):
        from .redirect_http import FILE_BODY
        return FILE_BODY

    @property
    def page_body(self):
        from .redirect_http import PAGE_BODY
        return PAGE_BODY


def start_redirect(ca, base_dir=None):
    base, owns = proc.instance_dir(base_dir, "tavrel-redirect-")
    log_path = base / "requests.jsonl"
    log_path.write_text("", encoding="utf-8")
    args = [PYTHON, str(SERVER_SCRIPT), "--log", str(log_path), *cert_arguments(ca)]
    process, line = proc.start_server(args, base / "server.err", "redirect server")
    if len(line.split()) != 2:
        proc.stop_process(process)
        raise RuntimeError(f"redirect server did not start: it said {line!r}")
    url, http_url = line.split()
    return RedirectServer(base, url, http_url, log_path, process, owns)
