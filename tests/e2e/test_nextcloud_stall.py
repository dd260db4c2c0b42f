"""Transfers that stop moving: a server that goes silent in the middle of a
download or stops reading an upload. The program gives up after the stall
limit (ten minutes; shortened here through the internal test setting
TAVREL_STALL_SECONDS) instead of hanging a scheduled job, and a whole transfer
still has no time limit of its own."""

import os
import socket
import threading
import time

import pytest

from harness.checks import assert_no_secrets

STALL = {"TAVREL_STALL_SECONDS": "2"}
PASSWORD = "Stall-pass-5"
SIZE = 1_000_000
SENT_BEFORE_SILENCE = 100_000
HOLD_SECONDS = 60  # the longest a silent connection is kept open


class SilentServer:
    """HEAD states SIZE bytes; GET sends SENT_BEFORE_SILENCE of them and then
    nothing; MKCOL answers 201; PUT is never read from nor answered."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.2)
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        self.stopping = threading.Event()
        self.methods = []
        self.threads = [threading.Thread(target=self._accept, daemon=True)]
        self.threads[0].start()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                continue
            thread = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self.threads.append(thread)
            thread.start()

    def _serve(self, conn):
        with conn:
            conn.settimeout(10)
            head = b""
            try:
                while b"\r\n\r\n" not in head and len(head) < 65536:
                    piece = conn.recv(4096)
                    if not piece:
                        return
                    head += piece
            except OSError:
                return
            method = head.split(b" ", 1)[0].decode("ascii", "replace")
            self.methods.append(method)
            if method == "MKCOL":
                conn.sendall(b"HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            if method in ("HEAD", "GET"):
                conn.sendall(f"HTTP/1.1 200 OK\r\nContent-Length: {SIZE}\r\n\r\n".encode("ascii"))
                if method == "HEAD":
                    return
                conn.sendall(b"\x00" * SENT_BEFORE_SILENCE)
            self.stopping.wait(HOLD_SECONDS)

    def stop(self):
        self.stopping.set()
        self.listener.close()
        for thread in self.threads:
            thread.join(timeout=5)


@pytest.fixture
def silent_server():
    server = SilentServer()
    yield server
    server.stop()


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
