"""Transfers that stop moving or barely move: a server that goes silent in the
middle of a download, stops reading an upload, or trickles bytes. The program
gives up when a transfer moves no byte, or less than 1 KiB/s on average, for
the stall limit (ten minutes; shortened here through the internal test
setting TAVREL_STALL_SECONDS) instead of hanging a scheduled job, and a slow
transfer that keeps its pace has no time limit of its own."""

import os
import time

import pytest

from harness.checks import assert_no_secrets
from harness.peer_fixtures import one_peer, started_peers
from peers.common.request_server import RequestServer

STALL_SECONDS = 2
STALL = {"TAVREL_STALL_SECONDS": str(STALL_SECONDS)}
PASSWORD = "Stall-pass-5"
SIZE = 1_000_000
SENT_BEFORE_SILENCE = 100_000
HOLD_SECONDS = 60  # the longest a silent connection is kept open
SLOW_RATE = 8 * 1024  # bytes a second: well above the 1 KiB/s the program asks for
TRICKLE_RATE = 100  # well below it
PACE_STEP = 0.125  # seconds between two sends of a paced body


class SilentServer(RequestServer):
    """HEAD states SIZE bytes; GET sends SENT_BEFORE_SILENCE of them and then
    nothing, or with a rate, sends all SIZE bytes at that many a second;
    MKCOL answers 201; PUT is never read from nor answered."""

    def __init__(self, size=SIZE, rate=None):
        self.size = size
        self.rate = rate
        self.sent = 0
        super().__init__()

    def answer(self, conn, method):
        if method == "MKCOL":
            conn.sendall(b"HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return False
        if method in ("HEAD", "GET"):
            conn.sendall(f"HTTP/1.1 200 OK\r\nContent-Length: {self.size}\r\n\r\n".encode("ascii"))
            if method == "HEAD":
                return False
            if self.rate is not None:
                self._send_paced(conn)
                return False
            conn.sendall(b"\x00" * SENT_BEFORE_SILENCE)
        self.stopping.wait(HOLD_SECONDS)
        return False

    def _send_paced(self, conn):
        """The body at self.rate bytes a second, a piece every PACE_STEP, until
        it is whole or the client gives up."""
        piece = max(1, int(self.rate * PACE_STEP))
        started = time.monotonic()
        try:
            while self.sent < self.size and not self.stopping.is_set():
                due = min(self.size, int((time.monotonic() - started) * self.rate) + piece)
                if due > self.sent:
                    conn.sendall(b"\x00" * (due - self.sent))
                    self.sent = due
                self.stopping.wait(PACE_STEP)
        except OSError:
            pass



@pytest.fixture
def silent_server():
    yield from one_peer(SilentServer)


@pytest.fixture
def paced_server():
    with started_peers(SilentServer) as start:
        yield start


def test_download_that_goes_silent_fails_and_keeps_the_earlier_file(tavrel, silent_server, tmp_path):
    dest = tmp_path / "dest"
    dest.mkdir()
    (dest / "base.bak").write_bytes(b"earlier")
    url = f"{silent_server.url}/remote.php/webdav/base.bak"

    started = time.monotonic()
    result = tavrel.run("nextcloud", "download", "--login", "u", "--password", PASSWORD,
                        "--url", url, "--dest", tavrel.path(dest), env=STALL, timeout=HOLD_SECONDS - 10)

    assert_no_secrets(result, PASSWORD)
    assert result.rc == 1, result
    assert result.stdout.splitlines()[-1].startswith(f"Не удалось загрузить файл по адресу {url} Ошибка: Get ")
    assert time.monotonic() - started < HOLD_SECONDS - 10
    assert os.listdir(dest) == ["base.bak"] and (dest / "base.bak").read_bytes() == b"earlier"


def test_upload_the_server_stops_reading_fails(tavrel, silent_server, tmp_path):
    source = tmp_path / "big.bak"
    source.write_bytes(b"\x00" * (48 * 1024 * 1024))  # more than the socket buffers hold

    result = tavrel.run("nextcloud", "upload", "--login", "u", "--password", PASSWORD,
                        "--nextcloud-url", silent_server.url, "--file", tavrel.path(source),
                        env=STALL, timeout=HOLD_SECONDS - 10)

    assert_no_secrets(result, PASSWORD)
    assert result.rc == 1, result
    assert result.stdout.splitlines()[-1].startswith("Ошибка: Put ")
    assert "Загрузка завершена" not in result.stdout
    assert silent_server.methods.count("PUT") == 1


def paced_download(tavrel, server, tmp_path):
    dest = tmp_path / "dest"
    dest.mkdir()
    url = f"{server.url}/remote.php/webdav/base.bak"
    result = tavrel.run("nextcloud", "download", "--login", "u", "--password", PASSWORD,
                        "--url", url, "--dest", tavrel.path(dest), env=STALL, timeout=HOLD_SECONDS)
    assert_no_secrets(result, PASSWORD)
    return result, url, dest


def test_download_trickling_below_the_minimum_pace_fails(tavrel, paced_server, tmp_path):
    # Never silent, so the limit on a transfer without any byte never comes
    # into play; what ends it is the average below 1 KiB/s over the window.
    server = paced_server(SIZE, TRICKLE_RATE)
    result, url, dest = paced_download(tavrel, server, tmp_path)

    assert result.rc == 1, result
    message = (f"Не удалось загрузить файл по адресу {url} Ошибка: Get \"{url}\": передача шла медленнее "
               f"1024 байт/с в среднем за последние {STALL_SECONDS} с и прервана")
    assert result.stdout.splitlines()[-1] == message
    assert result.error_log.splitlines()[0].endswith(" " + message), result
    assert 0 < server.sent < SIZE
    assert os.listdir(dest) == []


def test_slow_download_that_keeps_its_pace_outlasts_the_stall_limit(tavrel, paced_server, tmp_path):
    size = 6 * STALL_SECONDS * SLOW_RATE  # six stall windows long at the server's pace
    server = paced_server(size, SLOW_RATE)
    result, url, dest = paced_download(tavrel, server, tmp_path)

    assert result.rc == 0, result
    assert result.stdout.splitlines()[-1].startswith(f"Файл {url} размером {size} успешно загружен")
    assert (dest / "base.bak").read_bytes() == b"\x00" * size
