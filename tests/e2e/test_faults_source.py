"""A source file that is still being written while it is uploaded, as the
newest file of a backup folder is while the backup job runs.

The program sends the file as it was when it opened it and looks at it again
before the server may complete the upload: a file that grew meanwhile ends
the run with exit code 1 and an error line naming it, no success line, and
the earlier `_latest` copy on the server keeps its bytes (WebDAV: the PUT
body ends with an error, which Apache mod_dav discards; Nextcloud in chunks:
the chunks are not joined, their upload folder is removed; S3: the single
PUT stops before its last byte, a multipart upload is aborted). On Windows a
file that another program holds open for writing is refused at once, before
any request.
"""

import os
import re
import subprocess
import threading
import time
from pathlib import Path

import pytest

from harness import sigv4
from harness.checks import assert_no_secrets
from harness.disk import largest_file
from harness.program import repo_root

MiB = 1024 * 1024
DATE = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}"
EARLIER = b"the earlier backup, whole"
# Large enough that the upload is still under way when the writer appends.
START_SIZE = 48 * MiB
THRESHOLD_VARIABLE = "TAVREL_S3_MULTIPART_THRESHOLD"


class Writer:
    """Appends to a file from a thread, as a backup job writing it would.

    It starts once the peer has begun to receive the upload (a file under
    `receiving` holds some bytes), so that the program has opened the file
    before, and it keeps appending until stop(); bounded in time and size."""

    PIECE = os.urandom(64 * 1024)

    def __init__(self, path, receiving, started_at=256 * 1024, limit_seconds=180, limit_bytes=1024 * MiB):
        self.path, self.receiving, self.started_at = Path(path), Path(receiving), started_at
        self.deadline = time.monotonic() + limit_seconds
        self.limit_bytes = limit_bytes
        self.appended = 0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopped.is_set() and time.monotonic() < self.deadline:
            if largest_file(self.receiving) >= self.started_at:
                break
            time.sleep(0.002)
        with open(self.path, "ab") as f:
            while not self.stopped.is_set() and time.monotonic() < self.deadline and self.appended < self.limit_bytes:
                f.write(self.PIECE)
                f.flush()
                self.appended += len(self.PIECE)
                time.sleep(0.005)

    def stop(self):
        self.stopped.set()
        self.thread.join(30)


def backup_being_written(tavrel):
    """DB1/base.bak, the newest file of DB1, with START_SIZE bytes so far."""
    source = tavrel.workdir / "DB1" / "base.bak"
    source.parent.mkdir(parents=True, exist_ok=True)
    with open(source, "wb") as f:
        for _ in range(START_SIZE // MiB):
            f.write(os.urandom(MiB))
    return source


def finished_put(server, timeout=10):
    """The PUT in Apache's access log, which gets its line once the request is over."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        puts = [r for r in server.requests() if r["method"] == "PUT"]
        if puts:
            return puts[-1]
        time.sleep(0.05)
    pytest.fail("Apache did not finish the PUT")


def changed_file(tavrel, source):
    return f"файл {tavrel.path(source)} изменился во время загрузки (размер был {START_SIZE} байт, стал "


# ---- a file that grows during the upload ------------------------------------------------

@pytest.mark.parametrize("mode", ["http1", "http2", "chunks"])
def test_nextcloud_upload_of_a_growing_file_keeps_the_earlier_copy(tavrel, start_webdav, mode):
    chunks = mode == "chunks"
    if chunks and tavrel.is_windows:
        pytest.skip("the Linux build covers the chunks; the single PUT runs under Wine too")
    server = start_webdav(http2=mode == "http2", chunking=chunks)
    folder = f"PLNQ/Sync/tavrel/{tavrel.hostname}/DB_backups"
    server.seed(f"{folder}/DB1_latest.bak", EARLIER)
    source = backup_being_written(tavrel)

    # In chunks of 5 MiB; the writer starts once the first chunk is arriving.
    writer = Writer(source, server.chunking.uploads_dir if chunks else server.data_dir)
    try:
        result = tavrel.run("nextcloud", "upload", "--login", server.user, "--password", server.password,
                            "--nextcloud-url", server.url, "--dir", tavrel.path(source.parent), timeout=300,
                            env={"TAVREL_NEXTCLOUD_CHUNK_THRESHOLD": str(12 * MiB)} if chunks else None)
    finally:
        writer.stop()

    assert_no_secrets(result, server.password)
    assert writer.appended > 0, "the writer never appended: the upload ended first"
    assert result.rc == 1, result
    line = result.stdout.splitlines()[-1]
    address = f"{server.files_url()}/{folder}/DB1_latest.bak"
    begins = f"Ошибка: загрузка частями по адресу {address}: " if chunks else f'Ошибка: Put "{address}": '
    assert line.startswith(begins), line
    assert changed_file(tavrel, source) in line, line
    assert re.search(r"^\[Nextcloud\]\[Ошибка\]" + DATE + " " + re.escape(line) + "$", result.error_log, re.M), result
    assert "Загрузка завершена" not in result.stdout and "Файл " not in result.stdout, result
    if chunks:
        # Every chunk went, the join did not: the upload folder was removed instead.
        methods = [r["method"] for r in server.upload_requests()]
        assert "MOVE" not in methods and methods[-1] == "DELETE", methods
        assert server.upload_folders() == []
    else:
        # The server discarded the cut-off body (Apache logs the request once it is over).
        put = finished_put(server)
        assert put["status"] == "400", put
    # The earlier copy, and nothing beside it.
    assert server.path(f"{folder}/DB1_latest.bak").read_bytes() == EARLIER
    assert sorted(p.name for p in server.path(folder).iterdir()) == ["DB1_latest.bak"]


@pytest.mark.parametrize("multipart", [False, True], ids=["single", "multipart"])
def test_s3_upload_of_a_growing_file_keeps_the_earlier_object(tavrel, s3, multipart):
    key = f"Sync/tavrel/{tavrel.hostname}/DB_backups/DB1_latest.bak"
    status, answer = sigv4.s3_request(s3, "PUT", key, EARLIER)
    assert status == 200, answer
    source = backup_being_written(tavrel)
    s3.clear_requests()
    # The default threshold (64 MiB) sends the file in one PUT.
    env = {THRESHOLD_VARIABLE: str(12 * MiB)} if multipart else None
    host = f"localhost:{s3.port}" if tavrel.is_windows else s3.host

    writer = Writer(source, s3.dir / "spool")
    try:
        result = tavrel.run("s-3", "upload", "--url", host, "--bucket", s3.bucket, "--access-id", s3.access_id,
                            "--secret-key", s3.secret_key, "--dir-scan", tavrel.path(source.parent), env=env,
                            timeout=300)
    finally:
        writer.stop()

    assert_no_secrets(result, s3.secret_key)
    assert writer.appended > 0, "the writer never appended: the upload ended first"
    assert result.rc == 1, result
    # A failed store is one dated line on standard error.
    failure = re.fullmatch(DATE + r" (.+)", result.stderr.splitlines()[-1])
    assert failure, result
    assert f"Не удалось загрузить файл {tavrel.path(source)} в бакет {s3.bucket} под ключом {key}: " in failure.group(1)
    assert changed_file(tavrel, source) in failure.group(1), failure.group(1)
    assert "загружен" not in (result.output_log or ""), result
    assert s3.read_object(key) == EARLIER
    assert s3.pending_uploads() == []
    s3.wait_idle()
    methods = [r["method"] for r in s3.requests() if r["key"] == key]
    if multipart:
        assert methods[0] == "POST" and methods[-1] == "DELETE", methods  # begun, then aborted
        assert methods.count("POST") == 1, "the upload must not be completed"
    else:
        assert methods == ["PUT"], methods


# ---- a file another program holds open for writing (Windows) -----------------------------

@pytest.fixture
def held_for_writing(tavrel, program):
    """DB1/base.bak held open for writing by another Windows program of the same Wine prefix."""
    if not tavrel.is_windows:
        pytest.skip("POSIX has no sharing modes: there a writer shows as the file changing (the tests above)")
    holder_exe = Path(program[1]).parent / "hold_for_writing.exe"
    if not holder_exe.is_file():
        pytest.fail(f"{holder_exe} is missing: build the test helpers with the Windows build")
    source = tavrel.workdir / "DB1" / "base.bak"
    source.parent.mkdir(parents=True, exist_ok=True)
    source.write_bytes(b"backup data so far\n")
    holder = subprocess.Popen([str(repo_root() / "scripts" / "wine.sh"), str(holder_exe), tavrel.path(source)],
                              env=tavrel.base_env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        assert holder.stdout.readline().strip() == b"ready", "the holder could not open the file"
        yield source
    finally:
        holder.stdin.close()
        try:
            holder.wait(30)
        except subprocess.TimeoutExpired:
            holder.kill()
            holder.wait()


def held_file(tavrel, source):
    return f"open {tavrel.path(source)}: файл открыт другой программой (возможно, он ещё записывается)"


def test_nextcloud_refuses_a_file_held_open_for_writing(tavrel, webdav, held_for_writing):
    source = held_for_writing
    result = tavrel.run("nextcloud", "upload", "--login", webdav.user, "--password", webdav.password,
                        "--nextcloud-url", webdav.url, "--dir", tavrel.path(source.parent))

    assert_no_secrets(result, webdav.password)
    assert result.rc == 1, result
    line = result.stdout.splitlines()[-1]
    assert line == "Ошибка открытия файла: " + held_file(tavrel, source), result
    assert line in result.error_log
    assert "Загрузка завершена" not in result.stdout
    assert webdav.requests() == [], "a request went out before the file was refused"


def test_s3_refuses_a_file_held_open_for_writing(tavrel, s3, held_for_writing):
    source = held_for_writing
    result = tavrel.run("s-3", "upload", "--url", f"localhost:{s3.port}", "--bucket", s3.bucket,
                        "--access-id", s3.access_id, "--secret-key", s3.secret_key,
                        "--dir-scan", tavrel.path(source.parent))

    assert_no_secrets(result, s3.secret_key)
    assert result.rc == 1, result
    failure = re.fullmatch(DATE + r" (.+)", result.stderr.splitlines()[-1])
    assert failure and failure.group(1).endswith(held_file(tavrel, source)), result
    assert "загружен" not in (result.output_log or "")
    assert s3.requests() == [], "a request went out before the file was refused"
