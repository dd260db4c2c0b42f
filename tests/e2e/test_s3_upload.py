"""`s-3 upload` against s3rver behind the Signature Version 4 check: object keys
and names, the log lines, a failed store on standard error, multipart uploads,
the region look-up and keys from the Vault stand-in.

What a real server decides (keys as stored, refusals of credentials, buckets
and quotas, multipart ETags, bytes read back) is tested on Ceph's RADOS
Gateway too: the tests taking `s3_peer` (or `start_damaging_s3`) run once on
each server. RGW keeps no record of requests, so checks of the requests sent
run on s3rver only (`records_requests`), but where a relay stands in front of
RGW to damage bodies on the way, and logs them."""

import base64
import hashlib
import os
import re
import threading
import time

import pytest

from harness import sigv4
from harness.checks import assert_no_secrets
from harness.peer_fixtures import RGW_GROUP
from harness.settings import s3_secrets, vault_address, vault_settings, write_settings

LOG_LINE = re.compile(r"^(\[[^\]]+\])\[(Инфо|Ошибка)\]\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$")
FAILED_STORE = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.+)$")
MiB = 1024 * 1024
# Internal setting of the S3 client, for tests only: the multipart threshold in
# bytes; parts are a quarter of it, but at least S3's 5 MiB.
THRESHOLD_VARIABLE = "TAVREL_S3_MULTIPART_THRESHOLD"
THRESHOLD = 12 * MiB


# ---- helpers ---------------------------------------------------------------------

def native(tavrel, path):
    """A relative local path as the program writes it (backslashes on Windows)."""
    return path.replace("/", "\\") if tavrel.is_windows else path


def make_file(tavrel, relative, size=None, data=None, age=0):
    """A file under the work folder; age (seconds) sets it back in time."""
    path = tavrel.workdir / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data if data is not None else os.urandom(size))
    if age:
        moment = time.time() - age
        os.utime(path, (moment, moment))
    return path


def log_texts(result, prefixes=("[S3]",)):
    """(prefix, text) of the information lines of the given sections."""
    lines = []
    for line in (result.output_log or "").splitlines():
        match = LOG_LINE.match(line)
        assert match, f"not a log line: {line!r}"
        assert match.group(2) == "Инфо"
        if match.group(1) in prefixes:
            lines.append(match.group(3))
    return lines


def address(tavrel, server):
    """host:port as the program is given it. Under Wine, curl's Schannel check
    against a CA file matches host names only, not IP addresses, so the
    Windows build is pointed at localhost (the test certificate names both)."""
    return f"localhost:{server.port}" if tavrel.is_windows else server.host


def s3_args(tavrel, s3, *extra, secret=None, url=None, access_id=None, bucket=None):
    return ["s-3", "upload", "--url", url or address(tavrel, s3), "--bucket", bucket or s3.bucket,
            "--access-id", access_id or s3.access_id, "--secret-key", secret or s3.secret_key, *extra]


def upload(tavrel, s3, *extra, env=None, secret=None, url=None, access_id=None, bucket=None, timeout=300):
    result = tavrel.run(*s3_args(tavrel, s3, *extra, secret=secret, url=url, access_id=access_id, bucket=bucket),
                        env=env, timeout=timeout)
    assert_no_secrets(result, s3.secret_key, *([secret] if secret else []))
    return result


def key_of(tavrel, name, prefix="Sync", dirname="DB_backups"):
    return f"{prefix}/tavrel/{tavrel.hostname}/{dirname}/{name}"


def address_line(tavrel, s3, key):
    return f"Полный путь до файла на s3: https://{address(tavrel, s3)}/{s3.bucket}/{key}"


def stored_lines(tavrel, s3, items):
    """The log lines of stored files: items are (local path, key, size)."""
    lines = []
    for local, key, size in items:
        lines += [address_line(tavrel, s3, key), f"Файл {native(tavrel, local)} размером {size} загружен"]
    return lines


def head_lines(tavrel, s3):
    return ["Загружаем данные в S3", f"Адрес s3: {address(tavrel, s3)}", f"Access ID: {s3.access_id}",
            f"Имя сервера: {tavrel.hostname}"]


def settled_requests(s3, at_least, timeout=10):
    """The request log once every request the peer received has its record and
    it holds at_least records: the peer writes a record when its answer is
    closed, which can be just after the program has exited."""
    # s3rver's front counts the requests it has yet to record. A look while
    # the program still runs (at_least 0) takes the log as it is.
    if at_least and hasattr(s3, "wait_idle"):
        s3.wait_idle(timeout)
    deadline = time.monotonic() + timeout
    while len(records := s3.requests()) < at_least and time.monotonic() < deadline:
        time.sleep(0.05)
    return records


def object_requests(s3, method=None, at_least=0):
    return [r for r in settled_requests(s3, at_least)
            if r["key"] is not None and (method is None or r["method"] == method)]


def read_back(s3, key):
    """The object's bytes as rclone reads them, independent of the program."""
    result = s3.rclone("cat", f"peer:{s3.bucket}/{key}", text=False)
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
    return result.stdout


def progress_total(result):
    """The drawings of the progress line on standard error, trailing blanks
    dropped (a console under Wine gets them redrawn in place)."""
    drawings = (part.strip() for part in re.split(r"[\r\n]+", result.stderr))
    return [text for text in drawings if text.startswith("Загрузка ")]


# ---- what is stored, under which key ----------------------------------------------------

def test_given_files_first_then_folders_all_named_after_their_folders(tavrel, s3):
    first = make_file(tavrel, "srv/DB1/first.bak", 70_000)
    second = make_file(tavrel, "srv/DB2/second.dump", 1_000)
    make_file(tavrel, "scan/DB3/old.bak", 10, age=3600)
    newest = make_file(tavrel, "scan/DB3/sub/new.bak", 200_000)
    result = upload(tavrel, s3, "--file", "srv/DB1/first.bak,srv/DB2/second.dump", "--dir-scan", "scan/DB3",
                    "--region", "ignored-region")
    assert result.rc == 0, result

    keys = [key_of(tavrel, "DB1_latest.bak"), key_of(tavrel, "DB2_latest.dump"), key_of(tavrel, "sub_latest.bak")]
    newest_local = native(tavrel, "scan/DB3/sub/new.bak")
    assert log_texts(result) == head_lines(tavrel, s3) + [
        f"Будем искать самый актуальный файл в папке: {native(tavrel, 'scan/DB3')}",
        f"Самый актуальный файл: {newest_local}",
    ] + stored_lines(tavrel, s3, [("srv/DB1/first.bak", keys[0], 70_000), ("srv/DB2/second.dump", keys[1], 1_000),
                                  ("scan/DB3/sub/new.bak", keys[2], 200_000)])
    assert not result.error_log

    puts = object_requests(s3, "PUT", at_least=4)
    assert [r["key"] for r in puts] == keys
    assert all(r["headers"]["content-type"] == "application/octet-stream" for r in puts)
    assert all(r["headers"]["x-amz-content-sha256"] == "UNSIGNED-PAYLOAD" for r in puts)
    assert [r["headers"]["content-length"] for r in puts] == ["70000", "1000", "200000"]
    # One region look-up per run, signed for us-east-1 like every request here.
    assert [r["query"] for r in s3.requests() if r["key"] is None] == ["location="]
    assert all(r["signature_ok"] and r["access_key"] == s3.access_id for r in s3.requests())
    assert read_back(s3, keys[0]) == first.read_bytes()
    assert read_back(s3, keys[1]) == second.read_bytes()
    assert read_back(s3, keys[2]) == newest.read_bytes()
    assert progress_total(result)[-1] == "Загрузка 195 KiB/195 KiB"


@pytest.mark.parametrize("option, expected_name", [
    ("--file", "backup.tar.gz"),
    ("--dir-scan", "DB1.gz"),
])
def test_empty_postfix(tavrel, s3, option, expected_name):
    make_file(tavrel, "DB1/backup.tar.gz", 5_000)
    source = "DB1/backup.tar.gz" if option == "--file" else "DB1"
    result = upload(tavrel, s3, option, source, "--postfix", "")
    assert result.rc == 0, result
    assert s3.keys() == [key_of(tavrel, expected_name)]
    assert address_line(tavrel, s3, key_of(tavrel, expected_name)) in log_texts(result)


def test_empty_dir_prefix_and_deeper_dir_name(tavrel, s3_peer):
    s3 = s3_peer
    data = make_file(tavrel, "dump", 3_000).read_bytes()
    result = upload(tavrel, s3, "--file", "dump", "--dir-prefix", "", "--dir-name", "a/b")
    assert result.rc == 0, result
    key = f"/tavrel/{tavrel.hostname}/a/b/dump_latest"
    assert address_line(tavrel, s3, key) in log_texts(result)
    if s3.records_requests:
        [put] = object_requests(s3, "PUT", at_least=2)
        assert put["path"] == f"/{s3.bucket}/{key}"
        assert put["key"] == key and put["signature_ok"]
    else:
        # A real server keeps the key as sent, its leading slash included
        # (s3rver files it without).
        assert s3.keys() == [key]
    assert s3.read_object(key) == data


# (local file, --dir-name, stored name, the request path's end as the program
# must encode it): letters outside ASCII and characters that query strings and
# forms give other meanings ("+" a blank, "&" a separator) are sent encoded.
ODD_NAME_CASES = {
    "cyrillic-and-blank": ("Бэкапы/Архив базы.bak", "Копии баз", "Архив базы_latest.bak",
                           "/%D0%9A%D0%BE%D0%BF%D0%B8%D0%B8%20%D0%B1%D0%B0%D0%B7/"
                           "%D0%90%D1%80%D1%85%D0%B8%D0%B2%20%D0%B1%D0%B0%D0%B7%D1%8B_latest.bak"),
    "plus-and-ampersand": ("Base+Copy/A&B 1+1.bak", "R&D+QA", "A&B 1+1_latest.bak",
                           "/R%26D%2BQA/A%26B%201%2B1_latest.bak"),
}


@pytest.mark.parametrize("case", ODD_NAME_CASES)
def test_cyrillic_name_with_a_blank(tavrel, s3_peer, case):
    s3 = s3_peer
    local, dirname, name, encoded = ODD_NAME_CASES[case]
    data = make_file(tavrel, local, 40_000).read_bytes()
    result = upload(tavrel, s3, "--file", local, "--dir-name", dirname)
    assert result.rc == 0, result
    key = key_of(tavrel, name, dirname=dirname)
    assert log_texts(result)[-2:] == stored_lines(tavrel, s3, [(local, key, 40_000)])
    if s3.records_requests:
        [put] = object_requests(s3, "PUT", at_least=2)
        assert put["path"].endswith(encoded), put["path"]
    assert s3.keys() == [key]
    assert read_back(s3, key) == data


def test_folder_without_files_is_skipped(tavrel, s3):
    (tavrel.workdir / "empty").mkdir()
    make_file(tavrel, "full/x.bak", 100)
    result = upload(tavrel, s3, "--dir-scan", "empty,full")
    assert result.rc == 0, result
    assert s3.keys() == [key_of(tavrel, "full_latest.bak")]
    assert "Самый актуальный файл: " in log_texts(result)


# ---- refusals before anything is stored -------------------------------------------------------

# (files made, each newer than the one before; options with paths relative to
# the work folder; the name both files would get). The error names the two
# files in the order they would be stored: given files first, then folders.
ONE_NAME_CASES = {
    "two folders of one name": (["X/Buh/a.bak", "Y/Buh/b.bak"], [("--dir-scan", "X/Buh,Y/Buh")], "Buh_latest.bak"),
    "two files of one name": (["X/base.bak", "Y/base.bak"], [("--file", "X/base.bak,Y/base.bak")],
                              "base_latest.bak"),
    "file and folder": (["Buh/old.bak", "Buh/new.bak"], [("--file", "Buh/old.bak"), ("--dir-scan", "Buh")],
                        "Buh_latest.bak"),
}


@pytest.mark.parametrize("case", ONE_NAME_CASES)
def test_two_files_of_one_key_stop_the_run_before_any_request(tavrel, s3, case):
    made, options, name = ONE_NAME_CASES[case]
    for i, relative in enumerate(made):
        make_file(tavrel, relative, data=relative.encode(), age=600 - 60 * i)
    result = upload(tavrel, s3, *[part for option in options for part in option])
    assert result.rc == 1, result
    line = (f"Файлы {native(tavrel, made[0])} и {native(tavrel, made[1])} получили бы на сервере одно имя "
            f"https://{address(tavrel, s3)}/{s3.bucket}/{key_of(tavrel, name)}; переименуйте папку или файл")
    [error] = result.error_log.splitlines()
    assert error.startswith("[S3][Ошибка]") and error.endswith(" " + line), error
    assert not any(text.startswith("Полный путь до файла на s3") for text in log_texts(result))
    assert s3.requests() == []
    assert s3.keys() == []


HOUR = 3600
DAY = 24 * HOUR
# Three days four hours and a half: the age reads "3 дня 4 часа" however long the run takes.
STALE = 3 * DAY + 4 * HOUR + 1800

# (files made: path relative to the work folder -> age in seconds, None for an
# empty folder; the options; the error line, {path} standing for a relative
# path as the program writes it). The limit is --max-age 36h.
MAX_AGE_CASES = {
    "stale folder after a fresh one": (
        {"fresh/a.bak": HOUR, "stale/sub/b.bak": STALE, "stale/c.bak": STALE + 60}, [("--dir-scan", "fresh,stale")],
        "В папке {stale} самый новый файл {stale/sub/b.bak} изменён 3 дня 4 часа назад, больше --max-age 36h"),
    "empty folder": (
        {"fresh/a.bak": 60, "empty/sub": None}, [("--dir-scan", "fresh,empty")],
        "В папке {empty} нет ни одного файла, а задан --max-age 36h"),
    "stale file": (
        {"old/x.bak": 2 * DAY + 600, "fresh/a.bak": 60}, [("--file", "old/x.bak"), ("--dir-scan", "fresh")],
        "Файл {old/x.bak} изменён 2 дня назад, больше --max-age 36h"),
}


def make_aged(tavrel, made):
    for relative, age in made.items():
        if age is None:
            (tavrel.workdir / relative).mkdir(parents=True)
        else:
            make_file(tavrel, relative, data=relative.encode(), age=age)


def assert_nothing_stored(s3):
    # A request the peer has yet to record, or one sent late, has a second to show.
    assert settled_requests(s3, 1, timeout=1) == []
    assert s3.keys() == []


def error_texts(result):
    """The texts of the error lines of error.log."""
    texts = []
    for line in (result.error_log or "").splitlines():
        match = LOG_LINE.match(line)
        assert match and match.group(2) == "Ошибка", line
        texts.append((match.group(1), match.group(3)))
    return texts


@pytest.mark.parametrize("case", MAX_AGE_CASES)
def test_max_age_stops_the_run_before_any_request(tavrel, s3, case):
    made, options, line = MAX_AGE_CASES[case]
    make_aged(tavrel, made)
    result = upload(tavrel, s3, *[part for option in options for part in option], "--max-age", "36h")
    assert result.rc == 1, result
    line = re.sub(r"\{([^}]+)\}", lambda m: native(tavrel, m.group(1)), line)
    assert error_texts(result) == [("[S3]", line)], result
    assert result.stdout.splitlines()[-1] == line
    # Every folder is scanned first, as without the limit.
    folders = [part for option, value in options if option == "--dir-scan" for part in value.split(",")]
    assert [text for text in log_texts(result) if text.startswith("Будем искать")] == [
        f"Будем искать самый актуальный файл в папке: {native(tavrel, folder)}" for folder in folders]
    assert not any(text.startswith("Полный путь до файла на s3") for text in log_texts(result))
    assert progress_total(result) == []
    assert_nothing_stored(s3)


def test_max_age_passes_fresh_files_and_changes_no_line(tavrel, s3):
    # A file dated ahead of the clock counts as just made.
    make_aged(tavrel, {"DB1/old.bak": 3 * DAY, "DB1/new.bak": 35 * HOUR, "DB2/a.bak": -HOUR, "f.bak": 60})
    args = ["--file", "f.bak", "--dir-scan", "DB1,DB2"]
    without = upload(tavrel, s3, *args)
    assert without.rc == 0, without
    result = upload(tavrel, s3, *args, "--max-age", "2d")
    assert result.rc == 0, result
    assert log_texts(result) == log_texts(without)
    assert not result.error_log
    assert read_back(s3, key_of(tavrel, "DB1_latest.bak")) == b"DB1/new.bak"
    assert read_back(s3, key_of(tavrel, "DB2_latest.bak")) == b"DB2/a.bak"


def test_max_age_leaves_a_missing_file_to_its_own_error(tavrel, s3):
    without = upload(tavrel, s3, "--file", "no-such.bak")
    result = upload(tavrel, s3, "--file", "no-such.bak", "--max-age", "36h")
    assert result.rc == without.rc == 1, result
    [failed, failed_without] = [FAILED_STORE.match(run.stderr.splitlines()[-1]) for run in (result, without)]
    assert failed and failed.group(1) == failed_without.group(1), result
    assert "no-such.bak" in failed.group(1)
    assert s3.keys() == []


def test_max_age_from_the_configuration_file(tavrel, s3):
    make_aged(tavrel, {"DB1/base.bak": 2 * HOUR})
    write_settings(tavrel.workdir, {"s3": {
        "url": address(tavrel, s3), "bucket": s3.bucket, "accessId": s3.access_id, "secretKey": s3.secret_key,
        "upload": {"dirScan": "DB1", "maxAge": "90m"}}}, "conf.yaml")
    result = tavrel.run("s-3", "upload", "-c", "conf.yaml")
    assert_no_secrets(result, s3.secret_key)
    assert result.rc == 1, result
    line = (f"В папке DB1 самый новый файл {native(tavrel, 'DB1/base.bak')} изменён 2 часа назад, "
            f"больше --max-age 90m")
    assert error_texts(result) == [("[S3]", line)], result
    assert_nothing_stored(s3)


@pytest.mark.parametrize("where", ["command line", "configuration file"])
def test_malformed_max_age_is_refused_before_anything_runs(tavrel, s3, where):
    make_file(tavrel, "f.bak", 10)
    if where == "command line":
        result = upload(tavrel, s3, "--file", "f.bak", "--max-age", "x")
        program = "tavrel.exe" if tavrel.is_windows else "tavrel"
        assert result.stderr == (f'{program}: error: --max-age: expected a duration such as 36h, 90m or 2d '
                                 f'but got "x"\n'), result
        assert not result.output_log and not result.error_log
    else:
        write_settings(tavrel.workdir, {"s3": {"upload": {"maxAge": "x"}}}, "conf.yaml")
        result = upload(tavrel, s3, "--file", "f.bak", "-c", "conf.yaml")
        assert result.error_log.startswith("[Загрузка настроек][Ошибка]"), result
        assert result.error_log.endswith('cannot decode the value "x" into a duration such as 36h, 90m or 2d\n')
    assert result.rc == 1, result
    assert_nothing_stored(s3)


# (access id, secret, what the server answers): None keeps the peer's own.
REFUSED_CREDENTIAL_CASES = {
    "wrong-secret": (None, "wrong-secret-Z9q", "S3 ответил 403 SignatureDoesNotMatch"),
    "unknown-access-id": ("NOSUCHACCESSKEY00000", None, "S3 ответил 403 InvalidAccessKeyId"),
}


@pytest.mark.parametrize("case", REFUSED_CREDENTIAL_CASES)
def test_wrong_secret_is_one_dated_line_on_stderr(tavrel, s3_peer, case):
    s3 = s3_peer
    access_id, secret, answer = REFUSED_CREDENTIAL_CASES[case]
    make_file(tavrel, "DB1/a.bak", 10_000)
    make_file(tavrel, "DB2/b.bak", 10_000)
    result = upload(tavrel, s3, "--file", "DB1/a.bak,DB2/b.bak", secret=secret, access_id=access_id)
    assert result.rc == 1, result
    last = result.stderr.splitlines()[-1]
    match = FAILED_STORE.match(last)
    assert match, last
    assert answer in match.group(1) and key_of(tavrel, "a_latest.bak") in match.group(1), match.group(1)
    assert not result.error_log
    assert log_texts(result)[-1] == address_line(tavrel, s3, key_of(tavrel, "a_latest.bak"))
    assert match.group(0) not in result.stdout
    if s3.records_requests:
        # The second file is not tried.
        assert [r["key"] for r in object_requests(s3, at_least=2)] == [key_of(tavrel, "a_latest.bak")]
    assert s3.keys() == []


def test_missing_bucket(tavrel, s3_peer):
    s3 = s3_peer
    make_file(tavrel, "DB1/a.bak", 10_000)
    result = upload(tavrel, s3, "--file", "DB1/a.bak", bucket="no-such-bucket")
    assert result.rc == 1, result
    match = FAILED_STORE.match(result.stderr.splitlines()[-1])
    assert match, result
    text = match.group(1)
    assert "no-such-bucket" in text and key_of(tavrel, "a_latest.bak") in text and \
        "S3 ответил 404 NoSuchBucket" in text, text
    assert "загружен" not in (result.output_log or "")
    assert s3.keys() == []


@pytest.mark.parametrize("url, reason", [
    ("https://{host}", "схема (https://) не указывается"),
    ("{host}/backups", "путь в адресе не допускается"),
])
def test_address_with_scheme_or_path_is_refused(tavrel, s3, url, reason):
    make_file(tavrel, "DB1/a.bak", 100)
    address_given = url.format(host=address(tavrel, s3))
    result = upload(tavrel, s3, "--file", "DB1/a.bak", url=address_given)
    assert result.rc == 1, result
    [line] = result.error_log.splitlines()
    assert line.startswith("[S3][Ошибка]")
    assert f'Адрес S3 "{address_given}" не подходит' in line and reason in line
    assert s3.requests() == []


def test_preconditions(tavrel, s3):
    nothing = tavrel.run("s-3", "upload", "--url", address(tavrel, s3), "--bucket", s3.bucket)
    assert nothing.rc == 1
    assert nothing.error_log.rstrip("\n").endswith(
        "Для загрузки данных в S3 должен быть заполнен один из параметров --dir-scan или --file, либо существовать "
        "файл настроек")
    assert nothing.error_log.startswith("[S3][Ошибка]")

    no_secret = tavrel.run("s-3", "upload", "--url", address(tavrel, s3), "--bucket", s3.bucket, "--file", "x")
    assert no_secret.rc == 1
    assert no_secret.error_log.rstrip("\n").endswith(
        "Не указан SecretKey для S3 и не указано использование vault для получения пароля")

    no_conf = tavrel.run("s-3", "upload", "--url", address(tavrel, s3), "--bucket", s3.bucket, "--file", "x", "--use-vault")
    assert no_conf.rc == 1
    assert no_conf.error_log.rstrip("\n").endswith("Не указан путь до файла настроек Vault для работы")
    assert "[Vault][Инфо]" in no_conf.output_log
    assert s3.requests() == []


# ---- multipart uploads ----------------------------------------------------------------------------------

def test_multipart_threshold(tavrel, s3_peer):
    s3 = s3_peer
    under = make_file(tavrel, "under/u.bin", THRESHOLD)
    over = make_file(tavrel, "over/o.bin", THRESHOLD + 1)
    result = upload(tavrel, s3, "--dir-scan", "under,over", env={THRESHOLD_VARIABLE: THRESHOLD})
    assert result.rc == 0, result
    under_key, over_key = key_of(tavrel, "under_latest.bin"), key_of(tavrel, "over_latest.bin")
    assert log_texts(result)[-4:] == stored_lines(tavrel, s3, [
        ("under/u.bin", under_key, THRESHOLD), ("over/o.bin", over_key, THRESHOLD + 1)])

    if s3.records_requests:
        requests = object_requests(s3, at_least=9)
        # Each upload ends with a look at what the server holds.
        single = [(r["method"], r["query"]) for r in requests if r["key"] == under_key]
        assert single == [("PUT", ""), ("HEAD", "")]
        multipart = [r for r in requests if r["key"] == over_key]
        assert [r["method"] for r in multipart][0] == "POST" and multipart[0]["query"] == "uploads="
        parts = sorted((r for r in multipart if r["method"] == "PUT"), key=lambda r: r["query"])
        assert [int(r["headers"]["content-length"]) for r in parts] == [5 * MiB, 5 * MiB, 2 * MiB + 1]
        assert all(r["headers"]["x-amz-content-sha256"] == "UNSIGNED-PAYLOAD" for r in parts)
        assert multipart[-2]["method"] == "POST" and multipart[-2]["query"].startswith("uploadId=")
        assert (multipart[-1]["method"], multipart[-1]["query"], multipart[-1]["status"]) == ("HEAD", "", 200)
        assert all(r["signature_ok"] for r in requests)
    # S3's ETag of a multipart object, which the program checked: s3rver's front
    # makes it up; RGW computes it (and answers an empty one on completion, so
    # the HEAD is the program's only look at it).
    _, answered, _ = sigv4.s3_exchange(s3, "HEAD", over_key)
    assert answered["etag"] == f'"{multipart_etag(over.read_bytes(), 5 * MiB)}"'
    _, answered, _ = sigv4.s3_exchange(s3, "HEAD", under_key)
    assert answered["etag"] == f'"{hashlib.md5(under.read_bytes()).hexdigest()}"'
    assert s3.pending_uploads() == []
    assert s3.keys() == sorted([under_key, over_key])
    assert read_back(s3, under_key) == under.read_bytes()
    assert read_back(s3, over_key) == over.read_bytes()
    assert progress_total(result)[-1] == "Загрузка 12 MiB/12 MiB"


@RGW_GROUP
def test_a_part_over_the_bucket_quota_aborts_the_upload(tavrel, rgw):
    # Only a real server has quotas. 4 MiB lets no 5 MiB part in; the last,
    # smaller part may be stored before the refusal, and the abort removes it.
    rgw.set_bucket_quota(max_size=4 * MiB)
    make_file(tavrel, "big/backup.bak", THRESHOLD + 1)
    result = upload(tavrel, rgw, "--dir-scan", "big", env={THRESHOLD_VARIABLE: THRESHOLD})
    assert result.rc == 1, result
    failure = FAILED_STORE.match(result.stderr.splitlines()[-1])
    assert failure, result
    text = failure.group(1)
    assert text.startswith(f"Не удалось загрузить файл {native(tavrel, 'big/backup.bak')} в бакет {rgw.bucket} "
                           f"под ключом {key_of(tavrel, 'big_latest.bak')}: "), text
    assert "S3 ответил 403 QuotaExceeded" in text, text
    assert "отменить" not in text
    assert "загружен" not in (result.output_log or "")
    assert not result.error_log
    assert rgw.pending_uploads() == [] and rgw.keys() == []


def test_refused_multipart_upload_is_aborted(tavrel, start_s3):
    # A service with a larger smallest part refuses the completion.
    server = start_s3(min_part_size=6 * MiB)
    make_file(tavrel, "big/backup.bak", THRESHOLD + 1)
    result = upload(tavrel, server, "--dir-scan", "big", env={THRESHOLD_VARIABLE: THRESHOLD})
    assert result.rc == 1, result
    failure = FAILED_STORE.match(result.stderr.splitlines()[-1])
    assert failure and "завершение составной загрузки: S3 ответил 400 EntityTooSmall" in failure.group(1), result
    assert "отменить" not in failure.group(1)
    assert [r["method"] for r in settled_requests(server, 7)][-1] == "DELETE"
    assert server.pending_uploads() == [] and server.keys() == []


def test_multipart_interrupted_by_the_server_stopping(tavrel, start_s3, tmp_path):
    server = start_s3(base_dir=tmp_path / "peer")
    data = make_file(tavrel, "big/backup.bak", 32 * MiB).read_bytes()
    key = key_of(tavrel, "big_latest.bak")
    env = {THRESHOLD_VARIABLE: THRESHOLD}
    outcome = {}
    runner = threading.Thread(target=lambda: outcome.update(result=upload(tavrel, server, "--dir-scan", "big", env=env)))
    runner.start()
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and not any(r["method"] == "PUT" for r in object_requests(server)):
        time.sleep(0.02)
    server.kill()
    runner.join(timeout=300)
    result = outcome["result"]
    assert result.rc == 1, result
    failure = FAILED_STORE.match(result.stderr.splitlines()[-1])
    assert failure and key in failure.group(1), result
    assert "Файл" not in (result.output_log or "").splitlines()[-1]
    assert not result.error_log

    restarted = start_s3(base_dir=tmp_path / "peer", port=server.port)
    again = upload(tavrel, restarted, "--dir-scan", "big", env=env)
    assert again.rc == 0, again
    assert restarted.read_object(key) == data


def test_parts_are_retried_across_a_short_outage(tavrel, start_s3, tmp_path):
    server = start_s3(base_dir=tmp_path / "peer")
    data = make_file(tavrel, "big/backup.bak", 32 * MiB).read_bytes()
    key = key_of(tavrel, "big_latest.bak")
    outcome = {}
    runner = threading.Thread(target=lambda: outcome.update(
        result=upload(tavrel, server, "--dir-scan", "big", env={THRESHOLD_VARIABLE: THRESHOLD})))
    runner.start()
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and not any(r["method"] == "PUT" for r in object_requests(server)):
        time.sleep(0.02)
    # The parts in flight break off; their retries reach the server started again.
    server.kill()
    before_restart = server.requests()
    restarted = start_s3(base_dir=tmp_path / "peer", port=server.port)
    runner.join(timeout=300)
    result = outcome["result"]
    assert result.rc == 0, result
    assert restarted.read_object(key) == data
    assert restarted.pending_uploads() == []
    # The upload was cut by the kill, not finished before it.
    completions = [r for r in before_restart if r["method"] == "POST" and r["query"].startswith("uploadId=")]
    assert completions == []
    assert any(r["method"] == "PUT" and "partNumber=" in r["query"] for r in object_requests(restarted, "PUT"))


# ---- digests: what arrived is what was sent ----------------------------------------------------------

def content_md5(data):
    return base64.b64encode(hashlib.md5(data).digest()).decode("ascii")


def test_every_body_carries_the_md5_of_its_bytes(tavrel, s3):
    small = make_file(tavrel, "small/s.bin", 100_000).read_bytes()
    empty = make_file(tavrel, "empty/e.bin", data=b"").read_bytes()
    big = make_file(tavrel, "big/b.bin", THRESHOLD + 1).read_bytes()
    result = upload(tavrel, s3, "--dir-scan", "small,empty,big", env={THRESHOLD_VARIABLE: THRESHOLD})
    assert result.rc == 0, result

    puts = object_requests(s3, "PUT", at_least=8)
    by_key = {}
    for r in puts:
        by_key.setdefault(r["key"], []).append(r)
    [single] = by_key[key_of(tavrel, "small_latest.bin")]
    assert single["headers"]["content-md5"] == content_md5(small)
    [nothing] = by_key[key_of(tavrel, "empty_latest.bin")]
    assert nothing["headers"]["content-md5"] == content_md5(empty) == "1B2M2Y8AsgTpgAmY7PhCfg=="
    part_number = lambda r: int(re.search(r"partNumber=(\d+)", r["query"])[1])  # noqa: E731
    parts = sorted(by_key[key_of(tavrel, "big_latest.bin")], key=part_number)
    starts = [0, 5 * MiB, 10 * MiB, len(big)]
    assert [r["headers"]["content-md5"] for r in parts] == [content_md5(big[a:b]) for a, b in zip(starts, starts[1:])]
    # Content-MD5 is among the signed headers.
    assert all("content-md5" in r["signed_headers"].split(";") for r in puts)
    assert s3.read_object(key_of(tavrel, "big_latest.bin")) == big


@pytest.mark.parametrize("multipart", [False, True], ids=["single", "multipart"])
def test_a_body_damaged_on_the_way_is_sent_again(tavrel, start_damaging_s3, multipart):
    # On RGW the refusal is the server's own Content-MD5 check.
    server = start_damaging_s3(1)
    size = THRESHOLD + 1 if multipart else 300_000
    data = make_file(tavrel, "DB1/a.bak", size).read_bytes()
    result = upload(tavrel, server, "--dir-scan", "DB1", env={THRESHOLD_VARIABLE: THRESHOLD})
    assert result.rc == 0, result
    key = key_of(tavrel, "DB1_latest.bak")
    assert log_texts(result)[-1] == f"Файл {native(tavrel, 'DB1/a.bak')} размером {size} загружен"

    puts = object_requests(server, "PUT", at_least=2 if not multipart else 5)
    damaged = [r for r in puts if r["damaged"]]
    assert [(r["status"], r["error"]) for r in damaged] == [(400, "BadDigest")]
    # The same body again, this time whole.
    again = [r for r in puts if r["query"] == damaged[0]["query"] and not r["damaged"]]
    assert [(r["status"], r["headers"]["content-md5"]) for r in again] == [(200, damaged[0]["headers"]["content-md5"])]
    assert server.read_object(key) == data
    assert server.pending_uploads() == []


def test_a_body_damaged_on_every_try_fails_the_store(tavrel, start_s3):
    server = start_s3(damage_bodies=100)
    make_file(tavrel, "DB1/a.bak", 50_000)
    result = upload(tavrel, server, "--dir-scan", "DB1")
    assert result.rc == 1, result
    failure = FAILED_STORE.match(result.stderr.splitlines()[-1])
    assert failure, result
    assert failure.group(1).endswith("S3 ответил 400 BadDigest: The Content-MD5 you specified did not match what we "
                                     "received. (попыток: 5)"), failure.group(1)
    assert "загружен" not in (result.output_log or "")
    assert server.keys() == []


# Whether the bucket encrypts with KMS keys, and the size sent: one PUT, or parts.
ANSWERED_ETAG_CASES = {
    "plain": (False, 50_000),
    "kms": (True, 50_000),
    "plain-parts": (False, THRESHOLD + 1),
}


@pytest.mark.parametrize("case", ANSWERED_ETAG_CASES)
def test_an_etag_of_other_bytes(tavrel, start_s3, case):
    # A plain MD5 ETag that is not the MD5 sent means other bytes were stored;
    # objects encrypted with KMS keys have ETags that are no MD5 at all. The
    # answer to a part is checked as that to a single PUT.
    sse_kms, size = ANSWERED_ETAG_CASES[case]
    server = start_s3(etag_mismatch=True, sse_kms=sse_kms)
    data = make_file(tavrel, "DB1/a.bak", size).read_bytes()
    result = upload(tavrel, server, "--dir-scan", "DB1", env={THRESHOLD_VARIABLE: THRESHOLD})
    if sse_kms:
        assert result.rc == 0, result
        return
    assert result.rc == 1, result
    failure = FAILED_STORE.match(result.stderr.splitlines()[-1])
    assert failure and "S3 сохранил другие байты: ETag " in failure.group(1), result
    assert "загружен" not in (result.output_log or "")
    puts = object_requests(server, "PUT", at_least=1)
    if size <= THRESHOLD:
        # Not sent again: the service checked the digest and stored what it says.
        assert len(puts) == 1
        md5 = hashlib.md5(data).hexdigest()
        assert failure.group(1).endswith(f": S3 сохранил другие байты: ETag {other_etag(md5)}, а MD5 отправленного "
                                         f"{md5}"), failure.group(1)
        return
    # The part whose answer came first fails the upload, which is aborted; no part is sent twice.
    said = re.search(r": часть (\d) из 3: S3 сохранил другие байты: ETag ([0-9a-f]{32}), а MD5 отправленного "
                     r"([0-9a-f]{32})$", failure.group(1))
    assert said, failure.group(1)
    number = int(said[1])
    md5 = hashlib.md5(data[(number - 1) * 5 * MiB:number * 5 * MiB]).hexdigest()
    assert (said[2], said[3]) == (other_etag(md5), md5)
    numbers = [re.search(r"partNumber=(\d+)", r["query"])[1] for r in puts]
    assert len(numbers) == len(set(numbers)), puts
    requests = object_requests(server, at_least=len(puts) + 2)
    assert [r["status"] for r in requests if r["method"] == "DELETE"] == [204]
    assert [r for r in requests if r["method"] == "POST" and r["query"].startswith("uploadId=")] == []
    assert server.pending_uploads() == [] and server.keys() == []


# ---- what the server holds, not what a 2xx said ----------------------------------------------------------

def multipart_etag(data, part_size):
    parts = [data[at:at + part_size] for at in range(0, len(data), part_size)]
    return hashlib.md5(b"".join(hashlib.md5(part).digest() for part in parts)).hexdigest() + f"-{len(parts)}"


def other_etag(etag):
    # The peer's lie (server.js otherEtag): the MD5 of a text naming the true ETag, its "-N" kept.
    other = hashlib.md5(f"other bytes than {etag}".encode()).hexdigest()
    return other + etag[32:]


EARLIER = b"the backup of the night before" * 1000
SINGLE_SIZE = 300_000
MULTIPART_SIZE = THRESHOLD + 1


# fault options of the peer, the size sent, the earlier object the key holds (None, EARLIER, or
# SAME_SIZE: bytes of the size sent, as a backup of the day before leaves them, which only the
# ETag tells from the new ones), and what the program must say: (size on the server or None,
# ETag on the server or None) in its failure, or None when the upload must succeed.
SAME_SIZE = "of the same size"
HOLDS_CASES = {
    "put-stored-nothing": ({"store_nothing": True}, SINGLE_SIZE, None, "404"),
    "put-stored-nothing-over-earlier": ({"store_nothing": True}, SINGLE_SIZE, EARLIER, "earlier size"),
    "put-stored-nothing-over-earlier-of-the-same-size": ({"store_nothing": True}, SINGLE_SIZE, SAME_SIZE,
                                                         "earlier etag"),
    "put-stored-fewer-bytes": ({"store_short": 1000}, SINGLE_SIZE, None, "short size"),
    "head-other-etag": ({"head_lie": "etag"}, SINGLE_SIZE, None, "other etag"),
    "head-other-etag-multipart": ({"head_lie": "etag"}, MULTIPART_SIZE, None, "other etag"),
    "head-other-size": ({"head_lie": "size"}, SINGLE_SIZE, None, "larger size"),
    "head-other-etag-kms": ({"head_lie": "etag", "sse_kms": True}, MULTIPART_SIZE, None, None),
    "completion-lost-after-completing": ({"lose_completion": "completed"}, MULTIPART_SIZE, None, None),
    "completion-lost-after-abort-over-earlier": ({"lose_completion": "aborted"}, MULTIPART_SIZE, EARLIER,
                                                 "earlier size"),
    "completion-lost-after-abort-over-earlier-of-the-same-size": ({"lose_completion": "aborted"}, MULTIPART_SIZE,
                                                                  SAME_SIZE, "earlier etag"),
}


@pytest.mark.parametrize("case", HOLDS_CASES)
def test_the_object_on_the_server_decides(tavrel, start_s3, tmp_path, case):
    faults, size, earlier, expected = HOLDS_CASES[case]
    key = key_of(tavrel, "DB1_latest.bak")
    if earlier is not None:
        earlier = os.urandom(size) if earlier == SAME_SIZE else earlier
        # Stored by a peer without faults, which the faulty one then serves.
        plain = start_s3(base_dir=tmp_path / "peer")
        status, answer = sigv4.s3_request(plain, "PUT", key, earlier)
        assert status == 200, answer
        plain.kill()
    server = start_s3(base_dir=tmp_path / "peer", **faults)
    data = make_file(tavrel, "DB1/a.bak", size).read_bytes()
    result = upload(tavrel, server, "--dir-scan", "DB1", env={THRESHOLD_VARIABLE: THRESHOLD})
    heads = [r for r in object_requests(server, "HEAD", at_least=3) if r["key"] == key]
    assert len(heads) == 1 and heads[0]["signature_ok"], (heads, result)
    assert server.pending_uploads() == []
    if expected is None:
        assert result.rc == 0, result
        assert log_texts(result)[-1] == f"Файл {native(tavrel, 'DB1/a.bak')} размером {size} загружен"
        assert not result.error_log
        assert server.read_object(key) == data
        return

    assert result.rc == 1, result
    failure = FAILED_STORE.match(result.stderr.splitlines()[-1])
    assert failure, result
    text = failure.group(1)
    assert text.startswith(f"Не удалось загрузить файл {native(tavrel, 'DB1/a.bak')} в бакет {server.bucket} "
                           f"под ключом {key}: "), text
    sent_etag = multipart_etag(data, 5 * MiB) if size > THRESHOLD else hashlib.md5(data).hexdigest()
    held = {
        "404": f"объект {key} на сервере не найден (S3 ответил 404)",
        "earlier size": f"объект {key} на сервере: размер {len(EARLIER)}, а отправлено {size} байт",
        "short size": f"объект {key} на сервере: размер {size - 1000}, а отправлено {size} байт",
        "larger size": f"объект {key} на сервере: размер {size + 1}, а отправлено {size} байт",
        "other etag": f"объект {key} на сервере: ETag {other_etag(sent_etag)}, ожидался {sent_etag}",
        "earlier etag": f"объект {key} на сервере: ETag {hashlib.md5(earlier or b'').hexdigest()}, "
                        f"ожидался {sent_etag}",
    }[expected]
    assert text.endswith(held), text
    if "lose_completion" in faults:
        # Sent again (by libcurl on the kept-alive connection or by the program's retry), the completion
        # finds no upload; nothing is left to abort.
        assert f"под ключом {key}: завершение составной загрузки: S3 ответил 404 NoSuchUpload: " in text
        assert "отменить" not in text
        assert not object_requests(server, "DELETE")
    assert "загружен" not in (result.output_log or "")
    assert not result.error_log
    if earlier is not None:
        assert server.read_object(key) == earlier


@pytest.mark.parametrize("status", [200, 503])
def test_an_answer_without_end_is_cut_at_one_mib(tavrel, start_s3, status):
    server = start_s3(endless_answer=status)
    make_file(tavrel, "DB1/a.bak", 50_000)
    started = time.monotonic()
    result = upload(tavrel, server, "--dir-scan", "DB1", timeout=120)
    assert time.monotonic() - started < 60, result
    assert result.rc == 1, result
    failure = FAILED_STORE.match(result.stderr.splitlines()[-1])
    assert failure and failure.group(1).endswith(
        f"под ключом {key_of(tavrel, 'DB1_latest.bak')}: S3 ответил {status}: ответ длиннее 1 МиБ, чтение прервано"), \
        result
    assert "загружен" not in (result.output_log or "")
    # Read no further than the 1 MiB kept and what the sockets hold, once: not tried again.
    [put] = object_requests(server, "PUT", at_least=2)
    assert 1024 * 1024 < put["answer_bytes"] < 32 * MiB, put


# ---- redirects ------------------------------------------------------------------------------------

# A request of the upload answered with a redirect (S3's own for another
# region's endpoint, 301, or for a bucket just made, 307): a signature holds
# for one host and path, so the request is neither sent where the Location
# names nor tried again, and the store fails naming the answer. The peer
# redirects the first request of the kind to the address it came to, where
# a client that followed would be served. (status, the request redirected,
# the size sent, what the failure says after the key.)
REDIRECT_CASES = {
    "single-put": (301, "put", SINGLE_SIZE,
                   "S3 ответил 301 PermanentRedirect: The bucket you are attempting to access must be addressed "
                   "using the specified endpoint. Please send all future requests to this endpoint."),
    "multipart-initiate": (307, "initiate", MULTIPART_SIZE,
                           "начало составной загрузки: S3 ответил 307 TemporaryRedirect: Please re-send this request "
                           "to the specified temporary endpoint. Continue to use the original request endpoint for "
                           "future requests."),
    "part": (307, "part", MULTIPART_SIZE,
             "часть {part} из 3: S3 ответил 307 TemporaryRedirect: Please re-send this request to the specified "
             "temporary endpoint. Continue to use the original request endpoint for future requests."),
}


@pytest.mark.parametrize("case", REDIRECT_CASES)
def test_a_redirect_is_not_followed(tavrel, start_s3, case):
    status, scope, size, said = REDIRECT_CASES[case]
    server = start_s3(redirect=(status, scope))
    make_file(tavrel, "DB1/a.bak", size)
    key = key_of(tavrel, "DB1_latest.bak")
    result = upload(tavrel, server, "--dir-scan", "DB1", env={THRESHOLD_VARIABLE: THRESHOLD})

    assert result.rc == 1, result
    requests = object_requests(server, at_least=2)
    [redirected] = [r for r in requests if r["redirected"]]
    assert (redirected["status"], redirected["key"]) == (status, key), redirected
    # The same request (method and query: the part's number) was not sent again.
    again = [r for r in requests if (r["method"], r["query"]) == (redirected["method"], redirected["query"])]
    assert again == [redirected], requests
    failure = FAILED_STORE.match(result.stderr.splitlines()[-1])
    assert failure, result
    part = re.search(r"partNumber=(\d+)", redirected["query"])
    assert failure.group(1) == (f"Не удалось загрузить файл {native(tavrel, 'DB1/a.bak')} в бакет {server.bucket} "
                                f"под ключом {key}: " + said.format(part=part and part[1])), failure.group(1)
    assert "загружен" not in (result.output_log or "")
    assert not result.error_log
    if scope == "part":
        assert [r["status"] for r in requests if r["method"] == "DELETE"] == [204]
    assert server.pending_uploads() == [] and server.keys() == []


# ---- where the keys and the region come from ------------------------------------------------------

def test_region_from_the_refusal_of_a_regional_service(tavrel, start_s3, tmp_path):
    server = start_s3(region="eu-central-1")
    data = make_file(tavrel, "DB1/a.bak", 1_000).read_bytes()
    result = upload(tavrel, server, "--file", "DB1/a.bak")
    assert result.rc == 0, result
    location, put, head = settled_requests(server, 3)
    assert location["query"] == "location=" and location["error"] == "AuthorizationHeaderMalformed"
    assert put["method"] == "PUT" and put["signature_ok"] and put["status"] == 200
    assert head["method"] == "HEAD" and head["signature_ok"] and head["status"] == 200
    assert server.read_object(key_of(tavrel, "a_latest.bak")) == data


def test_keys_from_vault(tavrel, s3, vault):
    vault.set_secret("secrets", "Internal/Services/S3/Tavrel", {"AccessId": s3.access_id, "SecretKey": s3.secret_key})
    data = make_file(tavrel, "DB1/a.bak", 2_000).read_bytes()
    write_settings(tavrel.workdir, {
        "useVault": True,
        "s3": {"url": address(tavrel, s3), "bucket": s3.bucket, "accessId": "ignored-id",
               "upload": {"id": "tavrel", "postfix": "latest", "dirPrefix": "Sync", "dirName": "DB_backups",
                          "file": "DB1/a.bak"}},
        "vault": vault_settings(vault_address(tavrel, vault), vault.role_id, vault.secret_id,
                                s3Secrets=s3_secrets("AccessId", "SecretKey")),
    }, "conf.yaml")
    result = tavrel.run("s-3", "upload", "--use-vault", "--config-file", "conf.yaml")
    assert_no_secrets(result, s3.secret_key, vault.secret_id)
    assert result.rc == 0, result
    texts = log_texts(result, prefixes=("[S3]", "[Vault]"))
    assert texts[:2] == ["Загружаем данные в S3", "Указано использование Vault, получаем логин и пароль из него"]
    assert f"Access ID: {s3.access_id}" in texts
    assert "Успешное получение AccessId - AccessId SecretKey" in log_texts(result, prefixes=("[VAULT]",))
    assert s3.read_object(key_of(tavrel, "a_latest.bak")) == data
