"""Running the program under test: the Linux binary, or the Windows exe under Wine."""

import os
import signal
import socket
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

DEFAULT_TIMEOUT = 120
MAX_TIMEOUT = 900
# Settings from the caller's environment that would change where requests go or
# which certificates are trusted; tests set what they need explicitly.
SCRUBBED = ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy",
            "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE")


def repo_root():
    return Path(__file__).resolve().parents[3]


def _read_text(path):
    """A log file's text; None when it is missing or is no regular file."""
    try:
        return path.read_bytes().decode("utf-8", "replace")
    except (FileNotFoundError, IsADirectoryError, NotADirectoryError):
        return None


@dataclass
class RunResult:
    args: list
    rc: int
    stdout: str
    stderr: str
    output_log: str | None
    error_log: str | None
    cwd: Path

    @property
    def logs_dir(self):
        return self.cwd / "logs"

    def __str__(self):
        return (f"tavrel {' '.join(map(str, self.args))}\nexit code: {self.rc}\n"
                f"--- stdout ---\n{self.stdout}\n--- stderr ---\n{self.stderr}\n"
                f"--- logs/output.log ---\n{self.output_log}\n--- logs/error.log ---\n{self.error_log}")


class Tavrel:
    """The program under test.

    run(*args) starts it in `workdir` (or cwd=...) with the base environment
    plus env (a value of None removes a variable) and returns a RunResult.
    """

    def __init__(self, workdir, base_env, binary=None, exe=None):
        self.workdir = Path(workdir)
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.base_env = dict(base_env)
        self.exe = Path(exe) if exe else None
        self.binary = Path(binary) if binary else None
        if self.exe is None and self.binary is None:
            raise ValueError("give the Linux binary or the Windows exe")

    @property
    def is_windows(self):
        return self.exe is not None

    @property
    def hostname(self):
        """The host name as the program reports it (upper case)."""
        name = socket.gethostname()
        # Windows gives the computer's DNS host name without its domain.
        return (name.split(".")[0] if self.is_windows else name).upper()

    def path(self, path):
        """A local path as the program expects it: Z:\\... under Wine, unchanged on Linux."""
        text = str(path)
        if not self.is_windows:
            return text
        if os.path.isabs(text):
            return "Z:" + text.replace("/", "\\")
        return text.replace("/", "\\")

    def command(self, args):
        if self.is_windows:
            return [str(repo_root() / "scripts" / "wine.sh"), str(self.exe), *map(str, args)]
        return [str(self.binary), *map(str, args)]

    def run(self, *args, cwd=None, env=None, timeout=DEFAULT_TIMEOUT, input=None):
        cwd = Path(cwd) if cwd else self.workdir
        full_env = dict(self.base_env)
        for name, value in (env or {}).items():
            if value is None:
                full_env.pop(name, None)
            else:
                full_env[name] = str(value)
        timeout = min(timeout, MAX_TIMEOUT)
        result = self._run_once(args, cwd, full_env, timeout, input)
        if self.is_windows and self.exe.name.lower() == "tavrel.exe" and _never_began(result):
            result = self._run_once(args, cwd, full_env, timeout, input)
        return result

    def _run_once(self, args, cwd, full_env, timeout, input):
        # Output goes to files, not pipes: the run is over when the program
        # exits, even if something it started (Wine's server) still holds
        # its standard streams.
        with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
            process = subprocess.Popen(self.command(args), cwd=cwd, env=full_env, start_new_session=True,
                                       stdin=subprocess.PIPE if input is not None else subprocess.DEVNULL,
                                       stdout=out_file, stderr=err_file)
            data = input.encode("utf-8") if isinstance(input, str) else input
            try:
                process.communicate(data, timeout=timeout)
            except subprocess.TimeoutExpired:
                _kill_group(process)
                process.wait()
                raise AssertionError(
                    f"tavrel {' '.join(map(str, args))} did not finish within {timeout} s\n"
                    f"--- stdout ---\n{_read_back(out_file)}\n--- stderr ---\n{_read_back(err_file)}")
            out, err = _read_back(out_file), _read_back(err_file)
        return RunResult(list(args), process.returncode, out, err,
                         _read_text(cwd / "logs" / "output.log"), _read_text(cwd / "logs" / "error.log"), cwd)


def _never_began(result):
    """A run of tavrel.exe that Wine ended before the program's first step.

    The program's first step writes a line: the log files' names on standard
    output, or why the logs cannot be opened on standard error. Rarely, on a
    loaded machine, Wine ends a start with exit code 1 and nothing written at
    all; such a run is started once more.
    """
    return result.rc == 1 and not result.stdout and not result.stderr


def _read_back(file):
    file.seek(0)
    return file.read().decode("utf-8", "replace")


def _kill_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


# An upload keeps trying through an outage of up to 15 minutes; a test whose
# server stays down for good would wait that long. The suite shortens the
# budget to a few seconds (about the five tries of requests outside an
# upload); the tests of outages set their own.
RETRY_BUDGET_SECONDS = 4


def base_environment(ca_cert=None):
    """The caller's environment without proxies and CA settings, plus the test
    CA and the suite's short outage budget."""
    env = {k: v for k, v in os.environ.items() if k not in SCRUBBED and k.lower() not in SCRUBBED}
    env["LANG"] = "C.UTF-8"
    env["LC_ALL"] = "C.UTF-8"
    env["TAVREL_RETRY_BUDGET_SECONDS"] = str(RETRY_BUDGET_SECONDS)
    if ca_cert:
        env["SSL_CERT_FILE"] = str(ca_cert)
    return env
