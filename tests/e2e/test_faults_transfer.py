"""Transfers broken from outside, against the real peers: the WebDAV or S3
server killed in the middle of an upload, a download cut off by the server's
death, and a download onto a file system that fills up. Each run must end
with exit code 1 and an error report, report no success, leave no partial
file behind and leave an earlier file of the same name untouched; the next
run against a healthy server must succeed.
"""

import os
import re
import shutil
import subprocess
import threading
import time

import pytest

from harness.disk import largest_file

MiB = 1024 * 1024
DATE = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}"
# Big enough that a local transfer lasts long enough to be interrupted.
BIG = 256 * MiB
# The server is killed once it has received this much of the body.
KILL_AFTER = 4 * MiB
RUN_TIMEOUT = 300


def sparse_file(path, size):
    """A file of zeros that takes no disk space until read."""
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)
    return path


class Background:
    """tavrel.run in a thread, so that the test can break the peer meanwhile."""

    def __init__(self, tavrel, *args, env=None):
        self.result = None
        self.error = None
        self.thread = threading.Thread(target=self._run, args=(tavrel, args, env), daemon=True)
        self.thread.start()

    def _run(self, tavrel, args, env):
        try:
            self.result = tavrel.run(*args, env=env, timeout=RUN_TIMEOUT)
        except BaseException as e:  # re-raised in the test's thread by wait()
            self.error = e

    @property
    def running(self):
        return self.thread.is_alive()

    def wait(self):
        self.thread.join(RUN_TIMEOUT + 30)
        if self.error:
            raise self.error
        assert self.result is not None, "the run did not end"
        return self.result


def kill_when_receiving(run, folder, kill, at_least=KILL_AFTER, timeout=120, transfer="upload"):
    """Kill the peer as soon as a file under folder holds at_least bytes, i.e.
    in the middle of the transfer. Fails when the run ends first."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if largest_file(folder) >= at_least:
            kill()
            return
        if not run.running:
            pytest.fail(f"the {transfer} ended before the server could be killed:\n{run.wait()}")
        time.sleep(0.01)
    kill()
    pytest.fail(f"nothing of the {transfer} arrived within the time limit")


def error_lines(result, prefix):
    return [line for line in (result.error_log or "").splitlines()
            if re.match(re.escape(prefix) + r"\[Ошибка\]" + DATE + " .+", line)]


# ---- uploads --------------------------------------------------------------------------

def nextcloud_upload(tavrel, server, source):
    return ("nextcloud", "upload", "--login", server.user, "--password", server.password,
            "--nextcloud-url", server.url, "--file", tavrel.path(source))


def test_webdav_server_killed_mid_upload(tavrel, start_webdav, tmp_path):
    source = sparse_file(tavrel.workdir / "DB1" / "base.bak", BIG)
    server = start_webdav()
    run = Background(tavrel, *nextcloud_upload(tavrel, server, source))
    kill_when_receiving(run, server.data_dir, server.kill)
    result = run.wait()

    assert result.rc == 1, result
    assert error_lines(result, "[Nextcloud]"), result
    assert "Загрузка завершена" not in result.stdout, result
    assert not any(line.startswith("Файл ") for line in result.stdout.splitlines()), result

    # The same data folder served again: the next run goes through.
    again = start_webdav(data_dir=server.data_dir)
    result = tavrel.run(*nextcloud_upload(tavrel, again, source), timeout=RUN_TIMEOUT)
    assert result.rc == 0, result
    assert "Загрузка завершена" in result.stdout
    stored = again.path(f"PLNQ/Sync/tavrel/{tavrel.hostname}/DB_backups/base_latest.bak")
    assert stored.stat().st_size == BIG


def s3_upload(tavrel, server, source):
    return ("s-3", "upload", "--url", server.host, "--bucket", server.bucket, "--access-id", server.access_id,
            "--secret-key", server.secret_key, "--file", tavrel.path(source))


@pytest.mark.parametrize("multipart", [False, True], ids=["single", "multipart"])
def test_s3_server_killed_mid_upload(tavrel, start_s3, tmp_path, multipart):
    if tavrel.is_windows:
        pytest.skip("the Linux build covers this; under Wine TLS to the peer proves nothing more")
    size = 48 * MiB
    source = sparse_file(tavrel.workdir / "DB1" / "base.bak", size)
    env = {"TAVREL_S3_MULTIPART_THRESHOLD": str(16 * MiB)} if multipart else None
    base = tmp_path / "s3"
    server = start_s3(base_dir=base)
    run = Background(tavrel, *s3_upload(tavrel, server, source), env=env)
    kill_when_receiving(run, base, server.kill, at_least=2 * MiB)
    result = run.wait()

    assert result.rc == 1, result
    failed = [line for line in result.stderr.splitlines() if re.fullmatch(DATE + " .+", line)]
    assert failed, result
    assert "загружен" not in (result.output_log or ""), result

    again = start_s3(base_dir=base)
    result = tavrel.run(*s3_upload(tavrel, again, source), env=env, timeout=RUN_TIMEOUT)
    assert result.rc == 0, result
    key = f"Sync/tavrel/{tavrel.hostname}/DB_backups/base_latest.bak"
    assert again.object_path(key).stat().st_size == size


# ---- downloads ---------------------------------------------------------------------------

def nextcloud_download(tavrel, server, relative, dest):
    return ("nextcloud", "download", "--login", server.user, "--password", server.password,
            "--url", f"{server.webdav_url()}/{relative}", "--dest", tavrel.path(dest))


def test_download_cut_off_by_the_server_dying(tavrel, start_webdav, tmp_path):
    server = start_webdav()
    remote = server.path("backups/base.bak")
    sparse_file(remote, BIG)
    shutil.chown(remote, "www-data", "www-data")
    dest = tmp_path / "dest"
    dest.mkdir()
    (dest / "base.bak").write_bytes(b"the earlier backup")
    run = Background(tavrel, *nextcloud_download(tavrel, server, "backups/base.bak", dest))
    kill_when_receiving(run, dest, server.kill, KILL_AFTER, transfer="download")
    result = run.wait()

    assert result.rc == 1, result
    assert error_lines(result, "[Nextcloud]"), result
    assert "успешно загружен" not in result.stdout, result
    assert sorted(p.name for p in dest.iterdir()) == ["base.bak"], "a partial file was left behind"
    assert (dest / "base.bak").read_bytes() == b"the earlier backup"


@pytest.fixture
def small_tmpfs(tmp_path):
    """A 2 MiB file system of its own, mounted for the test (needs root)."""
    if os.geteuid() != 0 or not shutil.which("mount"):
        pytest.skip("mounting a tmpfs needs root")
    point = tmp_path / "small"
    point.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m,mode=0777", "tmpfs", str(point)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {mounted.stderr.strip()}")
    try:
        yield point
    finally:
        subprocess.run(["umount", "-l", str(point)], capture_output=True)


def test_download_onto_a_full_file_system(tavrel, webdav, small_tmpfs):
    content = os.urandom(1024) * 4096  # 4 MiB, twice what the file system holds
    webdav.seed("backups/base.bak", content)
    (small_tmpfs / "base.bak").write_bytes(b"the earlier backup")
    result = tavrel.run(*nextcloud_download(tavrel, webdav, "backups/base.bak", small_tmpfs), timeout=RUN_TIMEOUT)

    assert result.rc == 1, result
    [line] = error_lines(result, "[Nextcloud]")
    # Windows says the disk is full. Under Wine a write cut short by the
    # full file system succeeds with fewer bytes, and Wine's C runtime then
    # reports EINVAL; the outcome that matters is the same.
    wine_short_write = tavrel.is_windows and "invalid argument" in line.lower()
    assert "space" in line.lower() or "место" in line.lower() or wine_short_write, line
    assert "успешно загружен" not in result.stdout, result
    assert sorted(p.name for p in small_tmpfs.iterdir()) == ["base.bak"], "a partial file was left behind"
    assert (small_tmpfs / "base.bak").read_bytes() == b"the earlier backup"

    # Once there is room, the same download goes through.
    (small_tmpfs / "base.bak").unlink()
    webdav.seed("backups/base.bak", content[: MiB])
    result = tavrel.run(*nextcloud_download(tavrel, webdav, "backups/base.bak", small_tmpfs), timeout=RUN_TIMEOUT)
    assert result.rc == 0, result
    assert (small_tmpfs / "base.bak").read_bytes() == content[: MiB]
