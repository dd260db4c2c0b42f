"""nextcloud download against Apache mod_dav and a server that breaks transfers:
the bytes saved and where, the lines written, refused answers, and that a failed
download never harms an earlier file of the same name."""

import os
import re
import shutil
import subprocess
from pathlib import Path
from urllib.parse import quote

import pytest

from harness.checks import assert_no_secrets
from harness.settings import nextcloud_secrets, vault_settings, write_settings

SECTION = "[Nextcloud]"


def download(tavrel, login, password, url, dest, env=None):
    result = tavrel.run("nextcloud", "download", "--login", login, "--password", password,
                        "--url", url, "--dest", tavrel.path(dest), env=env)
    assert_no_secrets(result, password)
    return result


def saved_path(tavrel, dest, name):
    """The destination as the program names it on the success line."""
    separator = "\\" if tavrel.is_windows else "/"
    return tavrel.path(dest) + separator + name


@pytest.fixture
def dest(tmp_path):
    """A destination folder of its own (the program runs in tmp_path/work)."""
    folder = tmp_path / "dest"
    folder.mkdir()
    return folder


def last_line(result):
    return result.stdout.splitlines()[-1]


def test_percent_encoded_url_saves_under_the_decoded_name(tavrel, webdav, dest):
    content = os.urandom(1_500_000)
    webdav.seed("PLNQ/Архив 1/База 1_latest.bak", content)
    url = f"{webdav.webdav_url()}/PLNQ/{quote('Архив 1')}/{quote('База 1_latest.bak')}"

    result = download(tavrel, webdav.user, webdav.password, url, dest)

    assert result.rc == 0, result
    assert (dest / "База 1_latest.bak").read_bytes() == content
    assert os.listdir(dest) == ["База 1_latest.bak"]
    assert last_line(result) == (f"Файл {url} размером {len(content)} успешно загружен по пути "
                                 f"{saved_path(tavrel, dest, 'База 1_latest.bak')}")
    assert f"Скачиваем файл по URL: {url}" in result.stdout
    assert f"Сохраняем в папку: {tavrel.path(dest)}" in result.stdout
    assert f"{SECTION}[Инфо]" in result.output_log and result.error_log == ""
    # The download bar ends with its final line on the redirected stderr.
    assert result.stderr.endswith("100.00% " + result.stderr.rsplit("100.00% ", 1)[1])
    assert result.stderr.endswith(" p/s\n")


def test_url_written_with_cyrillic_letters_and_blanks(tavrel, webdav, dest):
    webdav.seed("Папка с пробелами/отчёт за май.txt", "содержимое")
    url = f"{webdav.files_url()}/Папка с пробелами/отчёт за май.txt"

    result = download(tavrel, webdav.user, webdav.password, url, dest)

    assert result.rc == 0, result
    assert (dest / "отчёт за май.txt").read_text(encoding="utf-8") == "содержимое"
    assert f"Файл {url} размером 20 успешно загружен" in result.stdout


def test_existing_file_is_replaced_not_appended(tavrel, webdav, dest):
    webdav.seed("f.bin", b"new")
    (dest / "f.bin").write_bytes(b"an older and much longer content")

    result = download(tavrel, webdav.user, webdav.password, f"{webdav.webdav_url()}/f.bin", dest)

    assert result.rc == 0, result
    assert (dest / "f.bin").read_bytes() == b"new"


def test_empty_file(tavrel, webdav, dest):
    webdav.seed("empty.bak", b"")
    result = download(tavrel, webdav.user, webdav.password, f"{webdav.webdav_url()}/empty.bak", dest)
    assert result.rc == 0, result
    assert (dest / "empty.bak").read_bytes() == b""
    # Apache states no length when it answers HEAD for an empty file: the
    # download goes on without a total and reports the size as -1.
    assert "размером -1 успешно загружен" in result.stdout
    assert "?%" in result.stderr


@pytest.mark.parametrize("case, status", [("wrong password", 401), ("missing file", 404)])
def test_size_request_refused(tavrel, webdav, dest, case, status):
    webdav.seed("f.bin", b"data")
    password = "Wrong-password-2" if case == "wrong password" else webdav.password
    name = "f.bin" if case == "wrong password" else "nothing.bin"
    (dest / name).write_bytes(b"earlier")

    result = download(tavrel, webdav.user, password, f"{webdav.webdav_url()}/{name}", dest)

    assert result.rc == 1, result
    message = f"Авторизация для получения размера файла не удалась. Код возврата: {status} \n"
    assert result.stdout.endswith(message + "\n")
    assert message in result.error_log
    assert os.listdir(dest) == [name] and (dest / name).read_bytes() == b"earlier"


def test_failed_get_is_a_failure_and_keeps_the_earlier_file(tavrel, webdav, dest):
    webdav.seed("f.bin", b"new content")
    webdav.set_fault("GET", "/remote.php/webdav/f.bin", 500, "сломалось")
    (dest / "f.bin").write_bytes(b"earlier")
    url = f"{webdav.webdav_url()}/f.bin"

    result = download(tavrel, webdav.user, webdav.password, url, dest)

    assert result.rc == 1, result
    assert last_line(result).startswith(f"Не удалось загрузить файл по адресу {url} Ошибка: ")
    assert "500" in last_line(result)
    assert os.listdir(dest) == ["f.bin"] and (dest / "f.bin").read_bytes() == b"earlier"


def test_download_interrupted_midway_keeps_the_earlier_file(tavrel, start_flaky, dest):
    flaky = start_flaky(size=8 * 1024 * 1024, cut_after=3 * 1024 * 1024)
    (dest / "backup.bak").write_bytes(b"the good earlier backup")
    url = f"{flaky.url}/remote.php/webdav/backup.bak"

    result = download(tavrel, flaky.user, flaky.password, url, dest)

    assert result.rc == 1, result
    assert last_line(result).startswith(f"Не удалось загрузить файл по адресу {url} Ошибка: Get ")
    assert os.listdir(dest) == ["backup.bak"]
    assert (dest / "backup.bak").read_bytes() == b"the good earlier backup"


def test_complete_download_from_the_breaking_server_when_nothing_breaks(tavrel, start_flaky, dest):
    flaky = start_flaky(size=2 * 1024 * 1024 + 7, cut_after=2 * 1024 * 1024 + 7)
    result = download(tavrel, flaky.user, flaky.password, f"{flaky.url}/x/data.bin", dest)
    assert result.rc == 0, result
    assert (dest / "data.bin").read_bytes() == flaky.expected_bytes()


UNSAFE_NAMES = ["", "%2E", "%2E%2E", "..", "nul%00byte.bin"]
WINDOWS_UNSAFE_NAMES = ["..%5Cescaped.bin", "C%3Aescaped.bin"]


@pytest.mark.parametrize("name", UNSAFE_NAMES + WINDOWS_UNSAFE_NAMES)
def test_name_from_the_url_stays_inside_the_destination(tavrel, start_flaky, tmp_path, dest, name):
    if name in WINDOWS_UNSAFE_NAMES and not tavrel.is_windows:
        pytest.skip("a backslash or a colon is an ordinary character of a file name here")
    flaky = start_flaky(size=100, cut_after=100)
    before = sorted(os.listdir(tmp_path))

    result = download(tavrel, flaky.user, flaky.password, f"{flaky.url}/folder/{name}", dest)

    assert result.rc == 1, result
    assert last_line(result).startswith("Не удалось создать файл для сохранения данных ")
    assert "недопустимое имя файла" in last_line(result)
    assert os.listdir(dest) == [] and sorted(os.listdir(tmp_path)) == before
    assert [r["method"] for r in flaky.requests()] == ["HEAD"]


def test_encoded_slash_is_decoded_before_the_last_piece_is_taken(tavrel, start_flaky, tmp_path, dest):
    flaky = start_flaky(size=10, cut_after=10)
    result = download(tavrel, flaky.user, flaky.password, f"{flaky.url}/folder/..%2F..%2Fescaped.bin", dest)
    assert result.rc == 0, result
    assert os.listdir(dest) == ["escaped.bin"] and sorted(os.listdir(tmp_path)) == ["dest", "work"]


def test_missing_destination_folder(tavrel, webdav, tmp_path):
    webdav.seed("f.bin", b"x")
    dest = tmp_path / "no such folder"
    result = download(tavrel, webdav.user, webdav.password, f"{webdav.webdav_url()}/f.bin", dest)
    assert result.rc == 1, result
    assert last_line(result).startswith(
        f"Не удалось создать файл для сохранения данных {saved_path(tavrel, dest, 'f.bin')}. Ошибка: ")
    assert not dest.exists()


def test_empty_password_from_vault_sends_no_credentials_on_head_but_empty_ones_on_get(
        tavrel, vault, start_flaky, tmp_path):
    # Open to requests without credentials; one with credentials must carry "reader" and "".
    flaky = start_flaky(size=1000, cut_after=1000, user="reader", password="", anonymous=True)
    vault.set_secret("secrets", "Internal/Services/Nextcloud", {"someone-else": "Other-pass-3"})
    config = write_settings(tmp_path, {
        "useVault": True,
        "nextcloud": {"login": "reader",
                      "download": {"url": f"{flaky.url}/remote.php/webdav/a.bin", "dest": tavrel.path(tmp_path)}},
        "vault": vault_settings(vault.url, vault.role_id, vault.secret_id, nextcloudSecrets=nextcloud_secrets("reader")),
    })

    result = tavrel.run("nextcloud", "download", "-c", tavrel.path(config))

    assert_no_secrets(result, vault.secret_id, "Other-pass-3")
    assert result.rc == 0, result
    assert (tmp_path / "a.bin").read_bytes() == flaky.expected_bytes()
    assert [(r["method"], r["basic_auth"], r["authorized"]) for r in flaky.requests()] == [
        ("HEAD", False, True), ("GET", True, True)]


def test_nothing_given_and_no_configuration_file(tavrel):
    result = tavrel.run("nextcloud", "download", "--login", "u", "--password", "Some-pass-4")
    assert result.rc == 1, result
    assert last_line(result) == ("Для получения данных из nextcloud должены быть заполнены параметры --url и --dest, "
                                 "либо существовать файл настроек")



def traced_calls(trace_dir):
    """The system calls of the program's main thread, in order, as (name, arguments, result),
    strings among the arguments decoded."""
    main = [path for path in trace_dir.iterdir() if "execve(" in path.read_text()]
    assert len(main) == 1, main
    calls = []
    for line in main[0].read_text().splitlines():
        match = re.match(r"^(\w+)\((.*)\) += (-?\d+)", line)
        if match:
            arguments = re.sub(r'"((?:\\x[0-9a-f]{2})*)"',
                               lambda s: bytes.fromhex(s[1].replace("\\x", "")).decode("utf-8", "replace"),
                               match[2])
            calls.append((match[1], arguments, int(match[3])))
    return calls


def test_download_is_on_the_disk_before_it_is_reported(tavrel, webdav, dest, tmp_path):
    # What a crash or a power cut right after the success line would keep:
    # the bytes are flushed before the file takes the target's name, the
    # folder's entries after that, and only then is success reported. Seen
    # in the order of the program's system calls.
    if tavrel.is_windows:
        pytest.skip("no system-call tracer for the Windows build (FlushFileBuffers, MoveFileEx write-through)")
    strace = shutil.which("strace")
    if strace is None or subprocess.run([strace, "-o", os.devnull, "true"]).returncode != 0:
        pytest.skip("strace (Debian package strace) cannot trace here")
    content = os.urandom(300_000)
    webdav.seed("f.bin", content)
    trace_dir = tmp_path / "trace"
    trace_dir.mkdir()
    env = dict(tavrel.base_env)
    if "ASAN_OPTIONS" in env:  # the leak checker cannot run under a tracer
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    result = subprocess.run([strace, "-ff", "-qq", "-xx", "-s", "4096", "-o", str(trace_dir / "t"),
                             "-e", "trace=execve,openat,fsync,fdatasync,rename,renameat,renameat2,write",
                             str(tavrel.binary), "nextcloud", "download", "--login", webdav.user,
                             "--password", webdav.password, "--url", f"{webdav.webdav_url()}/f.bin",
                             "--dest", str(dest)],
                            cwd=tavrel.workdir, env=env, capture_output=True, timeout=120)
    assert result.returncode == 0, result
    assert (dest / "f.bin").read_bytes() == content

    calls = traced_calls(trace_dir)

    def first(test, after=0):
        found = [i for i, (name, arguments, rc) in enumerate(calls) if i > after and test(name, arguments, rc)]
        assert found, calls
        return found[0]

    opened = first(lambda name, arguments, rc: name == "openat" and ".tavrel-download-" in arguments and rc >= 0)
    part = re.search(r"\S*\.tavrel-download-\d+\.part", calls[opened][1])[0]
    synced = first(lambda name, arguments, rc: name == "fsync" and arguments == str(calls[opened][2]), opened)
    renamed = first(lambda name, arguments, rc: name.startswith("rename") and part in arguments
                    and str(dest / "f.bin") in arguments and rc == 0)
    folder = first(lambda name, arguments, rc: name == "openat" and arguments.startswith(f"AT_FDCWD, {dest}, ")
                   and "O_DIRECTORY" in arguments and rc >= 0, renamed)
    folder_synced = first(lambda name, arguments, rc: name == "fsync" and arguments == str(calls[folder][2])
                          and rc == 0, folder)
    reported = first(lambda name, arguments, rc: name == "write" and "успешно загружен" in arguments)
    assert opened < synced < renamed < folder < folder_synced < reported


def test_a_flush_that_fails_fails_the_download_and_keeps_the_earlier_file(tavrel, program, webdav, dest):
    # A disk that cannot write the bytes back: the flush before the file takes
    # the target's name fails (the preloaded helper fails every fsync), so the
    # run fails, the earlier file of the name keeps its bytes and nothing of
    # the download stays beside it. The same order as the traced test above,
    # seen from its outcome.
    if tavrel.is_windows:
        pytest.skip("a library preloaded into the program (LD_PRELOAD) is Linux's")
    library = Path(program[1]).parent / "failing_flush.so"
    if not library.is_file():
        pytest.fail(f"{library} is missing: build the test helpers with the program")
    webdav.seed("f.bin", os.urandom(300_000))
    (dest / "f.bin").write_bytes(b"earlier")
    url = f"{webdav.webdav_url()}/f.bin"
    # A sanitizer build's runtime would refuse to start behind a preloaded library.
    asan = ":".join(filter(None, [tavrel.base_env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))

    result = download(tavrel, webdav.user, webdav.password, url, dest,
                      env={"LD_PRELOAD": str(library), "ASAN_OPTIONS": asan})

    assert result.rc == 1, result
    line = last_line(result)
    assert re.fullmatch(re.escape(f"Не удалось загрузить файл по адресу {url} Ошибка: {dest}/")
                        + r"\.tavrel-download-\d+\.part: fsync: Input/output error", line), line
    assert f"{SECTION}[Ошибка]" in result.error_log and line in result.error_log, result
    assert "успешно загружен" not in result.stdout, result
    assert os.listdir(dest) == ["f.bin"] and (dest / "f.bin").read_bytes() == b"earlier"
    # The whole file came: only its flush failed.
    assert [r["method"] for r in webdav.requests()] == ["HEAD", "GET"]
