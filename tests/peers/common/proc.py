"""Helpers shared by the peers: free ports, starting a server process and
waiting (bounded) for it to be ready, stopping it, and the handle class the
peers' handles build on."""

import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HOST = "127.0.0.1"
START_TIMEOUT = 60.0
STOP_TIMEOUT = 10.0
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


class PeerUnavailable(RuntimeError):
    """A tool that a peer needs is not installed."""


def require_tool(name, hint):
    """Return the full path of a program, or raise PeerUnavailable with a hint."""
    found = shutil.which(name) or (name if os.path.isabs(name) and os.access(name, os.X_OK) else None)
    if not found:
        raise PeerUnavailable(f"{name} not found ({hint})")
    return found


def free_port():
    """A port that was free a moment ago; callers retry if it is taken meanwhile."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind((HOST, 0))
        return sock.getsockname()[1]


def port_open(port, host=HOST):
    try:
        with socket.create_connection((host, port), timeout=0.5):
            return True
    except OSError:
        return False


def wait_for_port(port, process, timeout=START_TIMEOUT):
    """Wait until something accepts on the port; False if the process died or time ran out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        if port_open(port):
            return True
        time.sleep(0.05)
    return False


def read_ready_line(process, timeout=START_TIMEOUT):
    """Read the first stdout line of a server that prints its address when it listens."""
    deadline = time.monotonic() + timeout
    import selectors
    sel = selectors.DefaultSelector()
    sel.register(process.stdout, selectors.EVENT_READ)
    try:
        while time.monotonic() < deadline:
            if sel.select(timeout=0.1):
                line = process.stdout.readline()
                if not line:
                    return None
                return line.decode("utf-8", "replace").strip()
            if process.poll() is not None:
                return None
    finally:
        sel.close()
    return None


def popen(args, **kwargs):
    """Start a server in its own process group so that stop() reaches its children."""
    return subprocess.Popen(args, start_new_session=True, **kwargs)


def instance_dir(base_dir, prefix):
    """(folder, owned): base_dir (made if missing), or a new temporary folder that
    the caller owns and removes when it stops the peer."""
    if base_dir:
        folder = Path(base_dir)
        folder.mkdir(parents=True, exist_ok=True)
        return folder, False
    return Path(tempfile.mkdtemp(prefix=prefix)), True


def start_server(args, errors_path, name, errors_mode="wb"):
    """Start a server that prints a ready line (its address) on stdout once it
    listens; (process, line). A server that dies, or says nothing within
    START_TIMEOUT, is stopped and raises RuntimeError with the end of its
    error output."""
    errors_path = Path(errors_path)
    with open(errors_path, errors_mode) as errors:
        process = popen(args, stdout=subprocess.PIPE, stderr=errors)
    line = read_ready_line(process)
    if not line:
        stop_process(process)
        raise RuntimeError(f"{name} did not start: " + errors_path.read_text(errors="replace")[-2000:])
    return process, line


class PeerProcess:
    """What the handles of peer processes share. A handle has `process`, and as
    it needs: `url` (for port), `log_path` (requests written as JSON lines),
    `dir` with `owns_dir` (a temporary folder removed at stop)."""

    @property
    def port(self):
        return int(self.url.rsplit(":", 1)[1])

    def requests(self):
        """Requests the peer recorded so far, oldest first."""
        return read_json_lines(self.log_path)

    def stop(self):
        stop_process(self.process)
        if getattr(self, "owns_dir", False):
            shutil.rmtree(self.dir, ignore_errors=True)

    def kill(self):
        """Stop abruptly (SIGKILL to the whole group), as a crash or power loss would."""
        kill_group(self.process)


def stop_process(process, sig=signal.SIGTERM, timeout=STOP_TIMEOUT):
    """Signal the process group, wait (bounded), and kill what is left."""
    if process is None or process.poll() is not None:
        _close_pipes(process)
        return
    try:
        os.killpg(process.pid, sig)
    except ProcessLookupError:
        pass
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        kill_group(process)
    _close_pipes(process)


def kill_group(process):
    """End a server abruptly (SIGKILL to its whole group), as a crash or power loss would."""
    if process is None:
        return
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    try:
        process.wait(timeout=STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        pass
    _close_pipes(process)


def _close_pipes(process):
    if process is None:
        return
    for stream in (process.stdin, process.stdout, process.stderr):
        if stream is not None:
            try:
                stream.close()
            except OSError:
                pass


def worker_ids():
    """uid/gid that Apache workers run as: www-data when we are root, else ourselves."""
    if os.geteuid() != 0:
        return os.getuid(), os.getgid()
    entry = pwd.getpwnam("www-data")
    return entry.pw_uid, entry.pw_gid


def give_to_workers(path):
    """Make a file or folder tree owned by the worker user (only needed when root)."""
    if os.geteuid() != 0:
        return
    uid, gid = worker_ids()
    path = Path(path)
    os.chown(path, uid, gid)
    if path.is_dir():
        for root, dirs, files in os.walk(path):
            for name in dirs + files:
                os.chown(os.path.join(root, name), uid, gid, follow_symlinks=False)


def read_json_lines(path):
    """Records a peer wrote, one JSON object a line; a torn last line is skipped."""
    import json
    records = []
    try:
        text = Path(path).read_text(encoding="utf-8")
    except FileNotFoundError:
        return records
    for line in text.splitlines():
        if not line.strip():
            continue
        try:
            records.append(json.loads(line))
        except ValueError:
            continue
    return records
