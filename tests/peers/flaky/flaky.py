"""Start the transfer-breaking server (flaky_http.py) from Python.

For tests of interrupted transfers: a download whose body stops after
cut_after of size bytes, and an upload whose connection is reset after
cut_after bytes of its body. Requests without the server's user and password
are answered 401 (with anonymous=True, those without any credentials pass).
"""

import subprocess
from dataclasses import dataclass, field
from pathlib import Path

from peers.common import proc
from peers.common.proc import PYTHON
from peers.tls.tls import cert_arguments

SERVER_SCRIPT = Path(__file__).with_name("flaky_http.py")
DEFAULT_USER = "user"
DEFAULT_PASSWORD = "Flaky-pass-7"


@dataclass
class FlakyServer(proc.PeerProcess):
    dir: Path
    url: str
    size: int
    cut_after: int
    log_path: Path
    process: subprocess.Popen = field(repr=False)
    owns_dir: bool = False
    user: str = DEFAULT_USER
    password: str = DEFAULT_PASSWORD

    def expected_bytes(self, count=None):
        """The first `count` bytes (default: size) that a complete download would give."""
        from .flaky_http import pattern_bytes
        return pattern_bytes(0, self.size if count is None else count)


def start_flaky(ca=None, base_dir=None, size=10 * 1024 * 1024, cut_after=1024 * 1024, https=True,
                cert=None, key=None, port=0, user=DEFAULT_USER, password=DEFAULT_PASSWORD, anonymous=False):
    base, owns = proc.instance_dir(base_dir, "tavrel-flaky-")
    log_path = base / "requests.jsonl"
    log_path.write_text("", encoding="utf-8")
    args = [PYTHON, str(SERVER_SCRIPT), "--log", str(log_path), "--port", str(port),
            "--size", str(size), "--cut-after", str(cut_after), "--user", f"{user}:{password}"]
    if anonymous:
        args.append("--anonymous")
    args += cert_arguments(ca, cert, key) if https else []
    process, url = proc.start_server(args, base / "server.err", "flaky server")
    return FlakyServer(base, url, size, cut_after, log_path, process, owns, user, password)
