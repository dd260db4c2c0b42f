"""Start the transfer-breaking server (flaky_http.py) from Python.

For tests of interrupted transfers: a download whose body stops after
cut_after of size bytes, and an upload whose connection is reset after
cut_after bytes of its body. Requests without the server's user and password
are answered 401 (with anonymous=True, those without any credentials pass).
"""

import shutil
import subprocess
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

from . import proc
from .vault import PYTHON

SERVER_SCRIPT = Path(__file__).with_name("flaky_http.py")
DEFAULT_USER = "user"
DEFAULT_PASSWORD = "Flaky-pass-7"


@dataclass
class FlakyServer:
    dir: Path
    url: str
    size: int
    cut_after: int
    log_path: Path
    process: subprocess.Popen = field(repr=False)
    owns_dir: bool = False
    user: str = DEFAULT_USER
    password: str = DEFAULT_PASSWORD

    @property
    def port(self):
        return int(self.url.rsplit(":", 1)[1])

    def expected_bytes(self, count=None):
        """The first `count` bytes (default: size) that a complete download would give."""
        from .flaky_http import pattern_bytes
        return pattern_bytes(0, self.size if count is None else count)

    def requests(self):
        return proc.read_json_lines(self.log_path)

    def stop(self):
        proc.stop_process(self.process)
        if self.owns_dir:
            shutil.rmtree(self.dir, ignore_errors=True)


def start_flaky(ca=None, base_dir=None, size=10 * 1024 * 1024, cut_after=1024 * 1024, https=True,
                cert=None, key=None, port=0, user=DEFAULT_USER, password=DEFAULT_PASSWORD, anonymous=False):
    owns = base_dir is None
    base = Path(base_dir) if base_dir else Path(tempfile.mkdtemp(prefix="tavrel-flaky-"))
    base.mkdir(parents=True, exist_ok=True)
    log_path = base / "requests.jsonl"
    log_path.write_text("", encoding="utf-8")
    args = [PYTHON, str(SERVER_SCRIPT), "--log", str(log_path), "--port", str(port),
            "--size", str(size), "--cut-after", str(cut_after), "--user", f"{user}:{password}"]
    if anonymous:
        args.append("--anonymous")
    if https:
        if not (cert and key):
            if ca is None:
                raise ValueError("HTTPS needs a CA or a certificate and key")
            cert, key = ca.server_cert, ca.server_key
        args += ["--cert", str(cert), "--key", str(key)]
    with open(base / "server.err", "wb") as errors:
        process = proc.popen(args, stdout=subprocess.PIPE, stderr=errors)
    url = proc.read_ready_line(process)
    if not url:
        proc.stop_process(process)
        raise RuntimeError("flaky server did not start: " + (base / "server.err").read_text(errors="replace"))
    return FlakyServer(base, url, size, cut_after, log_path, process, owns, user, password)
