"""--event-log: the end of a run in the system's journal of events.

Windows (the exe under Wine, in a Wine prefix of its own): the registration of
the source "tavrel" in the prefix's registry after a run (`reg query`), the
text Event Viewer would make of an event from the message table the
registration names (tests/helpers/event_text_win.cpp), and the event itself as
Wine's debug channels print it: Wine keeps no event log, and its ReportEventW
prints the call's type and event ID on the advapi channel and the event's text
on the eventlog channel (trace for Information, err for Error), cut after
about 290 bytes of escaped text.

What Wine cannot show: a registration refused for want of rights (Wine's
registry lets every program write under HKEY_LOCAL_MACHINE, whatever the key's
access list), an event that cannot be written (its RegisterEventSourceW and
ReportEventW always succeed), and Event Viewer itself.

Linux: syslog(3) writes to /dev/log. Each run here has /dev of its own, in a
mount namespace of its own (root and unshare(1) needed, else the tests skip):
with a socket of the test at /dev/log, or with none.
"""

import json
import os
import re
import shlex
import shutil
import socket
import subprocess
import tempfile
from pathlib import Path

import pytest

from harness.checks import guarded
from harness.program import Tavrel, repo_root
from onec_platform import WinePrefix

pytestmark = pytest.mark.xdist_group("event_log")

PREFIX = "[Журнал событий]"
SOURCE_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\tavrel"
INSTALLED = "C:\\Program Files\\tavrel\\tavrel.exe"
S3_NOTHING_TO_SEND = ("Для загрузки данных в S3 должен быть заполнен один из параметров --dir-scan или --file, "
                      "либо существовать файл настроек")
# What Wine prints of ReportEventW: the call on the advapi channel, the text on eventlog.
WINE_CHANNELS = "-all,+eventlog,fixme+advapi"
REPORT_CALL = re.compile(r"fixme:advapi:ReportEventW \([0-9A-Fa-f]+,0x([0-9a-f]{4}),0x[0-9a-f]{4},0x([0-9a-f]{8}),")
REPORT_TEXT = re.compile(r"(trace|err):eventlog:ReportEventW L\"((?:[^\"\\]|\\.)*)\"(\.\.\.)?$", re.M)
INFORMATION, ERROR = 0x0004, 0x0001


def succeeded(command, folder):
    return f"Команда {command} выполнена успешно, код возврата 0; рабочая папка {folder}"


def failed(command, folder, error):
    return f"Команда {command} завершилась ошибкой, код возврата 1; рабочая папка {folder}; ошибка: {error}"


def log_lines(text):
    """The texts of a log's lines, without their prefix, kind and time."""
    return [re.sub(r"^(\[[^\]]+\])+\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ", "", line) for line in (text or "").splitlines()]


def upload_args(webdav, folder):
    return ["nextcloud", "upload", "--login", webdav.user, "--password", webdav.password,
            "--nextcloud-url", webdav.url, "--dir", folder]


def backup_folder(tmp_path):
    folder = tmp_path / "Buh"
    folder.mkdir()
    (folder / "Buh_2024_05_17.bak").write_bytes(b"b" * 3000)
    return folder


# ---- Windows, under Wine ---------------------------------------------------------------------

def wine_debug_text(escaped):
    """A text as Wine's debugstr_w writes it, read back."""
    simple = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}
    return re.sub(r"\\([0-9a-f]{4}|[nrt\"\\])",
                  lambda m: simple.get(m.group(1)) or chr(int(m.group(1), 16)), escaped)


def reported_events(stderr):
    """[(type, event ID, text, cut)] of every ReportEventW call Wine printed."""
    calls = [(int(kind, 16), int(ident, 16)) for kind, ident in REPORT_CALL.findall(stderr)]
    texts = [(wine_debug_text(text), bool(cut)) for _, text, cut in REPORT_TEXT.findall(stderr)]
    assert len(calls) == len(texts), stderr
    return [(kind, ident, text, cut) for (kind, ident), (text, cut) in zip(calls, texts)]


def assert_event(result, kind, ident, text):
    """One event of that type and ID whose text is the one given, as far as Wine prints it."""
    (event,) = reported_events(result.stderr)
    assert event[:2] == (kind, ident), result
    shown, cut = event[2], event[3]
    assert (text.startswith(shown) and len(shown) >= 40) if cut else shown == text, f"{shown!r}\n{result}"


class WineEventLog:
    """A Wine prefix of its own with tavrel.exe installed in C:\\Program Files\\tavrel."""

    def __init__(self, exe):
        self.root = Path(tempfile.mkdtemp(prefix="tavrel-eventlog-wine-"))
        self.prefix = WinePrefix(self.root / "prefix")
        self.prefix.create()
        self.text_helper = Path(exe).parent / "event_text_win.exe"
        self.exe = self.install(Path(exe), INSTALLED)

    def install(self, exe, windows_path):
        target = self.prefix.linux(windows_path)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(exe, target)
        return target

    def wine(self, *args):
        return subprocess.run([str(repo_root() / "scripts" / "wine.sh"), *map(str, args)],
                              env=dict(os.environ, **self.prefix.env()), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)

    def registration(self):
        """{value name: (type, data)} of the source's key; None without the key."""
        done = self.wine("reg", "query", SOURCE_KEY)
        if done.returncode != 0:
            return None
        rows = re.findall(r"^\s+(\S+)\s+(REG_\w+)\s+(.*?)\s*$", done.stdout.decode("utf-8", "replace"), re.M)
        return {name: (kind, data) for name, kind, data in rows}

    def forget_source(self):
        self.wine("reg", "delete", SOURCE_KEY, "/f")
        assert self.registration() is None

    def event_viewer_text(self, ident, text):
        """What Event Viewer makes of an event: the registered message file's message ident with text as %1."""
        done = self.wine(self.text_helper, ident, text)
        assert done.returncode == 0, done
        return json.loads(done.stdout.decode("utf-8"))

    def program(self, tavrel, exe=None):
        """The installed program (or exe), run in this prefix with Wine's event channels on."""
        env = dict(tavrel.base_env, **self.prefix.env(), TAVREL_WINEDEBUG=WINE_CHANNELS)
        return guarded(Tavrel(tavrel.workdir, env, exe=exe or self.exe))

    def stop(self):
        try:
            self.prefix.stop()
        finally:
            shutil.rmtree(self.root, ignore_errors=True)


@pytest.fixture(scope="module")
def wine_event_log(program):
    kind, exe = program
    if kind != "exe":
        pytest.skip("the Windows event log: these cases run against the Windows build under Wine")
    if not (Path(exe).parent / "event_text_win.exe").is_file():
        pytest.fail("event_text_win.exe is missing: build the test helpers with the Windows build")
    log = WineEventLog(exe)
    yield log
    log.stop()


@pytest.fixture
def event_log(wine_event_log):
    wine_event_log.forget_source()
    return wine_event_log


def test_first_run_registers_the_source_whose_message_table_carries_each_events_text(tavrel, event_log, webdav,
                                                                                     tmp_path):
    program = event_log.program(tavrel)
    folder = tavrel.path(tavrel.workdir)
    backups = tavrel.path(backup_folder(tmp_path))

    unasked = program.run(*upload_args(webdav, backups))
    assert unasked.rc == 0, unasked
    assert event_log.registration() is None
    assert reported_events(unasked.stderr) == []
    assert PREFIX not in (unasked.output_log or "") + unasked.stdout

    first = program.run("--event-log", *upload_args(webdav, backups))
    assert first.rc == 0, first
    registered = f"Источник tavrel зарегистрирован в журнале событий Application, файл сообщений {INSTALLED}"
    assert log_lines(first.output_log)[-2:] == ["Загрузка завершена", registered]
    assert f"{PREFIX}[Инфо]" in first.output_log.splitlines()[-1]
    assert first.stdout.splitlines()[-1] == registered
    assert first.error_log == ""
    assert event_log.registration() == {"EventMessageFile": ("REG_EXPAND_SZ", INSTALLED),
                                        "TypesSupported": ("REG_DWORD", "0x7")}
    assert_event(first, INFORMATION, 1, succeeded("nextcloud upload", folder))

    # Registered once: the next runs only write their event.
    second = program.run("--event-log", "s-3", "upload")
    assert second.rc == 1, second
    assert log_lines(second.error_log) == [S3_NOTHING_TO_SEND]
    assert second.stdout.splitlines()[-1] == S3_NOTHING_TO_SEND
    assert registered not in second.stdout
    assert_event(second, ERROR, 2, failed("s-3 upload", folder, S3_NOTHING_TO_SEND))

    text = "Команда s-3 upload завершилась ошибкой: «проверка» 100% \\ %2"
    for ident in (1, 2):
        assert event_log.event_viewer_text(ident, text) == {"file": INSTALLED, "0419": text, "0409": text, "0": text}
    # An event the table does not hold is what Event Viewer shows without its text
    # (ERROR_MR_MID_NOT_FOUND).
    assert event_log.event_viewer_text(3, text) == {"file": INSTALLED, "0419": None, "0419 error": 317,
                                                    "0409": None, "0409 error": 317, "0": None, "0 error": 317}


def test_registration_of_another_file_is_left_as_it_is_and_said(tavrel, event_log):
    other = "C:\\Program Files\\Другая программа\\events.dll"
    added = event_log.wine("reg", "add", SOURCE_KEY, "/v", "EventMessageFile", "/t", "REG_EXPAND_SZ", "/d", other,
                           "/f")
    assert added.returncode == 0, added
    before = event_log.registration()

    result = event_log.program(tavrel).run("--event-log", "s-3", "upload")

    assert result.rc == 1, result
    problem = (f"Источник tavrel журнала событий Application зарегистрирован с файлом сообщений {other}, а не "
               f"{INSTALLED}. Регистрация оставлена как есть: её мог сделать администратор для другой программы, и "
               "Просмотр событий берёт тексты событий оттуда. Если источник принадлежит этой программе, исправьте "
               f"от имени администратора: reg add \"{SOURCE_KEY}\" /v EventMessageFile /t REG_EXPAND_SZ "
               f"/d \"{INSTALLED}\" /f")
    assert log_lines(result.error_log) == [problem, S3_NOTHING_TO_SEND]
    assert result.error_log.startswith(f"{PREFIX}[Ошибка]")
    assert result.stdout.splitlines()[-2:] == [problem, S3_NOTHING_TO_SEND]
    assert event_log.registration() == before
    assert_event(result, ERROR, 2, failed("s-3 upload", tavrel.path(tavrel.workdir), S3_NOTHING_TO_SEND))


# Wine shows a folder every Unix user may write as one Everyone may change.
def test_program_others_may_change_registers_nothing_and_its_run_ends_as_it_would(tavrel, event_log):
    exe = event_log.install(event_log.exe, "C:\\Open\\tavrel.exe")
    exe.parent.chmod(0o777)

    result = event_log.program(tavrel, exe=exe).run("--event-log", "s-3", "upload")

    assert result.rc == 1, result
    problem = ("Источник tavrel журнала событий не регистрируется на программу C:\\Open\\tavrel.exe: её могут "
               "изменить не только администраторы (C:\\Open: Everyone (S-1-1-0)), а Просмотр событий брал бы из неё "
               "тексты событий. Установите программу в C:\\Program Files и запускайте её оттуда")
    assert log_lines(result.error_log) == [problem, S3_NOTHING_TO_SEND]
    assert result.stdout.splitlines()[-1] == S3_NOTHING_TO_SEND
    assert event_log.registration() is None
    # The event is written all the same: Windows files it under Application, without its text.
    assert_event(result, ERROR, 2, failed("s-3 upload", tavrel.path(tavrel.workdir), S3_NOTHING_TO_SEND))


# ---- Linux: syslog(3) --------------------------------------------------------------------------

# Runs the program with a /dev of its own in a private mount namespace: the
# devices a run needs, and at /dev/log the test's socket, if one is given.
PRIVATE_DEV = """#!/bin/sh
set -e
if [ -z "$TAVREL_PRIVATE_DEV" ]; then
  TAVREL_PRIVATE_DEV=1 exec unshare --mount --propagation private "$0" "$@"
fi
unset TAVREL_PRIVATE_DEV
dev={dev}
mount -t tmpfs -o mode=755 tavrel-test-dev "$dev"
for node in null zero full random urandom tty; do
  touch "$dev/$node"
  mount --bind "/dev/$node" "$dev/$node"
done
ln -s /proc/self/fd "$dev/fd"
ln -s /proc/self/fd/0 "$dev/stdin"
ln -s /proc/self/fd/1 "$dev/stdout"
ln -s /proc/self/fd/2 "$dev/stderr"
if [ -n {socket} ]; then
  touch "$dev/log"
  mount --bind {socket} "$dev/log"
fi
mount --rbind "$dev" /dev
exec {binary} "$@"
"""

SYSLOG_LINE = re.compile(r"^<(\d+)>\w{3} [ \d]\d \d\d:\d\d:\d\d tavrel\[(\d+)\]: (.*)$", re.S)
LOG_USER, LOG_ERR, LOG_INFO = 1 << 3, 3, 6


class Syslog:
    """A datagram socket standing for the system logger; messages() reads what came."""

    def __init__(self, path):
        self.path = path
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(str(path))
        self.socket.setblocking(False)

    def messages(self):
        """[(priority, text)] of every message received so far."""
        found = []
        for _ in range(1000):
            try:
                data = self.socket.recv(65536)
            except BlockingIOError:
                break
            line = SYSLOG_LINE.match(data.decode("utf-8"))
            assert line, data
            found.append((int(line.group(1)), line.group(3)))
        return found

    def close(self):
        self.socket.close()


def private_dev_program(tavrel, tmp_path, socket_path):
    script = tmp_path / "private-dev.sh"
    dev = tmp_path / "dev"
    dev.mkdir()
    script.write_text(PRIVATE_DEV.format(dev=shlex.quote(str(dev)), socket=shlex.quote(str(socket_path or "")),
                                         binary=shlex.quote(str(tavrel.binary))))
    script.chmod(0o755)
    return guarded(Tavrel(tavrel.workdir, tavrel.base_env, binary=script))


@pytest.fixture
def private_dev(tavrel, tmp_path):
    """private_dev(with_logger) -> (program, Syslog or None)."""
    if tavrel.is_windows:
        pytest.skip("syslog: the Linux build")
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        pytest.skip("a /dev of its own for the program needs root and unshare(1)")
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip(f"no mount namespace here: {probe.stderr.decode(errors='replace').strip()}")
    opened = []

    def make(with_logger):
        logger = Syslog(tmp_path / "log.sock") if with_logger else None
        if logger:
            opened.append(logger)
        return private_dev_program(tavrel, tmp_path, logger.path if logger else None), logger

    yield make
    for logger in opened:
        logger.close()


def test_syslog_gets_each_runs_end_with_its_severity_and_nothing_unasked(tavrel, private_dev, webdav, tmp_path):
    program, syslog = private_dev(with_logger=True)
    folder = str(tavrel.workdir)
    backups = str(backup_folder(tmp_path))

    unasked = program.run(*upload_args(webdav, backups))
    assert unasked.rc == 0, unasked
    assert syslog.messages() == []

    success = program.run("--event-log", *upload_args(webdav, backups))
    assert success.rc == 0, success
    assert success.error_log == ""
    assert success.stdout.splitlines()[-1] == "Загрузка завершена"
    assert syslog.messages() == [(LOG_USER | LOG_INFO, succeeded("nextcloud upload", folder))]

    failure = program.run("--event-log", "s-3", "upload")
    assert failure.rc == 1, failure
    assert log_lines(failure.error_log) == [S3_NOTHING_TO_SEND]
    assert syslog.messages() == [(LOG_USER | LOG_ERR, failed("s-3 upload", folder, S3_NOTHING_TO_SEND))]


@pytest.mark.parametrize("args, rc, own_error", [
    (["vault", "nextcloud-secrets"], 0, None),
    (["s-3", "upload"], 1, S3_NOTHING_TO_SEND),
], ids=["success", "failure"])
def test_without_a_system_logger_the_run_says_so_and_keeps_its_outcome(tavrel, private_dev, args, rc, own_error):
    program, _ = private_dev(with_logger=False)

    result = program.run("--event-log", *args)

    assert result.rc == rc, result
    problem = "Не удалось записать итог запуска в журнал событий: syslog /dev/log: No such file or directory"
    assert log_lines(result.error_log) == [problem] + ([own_error] if own_error else [])
    assert result.error_log.startswith(f"{PREFIX}[Ошибка]")
    assert result.stdout.splitlines()[-1] == (own_error or problem)
