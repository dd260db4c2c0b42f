"""nextcloud upload against Apache mod_dav laid out like Nextcloud: what arrives on
the server (names, bytes, folder tree), the requests that carry it, the lines the
program writes, refused answers and broken connections."""

import os
import re
import time

import pytest

from harness.checks import assert_no_secrets
from harness.settings import nextcloud_secrets, vault_settings, write_settings
from onec_platform import shared_prefix

SECTION = "[Nextcloud]"
COMPLETE = "Загрузка завершена"


def upload(tavrel, webdav, *args, password=None, url=None, env=None, cwd=None):
    result = tavrel.run("nextcloud", "upload", "--login", webdav.user,
                        "--password", webdav.password if password is None else password,
                        "--nextcloud-url", url or webdav.url, *args, env=env, cwd=cwd)
    assert_no_secrets(result, webdav.password)
    return result


def stdout_lines(result):
    return result.stdout.splitlines()


def write(path, content, mtime=None):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content)
    if mtime is not None:
        os.utime(path, (mtime, mtime))
    return path


def remote_folder(tavrel, dirname="DB_backups", ident="tavrel"):
    return f"PLNQ/Sync/{ident}/{tavrel.hostname}/{dirname}"


def served(webdav, at_least=1, timeout=5.0):
    """The server's request log once it holds at_least requests: Apache writes a
    request's line after the answer has gone out, so it may trail the program."""
    deadline = time.monotonic() + timeout
    requests = webdav.requests()
    while len(requests) < at_least and time.monotonic() < deadline:
        time.sleep(0.05)
        requests = webdav.requests()
    return requests


def remote_tree(webdav):
    """Every file and folder under the user's files, as relative paths."""
    root = webdav.path()
    return sorted(str(p.relative_to(root)) + ("/" if p.is_dir() else "") for p in root.rglob("*"))


# ---- what arrives -----------------------------------------------------------------------

def test_files_first_then_newest_file_of_each_folder_named_after_its_folder(tavrel, webdav, tmp_path):
    now = time.time()
    db1 = tmp_path / "bk" / "DB1"
    write(db1 / "DB1_old.bak", b"old" * 1000, now - 3600)
    newest = write(db1 / "2024" / "05" / "DB1_0101.bak", os.urandom(700_000), now - 60)
    write(db1 / "2024" / "DB1_mid.bak", b"mid", now - 600)
    db2 = write(tmp_path / "bk" / "DB2" / "DB2_0101.dump.gz", os.urandom(5000), now - 30)
    listed = write(tmp_path / "files" / "report.txt", b"report")

    result = upload(tavrel, webdav, "--file", tavrel.path(listed),
                    "--dir", f"{tavrel.path(db1)},{tavrel.path(db2.parent)}")

    assert result.rc == 0, result
    folder = remote_folder(tavrel)
    # With --dir given every file, also the one named by --file, is named after its folder.
    assert webdav.path(f"{folder}/files_latest.txt").read_bytes() == b"report"
    assert webdav.path(f"{folder}/05_latest.bak").read_bytes() == newest.read_bytes()
    assert webdav.path(f"{folder}/DB2_latest.gz").read_bytes() == db2.read_bytes()
    assert remote_tree(webdav) == ["PLNQ/", "PLNQ/Sync/", "PLNQ/Sync/tavrel/", f"PLNQ/Sync/tavrel/{tavrel.hostname}/",
                                   f"{folder}/", f"{folder}/05_latest.bak", f"{folder}/DB2_latest.gz",
                                   f"{folder}/files_latest.txt"]

    lines = stdout_lines(result)
    files_url = f"{webdav.files_url()}/{folder}"
    links = [line for line in lines if line.startswith("Ссылка на файл: ")]
    assert links == [f"Ссылка на файл: {webdav.webdav_url()}/{folder}/{name}"
                     for name in ("files_latest.txt", "05_latest.bak", "DB2_latest.gz")]
    assert f"Загрузка файла по URL: {files_url}/05_latest.bak" in lines
    assert f"Самый актуальный файл: {tavrel.path(newest)}" in lines
    assert lines[-1] == COMPLETE
    # Both folders are scanned before the first upload.
    scans = [i for i, line in enumerate(lines) if line.startswith("Самый актуальный файл: ")]
    assert max(scans) < lines.index(f"Используем файл: {tavrel.path(listed)}")
    assert result.error_log == ""
    assert f"{SECTION}[Инфо]" in result.output_log and COMPLETE in result.output_log


def test_every_level_is_asked_for_with_mkcol_and_the_body_goes_chunked(tavrel, webdav, tmp_path):
    source = write(tmp_path / "DB1" / "base.bak", os.urandom(300_000))
    webdav.mkdir("PLNQ/Sync")  # existing levels answer 405, which counts as made

    result = upload(tavrel, webdav, "--dir", tavrel.path(source.parent), "--dirname", "a/b", "--id", "client7")

    assert result.rc == 0, result
    levels = ["PLNQ", "PLNQ/Sync", "PLNQ/Sync/client7", f"PLNQ/Sync/client7/{tavrel.hostname}",
              f"PLNQ/Sync/client7/{tavrel.hostname}/a", f"PLNQ/Sync/client7/{tavrel.hostname}/a/b"]
    base = f"/remote.php/dav/files/{webdav.user}"
    requests = served(webdav, 8)
    # After the PUT, the stored size of the same file is asked for.
    file_uri = f"{base}/{levels[-1]}/DB1_latest.bak"
    assert [(r["method"], r["uri"]) for r in requests] == (
        [("MKCOL", f"{base}/{level}") for level in levels] + [("PUT", file_uri), ("PROPFIND", file_uri)])
    assert [r["status"] for r in requests] == ["405", "405", "201", "201", "201", "201", "201", "207"]
    for r in requests:
        assert (r["user"], r["authorization_scheme"]) == (webdav.user, "Basic"), r
    assert all(r["ocs_apirequest"] == "true" for r in requests[:-2])
    put = requests[-2]
    assert (put["transfer_encoding"], put["content_length"]) == ("chunked", "")
    assert webdav.path(f"{levels[-1]}/DB1_latest.bak").read_bytes() == source.read_bytes()
    created = [line for line in stdout_lines(result) if line.startswith("Создали папку: ")]
    assert created == [f"Создали папку: {part}" for part in ["PLNQ", "Sync", "client7", tavrel.hostname, "a", "b"]]


def test_cyrillic_names_with_blanks_arrive_under_their_real_names(tavrel, webdav, tmp_path):
    source = write(tmp_path / "Бухгалтерия 2024" / "база от 01.05.bak", os.urandom(50_000))

    result = upload(tavrel, webdav, "--file", tavrel.path(source), "--dirname", "Архив 1С/База данных",
                    "--postfix", "")

    assert result.rc == 0, result
    folder = remote_folder(tavrel, "Архив 1С/База данных")
    assert webdav.path(f"{folder}/база от 01.05.bak").read_bytes() == source.read_bytes()
    put, propfind = served(webdav, 9)[-2:]
    assert (put["method"], propfind["method"], propfind["uri"]) == ("PUT", "PROPFIND", put["uri"])
    assert put["uri"].endswith("/%D0%90%D1%80%D1%85%D0%B8%D0%B2%201%D0%A1/%D0%91%D0%B0%D0%B7%D0%B0%20"
                               "%D0%B4%D0%B0%D0%BD%D0%BD%D1%8B%D1%85/%D0%B1%D0%B0%D0%B7%D0%B0%20%D0%BE%D1%82%2001.05.bak")
    # The logs show the names as written.
    lines = stdout_lines(result)
    assert f"Ссылка на файл: {webdav.webdav_url()}/{folder}/база от 01.05.bak" in lines
    assert "Создаваемый путь: " + folder in lines


def test_characters_that_delimit_addresses_stay_in_the_names(tavrel, webdav, tmp_path):
    source = write(tmp_path / "a#b%20c+d&e.bak", b"odd name")

    result = upload(tavrel, webdav, "--file", tavrel.path(source), "--postfix", "x", "--dirname", "q?r#s%41")

    assert result.rc == 0, result
    assert webdav.path(f"{remote_folder(tavrel, 'q?r#s%41')}/a#b%20c+d&e_x.bak").read_bytes() == b"odd name"


def test_empty_file_draws_zero_of_zero_and_arrives_empty(tavrel, webdav, tmp_path):
    source = write(tmp_path / "empty.bak", b"")

    result = upload(tavrel, webdav, "--file", tavrel.path(source))

    assert result.rc == 0, result
    assert webdav.path(f"{remote_folder(tavrel)}/empty_latest.bak").read_bytes() == b""
    # Standard error is redirected: one line per drawing and an empty line at the end.
    assert result.stderr == "Загрузка 0 B/0 B\nЗагрузка 0 B/0 B\n\n"


def test_progress_lines_on_redirected_stderr(tavrel, webdav, tmp_path):
    source = write(tmp_path / "big.bak", os.urandom(3 * 1024 * 1024 + 512 * 1024))

    started = time.monotonic()
    result = upload(tavrel, webdav, "--file", tavrel.path(source))
    seconds = time.monotonic() - started

    assert result.rc == 0, result
    lines = result.stderr.split("\n")
    assert "\r" not in result.stderr
    assert lines[0] == "Загрузка 0 B/3.5 MiB"
    # Lines are padded with blanks to the longest one drawn before.
    assert [line.rstrip(" ") for line in lines[-3:]] == ["Загрузка 3.5 MiB/3.5 MiB", "", ""]
    assert all(len(a.encode()) <= len(b.encode()) for a, b in zip(lines, lines[1:-2]))
    # At most one drawing a second between the first and the last ones
    # (counted against the run's own duration, which a busy machine stretches).
    assert len(lines) <= 8 + int(seconds), result.stderr


def test_a_second_upload_replaces_the_first(tavrel, webdav, tmp_path):
    source = write(tmp_path / "DB1" / "one.bak", b"first version, longer than the second")
    assert upload(tavrel, webdav, "--dir", tavrel.path(source.parent)).rc == 0
    write(tmp_path / "DB1" / "two.bak", b"second", time.time() + 5)

    result = upload(tavrel, webdav, "--dir", tavrel.path(source.parent))

    assert result.rc == 0, result
    assert webdav.path(f"{remote_folder(tavrel)}/DB1_latest.bak").read_bytes() == b"second"
    put = served(webdav, 16)[-2]
    assert (put["method"], put["status"]) == ("PUT", "204")


def test_folder_without_files_sends_nothing_and_completes(tavrel, webdav, tmp_path):
    (tmp_path / "empty folder" / "sub").mkdir(parents=True)

    result = upload(tavrel, webdav, "--dir", tavrel.path(tmp_path / "empty folder"))

    assert result.rc == 0, result
    assert stdout_lines(result)[-2:] == ["Самый актуальный файл: ", COMPLETE]
    assert webdav.requests() == []


# ---- two files, one remote name ------------------------------------------------------------

# (files made, each newer than the one before; options with paths relative to
# the test folder; the remote name both files would get). The error names the
# two files in the order they would be sent: given files first, then folders.
ONE_NAME_CASES = {
    "two folders of one name": (["X/Buh/a.bak", "Y/Buh/b.bak"], [("--dir", "X/Buh,Y/Buh")], "Buh_latest.bak"),
    "two files of one name": (["X/base.bak", "Y/base.bak"], [("--file", "X/base.bak,Y/base.bak")],
                              "base_latest.bak"),
    "file and folder": (["Buh/old.bak", "Buh/new.bak"], [("--file", "Buh/old.bak"), ("--dir", "Buh")],
                        "Buh_latest.bak"),
}


def one_name_case(tavrel, tmp_path, case):
    made, options, name = ONE_NAME_CASES[case]
    now = time.time()
    paths = [write(tmp_path / relative, relative.encode(), now - 600 + 60 * i) for i, relative in enumerate(made)]
    args = []
    for option, value in options:
        args += [option, ",".join(tavrel.path(tmp_path / part) for part in value.split(","))]
    return paths, args, name


@pytest.mark.parametrize("case", ONE_NAME_CASES)
def test_two_files_of_one_remote_name_stop_the_run_before_any_request(tavrel, webdav, tmp_path, case):
    (first, second), args, name = one_name_case(tavrel, tmp_path, case)

    result = upload(tavrel, webdav, *args)

    assert result.rc == 1, result
    address = f"{webdav.files_url()}/{remote_folder(tavrel)}/{name}"
    line = (f"Файлы {tavrel.path(first)} и {tavrel.path(second)} получили бы на сервере одно имя {address}; "
            f"переименуйте папку или файл")
    assert stdout_lines(result)[-1] == line, result
    assert re.search(rf"^\[Nextcloud\]\[Ошибка\]\S+ \S+ {re.escape(line)}$", result.error_log, re.M), result
    assert not any(text.startswith("Имя файла для файлообменника") for text in stdout_lines(result)), result
    assert webdav.requests() == []
    assert remote_tree(webdav) == []


def test_one_file_given_twice_is_no_clash(tavrel, webdav, tmp_path):
    # The folder's newest file is the file given: the server keeps it whole.
    source = write(tmp_path / "Buh" / "base.bak", b"the one backup")

    result = upload(tavrel, webdav, "--file", tavrel.path(source), "--dir", tavrel.path(source.parent))

    assert result.rc == 0, result
    assert webdav.path(f"{remote_folder(tavrel)}/Buh_latest.bak").read_bytes() == b"the one backup"


def test_drive_roots_stay_local_paths(tavrel, webdav, tmp_path):
    # "\\" and "/" are the root of the current drive, "R:\\" a drive's root; the
    # files under them are "\\backups\\..." and "R:\\backups\\...", never the
    # network path "\\\\backups\\..." nor "R:\\\\backups\\...".
    if not tavrel.is_windows:
        pytest.skip("drive roots of Windows")
    prefix = shared_prefix()
    drive = tmp_path / "drive"
    source = write(drive / "backups" / "base.bak", b"the newest, from the root", time.time() + 3600)
    (drive / "work").mkdir()
    letter = prefix.path / "dosdevices" / "r:"
    letter.symlink_to(drive)
    try:
        for given, found in [("R:\\", "R:\\backups\\base.bak"), ("\\", "\\backups\\base.bak"), ("/", "\\backups\\base.bak")]:
            webdav.clear_data()
            result = upload(tavrel, webdav, "--dir", given, env=prefix.env(), cwd=drive / "work")
            assert result.rc == 0, result
            assert f"Самый актуальный файл: {found}" in stdout_lines(result), result
            assert f"Файл {found} загружен" in stdout_lines(result), result
            assert webdav.path(f"{remote_folder(tavrel)}/backups_latest.bak").read_bytes() == source.read_bytes()
    finally:
        letter.unlink()


# ---- --max-age ------------------------------------------------------------------------------

HOUR = 3600
DAY = 24 * HOUR
# Three days four hours and a half: the age reads "3 дня 4 часа" however long the run takes.
STALE = 3 * DAY + 4 * HOUR + 1800
MAX_AGE_VALUE_ERROR = 'error: --max-age: expected a duration such as 36h, 90m or 2d but got "x"'

# (files made: path relative to the test folder -> age in seconds, None for an
# empty folder; the options, their paths relative to the test folder; the
# error line, {path} standing for a path of the test folder as the program
# writes it). The limit is --max-age 36h.
MAX_AGE_CASES = {
    "stale folder after a fresh one": (
        {"fresh/a.bak": HOUR, "stale/sub/b.bak": STALE, "stale/c.bak": STALE + 60}, [("--dir", "fresh,stale")],
        "В папке {stale} самый новый файл {stale/sub/b.bak} изменён 3 дня 4 часа назад, больше --max-age 36h"),
    "empty folder": (
        {"fresh/a.bak": 60, "empty/sub": None}, [("--dir", "fresh,empty")],
        "В папке {empty} нет ни одного файла, а задан --max-age 36h"),
    "stale file": (
        {"old.bak": 2 * DAY + 600, "fresh/a.bak": 60}, [("--file", "old.bak"), ("--dir", "fresh")],
        "Файл {old.bak} изменён 2 дня назад, больше --max-age 36h"),
}


def make_aged(tmp_path, made):
    now = time.time()
    for relative, age in made.items():
        if age is None:
            (tmp_path / relative).mkdir(parents=True)
        else:
            write(tmp_path / relative, relative.encode(), now - age)


def local_args(tavrel, tmp_path, options):
    args = []
    for option, value in options:
        args += [option, ",".join(tavrel.path(tmp_path / part) for part in value.split(","))]
    return args


def with_local_paths(tavrel, tmp_path, line):
    return re.sub(r"\{([^}]+)\}", lambda m: tavrel.path(tmp_path / m.group(1)), line)


def assert_nothing_sent(webdav):
    # Apache logs a request once answered: a short wait lets a late one show.
    assert served(webdav, 1, timeout=1) == []
    assert remote_tree(webdav) == []


@pytest.mark.parametrize("case", MAX_AGE_CASES)
def test_max_age_stops_the_run_before_any_request(tavrel, webdav, tmp_path, case):
    made, options, line = MAX_AGE_CASES[case]
    make_aged(tmp_path, made)

    result = upload(tavrel, webdav, *local_args(tavrel, tmp_path, options), "--max-age", "36h")

    assert result.rc == 1, result
    line = with_local_paths(tavrel, tmp_path, line)
    lines = stdout_lines(result)
    assert lines[-1] == line, result
    assert re.fullmatch(rf"\[Nextcloud\]\[Ошибка\]\S+ \S+ {re.escape(line)}\n", result.error_log), result
    # Every folder is scanned first, as without the limit.
    folders = [part for option, value in options if option == "--dir" for part in value.split(",")]
    assert [text for text in lines if text.startswith("Будем искать")] == [
        f"Будем искать самый актуальный файл в папке: {tavrel.path(tmp_path / folder)}" for folder in folders]
    assert not any(text.startswith("Имя файла для файлообменника") for text in lines), result
    assert_nothing_sent(webdav)


def test_max_age_passes_fresh_files_and_changes_no_line(tavrel, webdav, tmp_path):
    # A file dated ahead of the clock counts as just made.
    make_aged(tmp_path, {"DB1/old.bak": 3 * DAY, "DB1/new.bak": 35 * HOUR, "DB2/a.bak": -HOUR, "f.bak": 60})
    args = local_args(tavrel, tmp_path, [("--file", "f.bak"), ("--dir", "DB1,DB2")])

    without = upload(tavrel, webdav, *args)
    assert without.rc == 0, without
    webdav.clear_data()
    result = upload(tavrel, webdav, *args, "--max-age", "36h")

    assert result.rc == 0, result
    assert result.stdout == without.stdout
    assert result.error_log == ""
    folder = remote_folder(tavrel)
    assert webdav.path(f"{folder}/DB1_latest.bak").read_bytes() == b"DB1/new.bak"
    assert webdav.path(f"{folder}/DB2_latest.bak").read_bytes() == b"DB2/a.bak"


def test_max_age_leaves_a_missing_file_to_its_own_error(tavrel, webdav, tmp_path):
    args = ["--file", tavrel.path(tmp_path / "no such.bak")]
    without = upload(tavrel, webdav, *args)
    result = upload(tavrel, webdav, *args, "--max-age", "36h")
    assert result.rc == without.rc == 1, result
    assert stdout_lines(result)[-1].startswith("Ошибка открытия файла: ")
    assert result.stdout == without.stdout


def test_max_age_from_the_configuration_file(tavrel, webdav, tmp_path):
    make_aged(tmp_path, {"DB1/base.bak": 2 * HOUR})
    config = write_settings(tmp_path, {"nextcloud": {
        "login": webdav.user, "password": webdav.password, "url": webdav.url,
        "upload": {"dir": tavrel.path(tmp_path / "DB1"), "maxAge": "90m"}}})

    result = tavrel.run("nextcloud", "upload", "-c", tavrel.path(config))

    assert_no_secrets(result, webdav.password)
    assert result.rc == 1, result
    line = (f"В папке {tavrel.path(tmp_path / 'DB1')} самый новый файл {tavrel.path(tmp_path / 'DB1' / 'base.bak')} "
            f"изменён 2 часа назад, больше --max-age 90m")
    assert stdout_lines(result)[-1] == line, result
    assert f"{SECTION}[Ошибка]" in result.error_log and line in result.error_log
    assert_nothing_sent(webdav)


@pytest.mark.parametrize("where", ["command line", "configuration file"])
def test_malformed_max_age_is_refused_before_anything_runs(tavrel, webdav, tmp_path, where):
    source = write(tmp_path / "f.bak", b"x")
    if where == "command line":
        result = upload(tavrel, webdav, "--file", tavrel.path(source), "--max-age", "x")
        program = "tavrel.exe" if tavrel.is_windows else "tavrel"
        assert result.stderr == f"{program}: {MAX_AGE_VALUE_ERROR}\n", result
        assert result.output_log == "" and result.error_log == ""
    else:
        config = write_settings(tmp_path, {"nextcloud": {"upload": {"maxAge": "x"}}})
        result = upload(tavrel, webdav, "--file", tavrel.path(source), "-c", tavrel.path(config))
        assert result.error_log.startswith("[Загрузка настроек][Ошибка]"), result
        assert result.error_log.endswith('cannot decode the value "x" into a duration such as 36h, 90m or 2d\n')
    assert result.rc == 1, result
    assert_nothing_sent(webdav)


# ---- credentials --------------------------------------------------------------------------

def test_password_from_vault_with_a_configuration_file(tavrel, webdav, vault, tmp_path):
    source = write(tmp_path / "DB7" / "base.bak", os.urandom(20_000))
    vault.set_secret("secrets", "Internal/Services/Nextcloud", {webdav.user: webdav.password, "other": "x-unused"})
    config = write_settings(tmp_path, {
        "useVault": True,
        "nextcloud": {"login": webdav.user, "url": webdav.url,
                      "upload": {"id": "tavrel", "postfix": "latest", "dirname": "DB_backups",
                                 "dir": tavrel.path(source.parent)}},
        "vault": vault_settings(vault.url, vault.role_id, vault.secret_id,
                                nextcloudSecrets=nextcloud_secrets(webdav.user)),
    })

    result = tavrel.run("nextcloud", "upload", "--config-file", tavrel.path(config))

    assert_no_secrets(result, webdav.password, vault.secret_id)
    assert "hvs." not in result.stdout + result.stderr + result.output_log + result.error_log
    assert result.rc == 0, result
    assert webdav.path(f"{remote_folder(tavrel)}/DB7_latest.bak").read_bytes() == source.read_bytes()
    lines = stdout_lines(result)
    assert "Указано использование Vault, получаем логин и пароль из него" in lines
    assert f"Успешное получение пароля пользователя {webdav.user}" in lines
    assert f"Пользователь: {webdav.user}" in lines
    assert "[Vault][Инфо]" in result.output_log
    reads = [r for r in vault.requests() if "/data/" in r["path"]]
    assert [r["path"] for r in reads] == ["/v1/secrets/data/Internal/Services/Nextcloud"]


def test_given_password_wins_over_vault(tavrel, webdav, tmp_path):
    source = write(tmp_path / "f.bak", b"x")
    result = upload(tavrel, webdav, "--file", tavrel.path(source), "--use-vault")
    assert result.rc == 0, result
    assert "Указано использование Vault, получаем логин и пароль из него" not in result.stdout


@pytest.mark.parametrize("extra, message", [
    ([], "Не указан пароль для Nextcloud и не указано использование vault для получения пароля"),
    (["--use-vault"], "Не указан путь до файла настроек Vault для работы"),
])
def test_missing_password(tavrel, webdav, tmp_path, extra, message):
    source = write(tmp_path / "f.bak", b"x")
    result = tavrel.run("nextcloud", "upload", "--login", webdav.user, "--nextcloud-url", webdav.url,
                        "--file", tavrel.path(source), *extra)
    assert result.rc == 1, result
    assert stdout_lines(result)[-1] == message
    assert f"{SECTION}[Ошибка]" in result.error_log and message in result.error_log
    assert webdav.requests() == []


def test_nothing_to_send_and_no_configuration_file(tavrel, webdav):
    result = upload(tavrel, webdav)
    assert result.rc == 1, result
    assert stdout_lines(result)[-1] == ("Для загрузки данных в nextcloud, должен быть заполнен один из параметров "
                                        "--dir или --file, либо существовать файл настроек")


def test_configuration_file_without_dir_and_file_completes_with_nothing_sent(tavrel, webdav, tmp_path):
    config = write_settings(tmp_path, {"nextcloud": {"login": webdav.user, "password": webdav.password,
                                                     "url": webdav.url}}, "c.yaml")
    result = tavrel.run("nextcloud", "upload", "-c", tavrel.path(config))
    assert_no_secrets(result, webdav.password)
    assert result.rc == 0, result
    assert stdout_lines(result)[-1] == COMPLETE
    assert webdav.requests() == []


# ---- refused and broken -----------------------------------------------------------------

def test_wrong_password_stops_at_the_first_folder(tavrel, webdav, tmp_path):
    source = write(tmp_path / "f.bak", b"x")
    result = upload(tavrel, webdav, "--file", tavrel.path(source), password="Wrong-password-1")
    assert_no_secrets(result, "Wrong-password-1")
    assert result.rc == 1, result
    assert "Ошибка создания папки PLNQ\nОтвет сервера:\n" in result.stdout
    assert "401" in result.error_log or "Unauthorized" in result.error_log
    assert COMPLETE not in result.stdout
    assert [(r["method"], r["status"]) for r in served(webdav, 1)] == [("MKCOL", "401")]


def test_folder_refused_by_the_server(tavrel, webdav, tmp_path):
    source = write(tmp_path / "f.bak", b"x")
    webdav.set_fault("MKCOL", f"/remote.php/dav/files/{webdav.user}/PLNQ/Sync/tavrel", 500, "квота исчерпана")
    result = upload(tavrel, webdav, "--file", tavrel.path(source))
    assert result.rc == 1, result
    # A server's failure is tried again until the suite's outage budget is spent.
    assert re.search(r"\nОшибка создания папки tavrel \(попыток: \d+, сервер недоступен \d+ с\)\n"
                     r"Ответ сервера:\nквота исчерпана\n$", result.stdout), result
    assert "[Nextcloud][Ошибка]" in result.error_log
    assert "Сервер недоступен, повторяем запрос MKCOL через 1 с" in result.stdout
    methods = [r["method"] for r in served(webdav, 5)]
    assert "PUT" not in methods and methods.count("MKCOL") >= 5


@pytest.mark.parametrize("status", [207, 404, 409, 500])
def test_upload_refused_by_the_server(tavrel, webdav, tmp_path, status):
    first = write(tmp_path / "a" / "first.bak", b"first")
    second = write(tmp_path / "b" / "second.bak", b"second")
    path = f"/remote.php/dav/files/{webdav.user}/{remote_folder(tavrel)}/second_latest.bak"
    webdav.set_fault("PUT", path, status, f"ответ {status}")

    result = upload(tavrel, webdav, "--file", f"{tavrel.path(first)},{tavrel.path(second)}")

    assert result.rc == 1, result
    # A server's failure (500) is tried again until the suite's outage budget is spent.
    tries = r" \(попыток: \d+, сервер недоступен \d+ с\)" if status == 500 else ""
    assert re.search(f"\nОтвет сервера{tries}:\nответ {status}\n$", result.stdout), result
    assert re.search(f"Ответ сервера{tries}:\nответ {status}", result.error_log)
    assert COMPLETE not in result.stdout
    # What went before the failure stays on the server.
    assert webdav.path(f"{remote_folder(tavrel)}/first_latest.bak").read_bytes() == b"first"


# The request answered, its status, body and Location ({moved}: the same file
# at the server's other address), and the run's error line. A redirect is
# not followed: a signed-in request sent elsewhere is not the check of what
# this address holds.
STORED_SIZE_CASES = {
    # A server that answers "created" but holds other bytes (here: the earlier file).
    "other-size": ("PUT", 201, "", None, "сервер хранит по адресу {url} 5 байт вместо 6, отправленных из файла {path}"),
    "no-answer": ("PROPFIND", 500, "сломано", None,
                  "не удалось проверить размер файла {path} на сервере по адресу {url}: "
                  "сервер ответил на PROPFIND кодом 500 (попыток: "),
    "redirected": ("PROPFIND", 302, "moved", "{moved}",
                   "не удалось проверить размер файла {path} на сервере по адресу {url}: "
                   "сервер ответил перенаправлением 302 на {moved}; по перенаправлению запрос не повторяется"),
    "redirected-nowhere": ("PROPFIND", 301, "moved", None,
                           "не удалось проверить размер файла {path} на сервере по адресу {url}: "
                           "сервер ответил перенаправлением 301 без адреса; по перенаправлению запрос не повторяется"),
}


@pytest.mark.parametrize("case", STORED_SIZE_CASES)
def test_stored_size_is_checked_after_the_upload(tavrel, webdav, tmp_path, case):
    method, status, body, location, reason = STORED_SIZE_CASES[case]
    source = write(tmp_path / "DB1" / "base.bak", b"second")
    folder = remote_folder(tavrel)
    webdav.seed(f"{folder}/DB1_latest.bak", b"first")
    moved = f"{webdav.webdav_url()}/{folder}/DB1_latest.bak"
    webdav.set_fault(method, f"/remote.php/dav/files/{webdav.user}/{folder}/DB1_latest.bak", status, body,
                     location and location.format(moved=moved))

    result = upload(tavrel, webdav, "--dir", tavrel.path(source.parent))

    assert result.rc == 1, result
    url = f"{webdav.files_url()}/{folder}/DB1_latest.bak"
    line = "Ошибка: " + reason.format(url=url, path=tavrel.path(source), moved=moved)
    retried = status >= 500
    if retried:
        # Tried again until the suite's outage budget is spent.
        line = re.escape(line) + r"\d+, сервер недоступен \d+ с\)"
        assert re.fullmatch(line, stdout_lines(result)[-1]), result
        assert re.search(line, result.error_log)
    else:
        assert stdout_lines(result)[-1] == line
        assert line in result.error_log
    assert f"{SECTION}[Ошибка]" in result.error_log
    assert COMPLETE not in result.stdout and "Файл " not in result.stdout
    requests = served(webdav, 9 if retried else 7)
    methods = [r["method"] for r in requests]
    after_put = methods[len(methods) - methods[::-1].index("PUT"):]
    assert after_put == ["PROPFIND"] * len(after_put) and (len(after_put) >= 3 if retried else len(after_put) == 1)
    # Nothing was asked for at the address the redirect named.
    assert [r for r in requests if r["uri"].startswith("/remote.php/webdav/")] == []


def test_connection_dropped_mid_upload(tavrel, start_flaky, tmp_path):
    flaky = start_flaky(cut_after=256 * 1024)
    source = write(tmp_path / "f.bak", os.urandom(4 * 1024 * 1024))

    result = tavrel.run("nextcloud", "upload", "--login", flaky.user, "--password", flaky.password,
                        "--nextcloud-url", flaky.url, "--file", tavrel.path(source))

    assert_no_secrets(result, flaky.password)
    assert result.rc == 1, result
    assert COMPLETE not in result.stdout
    assert "Файл" not in result.stdout.split("Загрузка по URL: ")[-1]
    error = stdout_lines(result)[-1]
    # Cut every time: tried again until the suite's outage budget is spent.
    assert error.startswith("Ошибка: Put ") and re.search(r" \(попыток: \d+, сервер недоступен \d+ с\)$", error), result
    assert error in result.error_log
    puts = [r for r in flaky.requests() if r["method"] == "PUT"]
    assert len(puts) >= 3 and all(r["authorized"] for r in puts)


def test_server_that_does_not_listen(tavrel, tmp_path):
    import socket
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        port = sock.getsockname()[1]
    source = write(tmp_path / "f.bak", b"x")
    result = tavrel.run("nextcloud", "upload", "--login", "u", "--password", "Closed-pass-1",
                        "--nextcloud-url", f"http://127.0.0.1:{port}", "--file", tavrel.path(source))
    assert_no_secrets(result, "Closed-pass-1")
    assert result.rc == 1, result
    # The folder request's failure is not acted on; the upload right after ends the run.
    assert stdout_lines(result)[-1].startswith("Ошибка: Put ")
    assert COMPLETE not in result.stdout


def test_missing_local_file(tavrel, webdav, tmp_path):
    result = upload(tavrel, webdav, "--file", tavrel.path(tmp_path / "no such.bak"))
    assert result.rc == 1, result
    assert stdout_lines(result)[-1].startswith("Ошибка открытия файла: ")


def test_untrusted_certificate_is_refused(tavrel, ca, start_webdav, tmp_path):
    if tavrel.is_windows:
        pytest.skip("Schannel under Wine does not verify; certificate refusal is checked on the Linux build")
    cert, key = ca.bad_cert("wrong-host")
    server = start_webdav(cert=cert, key=key)
    source = write(tmp_path / "f.bak", b"x")
    result = upload(tavrel, server, "--file", tavrel.path(source))
    assert result.rc == 1, result
    assert stdout_lines(result)[-1].startswith("Ошибка: Put ")
    assert [r for r in served(server, 1, timeout=1) if r["method"] == "PUT"] == []
    assert not list(server.path().rglob("*.bak"))


def test_server_offering_http2(tavrel, start_webdav, tmp_path):
    server = start_webdav(http2=True)
    source = write(tmp_path / "DB1" / "base.bak", os.urandom(1_200_000))

    result = upload(tavrel, server, "--dir", tavrel.path(source.parent))

    assert result.rc == 0, result
    assert server.path(f"{remote_folder(tavrel)}/DB1_latest.bak").read_bytes() == source.read_bytes()
    requests = served(server, 6)
    # Under Wine, Schannel offers no ALPN and the connection stays on HTTP/1.1.
    expected = {"HTTP/1.1"} if tavrel.is_windows else {"HTTP/2.0"}
    assert {r["protocol_version"] for r in requests} == expected, requests
    dest = tmp_path / "back"
    dest.mkdir()
    url = f"{server.webdav_url()}/{remote_folder(tavrel)}/DB1_latest.bak"
    back = tavrel.run("nextcloud", "download", "--login", server.user, "--password", server.password,
                      "--url", url, "--dest", tavrel.path(dest))
    assert_no_secrets(back, server.password)
    assert back.rc == 0, back
    assert (dest / "DB1_latest.bak").read_bytes() == source.read_bytes()
