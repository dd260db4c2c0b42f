"""--limit-rate of nextcloud upload, nextcloud download and s-3 upload, against
Apache mod_dav (with and without the chunked upload endpoint) and s3rver: a file
held to the rate takes at least its time, parts and chunks in flight together
as much as one request, the progress shows the rate, and a rate the program
cannot read is a usage error.

Only lower bounds on the time are asserted: a busy machine makes a transfer
slower, never faster than its limit."""

import os
import re
import time

import pytest

from harness.checks import assert_no_secrets
from harness.settings import write_settings

MiB = 1024 * 1024
SIZE = 30 * MiB
RATE = "10M"
RATE_BYTES = 10 * MiB
DUE = SIZE / RATE_BYTES  # 3 s
# Thresholds of the uploads in parts (internal settings of the program, for
# tests only): parts of 5 MiB, so the 30 MiB go in six, four at a time.
PARTS = {"TAVREL_NEXTCLOUD_CHUNK_THRESHOLD": str(5 * MiB), "TAVREL_S3_MULTIPART_THRESHOLD": str(5 * MiB)}
UPLOAD_DRAWING = re.compile(r"Загрузка [0-9.]+ (?:B|KiB|MiB)/30 MiB, ([0-9.]+) (B|KiB|MiB|GiB)/с")
UNITS = {"B": 1, "KiB": 1024, "MiB": MiB, "GiB": 1024 * MiB}


def timed(tavrel, *args, env=None):
    started = time.monotonic()
    result = tavrel.run(*args, env=env)
    return result, time.monotonic() - started


def source(tmp_path):
    path = tmp_path / "DB1" / "base.bak"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(os.urandom(SIZE))
    return path


def nextcloud_upload(tavrel, server, path, *extra, env=None):
    result, seconds = timed(tavrel, "nextcloud", "upload", "--login", server.user, "--password", server.password,
                            "--nextcloud-url", server.url, "--file", tavrel.path(path), *extra, env=env)
    assert_no_secrets(result, server.password)
    return result, seconds


def s3_address(tavrel, s3):
    """localhost under Wine, whose Schannel check against a CA file matches host names only."""
    return f"localhost:{s3.port}" if tavrel.is_windows else s3.host


def s3_upload(tavrel, s3, path, *extra, env=None):
    result, seconds = timed(tavrel, "s-3", "upload", "--url", s3_address(tavrel, s3), "--bucket", s3.bucket,
                            "--access-id", s3.access_id, "--secret-key", s3.secret_key, "--file", tavrel.path(path),
                            *extra, env=env)
    assert_no_secrets(result, s3.secret_key)
    return result, seconds


def upload_rates(result):
    """The rates (bytes per second) of the upload progress drawings, each of
    which must show one; trailing blanks dropped."""
    drawings = [part.strip() for part in re.split(r"[\r\n]+", result.stderr) if part.strip()]
    assert drawings and drawings[-1].startswith("Загрузка 30 MiB/30 MiB, "), result.stderr
    rates = []
    for drawing in drawings:
        match = UPLOAD_DRAWING.fullmatch(drawing)
        assert match, drawing
        rates.append(float(match[1]) * UNITS[match[2]])
    return rates


def assert_held_to_the_rate(result, seconds, share=1.0):
    assert result.rc == 0, result
    assert seconds >= share * DUE, f"{SIZE} bytes at {RATE} in {seconds:.2f} s"


# ---- uploads --------------------------------------------------------------------------------

def test_nextcloud_single_put_is_held_to_the_rate_and_its_progress_shows_it(tavrel, webdav, tmp_path):
    path = source(tmp_path)

    result, seconds = nextcloud_upload(tavrel, webdav, path, "--limit-rate", RATE)

    assert_held_to_the_rate(result, seconds, 2.5 / DUE)
    stored = webdav.path(f"PLNQ/Sync/tavrel/{tavrel.hostname}/DB_backups/base_latest.bak")
    assert stored.read_bytes() == path.read_bytes()
    rates = upload_rates(result)
    # The average since the start never shows more than the limit (its last
    # digit rounded); the first drawing, before any byte, shows none.
    assert rates[0] == 0
    assert max(rates) <= RATE_BYTES * 1.05, rates
    assert result.error_log == ""


def test_nextcloud_chunks_in_flight_together_keep_to_the_rate(tavrel, nextcloud, tmp_path):
    path = source(tmp_path)

    result, seconds = nextcloud_upload(tavrel, nextcloud, path, "--limit-rate", RATE, env=PARTS)

    assert_held_to_the_rate(result, seconds, 0.8)
    chunks = [r for r in nextcloud.upload_requests() if r["method"] == "PUT"]
    assert len(chunks) == 6, chunks
    stored = nextcloud.path(f"PLNQ/Sync/tavrel/{tavrel.hostname}/DB_backups/base_latest.bak")
    assert stored.read_bytes() == path.read_bytes()
    assert max(upload_rates(result)) <= RATE_BYTES * 1.05


@pytest.mark.parametrize("parts", [False, True], ids=["single PUT", "multipart"])
def test_s3_upload_is_held_to_the_rate_all_parts_together(tavrel, s3, tmp_path, parts):
    path = source(tmp_path)

    result, seconds = s3_upload(tavrel, s3, path, "--limit-rate", RATE, env=PARTS if parts else None)

    assert_held_to_the_rate(result, seconds, 0.8 if parts else 2.5 / DUE)
    key = f"Sync/tavrel/{tavrel.hostname}/DB_backups/base_latest.bak"
    assert s3.read_object(key) == path.read_bytes()
    part_puts = [r for r in s3.requests() if r["method"] == "PUT" and "partNumber=" in r["query"]]
    assert len(part_puts) == (6 if parts else 0), part_puts
    assert max(upload_rates(result)) <= RATE_BYTES * 1.05


def test_without_the_flag_the_progress_line_shows_no_rate(tavrel, webdav, tmp_path):
    path = tmp_path / "DB1" / "small.bak"
    path.parent.mkdir()
    path.write_bytes(os.urandom(2 * MiB))

    result, _ = nextcloud_upload(tavrel, webdav, path)

    assert result.rc == 0, result
    assert result.stderr.split("\n")[0] == "Загрузка 0 B/2.0 MiB"
    assert "/с" not in result.stderr


# ---- download -----------------------------------------------------------------------------

def test_download_is_held_to_the_rate_given_in_the_configuration_file(tavrel, webdav, tmp_path):
    content = os.urandom(SIZE)
    webdav.seed("bench/base.bak", content)
    dest = tmp_path / "dest"
    dest.mkdir()
    settings = write_settings(tmp_path, {"nextcloud": {
        "login": webdav.user, "password": webdav.password,
        "download": {"url": f"{webdav.webdav_url()}/bench/base.bak", "dest": tavrel.path(dest),
                     "limitRate": RATE}}})

    result, seconds = timed(tavrel, "nextcloud", "download", "-c", tavrel.path(settings))

    assert_held_to_the_rate(result, seconds, 2.5 / DUE)
    assert (dest / "base.bak").read_bytes() == content
    # The bar's speed, the average since it began, is no more than the limit.
    bar = re.search(r"100\.00% ([0-9.]+) MiB p/s\n$", result.stderr)
    assert bar, result.stderr
    assert float(bar[1]) <= 10 * 1.05


# ---- the value ----------------------------------------------------------------------------

@pytest.mark.parametrize("command", [["nextcloud", "upload"], ["nextcloud", "download"], ["s-3", "upload"]],
                         ids=" ".join)
@pytest.mark.parametrize("value", ["10X", "0", "1.5M", "-5", "20MB"])
def test_a_rate_that_cannot_be_read_is_a_usage_error(tavrel, command, value):
    result = tavrel.run(*command, f"--limit-rate={value}")

    program = "tavrel.exe" if tavrel.is_windows else "tavrel"
    assert result.rc == 1
    assert result.stderr == (f"{program}: error: --limit-rate: expected a rate in bytes per second such as 20M, "
                             f'512K or 1G but got "{value}"\n')
    assert result.output_log == "" and result.error_log == ""


def test_a_rate_in_the_configuration_file_that_cannot_be_read_is_refused(tavrel, tmp_path):
    settings = write_settings(tmp_path, {"s3": {"upload": {"limitRate": "fast"}}})

    result = tavrel.run("s-3", "upload", "-c", tavrel.path(settings))

    assert result.rc == 1
    assert 'cannot decode the value "fast" into a rate in bytes per second such as 20M, 512K or 1G' in result.error_log
