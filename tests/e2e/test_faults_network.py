"""Peers that break the conversation: a server that accepts the connection and
never answers, one that answers with bytes that are not HTTP, one that
starts an answer and then goes silent, and one whose error answer never
ends. Every run must end with an error line (for s-3 upload: the
failed-store line on standard error) and exit code 1, never hang.

The stall limit (no byte moved for 10 minutes) is shortened through the
internal test setting TAVREL_STALL_SECONDS, so a silent peer costs seconds.
"""

import re
import socket
import ssl
import threading
import time

import pytest

from harness.peer_fixtures import started_peers
from harness.settings import server_secrets_settings, write_settings
from peers.endless.endless import EndlessServer
from peers.tls.tls import server_context

STALL_SECONDS = 2
STALL_ENV = {"TAVREL_STALL_SECONDS": str(STALL_SECONDS)}
# A run against a silent peer may wait out the stall limit a few times (one
# request per folder level, retries), but never anything like 10 minutes.
MAX_SECONDS = 90
PASSWORD = "Raw-Peer-Pa55word"
SECRET_KEY = "Raw-Peer-Secret-Key-0123"
SECRET_ID = "raw-peer-secret-id-42"
DATE = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}"
NOT_HTTP = b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n" + bytes(range(256)) * 4
MIB = 1024 * 1024
# What an endless answer gets out before the program stops reading it: the
# 1 MiB it keeps plus what the sockets on both sides hold.
ENDLESS_READ_BOUND = 32 * MIB


class RawPeer:
    """A TCP (optionally TLS) server on 127.0.0.1 that misbehaves by mode:

    silent   reads the request and never answers;
    garbage  reads the request, answers bytes that are not HTTP, and closes;
    stalled  answers the headers of a 200 with a long body, sends a few bytes
             of it and then goes silent.
    """

    def __init__(self, mode, tls_context=None):
        self.mode = mode
        self.tls_context = tls_context
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.stopping = threading.Event()
        self.connections = []
        self.accepted = 0
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    @property
    def host(self):
        return f"127.0.0.1:{self.port}"

    @property
    def url(self):
        return f"{'https' if self.tls_context else 'http'}://{self.host}"

    def _serve(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except (socket.timeout, OSError):
                continue
            self.accepted += 1
            self.connections.append(conn)
            threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    def _handle(self, conn):
        try:
            conn.settimeout(30)
            if self.tls_context:
                conn = self.tls_context.wrap_socket(conn, server_side=True)
                self.connections.append(conn)
            conn.recv(65536)
            if self.mode == "garbage":
                conn.sendall(NOT_HTTP)
                conn.close()
                return
            if self.mode == "stalled":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\nContent-Type: application/octet-stream"
                             b"\r\n\r\n" + b"x" * 100)
            self.stopping.wait(MAX_SECONDS + 30)
        except (OSError, ssl.SSLError):
            pass

    def stop(self):
        self.stopping.set()
        self.thread.join(5)
        for conn in self.connections:
            try:
                conn.close()
            except OSError:
                pass
        self.listener.close()


@pytest.fixture
def raw_peer(ca):
    def start(mode, tls=False):
        return RawPeer(mode, server_context(ca.server_cert, ca.server_key) if tls else None)

    with started_peers(start) as start_one:
        yield start_one


def timed_run(tavrel, *args):
    started = time.monotonic()
    result = tavrel.run(*args, env=STALL_ENV, timeout=MAX_SECONDS + 60)
    return result, time.monotonic() - started


def assert_error_line(result, prefix, elapsed):
    assert result.rc == 1, result
    assert elapsed < MAX_SECONDS, f"took {elapsed:.0f} s\n{result}"
    lines = (result.error_log or "").splitlines()
    assert lines and re.match(re.escape(prefix) + r"\[Ошибка\]" + DATE + " .+", lines[0]), result
    assert "Traceback" not in result.stderr and "terminate called" not in result.stderr, result


def write_file(tavrel, name="backup.bak", size=256 * 1024):
    path = tavrel.workdir / "src" / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"\x5a" * size)
    return path


# ---- Nextcloud: download and upload ------------------------------------------------

@pytest.mark.parametrize("mode", ["silent", "garbage", "stalled"])
@pytest.mark.parametrize("tls", [False, True], ids=["http", "https"])
def test_download_from_broken_peer_ends_with_error_line(tavrel, raw_peer, mode, tls):
    if tls and tavrel.is_windows:
        pytest.skip("TLS under Wine proves nothing here")
    peer = raw_peer(mode, tls=tls)
    dest = tavrel.workdir / "dest"
    dest.mkdir()
    (dest / "backup.bak").write_bytes(b"earlier")
    result, elapsed = timed_run(tavrel, "nextcloud", "download", "--login", "user", "--password", PASSWORD,
                                "--url", f"{peer.url}/remote.php/webdav/backup.bak", "--dest", tavrel.path(dest))
    assert_error_line(result, "[Nextcloud]", elapsed)
    assert "успешно загружен" not in result.stdout
    assert sorted(p.name for p in dest.iterdir()) == ["backup.bak"], "a partial file was left"
    assert (dest / "backup.bak").read_bytes() == b"earlier"


@pytest.mark.parametrize("mode", ["silent", "garbage"])
@pytest.mark.parametrize("tls", [False, True], ids=["http", "https"])
def test_upload_to_broken_peer_ends_with_error_line(tavrel, raw_peer, mode, tls):
    if tls and tavrel.is_windows:
        pytest.skip("TLS under Wine proves nothing here")
    peer = raw_peer(mode, tls=tls)
    source = write_file(tavrel)
    result, elapsed = timed_run(tavrel, "nextcloud", "upload", "--login", "user", "--password", PASSWORD,
                                "--nextcloud-url", peer.url, "--file", tavrel.path(source))
    assert_error_line(result, "[Nextcloud]", elapsed)
    assert "Загрузка завершена" not in result.stdout
    assert "загружен" not in (result.output_log or "").replace("Загрузка файла по URL", "")


# ---- S3 -------------------------------------------------------------------------------

@pytest.mark.parametrize("mode", ["silent", "garbage", "stalled"])
def test_s3_upload_to_broken_peer_fails_the_store(tavrel, raw_peer, mode):
    if tavrel.is_windows:
        pytest.skip("S3 always speaks TLS; under Wine it proves nothing here")
    peer = raw_peer(mode, tls=True)
    source = write_file(tavrel)
    result, elapsed = timed_run(tavrel, "s-3", "upload", "--url", peer.host, "--bucket", "backups",
                                "--access-id", "AKIARAWPEER", "--secret-key", SECRET_KEY, "--file", tavrel.path(source))
    assert result.rc == 1, result
    assert elapsed < MAX_SECONDS, f"took {elapsed:.0f} s\n{result}"
    failed = [line for line in result.stderr.splitlines() if re.match(DATE + " .+", line)]
    assert failed, result
    assert "загружен" not in (result.output_log or ""), result


# ---- Vault ----------------------------------------------------------------------------

@pytest.mark.parametrize("mode", ["silent", "garbage", "stalled"])
def test_vault_read_from_broken_peer_ends_with_error_line(tavrel, raw_peer, mode):
    peer = raw_peer(mode)
    write_settings(tavrel.workdir, server_secrets_settings(peer.url, "role", SECRET_ID, server_name="SRV"), "vault.yaml")
    result, elapsed = timed_run(tavrel, "vault", "server-secrets", "--config-file", "vault.yaml")
    assert_error_line(result, "[VAULT]", elapsed)
    assert "УСПЕХ" not in (result.output_log or "")


# ---- Answers without end -------------------------------------------------------------

def test_endless_error_answer_to_an_upload_is_cut_at_one_mib(tavrel):
    source = write_file(tavrel)
    with EndlessServer(status=500) as server:
        result, elapsed = timed_run(tavrel, "nextcloud", "upload", "--login", "user", "--password", PASSWORD,
                                    "--nextcloud-url", server.url, "--file", tavrel.path(source))
        assert server.methods.count("PUT") == 1 and 0 < server.largest_answer < ENDLESS_READ_BOUND, result
    assert_error_line(result, "[Nextcloud]", elapsed)
    put = f"{server.url}/remote.php/dav/files/user/PLNQ/Sync/tavrel/{tavrel.hostname}/DB_backups/backup_latest.bak"
    first, body = result.error_log.split("\n", 1)
    assert first.endswith(f" Ошибка обработки ответа сервера: Put \"{put}\": ответ сервера с кодом 500 длиннее "
                          "1 МиБ, чтение прервано; начало ответа:"), first
    assert body == (b"<p>Internal error, see the server log</p>\n" * 30000)[:MIB].decode("ascii") + "\n"
    assert "Загрузка завершена" not in result.stdout


def test_endless_answer_from_vault_is_cut_at_one_mib(tavrel):
    with EndlessServer(status=500) as server:
        write_settings(tavrel.workdir, server_secrets_settings(server.url, "role", SECRET_ID, server_name="SRV"),
                       "vault.yaml")
        result, elapsed = timed_run(tavrel, "vault", "server-secrets", "--config-file", "vault.yaml")
        assert server.methods == ["PUT"] and 0 < server.largest_answer < ENDLESS_READ_BOUND, result
    assert_error_line(result, "[VAULT]", elapsed)
    assert result.error_log.endswith(f"Не удалось зайти с помощью approle метода: PUT {server.url}/v1/auth/approle/login: "
                                     "HTTP 500: ответ длиннее 1 МиБ, чтение прервано\n"), result
