"""The 1C platform, Apache and IIS acted out inside a private Wine prefix.

The stand-in program (tests/helpers/platform_standin.cpp, built beside the
Windows exe) is copied under the names it plays: rmngr.exe and ras.exe at
C:\\Program Files\\1cv8\\<version>\\bin started in the background as running
servers, 1cv8.exe, rac.exe and webinst.exe beside them, httpd.exe under an
Apache folder, iisreset.exe in C:\\Windows\\System32. Each copy records the
arguments it received and its current folder (<name>.calls.jsonl beside
it) and acts out what its
<name>.act file says. A small HTTP server on 127.0.0.1 answers the
publication's detection request with a chosen Server header.
"""

import atexit
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path, PureWindowsPath

import pytest

TESTS_DIR = Path(__file__).resolve().parent.parent
if str(TESTS_DIR) not in sys.path:
    sys.path.insert(0, str(TESTS_DIR))

from peers.common import proc  # noqa: E402
from peers.tls.tls import TlsHTTPServer  # noqa: E402

VERSION = "8.3.22.1709"
START_TIMEOUT = 60.0
START_TRIES = 3
# Names a stand-in can be installed as, and the role it plays.
SERVERS = ("rmngr.exe", "ras.exe", "httpd.exe")


def wine_sh():
    return TESTS_DIR.parent / "scripts" / "wine.sh"


class WinePrefix:
    """A Wine prefix of its own, created once and shared by the tests of a session."""

    def __init__(self, path):
        self.path = Path(path)
        self.drive_c = self.path / "drive_c"

    def env(self):
        return {"WINEPREFIX": str(self.path)}

    def create(self):
        env = dict(os.environ, WINEPREFIX=str(self.path))
        done = subprocess.run([str(wine_sh()), "cmd.exe", "/c", "echo", "ready"], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        if done.returncode != 0:
            raise RuntimeError(f"cannot create the Wine prefix {self.path}: {done.stderr.decode(errors='replace')}")

    def temp_dir(self):
        """The temporary folder of the prefix's programs (Wine takes it from the
        prefix's registry, not from the Unix environment)."""
        if not hasattr(self, "_temp_dir"):
            env = dict(os.environ, WINEPREFIX=str(self.path))
            done = subprocess.run([str(wine_sh()), "cmd.exe", "/c", "echo", "%TEMP%"], env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            self._temp_dir = done.stdout.decode("utf-8", "replace").strip()
            if not self._temp_dir.upper().startswith("C:\\"):
                raise RuntimeError(f"no temporary folder on C: in {self.path}: {done}")
        return self._temp_dir

    def stop(self):
        """Ends the prefix's Wine server and whatever still runs in it."""
        env = dict(os.environ, WINEPREFIX=str(self.path))
        wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
        subprocess.run([wineserver, "-k"], env=env, capture_output=True, timeout=60)

    def linux(self, windows_path):
        """The Linux path of a C:\\ path inside the prefix.

        Wine finds names in any letter case; an existing entry is taken in the
        case it has, so that no second folder differing only in case appears.
        """
        parts = PureWindowsPath(windows_path).parts
        if not parts or parts[0].upper() not in ("C:\\", "C:/"):
            raise ValueError(f"not on drive C: {windows_path}")
        path = self.drive_c
        for part in parts[1:]:
            existing = [entry for entry in path.iterdir() if entry.name.lower() == part.lower()] \
                if path.is_dir() else []
            path = existing[0] if existing else path / part
        return path


class Platform:
    """The programs of one test, installed into the shared prefix and removed afterwards."""

    def __init__(self, prefix, standin):
        self.prefix = prefix
        self.standin = Path(standin)
        self.running = []
        self.installed = []
        self.bin = "C:\\Program Files\\1cv8\\" + VERSION + "\\bin"

    # ---- installing and steering -------------------------------------------------

    def install(self, windows_path, act=None):
        """Copies the stand-in to windows_path; act is the list of instructions it carries out."""
        target = self.prefix.linux(windows_path)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(self.standin, target)
        self.installed.append(target)
        stem = target.name.lower().removesuffix(".exe")
        self._remove(target.parent / f"{stem}.calls.jsonl")
        if act is not None:
            self.act(windows_path, act)
        return windows_path

    def act(self, windows_path, lines):
        target = self.prefix.linux(windows_path)
        stem = target.name.lower().removesuffix(".exe")
        (target.parent / f"{stem}.act").write_bytes(("\n".join(lines) + "\n").encode("utf-8"))
        self.installed.append(target.parent / f"{stem}.act")

    def calls(self, windows_path):
        """The argument lists the program at windows_path received, one per run."""
        target = self.prefix.linux(windows_path)
        stem = target.name.lower().removesuffix(".exe")
        return [record["args"] for record in proc.read_json_lines(target.parent / f"{stem}.calls.jsonl")]

    def folders(self, windows_path):
        """The current folder the program at windows_path had, one per run."""
        target = self.prefix.linux(windows_path)
        stem = target.name.lower().removesuffix(".exe")
        return [record["cwd"] for record in proc.read_json_lines(target.parent / f"{stem}.calls.jsonl")]

    def write(self, windows_path, text):
        """A file inside the prefix (configuration files of the web servers)."""
        target = self.prefix.linux(windows_path)
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(text.encode("utf-8"))
        self.installed.append(target)
        return target

    # ---- running servers ------------------------------------------------------------

    def start(self, windows_path):
        """Starts an installed stand-in as a running server (no arguments) and waits until it runs.

        Wine's launcher now and then gives up on a start (exit code 1, the
        program never ran) while the prefix's server is busy ending the
        programs of the test before; such a start is made again, at most
        START_TRIES times, and the launcher's own words end up in the error."""
        failures = []
        for _ in range(START_TRIES):
            before = len(self.calls(windows_path))
            env = dict(os.environ, WINEPREFIX=str(self.prefix.path))
            with tempfile.TemporaryFile() as launcher_err:
                process = proc.popen([str(wine_sh()), windows_path], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=launcher_err)
                self.running.append(process)
                deadline = time.monotonic() + START_TIMEOUT
                while time.monotonic() < deadline:
                    if len(self.calls(windows_path)) > before:
                        return process
                    if process.poll() is not None:
                        break
                    time.sleep(0.1)
                else:
                    raise RuntimeError(f"{windows_path} did not start within {START_TIMEOUT} s")
                launcher_err.seek(0)
                said = launcher_err.read().decode("utf-8", "replace").strip()
            self.running.remove(process)
            failures.append(f"code {process.returncode}" + (f": {said}" if said else ""))
        raise RuntimeError(f"{windows_path} ended at once, {START_TRIES} times: " + "; ".join(failures))

    def server_1c(self, ras=False, folder=None):
        """rmngr.exe (and ras.exe) running from the platform's folder."""
        folder = folder or self.bin
        self.start(self.install(folder + "\\rmngr.exe"))
        if ras:
            self.start(self.install(folder + "\\ras.exe"))

    def stop(self):
        for process in reversed(self.running):
            proc.stop_process(process)
        self.running.clear()
        for path in self.installed:
            self._remove(path)
            self._remove(path.parent / (path.name.lower().removesuffix(".exe") + ".calls.jsonl"))
        self.installed.clear()
        for folder in ("Program Files/1cv8", "Apache24", "1C", "inetpub"):
            shutil.rmtree(self.prefix.drive_c / folder, ignore_errors=True)

    @staticmethod
    def _remove(path):
        try:
            Path(path).unlink()
        except FileNotFoundError:
            pass


# ---- fixtures ------------------------------------------------------------------------------

_shared = {}


def shared_prefix():
    """One private prefix for all 1C tests of the run; created on first use, removed at exit."""
    if "prefix" not in _shared:
        root = Path(tempfile.mkdtemp(prefix="tavrel-1c-wine-"))
        prefix = WinePrefix(root / "prefix")
        atexit.register(_drop_prefix, prefix, root)
        prefix.create()
        _shared["prefix"] = prefix
    return _shared["prefix"]


def _drop_prefix(prefix, root):
    try:
        prefix.stop()
    finally:
        shutil.rmtree(root, ignore_errors=True)


@pytest.fixture
def platform1c(tavrel, program):
    """The stand-in programs of one test in the shared Wine prefix (Windows build only)."""
    if not tavrel.is_windows:
        pytest.skip("the 1C platform runs on Windows only; these cases run against the Windows build under Wine")
    standin = Path(program[1]).parent / "platform_standin.exe"
    if not standin.is_file():
        pytest.fail(f"{standin} is missing: build the test helpers with the Windows build")
    platform = Platform(shared_prefix(), standin)
    yield platform
    platform.stop()


def run(tavrel, platform, *args, env=None, **kwargs):
    """Runs the program inside the platform's Wine prefix."""
    return tavrel.run(*args, env={**platform.prefix.env(), **(env or {})}, **kwargs)


# ---- the web server's answer to the detection request -----------------------------------

class HeaderServer:
    """Answers every request with 200 and the given Server header (None: no such header)."""

    def __init__(self, server_header):
        self.server_header = server_header
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def _answer(self):
                outer.requests.append((self.command, self.path))
                self.send_response_only(200)
                if outer.server_header is not None:
                    self.send_header("Server", outer.server_header)
                self.send_header("Content-Length", "0")
                self.end_headers()

            do_HEAD = _answer
            do_GET = _answer

            def log_message(self, *args):
                pass

        self.httpd = TlsHTTPServer(Handler).serve_in_thread()
        self.port = self.httpd.server_address[1]
        self.url = self.httpd.url

    def stop(self):
        self.httpd.stop()


LINE_HEADER = re.compile(r"^\[[^\]]*\]\[(Инфо|Ошибка)\]\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")


def log_lines(text):
    """The lines of a log file without the prefix, kind and time in front of each entry.

    An entry whose text holds line feeds continues on lines without a header.
    """
    return [LINE_HEADER.sub("", line, count=1) for line in (text or "").split("\n")[:-1]]


def stdout_line_with(result, start):
    """The one echoed line of standard output that begins with start."""
    found = [line for line in result.stdout.splitlines() if line.startswith(start)]
    assert len(found) == 1, f"expected one line starting with {start!r}\n{result}"
    return found[0]


def dump(value):
    return json.dumps(value, ensure_ascii=False, indent=1)
