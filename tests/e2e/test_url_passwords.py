"""Passwords inside addresses. An address may carry credentials,
https://user:password@host/...: the --nextcloud-url of nextcloud upload, the
--url of nextcloud download and of s-3 upload, the Vault address of a
configuration file. Wherever the program shows such an address (information
lines, error lines and the errors of libcurl quoted in them, the link to the
uploaded file, redirect targets) it keeps the user name and writes ********
for the password; the password itself, as written or percent-decoded, reaches
neither the console nor a log, whether the run succeeds or fails.

What goes on the wire stays as it was: --login and --password are the
credentials sent (libcurl prefers them to those of the address).

The guarded fixture looks for the passwords of the addresses every run is
given (harness.checks.secrets_given); these tests look for them once more and
pin the form the addresses are shown in."""

import os
from urllib.parse import unquote

import pytest

from harness.checks import assert_no_secrets
from harness.settings import server_secrets_settings, vault_address, write_settings
from peers.common.proc import free_port

MASK = "********"
URL_USER = "url-user"
# Passwords as they may stand in an address: plain, holding ":", and with
# "@", ":" and "/" percent-encoded (the program must hide both the escaped
# and the decoded form).
PASSWORDS = {"plain": "Url-Pa55word-plain", "colon": "Url:Pa55:word", "escaped": "Url%40Pa55%3Aw%2Frd"}
ESCAPED = PASSWORDS["escaped"]


def with_password(url, password, user=URL_USER):
    scheme, rest = url.split("://", 1)
    return f"{scheme}://{user}:{password}@{rest}"


def masked(url, user=URL_USER):
    return with_password(url, MASK, user)


def hidden(result, password, *more):
    """No trace of the password, written or decoded, in the run's output; the
    mask stands where it was."""
    assert_no_secrets(result, password, unquote(password), *more)
    assert f"{URL_USER}:{MASK}@" in result.stdout, result
    return result


def closed_address():
    return f"https://127.0.0.1:{free_port()}"


def last_line(result):
    return result.stdout.rstrip("\n").splitlines()[-1]


# ---- nextcloud upload ------------------------------------------------------------------

def upload(tavrel, base, source, password=ESCAPED, login="", flag_password="", env=None):
    return tavrel.run("nextcloud", "upload", "--login", login, "--password", flag_password,
                      "--nextcloud-url", with_password(base, password), "--file", tavrel.path(source), env=env)


@pytest.fixture
def source(tmp_path):
    path = tmp_path / "DB1" / "base.bak"
    path.parent.mkdir()
    path.write_bytes(b"backup" * 10_000)
    return path


@pytest.mark.parametrize("form", PASSWORDS)
def test_upload_shows_the_address_with_the_password_hidden(tavrel, webdav, source, form):
    password = PASSWORDS[form]
    result = hidden(upload(tavrel, webdav.url, source, password, webdav.user, webdav.password), password,
                    webdav.password)

    assert result.rc == 0, result
    base = masked(webdav.url)
    lines = result.stdout.splitlines()
    assert f"Адрес файлообменника: {base}" in lines
    assert f"Родительский URL: {base}/remote.php/dav/files/{webdav.user}" in lines
    folder = f"PLNQ/Sync/tavrel/{tavrel.hostname}/DB_backups"
    assert f"Загрузка по URL: {base}/remote.php/dav/files/{webdav.user}/{folder}/base_latest.bak" in lines
    assert f"Ссылка на файл: {base}/remote.php/webdav/{folder}/base_latest.bak" in lines
    assert webdav.path(f"{folder}/base_latest.bak").read_bytes() == source.read_bytes()
    # --login and --password went on the wire, not the address's credentials.
    assert {(r["method"], r["user"]) for r in webdav.requests()} >= {("PUT", webdav.user)}


def test_chunked_upload_shows_the_address_with_the_password_hidden(tavrel, nextcloud, tmp_path):
    big = tmp_path / "DB2" / "big.bak"
    big.parent.mkdir()
    big.write_bytes(os.urandom(3 * 1024 * 1024))
    env = {"TAVREL_NEXTCLOUD_CHUNK_THRESHOLD": str(1024 * 1024)}

    result = hidden(upload(tavrel, nextcloud.url, big, ESCAPED, nextcloud.user, nextcloud.password, env=env),
                    ESCAPED, nextcloud.password)

    assert result.rc == 0, result
    folder = f"PLNQ/Sync/tavrel/{tavrel.hostname}/DB_backups"
    assert f"Ссылка на файл: {masked(nextcloud.url)}/remote.php/webdav/{folder}/big_latest.bak" in result.stdout
    assert nextcloud.path(f"{folder}/big_latest.bak").read_bytes() == big.read_bytes()
    assert any(r["method"] == "MOVE" for r in nextcloud.upload_requests())


@pytest.mark.parametrize("case", ["wrong password", "unreachable", "redirect"])
def test_failed_upload_shows_the_address_with_the_password_hidden(tavrel, webdav, start_redirect, source, case):
    if case == "wrong password":
        base, login, flag = webdav.url, webdav.user, "Wrong-flag-Pa55"
    elif case == "unreachable":
        base, login, flag = closed_address(), "someone", "Flag-Pa55word"
    else:
        base, login, flag = f"{start_redirect().url}/put-to-login", "someone", "Flag-Pa55word"

    result = hidden(upload(tavrel, base, source, ESCAPED, login, flag), ESCAPED, flag)

    assert result.rc == 1, result
    line = last_line(result)
    assert line in result.error_log, result
    if case == "wrong password":
        assert "Ошибка создания папки PLNQ\nОтвет сервера:\n" in result.error_log, result
    elif case == "unreachable":
        assert line.startswith(f'Ошибка: Put "{masked(base)}/remote.php/dav/files/{login}/PLNQ/'), line
        assert "Failed to connect to 127.0.0.1 port" in line, line
    else:
        assert line.startswith(f'Ошибка: Put "{masked(base)}/remote.php/dav/files/{login}/PLNQ/'), line
        # The redirect target is resolved against the address asked for, its user part with it.
        server = base.rsplit("/", 1)[0]
        assert f"перенаправлением 303 на {masked(server)}/login;" in line, line


# ---- nextcloud download --------------------------------------------------------------------

def download(tavrel, url, dest, login, flag_password):
    return tavrel.run("nextcloud", "download", "--login", login, "--password", flag_password, "--url", url,
                      "--dest", tavrel.path(dest))


@pytest.fixture
def dest(tmp_path):
    folder = tmp_path / "dest"
    folder.mkdir()
    return folder


@pytest.mark.parametrize("form", PASSWORDS)
def test_download_shows_the_address_with_the_password_hidden(tavrel, webdav, dest, form):
    password = PASSWORDS[form]
    webdav.seed("f.bin", b"content" * 100)
    url = f"{webdav.webdav_url()}/f.bin"

    result = hidden(download(tavrel, with_password(url, password), dest, webdav.user, webdav.password), password,
                    webdav.password)

    assert result.rc == 0, result
    assert f"Скачиваем файл по URL: {masked(url)}" in result.stdout.splitlines()
    separator = "\\" if tavrel.is_windows else "/"
    assert last_line(result) == (f"Файл {masked(url)} размером 700 успешно загружен по пути "
                                 f"{tavrel.path(dest)}{separator}f.bin")
    assert (dest / "f.bin").read_bytes() == b"content" * 100
    assert [(r["method"], r["user"]) for r in webdav.requests()] == [("HEAD", webdav.user), ("GET", webdav.user)]


@pytest.mark.parametrize("case", ["wrong password", "unreachable", "redirect followed", "redirect refused"])
def test_download_through_failures_and_redirects_hides_the_password(tavrel, webdav, start_redirect, dest, case):
    login, flag = "someone", "Flag-Pa55word"
    if case == "wrong password":
        webdav.seed("f.bin", b"data")
        url, login, flag = f"{webdav.webdav_url()}/f.bin", webdav.user, "Wrong-flag-Pa55"
    elif case == "unreachable":
        url = f"{closed_address()}/f.bin"
    else:
        server = start_redirect()
        url = f"{server.url}/{'moved' if case == 'redirect followed' else 'to-http'}/base.bak"

    result = hidden(download(tavrel, with_password(url, ESCAPED), dest, login, flag), ESCAPED, flag)

    assert f"Скачиваем файл по URL: {masked(url)}" in result.stdout.splitlines()
    line = last_line(result)
    if case == "redirect followed":
        assert result.rc == 0, result
        assert line.startswith(f"Файл {masked(url)} размером "), line
        return
    assert result.rc == 1, result
    assert line in result.error_log, result
    if case == "wrong password":
        assert line == "Авторизация для получения размера файла не удалась. Код возврата: 401 ", line
    elif case == "unreachable":
        assert line.startswith(f'Не удалось получить размер файла: Head "{masked(url)}": Failed to connect'), line
    else:
        assert line.startswith(f'Не удалось получить размер файла: Head "{masked(url)}": '), line
        assert f"незащищённый адрес {server.http_url}/files/base.bak" in line, line


# ---- s-3 upload --------------------------------------------------------------------------

@pytest.mark.parametrize("address, reason", [
    ("access-key:{password}@127.0.0.1:9", "имя пользователя в адресе не допускается"),
    ("https://access-key:{password}@127.0.0.1:9", "схема (https://) не указывается"),
])
def test_s3_address_with_a_password_is_refused_with_the_password_hidden(tavrel, source, address, reason):
    """S3 takes a host and port alone and refuses a user part; the refusal
    names the address with the password hidden."""
    given = address.format(password=ESCAPED)
    shown = address.format(password=MASK)
    result = tavrel.run("s-3", "upload", "--url", given, "--bucket", "backups", "--access-id", "AKIAURLTEST",
                        "--secret-key", "S3-Secret-Key-Url", "--file", tavrel.path(source))
    assert_no_secrets(result, ESCAPED, unquote(ESCAPED))
    assert result.rc == 1, result
    assert f"Адрес s3: {shown}" in result.stdout.splitlines()
    line = last_line(result)
    assert line.startswith(f'Адрес S3 "{shown}" не подходит: {reason}'), line
    assert line in result.error_log, result


# ---- Vault address -----------------------------------------------------------------------

@pytest.mark.parametrize("case", ["read", "unreachable"])
def test_vault_address_with_a_password_is_shown_hidden(tavrel, vault, start_vault, case):
    vault.set_secret("secrets", "Clients/ABC/SRV01", {"CLUSTER_1C_PASS": "Vault-Held-Pa55"})
    if case == "unreachable":
        stopped = start_vault()
        address = vault_address(tavrel, stopped)
        stopped.stop()
    else:
        address = vault_address(tavrel, vault)
    write_settings(tavrel.workdir, server_secrets_settings(with_password(address, ESCAPED), vault.role_id,
                                                          vault.secret_id), "vault.yaml")

    result = hidden(tavrel.run("vault", "server-secrets", "--config-file", "vault.yaml"), ESCAPED,
                    vault.secret_id, "Vault-Held-Pa55")

    assert f"Подключаемся к vault серверу по пути {masked(address)}" in result.stdout.splitlines()
    if case == "read":
        assert result.rc == 0, result
        return
    assert result.rc == 1, result
    assert f"PUT {masked(address)}/v1/auth/approle/login: Failed to connect" in last_line(result), result


# ---- the command line ----------------------------------------------------------------------

def test_usage_error_quoting_an_address_hides_its_password(tavrel):
    """A word the parser does not take is quoted back on standard error."""
    url = "https://127.0.0.1:9/f.bin"
    result = tavrel.run("nextcloud", "download", with_password(url, ESCAPED))
    assert_no_secrets(result, ESCAPED, unquote(ESCAPED))
    assert result.rc == 1, result
    assert f"error: unexpected argument {masked(url)}" in result.stderr, result
