"""Redirects, against a server that answers with them (peers/redirect/redirect_http.py).

An upload is never turned into something else: PUT and MKCOL answered with
a redirect (a proxy sending them to its login page) fail, naming the status
and the address, and nothing is requested there. A download follows
redirects (at most ten, credentials only to the first host) but never from
https to plain http, and a redirect that ends on a web page in place of the
file (a login page) fails with the target left as it was."""

import re

import pytest

from harness.checks import assert_no_secrets

USER, PASSWORD = "redirected-user", "Redirect-pass-7"
COMPLETE = "Загрузка завершена"
DATE = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}"


def error_line(result):
    """The one error line: the last line on standard output, also in logs/error.log."""
    line = result.stdout.rstrip("\n").splitlines()[-1]
    assert re.search(r"^\[Nextcloud\]\[Ошибка\]" + DATE + " " + re.escape(line), result.error_log or "", re.M), result
    return line


def upload(tavrel, server, prefix, source):
    result = tavrel.run("nextcloud", "upload", "--login", USER, "--password", PASSWORD,
                        "--nextcloud-url", f"{server.url}/{prefix}", "--file", tavrel.path(source))
    assert_no_secrets(result, PASSWORD)
    return result


def download(tavrel, url, dest):
    result = tavrel.run("nextcloud", "download", "--login", USER, "--password", PASSWORD, "--url", url,
                        "--dest", tavrel.path(dest))
    assert_no_secrets(result, PASSWORD)
    return result


# ---- uploads ----------------------------------------------------------------------

def test_upload_answered_with_a_redirect_to_a_login_page_fails(tavrel, start_redirect, tmp_path):
    server = start_redirect()
    source = tmp_path / "DB1" / "base.bak"
    source.parent.mkdir()
    source.write_bytes(b"backup" * 10_000)

    result = upload(tavrel, server, "put-to-login", source)

    assert result.rc == 1, result
    line = error_line(result)
    assert line.startswith(f'Ошибка: Put "{server.url}/put-to-login/remote.php/dav/files/{USER}/'), line
    assert f"перенаправлением 303 на {server.url}/login" in line, line
    assert COMPLETE not in result.stdout and "загружен" not in result.stdout, result
    requests = server.requests()
    put = [r for r in requests if r["method"] == "PUT"]
    assert [(r["status"], r["bytes_received"]) for r in put] == [(303, 60_000)]
    # The redirect was not followed: the login page was never asked for.
    assert [r for r in requests if r["path"].startswith("/login")] == []


def test_folder_answered_with_a_redirect_fails_before_the_upload(tavrel, start_redirect, tmp_path):
    server = start_redirect()
    source = tmp_path / "base.bak"
    source.write_bytes(b"backup")

    result = upload(tavrel, server, "mkcol-to-login", source)

    assert result.rc == 1, result
    assert error_line(result) == (f"Ошибка создания папки PLNQ: сервер ответил перенаправлением 303 на "
                                  f"{server.url}/login; по перенаправлению запрос не повторяется")
    assert [(r["method"], r["status"]) for r in server.requests()] == [("MKCOL", 303)]


# ---- downloads ----------------------------------------------------------------------

def test_download_follows_a_redirect_on_the_same_server(tavrel, start_redirect, tmp_path):
    server = start_redirect()
    dest = tmp_path / "dest"
    dest.mkdir()

    result = download(tavrel, f"{server.url}/moved/base.bak", dest)

    assert result.rc == 0, result
    assert (dest / "base.bak").read_bytes() == server.file_body
    seen = [(r["method"], r["path"], r["status"], r["basic_auth"]) for r in server.requests()]
    assert seen == [("HEAD", "/moved/base.bak", 301, True), ("HEAD", "/files/base.bak", 200, True),
                    ("GET", "/moved/base.bak", 301, True), ("GET", "/files/base.bak", 200, True)]


# Where the redirect to plain http comes: on the size request, or only on
# the GET of a server that answers HEAD itself (the GET is refused then, and
# an earlier file of the name keeps its bytes); the error line's start, the
# requests the server saw.
TO_HTTP = [
    pytest.param("to-http", 'Не удалось получить размер файла: Head "{url}": ', None, [("HEAD", 302)],
                 id="head"),
    pytest.param("get-to-http", 'Не удалось загрузить файл по адресу {url} Ошибка: Get "{url}": ',
                 b"yesterday's backup\n", [("HEAD", 200), ("GET", 302)], id="get"),
]


@pytest.mark.parametrize("route, refused, existing, seen", TO_HTTP)
def test_download_never_goes_from_https_to_http(tavrel, start_redirect, tmp_path, route, refused, existing, seen):
    server = start_redirect()
    dest = tmp_path / "dest"
    dest.mkdir()
    if existing is not None:
        (dest / "base.bak").write_bytes(existing)
    url = f"{server.url}/{route}/base.bak"

    result = download(tavrel, url, dest)

    assert result.rc == 1, result
    line = error_line(result)
    assert line.startswith(refused.format(url=url)), line
    assert f"незащищённый адрес {server.http_url}/files/base.bak" in line, line
    assert line.endswith("перенаправление с https на http не выполняется"), line
    assert [r["scheme"] for r in server.requests()] == ["https"] * len(seen), "a request went over plain http"
    assert [(r["method"], r["status"]) for r in server.requests()] == seen
    assert "успешно загружен" not in result.stdout, result
    if existing is None:
        assert list(dest.iterdir()) == []
    else:
        assert [p.name for p in dest.iterdir()] == ["base.bak"] and (dest / "base.bak").read_bytes() == existing


def test_download_redirected_to_another_host_carries_no_credentials(tavrel, start_redirect, tmp_path):
    server = start_redirect()
    dest = tmp_path / "dest"
    dest.mkdir()

    result = download(tavrel, f"{server.url}/elsewhere/base.bak", dest)

    # The same server under the name localhost: without the credentials it refuses.
    assert result.rc == 1, result
    assert error_line(result) == "Авторизация для получения размера файла не удалась. Код возврата: 401 "
    seen = [(r["host"].split(":")[0], r["basic_auth"], r["status"]) for r in server.requests()]
    assert seen == [("127.0.0.1", True, 302), ("localhost", False, 401)]


def test_download_stops_after_ten_redirects(tavrel, start_redirect, tmp_path):
    server = start_redirect()
    dest = tmp_path / "dest"
    dest.mkdir()

    result = download(tavrel, f"{server.url}/loop/0", dest)

    assert result.rc == 1, result
    assert error_line(result).startswith(f'Не удалось получить размер файла: Head "{server.url}/loop/0": ')
    assert [r["path"] for r in server.requests()] == [f"/loop/{n}" for n in range(11)]


# A login or portal page in place of the file: the run fails, the target keeps
# its bytes or is not made, and no temporary file stays behind. One address
# carries a password of its own: the address asked for shows it hidden, the
# page's address shows no user part.
URL_SECRET = "url-Secret-77"


@pytest.mark.parametrize("route, page, content_type, existing, secret", [
    ("to-login", "/login", "text/html", b"yesterday's backup\n", False),
    ("to-portal", "/portal", "Text/HTML; charset=UTF-8", None, True),
])
def test_download_redirected_to_a_web_page_fails_and_keeps_the_target(tavrel, start_redirect, tmp_path, route, page,
                                                                      content_type, existing, secret):
    server = start_redirect()
    dest = tmp_path / "dest"
    dest.mkdir()
    if existing is not None:
        (dest / "base.zip").write_bytes(existing)
    url = f"{server.url}/{route}/base.zip"
    if secret:
        url = url.replace("://", f"://{USER}:{URL_SECRET}@")
    shown = url.replace(URL_SECRET, "********")

    result = download(tavrel, url, dest)
    assert_no_secrets(result, URL_SECRET)

    assert result.rc == 1, result
    assert error_line(result) == (
        f"Не удалось загрузить файл по адресу {shown} Ошибка: сервер перенаправил запрос на страницу HTML "
        f"({server.url}{page}, Content-Type: {content_type}), а не на файл")
    assert "успешно загружен" not in result.stdout, result
    assert sorted(p.name for p in dest.iterdir()) == ([] if existing is None else ["base.zip"])
    if existing is not None:
        assert (dest / "base.zip").read_bytes() == existing
    assert [(r["method"], r["path"]) for r in server.requests()] == [
        ("HEAD", f"/{route}/base.zip"), ("HEAD", page), ("GET", f"/{route}/base.zip"), ("GET", page)]


def test_download_redirected_to_a_web_page_named_html_succeeds(tavrel, start_redirect, tmp_path):
    server = start_redirect()
    dest = tmp_path / "dest"
    dest.mkdir()
    (dest / "report.html").write_bytes(b"last week's report")

    result = download(tavrel, f"{server.url}/to-page/report.html", dest)

    assert result.rc == 0, result
    assert (dest / "report.html").read_bytes() == server.page_body
    assert [p.name for p in dest.iterdir()] == ["report.html"]
    assert result.stdout.splitlines()[-1].startswith(f"Файл {server.url}/to-page/report.html размером "), result
