"""nextcloud upload of files above the chunk threshold: Nextcloud's chunked upload
(version 2) against the stand-in of its endpoint in front of Apache mod_dav, which
joins the chunks into the folder Apache serves. The requests that carry a file,
retries of refused chunks, the removal of the upload folder after a failure, the
wait for the joined file when the answer to the joining MOVE is lost, the single PUT
against a server without the endpoint, and the lines the program writes, which are
those of a single PUT."""

import datetime
import os
import re
import shutil
import ssl
import tempfile
import threading
import time
import urllib.request
from base64 import b64encode
from pathlib import Path

import pytest

from harness.checks import assert_no_secrets
from harness.disk import largest_file
from harness.program import RETRY_BUDGET_SECONDS
from peers.connect_proxy.connect_proxy import ConnectProxy

MiB = 1024 * 1024
SECTION = "[Nextcloud]"
COMPLETE = "Загрузка завершена"
# Internal setting of the program, for tests only: the chunk threshold in bytes;
# chunks are a quarter of it, but at least 5 MiB.
THRESHOLD_VARIABLE = "TAVREL_NEXTCLOUD_CHUNK_THRESHOLD"
THRESHOLD = 12 * MiB
SMALL = {THRESHOLD_VARIABLE: str(THRESHOLD)}
UPLOAD_ID = re.compile(r"tavrel-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
EARLIER = b"the earlier backup, whole"


def upload(tavrel, server, *args, env=None, timeout=300):
    result = tavrel.run("nextcloud", "upload", "--login", server.user, "--password", server.password,
                        "--nextcloud-url", server.url, *args, env=env, timeout=timeout)
    assert_no_secrets(result, server.password)
    return result


def write(path, size=None, content=None):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content if content is not None else os.urandom(size))
    return path


def remote_folder(tavrel, dirname="DB_backups"):
    return f"PLNQ/Sync/tavrel/{tavrel.hostname}/{dirname}"


def wire(text):
    """A path as the program puts it on the wire: every byte but the unreserved ones percent-encoded."""
    return "/".join(urllib.request.quote(piece, safe="!$&'()*+,;=:@") for piece in text.split("/"))


def fetch(server, ca, relative):
    """The file as Apache serves it."""
    request = urllib.request.Request(f"{server.files_url()}/{wire(relative)}")
    token = b64encode(f"{server.user}:{server.password}".encode()).decode()
    request.add_header("Authorization", f"Basic {token}")
    context = ssl.create_default_context(cafile=str(ca.ca_cert))
    with urllib.request.urlopen(request, context=context, timeout=60) as answer:
        return answer.read()


def settled(read, at_least, timeout=10.0):
    """A request log once it holds at_least records: servers log a request after answering it."""
    deadline = time.monotonic() + timeout
    records = read()
    while len(records) < at_least and time.monotonic() < deadline:
        time.sleep(0.05)
        records = read()
    return records


def chunked_requests(server, at_least):
    return settled(server.upload_requests, at_least)


def until_removed(server, timeout=10.0):
    """The endpoint's requests once it has answered the removal of the upload
    folder (DELETE); chunks cut short by the failure may be answered later."""
    removals = settled(lambda: [r for r in server.upload_requests() if r["method"] == "DELETE"], 1, timeout)
    assert removals, "the upload folder was not removed"
    return server.upload_requests()


def put_sizes(requests):
    """{chunk name: [bytes received, ...]} of the chunk PUTs, in the order answered."""
    sizes = {}
    for r in requests:
        if r["method"] == "PUT":
            sizes.setdefault(r["chunk"], []).append(r["bytes_received"])
    return sizes


def the_chunked_upload(server, relative, size, requests):
    """Checks the requests of one chunked upload that succeeded; returns its upload id."""
    upload_id = requests[0]["upload"]
    assert UPLOAD_ID.fullmatch(upload_id), upload_id
    assert {r["upload"] for r in requests} == {upload_id}
    assert {r["user"] for r in requests} == {server.user}
    destination = f"{server.files_url()}/{wire(relative)}"
    assert {r["destination"] for r in requests} == {destination}
    methods = [r["method"] for r in requests]
    assert methods[0] == "MKCOL" and methods[-1] == "MOVE" and "DELETE" not in methods, methods
    assert requests[0]["path"] == f"/remote.php/dav/uploads/{server.user}/{upload_id}"
    assert requests[-1]["path"] == f"/remote.php/dav/uploads/{server.user}/{upload_id}/.file"
    assert (requests[0]["status"], requests[0]["total_length"]) == (201, None)
    assert requests[-1]["status"] in (201, 204) and requests[-1]["total_length"] == str(size)
    assert all(r["total_length"] == str(size) for r in requests if r["method"] == "PUT")
    assert server.upload_folders() == []
    return upload_id


# ---- what goes in chunks, and how ------------------------------------------------------------

def test_a_file_above_the_threshold_goes_in_chunks_and_one_up_to_it_in_one_put(tavrel, nextcloud, ca, tmp_path):
    under = write(tmp_path / "under" / "u.bak", THRESHOLD)
    over = write(tmp_path / "over" / "o.bak", THRESHOLD + 1)

    result = upload(tavrel, nextcloud, "--dir", f"{tavrel.path(under.parent)},{tavrel.path(over.parent)}", env=SMALL)

    assert result.rc == 0, result
    folder = remote_folder(tavrel)
    requests = chunked_requests(nextcloud, 5)
    the_chunked_upload(nextcloud, f"{folder}/over_latest.bak", THRESHOLD + 1, requests)
    assert requests[-1]["status"] == 201
    # Chunks of a quarter of the threshold (at least 5 MiB), named so that they sort as numbers.
    assert put_sizes(requests) == {"00001": [5 * MiB], "00002": [5 * MiB], "00003": [2 * MiB + 1]}
    assert requests[-1]["joined"] == ["00001", "00002", "00003"]
    assert all(r["content_length"] == str(r["bytes_received"]) for r in requests if r["method"] == "PUT")

    # The file up to the threshold went in one PUT to its address, the other
    # in chunks beside it; after each the stored size was asked for at the
    # file's address, and before the joining MOVE what was there.
    files = f"/remote.php/dav/files/{nextcloud.user}/{folder}"
    apache = [(r["method"], r["uri"]) for r in settled(nextcloud.requests, 19)
              if not r["uri"].startswith("/remote.php/dav/uploads/") and r["method"] != "GET"]
    assert [method for method, _ in apache] == ["MKCOL"] * 5 + ["PUT", "PROPFIND"] + ["MKCOL"] * 5 + ["PROPFIND"] * 2
    assert apache[5:7] == [("PUT", f"{files}/under_latest.bak"), ("PROPFIND", f"{files}/under_latest.bak")]
    assert apache[-2:] == [("PROPFIND", f"{files}/over_latest.bak")] * 2

    # The same lines as for a single PUT, and one progress line for the whole file.
    lines = result.stdout.splitlines()
    over_lines = lines[lines.index(f"Используем файл: {tavrel.path(over)}"):]
    assert over_lines == [f"Используем файл: {tavrel.path(over)}",
                          f"Загрузка по URL: {nextcloud.files_url()}/{folder}/over_latest.bak",
                          f"Файл {tavrel.path(over)} загружен",
                          f"Ссылка на файл: {nextcloud.webdav_url()}/{folder}/over_latest.bak",
                          COMPLETE]
    progress = result.stderr.split("Загрузка 0 B/12 MiB\n")
    assert len(progress) == 3, result.stderr  # one progress line each, both 12 MiB
    assert [line.rstrip(" ") for line in progress[2].split("\n")[-3:]] == ["Загрузка 12 MiB/12 MiB", "", ""]
    assert result.error_log == ""
    # Both read back through Apache.
    assert fetch(nextcloud, ca, f"{folder}/under_latest.bak") == under.read_bytes()
    assert fetch(nextcloud, ca, f"{folder}/over_latest.bak") == over.read_bytes()


def test_many_chunks_with_cyrillic_names_and_blanks(tavrel, nextcloud, ca, tmp_path):
    size = 7 * 5 * MiB + 12345
    source = write(tmp_path / "Бухгалтерия 2024" / "база от 01.05.bak", size)
    nextcloud.seed(f"{remote_folder(tavrel, 'Архив 1С/База данных')}/база от 01.05.bak", EARLIER)

    result = upload(tavrel, nextcloud, "--file", tavrel.path(source), "--dirname", "Архив 1С/База данных",
                    "--postfix", "", env=SMALL)

    assert result.rc == 0, result
    relative = f"{remote_folder(tavrel, 'Архив 1С/База данных')}/база от 01.05.bak"
    assert fetch(nextcloud, ca, relative) == source.read_bytes()
    requests = chunked_requests(nextcloud, 10)
    the_chunked_upload(nextcloud, relative, size, requests)
    assert requests[-1]["status"] == 204  # joined in place of the earlier file
    names = [f"{n:05d}" for n in range(1, 9)]
    assert sorted(put_sizes(requests)) == names
    assert requests[-1]["joined"] == names
    assert requests[0]["destination"].endswith("/%D0%90%D1%80%D1%85%D0%B8%D0%B2%201%D0%A1/%D0%91%D0%B0%D0%B7%D0%B0%20"
                                               "%D0%B4%D0%B0%D0%BD%D0%BD%D1%8B%D1%85/%D0%B1%D0%B0%D0%B7%D0%B0%20"
                                               "%D0%BE%D1%82%2001.05.bak")
    lines = result.stdout.splitlines()
    assert f"Ссылка на файл: {nextcloud.webdav_url()}/{relative}" in lines
    assert lines[-1] == COMPLETE


def test_chunks_over_http2(tavrel, start_webdav, tmp_path):
    server = start_webdav(chunking=True, http2=True)
    source = write(tmp_path / "DB1" / "base.bak", 3 * 5 * MiB)

    result = upload(tavrel, server, "--dir", tavrel.path(source.parent), env=SMALL)

    assert result.rc == 0, result
    assert server.path(f"{remote_folder(tavrel)}/DB1_latest.bak").read_bytes() == source.read_bytes()
    requests = chunked_requests(server, 5)
    assert sorted(put_sizes(requests)) == ["00001", "00002", "00003"]
    apache = [r for r in settled(server.requests, 11) if r["uri"].startswith("/remote.php/dav/uploads/")]
    # Under Wine, Schannel offers no ALPN and the connection stays on HTTP/1.1.
    expected = {"HTTP/1.1"} if tavrel.is_windows else {"HTTP/2.0"}
    assert {r["protocol_version"] for r in apache} == expected, apache


# ---- retries and failures -------------------------------------------------------------------

def test_a_chunk_refused_once_is_sent_again(tavrel, nextcloud, tmp_path):
    source = write(tmp_path / "DB1" / "base.bak", THRESHOLD + 1)
    nextcloud.set_upload_fault("PUT", 503, chunk="00002", times=1, body="Service Unavailable")

    result = upload(tavrel, nextcloud, "--dir", tavrel.path(source.parent), env=SMALL)

    assert result.rc == 0, result
    assert nextcloud.path(f"{remote_folder(tavrel)}/DB1_latest.bak").read_bytes() == source.read_bytes()
    requests = chunked_requests(nextcloud, 6)
    the_chunked_upload(nextcloud, f"{remote_folder(tavrel)}/DB1_latest.bak", THRESHOLD + 1, requests)
    second = [(r["status"], r["fault"], r["bytes_received"]) for r in requests if r["chunk"] == "00002"]
    assert second == [(503, True, 5 * MiB), (201, False, 5 * MiB)]
    # The progress line counts each byte once.
    assert [line.rstrip(" ") for line in result.stderr.split("\n")[-3:]] == ["Загрузка 12 MiB/12 MiB", "", ""]
    assert result.error_log == ""


@pytest.mark.parametrize("status, outage", [(500, True), (403, False)], ids=["passing-failure-every-time", "refused"])
def test_a_chunk_refused_for_good_removes_the_upload_folder(tavrel, nextcloud, tmp_path, status, outage):
    source = write(tmp_path / "DB1" / "base.bak", THRESHOLD + 1)
    relative = f"{remote_folder(tavrel)}/DB1_latest.bak"
    nextcloud.seed(relative, EARLIER)
    nextcloud.set_upload_fault("PUT", status, chunk="00003", body="квота исчерпана")

    result = upload(tavrel, nextcloud, "--dir", tavrel.path(source.parent), env=SMALL)

    assert result.rc == 1, result
    requests = until_removed(nextcloud)
    upload_id = requests[0]["upload"]
    folder = f"{nextcloud.url}/remote.php/dav/uploads/{nextcloud.user}/{upload_id}"
    tries = len([r for r in requests if r["chunk"] == "00003"])
    # A passing failure is tried until the suite's outage budget is spent:
    # the error says how long the server had been unreachable.
    attempts = re.escape(f" (попыток: {tries}, сервер недоступен ") + r"\d+ с\)" if outage else ""
    line = (re.escape(f"Ошибка: загрузка частями по адресу {nextcloud.files_url()}/{relative}: часть 3 из 3")
            + attempts + re.escape(f': Put "{folder}/00003": сервер ответил кодом {status}, ответ сервера:\n'
                                   "квота исчерпана"))
    assert re.search(line + "\n$", result.stdout), result
    assert f"{SECTION}[Ошибка]" in result.error_log and re.search(line, result.error_log)
    assert COMPLETE not in result.stdout and "Файл " not in result.stdout
    if outage:
        seconds = int(re.search(r"сервер недоступен (\d+) с", result.stdout).group(1))
        assert RETRY_BUDGET_SECONDS <= seconds < RETRY_BUDGET_SECONDS + 30, result.stdout

    assert [r["status"] for r in requests if r["chunk"] == "00003"] == [status] * tries
    assert tries >= 3 if outage else tries == 1
    [removal] = [r for r in requests if r["method"] == "DELETE"]
    assert removal["status"] == 204
    assert removal["path"] == f"/remote.php/dav/uploads/{nextcloud.user}/{upload_id}"
    assert removal["destination"] == f"{nextcloud.files_url()}/{wire(relative)}"
    assert "MOVE" not in [r["method"] for r in requests]
    assert nextcloud.upload_folders() == []
    assert nextcloud.path(relative).read_bytes() == EARLIER


def test_a_refused_join_removes_the_upload_folder(tavrel, nextcloud, tmp_path):
    source = write(tmp_path / "DB1" / "base.bak", THRESHOLD + 1)
    relative = f"{remote_folder(tavrel)}/DB1_latest.bak"
    nextcloud.seed(relative, EARLIER)
    nextcloud.set_upload_fault("MOVE", 507, body="Insufficient Storage")

    result = upload(tavrel, nextcloud, "--dir", tavrel.path(source.parent), env=SMALL)

    assert result.rc == 1, result
    requests = until_removed(nextcloud)
    # The join is not tried again: after a lost answer the server may be joining still.
    assert [r["method"] for r in requests if r["method"] in ("MOVE", "DELETE")] == ["MOVE", "DELETE"]
    assert 'Move "' in result.stdout and "сервер ответил кодом 507" in result.stdout, result
    assert nextcloud.upload_folders() == []
    assert nextcloud.path(relative).read_bytes() == EARLIER


# A proxy in front of Nextcloud answers a chunk with a redirect: to its login
# page once its session ran out (303), or elsewhere with the same request
# (307). The chunk is neither sent there nor tried again: the upload fails
# naming the status and the target, and its folder is removed.
@pytest.mark.parametrize("status", [303, 307])
def test_a_chunk_answered_with_a_redirect_is_not_sent_after_it(tavrel, nextcloud, tmp_path, status):
    source = write(tmp_path / "DB1" / "base.bak", THRESHOLD + 1)
    relative = f"{remote_folder(tavrel)}/DB1_latest.bak"
    nextcloud.seed(relative, EARLIER)
    nextcloud.set_upload_fault("PUT", status, chunk="00002", location="/login")

    result = upload(tavrel, nextcloud, "--dir", tavrel.path(source.parent), env=SMALL)

    assert result.rc == 1, result
    requests = until_removed(nextcloud)
    folder = f"{nextcloud.url}/remote.php/dav/uploads/{nextcloud.user}/{requests[0]['upload']}"
    line = (f"Ошибка: загрузка частями по адресу {nextcloud.files_url()}/{relative}: часть 2 из 3: "
            f'Put "{folder}/00002": сервер ответил перенаправлением {status} на {nextcloud.url}/login; '
            "по перенаправлению запрос не повторяется")
    assert result.stdout.endswith(line + "\n"), result
    assert f"{SECTION}[Ошибка]" in result.error_log and line in result.error_log, result
    assert COMPLETE not in result.stdout and "Файл " not in result.stdout
    assert [(r["status"], r["fault"]) for r in requests if r["chunk"] == "00002"] == [(status, True)]
    assert [(r["method"], r["status"]) for r in requests if r["method"] in ("MOVE", "DELETE")] == [("DELETE", 204)]
    # Apache saw every request, those it handed to the endpoint too: none went to the login page.
    apache = [r["uri"] for r in settled(nextcloud.requests, len(requests))]
    assert any(uri.startswith("/remote.php/dav/uploads/") for uri in apache), apache
    assert [uri for uri in apache if not uri.startswith("/remote.php/dav/")] == []
    assert nextcloud.upload_folders() == []
    assert nextcloud.path(relative).read_bytes() == EARLIER


# ---- a joining MOVE whose answer is lost ------------------------------------------------------
#
# A reverse proxy in front of Nextcloud gives up on the MOVE long before the
# server has joined a large file. The program then looks at the file's address
# until the joined file is there (its size, and an ETag the earlier file did not
# have), for as long as the MOVE itself could have waited: the stall limit
# (shortened here) and a second per 16 MiB.

WAITING = "Сервер ещё собирает файл из частей, ждём его до {seconds} с: {url}"


def stall(seconds):
    return {**SMALL, "TAVREL_STALL_SECONDS": str(seconds)}


# How the answer is lost, how long after the MOVE came in the endpoint answers
# it and when the join behind it is done. Where the program must have given up
# on the MOVE by itself (the proxy cut it off, or the stall limit), the late
# answer is a refusal that would fail the run. Last, whether the server gives
# its files ETags: one that keeps none tells the versions of a file only by
# their modification times.
LOST = [
    pytest.param(dict(status=504, body="Gateway Time-out", after=1, join=4), 10, None, True, id="504-from-the-proxy"),
    pytest.param(dict(status=507, after=8, join=5), 10, 3, True, id="connection-dropped"),
    pytest.param(dict(status=507, after=9, join=7), 5, None, True, id="timed-out"),
    pytest.param(dict(status=504, body="Gateway Time-out", after=1, join=4), 10, None, False,
                 id="504-from-the-proxy-no-etags"),
]


@pytest.mark.parametrize("move, stall_seconds, cut, etags", LOST)
def test_a_join_whose_answer_is_lost_is_waited_for(tavrel, nextcloud, start_webdav, tmp_path, move, stall_seconds,
                                                   cut, etags):
    nextcloud = nextcloud if etags else start_webdav(chunking=True, etags=False)
    source = write(tmp_path / "DB1" / "base.bak", THRESHOLD + 1)
    relative = f"{remote_folder(tavrel)}/DB1_latest.bak"
    # An earlier file of the same size, written just before: only its ETag tells it from
    # the joined one; on a server without ETags, its modification time, set a day back.
    nextcloud.seed(relative, os.urandom(THRESHOLD + 1))
    if not etags:
        day_back = time.time() - 86400
        os.utime(nextcloud.path(relative), (day_back, day_back))
    nextcloud.set_upload_fault("MOVE", **move)
    env = stall(stall_seconds)

    with ConnectProxy(cut_silence=cut) as proxy:
        result = upload(tavrel, nextcloud, "--dir", tavrel.path(source.parent),
                        env={**env, "HTTPS_PROXY": proxy.url} if cut else env)

    assert result.rc == 0, result
    # Whole when the program ended: it did not take the earlier file for the joined one.
    assert nextcloud.path(relative).read_bytes() == source.read_bytes()
    url = f"{nextcloud.files_url()}/{relative}"
    lines = result.stdout.splitlines()
    assert lines[lines.index(f"Используем файл: {tavrel.path(source)}"):] == [
        f"Используем файл: {tavrel.path(source)}",
        f"Загрузка по URL: {url}",
        WAITING.format(seconds=stall_seconds, url=url),
        f"Файл {tavrel.path(source)} загружен",
        f"Ссылка на файл: {nextcloud.webdav_url()}/{relative}",
        COMPLETE]
    assert result.error_log == ""
    # One MOVE, answered late by the endpoint; the upload folder left to the join.
    requests = settled(lambda: [r for r in nextcloud.upload_requests() if r["method"] == "MOVE"], 1, 20)
    requests = nextcloud.upload_requests()
    assert [r["method"] for r in requests if r["method"] in ("MOVE", "DELETE")] == ["MOVE"], requests
    assert requests[-1]["fault"] and requests[-1]["joined"] == ["00001", "00002", "00003"]
    assert nextcloud.upload_folders() == []


@pytest.mark.parametrize("earlier", [b"", None], ids=["earlier-file-kept", "no-file-there"])
def test_a_join_that_never_completes_fails_and_the_upload_folder_is_removed(tavrel, nextcloud, tmp_path, earlier):
    source = write(tmp_path / "DB1" / "base.bak", THRESHOLD + 1)
    relative = f"{remote_folder(tavrel)}/DB1_latest.bak"
    if earlier is not None:
        earlier = os.urandom(THRESHOLD + 1)  # of the same size, as a run of the day before leaves it
        nextcloud.seed(relative, earlier)
    # The upload stays locked for the next two requests (423), then the server has given up on it.
    nextcloud.set_upload_fault("MOVE", 504, body="Gateway Time-out", after=1, locked=2)

    result = upload(tavrel, nextcloud, "--dir", tavrel.path(source.parent), env=stall(3))

    assert result.rc == 1, result
    requests = until_removed(nextcloud)
    folder = f"{nextcloud.url}/remote.php/dav/uploads/{nextcloud.user}/{requests[0]['upload']}"
    url = f"{nextcloud.files_url()}/{relative}"
    found = "по адресу прежний файл" if earlier is not None else "файла по адресу нет"
    line = re.compile(re.escape(f"Ошибка: загрузка частями по адресу {url}: сервер не собрал файл "
                                f"{tavrel.path(source)} из частей за ") + r"(\d+)" +
                      re.escape(f" с ожидания (последняя проверка: {found}): Move \"{folder}/.file\": "
                                "сервер ответил кодом 504, ответ сервера:\nGateway Time-out\n") + r"\Z")
    waited = line.search(result.stdout)
    assert waited and int(waited.group(1)) >= 3, result
    assert waited.group(0).rstrip("\n") in result.error_log
    assert result.stdout.count(WAITING.format(seconds=3, url=url)) == 1
    assert COMPLETE not in result.stdout and "Файл " not in result.stdout

    # The removal waited for the wait's end, and asked again while the upload was locked.
    removals = [r for r in settled(nextcloud.upload_requests, 8) if r["method"] in ("MOVE", "DELETE")]
    assert [(r["method"], r["status"]) for r in removals] == [("MOVE", 504), ("DELETE", 423), ("DELETE", 423),
                                                             ("DELETE", 204)]
    began = [datetime.datetime.fromisoformat(r["time"]) for r in removals]
    assert (began[1] - began[0]).total_seconds() >= 1 + 3
    assert nextcloud.upload_folders() == []
    if earlier is not None:
        assert nextcloud.path(relative).read_bytes() == earlier
    else:
        assert not nextcloud.path(relative).exists()


# ---- servers without the chunking endpoint ------------------------------------------------------

def test_a_plain_webdav_server_gets_one_put(tavrel, webdav, tmp_path):
    source = write(tmp_path / "DB1" / "base.bak", THRESHOLD + 1)

    result = upload(tavrel, webdav, "--dir", tavrel.path(source.parent), env=SMALL)

    assert result.rc == 0, result
    relative = f"{remote_folder(tavrel)}/DB1_latest.bak"
    assert webdav.path(relative).read_bytes() == source.read_bytes()
    requests = settled(webdav.requests, 8)
    asked = requests[5]
    assert asked["method"] == "MKCOL" and asked["status"] == "405", asked
    assert UPLOAD_ID.fullmatch(asked["uri"].rsplit("/", 1)[1]), asked
    assert asked["uri"].startswith(f"/remote.php/dav/uploads/{webdav.user}/")
    files = f"/remote.php/dav/files/{webdav.user}/{relative}"
    assert [(r["method"], r["uri"], r["status"]) for r in requests[6:]] == [("PUT", files, "201"),
                                                                          ("PROPFIND", files, "207")]
    assert requests[6]["transfer_encoding"] == "chunked"
    assert result.error_log == ""
    assert result.stdout.splitlines()[-1] == COMPLETE


@pytest.mark.parametrize("status, falls_back", [(404, True), (405, True), (501, True), (401, False), (403, False),
                                                (500, False)])
def test_how_the_upload_folder_is_answered_decides(tavrel, nextcloud, tmp_path, status, falls_back):
    if tavrel.is_windows and status not in (405, 403):
        pytest.skip("one case of each kind under Wine; the Linux build runs them all")
    source = write(tmp_path / "DB1" / "base.bak", THRESHOLD + 1)
    relative = f"{remote_folder(tavrel)}/DB1_latest.bak"
    nextcloud.seed(relative, EARLIER)
    nextcloud.set_upload_fault("MKCOL", status, body=f"ответ {status}")

    result = upload(tavrel, nextcloud, "--dir", tavrel.path(source.parent), env=SMALL)

    requests = chunked_requests(nextcloud, 1)
    # Tried once, nothing else sent there; a server's passing failure is
    # tried until the suite's outage budget is spent.
    passing = status == 500
    tries = len(requests)
    assert [r["method"] for r in requests] == ["MKCOL"] * tries and (tries >= 3 if passing else tries == 1), requests
    file_puts = [r for r in settled(nextcloud.requests, 8 if falls_back else 6) if r["method"] == "PUT"]
    if falls_back:
        assert result.rc == 0, result
        assert nextcloud.path(relative).read_bytes() == source.read_bytes()
        assert len(file_puts) == 1 and file_puts[0]["uri"].startswith("/remote.php/dav/files/")
        assert result.error_log == ""
    else:
        assert result.rc == 1, result
        folder = f"{nextcloud.url}/remote.php/dav/uploads/{nextcloud.user}/{requests[0]['upload']}"
        attempts = re.escape(f"папка загрузки (попыток: {tries}, сервер недоступен ") + r"\d+ с\): " if passing else ""
        assert re.search(
            re.escape(f"Ошибка: загрузка частями по адресу {nextcloud.files_url()}/{relative}: ") + attempts
            + re.escape(f'Mkcol "{folder}": сервер ответил кодом {status}, ответ сервера:\nответ {status}\n') + "$",
            result.stdout), result
        assert file_puts == []
        assert nextcloud.path(relative).read_bytes() == EARLIER


# ---- the server killed in the middle ----------------------------------------------------------

BIG = 256 * MiB  # 26 chunks of 10 MiB (the last of 6): the program's own settings


def big_backup(tavrel):
    """DB1/base.bak of BIG bytes, sparse: zeros that take no disk space until read."""
    source = tavrel.workdir / "DB1" / "base.bak"
    source.parent.mkdir(parents=True)
    with open(source, "wb") as f:
        f.truncate(BIG)
    return source


class UploadUnderWay:
    """The upload of source's folder in a thread, once its chunks are arriving;
    result() waits for the run's end."""

    def __init__(self, tavrel, server, source):
        self.outcome = {}
        self.thread = threading.Thread(target=lambda: self.outcome.update(
            result=upload(tavrel, server, "--dir", tavrel.path(source.parent))))
        self.thread.start()
        deadline = time.monotonic() + 120
        while largest_file(server.chunking.uploads_dir) < 4 * MiB:
            if not self.thread.is_alive() or time.monotonic() > deadline:
                pytest.fail(f"no chunk arrived while the upload ran: {self.result()}")
            time.sleep(0.01)

    def result(self):
        self.thread.join(300)
        return self.outcome.get("result")


def test_server_killed_mid_upload_then_the_next_run_succeeds(tavrel, start_webdav):
    if tavrel.is_windows:
        pytest.skip("the Linux build covers this; under Wine it adds only time")
    source = big_backup(tavrel)
    server = start_webdav(chunking=True)
    relative = f"{remote_folder(tavrel)}/DB1_latest.bak"
    server.seed(relative, EARLIER)

    run = UploadUnderWay(tavrel, server, source)
    server.kill()
    result = run.result()

    assert result.rc == 1, result
    line = result.stdout.splitlines()[-1]
    assert line.startswith(f"Ошибка: загрузка частями по адресу {server.files_url()}/{relative}: часть "), line
    # The chunks were tried until the suite's outage budget was spent; the
    # server was gone for the removal too.
    assert re.search(r" \(попыток: \d+, сервер недоступен \d+ с\): ", line), line
    assert "удалить папку загрузки" in result.stdout, result
    assert COMPLETE not in result.stdout and "Файл " not in result.stdout
    assert server.path(relative).read_bytes() == EARLIER

    again = start_webdav(data_dir=server.data_dir, chunking=True)
    result = upload(tavrel, again, "--dir", tavrel.path(source.parent))
    assert result.rc == 0, result
    assert again.path(relative).stat().st_size == BIG
    requests = chunked_requests(again, 28)
    assert len(put_sizes(requests)) == 26 and requests[-1]["method"] == "MOVE"
    assert again.upload_folders() == []


@pytest.fixture
def peer_folder():
    """A folder for a server that is started twice, under the system's temporary
    folder, where Apache's workers can reach it."""
    folder = Path(tempfile.mkdtemp(prefix="tavrel-restarted-"))
    folder.chmod(0o755)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def test_chunks_cut_off_by_a_restart_are_sent_again(tavrel, start_webdav, peer_folder):
    if tavrel.is_windows:
        pytest.skip("the Linux build covers this; under Wine it adds only time")
    source = big_backup(tavrel)
    server = start_webdav(chunking=True, base_dir=peer_folder)

    run = UploadUnderWay(tavrel, server, source)
    # The chunks in flight break off; their next tries reach the server started
    # again on the same addresses, which keeps the upload folder on disk.
    server.kill()
    before = server.upload_requests()
    again = start_webdav(chunking=True, base_dir=peer_folder, data_dir=server.data_dir, http_port=server.http_port,
                         https_port=server.https_port)
    result = run.result()

    assert result.rc == 0, result
    assert "MOVE" not in [r["method"] for r in before], "the upload was over before the server was killed"
    assert again.path(f"{remote_folder(tavrel)}/DB1_latest.bak").stat().st_size == BIG
    after = again.upload_requests()
    assert [r["method"] for r in after][-1] == "MOVE" and {r["upload"] for r in after} == {before[0]["upload"]}
    assert again.upload_folders() == []
    assert result.stdout.splitlines()[-1] == COMPLETE
