"""--report FILE: one JSON document per run that got past its command line (or
Prometheus' text format for a FILE ending in ".prom"), written at the run's
end, success or failure, in the file's place in one step: what ran, when, how
it ended, and each file an upload or a download handled with how the server
was found to hold it. A report that cannot be written is an error line of its
own, which hides neither the run's exit code nor its error line.

Every run of the fixture looks for the secrets it was handed in its report too
(harness.checks.report_files)."""

import datetime
import json
import os
import re
import time
from pathlib import Path

import pytest

from harness import sigv4
from harness.checks import assert_no_secrets
from harness.settings import nextcloud_secrets, vault_address, vault_settings, write_settings
from peers.common.proc import free_port

MiB = 1024 * 1024
NOTICE = "Логирую работу в файл ./logs/output.log, ошибки в ./logs/error.log\n"
DATED = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.+)$")
REPORT_LINE = re.compile(r"^\[Отчёт\]\[Ошибка\]\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.+)$")
NEXTCLOUD_THRESHOLD = {"TAVREL_NEXTCLOUD_CHUNK_THRESHOLD": str(12 * MiB)}
S3_THRESHOLD = {"TAVREL_S3_MULTIPART_THRESHOLD": str(12 * MiB)}
FIELDS = ["program", "version", "command", "startTime", "endTime", "endTimestamp", "durationSeconds", "exitCode",
          "error", "totalBytes", "files"]


# ---- helpers ---------------------------------------------------------------------------------

def write(path, content):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content)
    return path


def moment(text):
    assert re.fullmatch(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z", text), text
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc).timestamp()


def run_reported(tavrel, *args, report="report.json", **kwargs):
    """The run with --report in front, its result and its report (None when
    none was written); the report's times are checked against the clock."""
    before = time.time()
    result = tavrel.run("--report", report, *args, **kwargs)
    after = time.time()
    path = Path(kwargs.get("cwd") or tavrel.workdir) / report
    if not path.is_file():
        return result, None
    document = json.loads(path.read_text(encoding="utf-8"))
    assert list(document) == FIELDS, document
    assert (document["program"], document["version"]) == ("tavrel", "0.1.0")
    start, end = moment(document["startTime"]), moment(document["endTime"])
    assert int(before) - 1 <= start <= end <= after + 1, document
    assert document["endTimestamp"] == end
    assert 0 <= document["durationSeconds"] <= after - before + 1
    assert abs(document["durationSeconds"] - (end - start)) <= 1
    assert document["exitCode"] == result.rc
    assert document["totalBytes"] == sum(f["bytes"] for f in document["files"])
    return result, document


def handled(document):
    """(local path, remote address, bytes, verification) of each file; the times checked."""
    for entry in document["files"]:
        assert list(entry) == ["localPath", "remoteAddress", "bytes", "seconds", "verification"], entry
        assert 0 <= entry["seconds"] <= document["durationSeconds"] + 0.01, entry
    return [(f["localPath"], f["remoteAddress"], f["bytes"], f["verification"]) for f in document["files"]]


def stored_size(size):
    return {"method": "storedSize", "storedBytes": size}


def remote_folder(tavrel):
    return f"PLNQ/Sync/tavrel/{tavrel.hostname}/DB_backups"


def nextcloud_args(server, *args, url=None):
    return ["nextcloud", "upload", "--login", server.user, "--password", server.password,
            "--nextcloud-url", url or server.url, *args]


def s3_address(tavrel, server):
    """Under Wine, Schannel checks the test CA by host name: localhost, not 127.0.0.1."""
    return f"localhost:{server.port}" if tavrel.is_windows else server.host


def s3_args(tavrel, server, *args, secret=None):
    return ["s-3", "upload", "--url", s3_address(tavrel, server), "--bucket", server.bucket,
            "--access-id", server.access_id, "--secret-key", secret or server.secret_key, *args]


def s3_key(tavrel, name):
    return f"Sync/tavrel/{tavrel.hostname}/DB_backups/{name}"


# ---- uploads and downloads ---------------------------------------------------------------------

def test_nextcloud_upload_reports_each_file_sent_whole_and_chunked(tavrel, nextcloud, tmp_path):
    small = write(tmp_path / "small" / "Бухгалтерия.bak", os.urandom(100_000))
    large = write(tmp_path / "large" / "zup.bak", os.urandom(12 * MiB + 1))

    result, report = run_reported(tavrel, *nextcloud_args(nextcloud, "--file", tavrel.path(small),
                                                           "--dir", tavrel.path(large.parent)),
                                  env=NEXTCLOUD_THRESHOLD, timeout=300)

    assert result.rc == 0, result
    assert (report["command"], report["error"]) == ("nextcloud upload", "")
    folder = f"{nextcloud.files_url()}/{remote_folder(tavrel)}"
    assert handled(report) == [
        (tavrel.path(small), f"{folder}/small_latest.bak", 100_000, stored_size(100_000)),
        (tavrel.path(large), f"{folder}/large_latest.bak", 12 * MiB + 1, stored_size(12 * MiB + 1)),
    ]
    assert "MOVE" in [r["method"] for r in nextcloud.upload_requests()], "the large file went in chunks"
    # The run's own lines are those of a run without a report.
    assert result.stdout.endswith("Загрузка завершена\n") and result.error_log == ""
    assert "отчёт" not in result.stdout.lower()


def test_a_join_whose_answer_was_lost_is_reported_as_found(tavrel, nextcloud, tmp_path):
    source = write(tmp_path / "DB1" / "base.bak", os.urandom(12 * MiB + 1))
    nextcloud.set_upload_fault("MOVE", status=504, body="Gateway Time-out", after=1, join=4)

    result, report = run_reported(tavrel, *nextcloud_args(nextcloud, "--dir", tavrel.path(source.parent)),
                                  env={**NEXTCLOUD_THRESHOLD, "TAVREL_STALL_SECONDS": "10"}, timeout=300)

    assert result.rc == 0, result
    assert "Сервер ещё собирает файл из частей" in result.stdout
    [(_, _, size, verification)] = handled(report)
    assert (size, verification) == (12 * MiB + 1, {"method": "joinedFileFound", "storedBytes": 12 * MiB + 1})


def test_nextcloud_download_reports_the_size_the_server_stated(tavrel, webdav, tmp_path):
    content = os.urandom(300_000)
    webdav.seed("PLNQ/Архив/база.bak", content)
    url = f"{webdav.webdav_url()}/PLNQ/Архив/база.bak"
    dest = tmp_path / "Папка загрузок"
    dest.mkdir()

    result, report = run_reported(tavrel, "nextcloud", "download", "--login", webdav.user, "--password",
                                  webdav.password, "--url", url, "--dest", tavrel.path(dest))

    assert result.rc == 0, result
    assert (report["command"], report["error"]) == ("nextcloud download", "")
    separator = "\\" if tavrel.is_windows else "/"
    assert handled(report) == [(tavrel.path(dest) + separator + "база.bak", url, len(content),
                                {"method": "statedSize", "statedBytes": len(content)})]
    assert (dest / "база.bak").read_bytes() == content


def test_s3_upload_reports_the_stored_size_and_etag_single_and_multipart(tavrel, s3_peer):
    s3 = s3_peer
    under = write(tavrel.workdir / "under" / "u.bin", os.urandom(1_000_000))
    over = write(tavrel.workdir / "over" / "o.bin", os.urandom(12 * MiB + 1))

    result, report = run_reported(tavrel, *s3_args(tavrel, s3, "--dir-scan", "under,over"), env=S3_THRESHOLD,
                                  timeout=300)

    assert result.rc == 0, result
    assert (report["command"], report["error"]) == ("s-3 upload", "")
    expected = []
    for local, name, size in (("under/u.bin", "under_latest.bin", 1_000_000), ("over/o.bin", "over_latest.bin",
                                                                                 12 * MiB + 1)):
        key = s3_key(tavrel, name)
        _, answered, _ = sigv4.s3_exchange(s3, "HEAD", key)
        etag = answered["etag"].strip('"')
        expected.append((tavrel.path(local), f"https://{s3_address(tavrel, s3)}/{s3.bucket}/{key}", size,
                         {"method": "objectHead", "storedBytes": size, "etag": etag, "etagMatched": True}))
    assert handled(report) == expected
    assert expected[1][3]["etag"].endswith("-3"), "the large file went in three parts"


# ---- failed runs -------------------------------------------------------------------------------

def test_a_run_failing_on_its_second_file_reports_the_first_and_its_error_line(tavrel, webdav, tmp_path):
    first = write(tmp_path / "a" / "first.bak", b"first")
    second = write(tmp_path / "b" / "second.bak", b"second")
    webdav.set_fault("PUT", f"/remote.php/dav/files/{webdav.user}/{remote_folder(tavrel)}/b_latest.bak", 403,
                     "запрещено \"тут\"")

    result, report = run_reported(tavrel, *nextcloud_args(webdav, "--dir",
                                                           f"{tavrel.path(first.parent)},{tavrel.path(second.parent)}"))

    assert result.rc == 1, result
    assert report["error"] == "Ответ сервера:\nзапрещено \"тут\""
    # The error line as the console shows it, and as the error log holds it.
    assert result.stdout.endswith("\n" + report["error"] + "\n"), result
    assert result.error_log.startswith("[Nextcloud][Ошибка]") and result.error_log.endswith(report["error"] + "\n")
    assert handled(report) == [(tavrel.path(first), f"{webdav.files_url()}/{remote_folder(tavrel)}/a_latest.bak",
                                5, stored_size(5))]


def test_a_failed_s3_store_reports_its_dated_line(tavrel, s3):
    write(tavrel.workdir / "DB1" / "a.bak", os.urandom(10_000))

    result, report = run_reported(tavrel, *s3_args(tavrel, s3, "--file", "DB1/a.bak", secret="wrong-secret-Z9q"))

    assert result.rc == 1, result
    match = DATED.match(result.stderr.splitlines()[-1])
    assert match, result
    assert report["error"] == match.group(1)
    assert "SignatureDoesNotMatch" in report["error"] and report["files"] == []
    assert not result.error_log


def test_a_failed_download_reports_no_file(tavrel, webdav, tmp_path):
    webdav.set_fault("GET", "/remote.php/webdav/f.bin", 500, "сломалось")
    webdav.seed("f.bin", b"x" * 1000)

    result, report = run_reported(tavrel, "nextcloud", "download", "--login", webdav.user, "--password",
                                  webdav.password, "--url", f"{webdav.webdav_url()}/f.bin", "--dest",
                                  tavrel.path(tmp_path))

    assert result.rc == 1, result
    assert report["files"] == [] and report["error"] and result.stdout.endswith(report["error"] + "\n")


# ---- which runs are reported -------------------------------------------------------------------------

@pytest.mark.parametrize("args", [["nextcloud", "upload", "--logn", "u"], ["--help"], ["nextcloud", "-h"],
                                  ["--version"]], ids=["usage-error", "help", "group-help", "version"])
def test_a_run_that_ends_with_its_command_line_writes_no_report(tavrel, args):
    plain = tavrel.run(*args)
    result, report = run_reported(tavrel, *args)
    assert report is None
    assert (result.rc, result.stdout, result.stderr) == (plain.rc, plain.stdout, plain.stderr)


def test_a_command_without_handler_is_reported(tavrel):
    result, report = run_reported(tavrel, "vault", "nextcloud-secrets")
    assert result.rc == 0
    assert result.stdout == NOTICE + "Команда vault nextcloud-secrets не найдена\n"
    assert (report["command"], report["exitCode"], report["error"], report["files"]) == (
        "vault nextcloud-secrets", 0, "", [])


def test_the_report_named_in_the_configuration_file_replaces_the_command_lines(tavrel):
    # The file replaces the whole command line, --report among the rest.
    write_settings(tavrel.workdir, {"report": "из файла.json"}, "conf.yaml")
    result = tavrel.run("--report", "command-line.json", "vault", "s-3-secrets", "-c", "conf.yaml")
    assert result.rc == 0, result
    assert not (tavrel.workdir / "command-line.json").exists()
    report = json.loads((tavrel.workdir / "из файла.json").read_text(encoding="utf-8"))
    assert (report["command"], report["exitCode"]) == ("vault s-3-secrets", 0)
    # A file without the key: no report.
    write_settings(tavrel.workdir, {"useVault": False}, "plain.yaml")
    assert tavrel.run("--report", "command-line.json", "vault", "s-3-secrets", "-c", "plain.yaml").rc == 0
    assert not (tavrel.workdir / "command-line.json").exists()


def test_a_configuration_file_that_cannot_be_read_leaves_the_command_lines_report(tavrel):
    (tavrel.workdir / "bad.yaml").write_text("report: [unclosed\n", encoding="utf-8")
    result, report = run_reported(tavrel, "vault", "s-3-secrets", "-c", "bad.yaml")
    assert result.rc == 1, result
    assert report["error"].startswith('в файле "bad.yaml": ') and result.stdout.endswith(report["error"] + "\n")
    assert result.error_log.startswith("[Загрузка настроек][Ошибка]")


# ---- a report that cannot be written --------------------------------------------------------------------

def undated(log):
    return re.sub(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ", "", log or "")


def _place(tavrel, where):
    """The report's path and what stands there before the run."""
    if where == "missing-folder":
        return "нет такой папки/report.json"
    (tavrel.workdir / "a folder").mkdir()
    (tavrel.workdir / "a folder" / "inside.txt").write_text("kept")
    return "a folder"


@pytest.mark.parametrize("where", ["missing-folder", "folder-at-its-place"])
@pytest.mark.parametrize("outcome", ["success", "failure"])
def test_a_report_that_cannot_be_written_keeps_the_runs_outcome(tavrel, where, outcome):
    report = _place(tavrel, where)
    args = ["vault", "nextcloud-secrets"] if outcome == "success" else ["nextcloud", "upload"]
    plain = tavrel.run(*args)

    result = tavrel.run("--report", tavrel.path(report), *args)

    assert result.rc == plain.rc == (0 if outcome == "success" else 1), result
    error_lines = undated(result.error_log).splitlines()
    problem = REPORT_LINE.match(result.error_log.splitlines()[0])
    assert problem, result
    line = problem.group(1)
    assert line.startswith(f"Не удалось записать отчёт о запуске в файл {tavrel.path(report)}. Ошибка: "), line
    # At the run's end; before the run's own error line, which stays the last,
    # on the console and in the log.
    if outcome == "success":
        assert result.stdout == plain.stdout + line + "\n", result
    else:
        *head, last = plain.stdout.splitlines(keepends=True)
        assert result.stdout == "".join(head) + line + "\n" + last, result
    assert error_lines[1:] == undated(plain.error_log).splitlines()
    assert undated(result.output_log) == undated(plain.output_log)
    if where == "folder-at-its-place":
        assert (tavrel.workdir / "a folder" / "inside.txt").read_text() == "kept"
        assert sorted(os.listdir(tavrel.workdir)) == ["a folder", "logs"], "nothing left beside the report"


def test_an_earlier_report_stays_whole_when_the_disk_fails(tavrel, program):
    # A disk that cannot write the bytes back: every fsync fails (the
    # preloaded helper), so the new report never takes the earlier one's place.
    if tavrel.is_windows:
        pytest.skip("a library preloaded into the program (LD_PRELOAD) is Linux's")
    library = Path(program[1]).parent / "failing_flush.so"
    if not library.is_file():
        pytest.fail(f"{library} is missing: build the test helpers with the program")
    (tavrel.workdir / "reports").mkdir()
    earlier = tavrel.workdir / "reports" / "night.json"
    earlier.write_text('{"exitCode": 0}\n')
    asan = ":".join(filter(None, [tavrel.base_env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))

    result = tavrel.run("--report", "reports/night.json", "vault", "nextcloud-secrets",
                        env={"LD_PRELOAD": str(library), "ASAN_OPTIONS": asan})

    assert result.rc == 0, result
    assert re.fullmatch(r"\[Отчёт\]\[Ошибка\]\S+ \S+ " + re.escape(
        "Не удалось записать отчёт о запуске в файл reports/night.json. Ошибка: reports/.night.json.")
                        + r"[0-9a-f]{16}\.tmp: fsync: Input/output error\n", result.error_log), result
    assert earlier.read_text() == '{"exitCode": 0}\n'
    assert os.listdir(tavrel.workdir / "reports") == ["night.json"]


# ---- no secrets ------------------------------------------------------------------------------------------

def test_no_secret_reaches_the_report(tavrel, webdav, vault, tmp_path):
    """The password from Vault and the one written into an address: the
    report shows neither, in the files it names nor in its error line."""
    source = write(tmp_path / "DB1" / "base.bak", b"backup" * 100)
    vault.set_secret("secrets", "Internal/Services/Nextcloud", {"trlm_sync": webdav.password})
    with_password = webdav.url.replace("://", "://url-user:Report-Url-Pa55@")
    write_settings(tavrel.workdir, {
        "useVault": True, "report": "report.json",
        "nextcloud": {"login": webdav.user, "url": with_password,
                      "upload": {"id": "tavrel", "postfix": "latest", "dirname": "DB_backups",
                                 "dir": tavrel.path(source.parent)}},
        "vault": vault_settings(vault_address(tavrel, vault), vault.role_id, vault.secret_id,
                                nextcloudSecrets=nextcloud_secrets("trlm_sync")),
    }, "conf.yaml")
    report = tavrel.workdir / "report.json"

    result = tavrel.run("nextcloud", "upload", "-c", "conf.yaml")
    assert_no_secrets(result, webdav.password, vault.secret_id, "Report-Url-Pa55", files=[report])
    assert result.rc == 0, result
    [entry] = json.loads(report.read_text(encoding="utf-8"))["files"]
    assert entry["remoteAddress"].startswith(webdav.url.replace("://", "://url-user:********@"))

    # A run that fails on the address: its error line quotes it, hidden.
    closed = f"https://url-user:Report-Url-Pa55@127.0.0.1:{free_port()}"
    failed = tavrel.run("--report", "failed.json", *nextcloud_args(webdav, "--dir", tavrel.path(source.parent),
                                                                  url=closed))
    assert failed.rc == 1, failed
    error = json.loads((tavrel.workdir / "failed.json").read_text(encoding="utf-8"))["error"]
    assert closed.replace("Report-Url-Pa55", "********") in error, error


# ---- Prometheus' text format ---------------------------------------------------------------------------

SERIES = re.compile(r'^(tavrel_last_run_[a-z_]+)\{command="([^"]*)",report="([^"]*)"(?:,version="([^"]*)")?\} (\S+)$')


def test_a_prom_file_gets_gauges_for_the_textfile_collector(tavrel, webdav, tmp_path):
    source = write(tmp_path / "DB1" / "base.bak", os.urandom(50_000))
    before = time.time()

    result = tavrel.run("--report", "tavrel-nextcloud.prom", *nextcloud_args(webdav, "--dir",
                                                                             tavrel.path(source.parent)))

    after = time.time()
    assert result.rc == 0, result
    lines = (tavrel.workdir / "tavrel-nextcloud.prom").read_text(encoding="utf-8").splitlines()
    values = {}
    for index in range(0, len(lines), 3):
        help_line, type_line, series = lines[index:index + 3]
        match = SERIES.match(series)
        assert match, series
        name = match.group(1)
        assert help_line.startswith(f"# HELP {name} ") and type_line == f"# TYPE {name} gauge", lines[index:index + 3]
        assert match.group(2, 3) == ("nextcloud upload", "tavrel-nextcloud")
        values[name] = float(match.group(5))
    assert values.pop("tavrel_last_run_info") == 1
    assert values.pop("tavrel_last_run_exit_code") == 0
    assert values.pop("tavrel_last_run_files") == 1 and values.pop("tavrel_last_run_bytes") == 50_000
    start = values.pop("tavrel_last_run_start_timestamp_seconds")
    end = values.pop("tavrel_last_run_end_timestamp_seconds")
    assert before - 1 <= start <= end <= after + 1
    assert values.pop("tavrel_last_run_duration_seconds") == pytest.approx(end - start, abs=0.002)
    assert values == {}
    assert 'version="0.1.0"' in lines[2]


# ---- the flags of a nightly task together ----------------------------------------------------

def test_a_nightly_task_with_every_new_flag_reports_what_each_decided(tavrel, webdav, tmp_path):
    """--max-age, --limit-rate and --report in one run, as a scheduled task
    has them: a fresh folder is sent no faster than the limit and reported;
    the same task over a folder whose newest file is stale sends nothing and
    reports the age line as its error."""
    fresh = write(tmp_path / "fresh" / "base.bak", os.urandom(3 * MiB))
    started = time.monotonic()
    result, report = run_reported(tavrel, *nextcloud_args(webdav, "--dir", tavrel.path(fresh.parent),
                                                          "--max-age", "36h", "--limit-rate", "2M"), timeout=120)
    assert result.rc == 0, result
    assert time.monotonic() - started >= 1.2, "3 MiB at 2 MiB/s take at least a second and a half"
    assert re.search(r"Загрузка 3\.0 MiB/3\.0 MiB, [0-9.]+ (?:KiB|MiB)/с", result.stderr), result.stderr
    folder = f"{webdav.files_url()}/{remote_folder(tavrel)}"
    assert handled(report) == [(tavrel.path(fresh), f"{folder}/fresh_latest.bak", 3 * MiB, stored_size(3 * MiB))]

    stale = write(tmp_path / "stale" / "base.bak", b"old")
    week_ago = time.time() - 7 * 86400
    os.utime(stale, (week_ago, week_ago))
    result, report = run_reported(tavrel, *nextcloud_args(webdav, "--dir", tavrel.path(stale.parent),
                                                          "--max-age", "36h", "--limit-rate", "2M"))
    assert result.rc == 1, result
    error_line = result.stdout.splitlines()[-1]
    assert error_line.startswith(f"В папке {tavrel.path(stale.parent)} самый новый файл "), error_line
    assert error_line.endswith("больше --max-age 36h"), error_line
    assert (report["error"], report["files"]) == (error_line, [])
    assert not webdav.path(f"{remote_folder(tavrel)}/stale_latest.bak").exists(), "nothing was sent"
