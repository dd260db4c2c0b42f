"""An outage of the server in the middle of an upload: Nextcloud's chunked upload
(the stand-in of its endpoint in front of Apache), S3's multipart upload (the
front before s3rver) and the single PUT of a smaller file (Apache, the S3 front)
refuse requests for some seconds. Refusals that pass (503, 502, dropped
connections, S3's SlowDown) are tried again until the outage is over, for as
long as the retry budget (shortened here by a test setting) lasts; what was
stored is not sent again; one line says the server is unreachable. Past the
budget the run fails naming the last cause and how long the server was gone,
and removes what it left on the server; a lasting refusal fails at once."""

import datetime
import os
import re
from dataclasses import dataclass

import pytest

from harness import sigv4
from harness.checks import assert_no_secrets

MiB = 1024 * 1024
# Internal settings of the program, for tests only: the retry budget of an
# outage in seconds, and the thresholds above which files go in chunks/parts
# (a quarter of the threshold each, at least 5 MiB).
BUDGET = "TAVREL_RETRY_BUDGET_SECONDS"
NEXTCLOUD_THRESHOLD = "TAVREL_NEXTCLOUD_CHUNK_THRESHOLD"
S3_THRESHOLD = "TAVREL_S3_MULTIPART_THRESHOLD"
THRESHOLD = 12 * MiB
# Eight chunks (parts) of 5 MiB, the last shorter: more than the four the
# program sends at once, so that some begin only after the outage has.
SIZE = 7 * 5 * MiB + 12345
COUNT = 8

PART_WAIT = re.compile(r"Сервер недоступен, повторяем отправку части (\d+) через (\d+) с")
FILE_WAIT = re.compile(r"Сервер недоступен, повторяем отправку файла через (\d+) с")
UNREACHABLE = "Сервер недоступен"
LOG_LINE = re.compile(r"^(\[[^\]]+\])\[(Инфо|Ошибка)\]\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$")
FAILED_STORE = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.+)$")
GAVE_UP = re.compile(r"\(попыток: (\d+), сервер недоступен (\d+) с\)")
COMPLETE = "Загрузка завершена"
EARLIER = b"the backup of the night before"


def settings(budget, threshold_variable=None):
    return {BUDGET: str(budget), **({threshold_variable: str(THRESHOLD)} if threshold_variable else {})}


def make_backup(tavrel, size):
    source = tavrel.workdir / "DB1" / "base.bak"
    source.parent.mkdir(parents=True, exist_ok=True)
    source.write_bytes(os.urandom(size))
    return source


def when(record):
    return datetime.datetime.fromisoformat(record["time"].replace("Z", "+00:00"))


def the_wait_line(result, pattern, section):
    """The one line that says the server is unreachable, on stdout and in
    logs/output.log (under the command's section); returns its match."""
    shown = [line for line in result.stdout.splitlines() if UNREACHABLE in line]
    assert len(shown) == 1, result
    found = pattern.search(shown[0])
    assert found and shown[0].endswith(found.group(0)), shown
    logged = [line for line in (result.output_log or "").splitlines() if UNREACHABLE in line]
    assert len(logged) == 1, result
    entry = LOG_LINE.match(logged[0])
    assert entry and entry.group(1, 2) == (section, "Инфо"), logged
    assert pattern.fullmatch(entry.group(3)), logged
    return found


# ---- the two services: how to run, what the server holds, what it was sent ----------------

@dataclass
class Try:
    number: int  # the chunk's or part's number, from 1
    status: int | None  # None: the connection was closed without an answer
    outage: bool
    time: datetime.datetime


class Nextcloud:
    section = "[Nextcloud]"

    def __init__(self, tavrel, server):
        self.tavrel, self.server = tavrel, server
        self.relative = f"PLNQ/Sync/tavrel/{tavrel.hostname}/DB_backups/DB1_latest.bak"

    def run(self, source, env):
        result = self.tavrel.run("nextcloud", "upload", "--login", self.server.user, "--password",
                                 self.server.password, "--nextcloud-url", self.server.url, "--dir",
                                 self.tavrel.path(source.parent), env=env, timeout=300)
        assert_no_secrets(result, self.server.password)
        return result

    def outage(self, seconds, after, **options):
        self.server.set_upload_outage(after_chunks=after, seconds=seconds, **options)

    def seed(self):
        self.server.seed(self.relative, EARLIER)

    def stored(self):
        path = self.server.path(self.relative)
        return path.read_bytes() if path.exists() else None

    def tries(self):
        return [Try(int(r["chunk"]), r["status"], bool(r.get("outage")), when(r))
                for r in self.server.upload_requests() if r["method"] == "PUT"]

    def finished(self):
        """Nothing of the upload left on the server (its requests logged first)."""
        return self.server.upload_folders() == []


class S3:
    section = "[S3]"

    def __init__(self, tavrel, server):
        self.tavrel, self.server = tavrel, server
        self.key = f"Sync/tavrel/{tavrel.hostname}/DB_backups/DB1_latest.bak"

    def run(self, source, env):
        # Under Wine, curl's Schannel matches the CA file's names, not IP addresses.
        host = f"localhost:{self.server.port}" if self.tavrel.is_windows else self.server.host
        result = self.tavrel.run("s-3", "upload", "--url", host, "--bucket", self.server.bucket, "--access-id",
                                 self.server.access_id, "--secret-key", self.server.secret_key, "--dir-scan",
                                 self.tavrel.path(source.parent), env=env, timeout=300)
        assert_no_secrets(result, self.server.secret_key)
        return result

    def seed(self):
        status, answer = sigv4.s3_request(self.server, "PUT", self.key, EARLIER)
        assert status == 200, answer

    def stored(self):
        path = self.server.object_path(self.key)
        return path.read_bytes() if path.exists() else None

    def tries(self):
        self.server.wait_idle()
        return [Try(int(re.search(r"partNumber=(\d+)", r["query"]).group(1)), r["status"], bool(r.get("outage")),
                    when(r))
                for r in self.server.requests() if r["method"] == "PUT" and "partNumber=" in (r["query"] or "")]

    def finished(self):
        return self.server.pending_uploads() == []


def nextcloud_with_outage(tavrel, nextcloud, start_s3, seconds, after, **outage):
    service = Nextcloud(tavrel, nextcloud)
    service.outage(seconds, after, **outage)
    return service, NEXTCLOUD_THRESHOLD


def s3_with_outage(tavrel, nextcloud, start_s3, seconds, after, **outage):
    return S3(tavrel, start_s3(outage=dict(seconds=seconds, after=after, **outage))), S3_THRESHOLD


SERVICES = {"nextcloud": nextcloud_with_outage, "s3": s3_with_outage}


def stored_once_each(tries):
    """Every chunk (part) stored exactly once, by its last try: none sent
    again after it was stored; returns the numbers of those refused first."""
    by_number = {}
    for one in tries:
        by_number.setdefault(one.number, []).append(one)
    assert sorted(by_number) == list(range(1, COUNT + 1)), tries
    for number, its in by_number.items():
        stored = [one for one in its if one.status in (200, 201, 204)]
        assert len(stored) == 1 and its[-1] is stored[0], (number, its)
        assert all(one.outage for one in its[:-1]), (number, its)  # only the outage refused it
    return sorted(number for number, its in by_number.items() if len(its) > 1)


# ---- an outage shorter than the budget is waited out ---------------------------------------------

# service, and how its outage refuses (for 4 s from the first refusal, once two
# chunks or parts were stored): status or dropped connections, S3's error
# code, a Retry-After of some seconds.
WAITED_OUT = {
    "nextcloud-503": ("nextcloud", dict(status=503)),
    "nextcloud-connections-dropped": ("nextcloud", dict(mode="reset")),
    "nextcloud-503-retry-after": ("nextcloud", dict(status=503, retry_after=3)),
    "s3-slowdown": ("s3", dict(status=503, code="SlowDown")),
    "s3-connections-dropped": ("s3", dict(mode="reset")),
    "s3-unavailable-retry-after": ("s3", dict(status=503, code="ServiceUnavailable", retry_after=3)),
}


@pytest.mark.parametrize("case", WAITED_OUT)
def test_an_outage_shorter_than_the_budget_is_waited_out(tavrel, nextcloud, start_s3, case):
    kind, outage = WAITED_OUT[case]
    service, threshold = SERVICES[kind](tavrel, nextcloud, start_s3, seconds=4, after=2, **outage)
    source = make_backup(tavrel, SIZE)

    result = service.run(source, settings(30, threshold))

    assert result.rc == 0, result
    assert service.stored() == source.read_bytes()
    assert service.finished()
    assert not result.error_log
    tries = service.tries()
    refused = stored_once_each(tries)
    assert refused and len(refused) <= COUNT - 2, tries  # the outage began after two were stored
    wait = the_wait_line(result, PART_WAIT, service.section)
    assert int(wait.group(1)) in refused, (wait.group(0), refused)
    retry_after = outage.get("retry_after")
    if retry_after is None:
        assert 1 <= int(wait.group(2)) <= 60, wait.group(0)
        return
    # Each refusal's Retry-After was waited: the next try of that chunk came no sooner.
    assert int(wait.group(2)) == retry_after, wait.group(0)
    for number in refused:
        its = [one.time for one in tries if one.number == number]
        gaps = [(later - earlier).total_seconds() for earlier, later in zip(its, its[1:])]
        assert all(gap >= retry_after - 0.5 for gap in gaps), (number, gaps)


# ---- an outage longer than the budget fails the run --------------------------------------------

@pytest.mark.parametrize("kind", SERVICES)
def test_an_outage_longer_than_the_budget_fails_and_leaves_the_earlier_file(tavrel, nextcloud, start_s3, kind):
    # Only chunk (part) uploads are refused: the removal of the upload gets through.
    service, threshold = SERVICES[kind](tavrel, nextcloud, start_s3, seconds=60, after=2)
    service.seed()
    source = make_backup(tavrel, SIZE)

    result = service.run(source, settings(3, threshold))

    assert result.rc == 1, result
    assert COMPLETE not in result.stdout and "загружен" not in result.stdout
    assert "загружен" not in (result.output_log or "")
    assert service.stored() == EARLIER
    assert service.finished()
    wait = the_wait_line(result, PART_WAIT, service.section)
    if kind == "nextcloud":
        requests = nextcloud.upload_requests()
        [removal] = [r for r in requests if r["method"] == "DELETE"]
        assert removal["status"] == 204
        assert "MOVE" not in [r["method"] for r in requests]
        url = f"{nextcloud.files_url()}/{service.relative}"
        folder = f"{nextcloud.url}/remote.php/dav/uploads/{nextcloud.user}/{requests[0]['upload']}"
        line = re.compile(re.escape(f"Ошибка: загрузка частями по адресу {url}: часть ") + r"(\d+) из 8 " +
                          GAVE_UP.pattern + re.escape(f': Put "{folder}/') + r"(\d{5})" +
                          re.escape('": сервер ответил кодом 503, ответ сервера:\nService Unavailable\n') + r"\Z")
        failed = line.search(result.stdout)
        assert failed, result
        assert failed.group(0).rstrip("\n") in result.error_log
        number, attempts, seconds = int(failed.group(1)), int(failed.group(2)), int(failed.group(3))
        assert int(failed.group(4)) == number
    else:
        assert not result.error_log
        failure = FAILED_STORE.match(result.stderr.splitlines()[-1])
        assert failure and service.key in failure.group(1), result
        gave_up = GAVE_UP.search(failure.group(1))
        part = re.search(r": часть (\d+) из 8: S3 ответил 503 SlowDown: ", failure.group(1))
        assert gave_up and part, failure.group(1)
        number, attempts, seconds = int(part.group(1)), int(gave_up.group(1)), int(gave_up.group(2))
        aborts = [r for r in start_s3_requests(service) if r["method"] == "DELETE" and "uploadId=" in r["query"]]
        assert [r["status"] for r in aborts] == [204], aborts
    # Every chunk (part) in flight waited on the one outage, tried again for
    # the budget; a chunk that came in late in the outage had fewer tries.
    assert 3 <= seconds < 60, result
    tries = service.tries()
    refused = [one for one in tries if one.outage]
    assert int(wait.group(1)) in {one.number for one in refused}
    assert len([one for one in tries if one.number == number]) == attempts, tries
    began = [one.time for one in refused]
    assert (max(began) - min(began)).total_seconds() >= 2.5, refused
    stored = [one.number for one in tries if not one.outage]
    assert sorted(stored) == sorted(set(stored)), tries  # nothing stored twice


def start_s3_requests(service):
    service.server.wait_idle()
    return service.server.requests()


# ---- a lasting refusal is not an outage -------------------------------------------------------------

@pytest.mark.parametrize("status", [403, 413])
def test_a_lasting_refusal_of_a_chunk_fails_at_once(tavrel, nextcloud, status):
    nextcloud.set_upload_fault("PUT", status, chunk="00003", body="квота исчерпана")
    service = Nextcloud(tavrel, nextcloud)
    service.seed()
    source = make_backup(tavrel, SIZE)

    result = service.run(source, settings(30, NEXTCLOUD_THRESHOLD))

    assert result.rc == 1, result
    assert UNREACHABLE not in result.stdout and UNREACHABLE not in (result.output_log or "")
    line = [text for text in result.stdout.splitlines() if text.startswith("Ошибка: ")]
    assert line and "часть 3 из 8: Put " in line[0] and f"сервер ответил кодом {status}" in line[0], result
    requests = nextcloud.upload_requests()
    assert [r["status"] for r in requests if r["chunk"] == "00003"] == [status]
    assert [r["status"] for r in requests if r["method"] == "DELETE"] == [204]
    assert service.finished() and service.stored() == EARLIER


# ---- requests other than chunks and parts --------------------------------------------------------

def single_put_on_nextcloud(tavrel, nextcloud, start_s3, methods):
    nextcloud.set_outage(seconds=3, methods=methods)
    return Nextcloud(tavrel, nextcloud)


def single_put_on_s3(tavrel, nextcloud, start_s3, methods):
    return S3(tavrel, start_s3(outage=dict(seconds=3, scope="puts")))


# service, the methods refused for 3 s, the line that says so.
OTHER_REQUESTS = {
    "nextcloud-file-put": (single_put_on_nextcloud, ("PUT",), FILE_WAIT),
    "nextcloud-mkcol": (single_put_on_nextcloud, ("MKCOL",),
                        re.compile(r"Сервер недоступен, повторяем запрос MKCOL через (\d+) с")),
    "nextcloud-propfind": (single_put_on_nextcloud, ("PROPFIND",),
                           re.compile(r"Сервер недоступен, повторяем запрос PROPFIND через (\d+) с")),
    "s3-file-put": (single_put_on_s3, ("PUT",), FILE_WAIT),
}


@pytest.mark.parametrize("case", OTHER_REQUESTS)
def test_a_smaller_file_and_other_requests_wait_out_an_outage(tavrel, nextcloud, start_s3, case):
    start, methods, pattern = OTHER_REQUESTS[case]
    service = start(tavrel, nextcloud, start_s3, methods)
    source = make_backup(tavrel, 300_000)

    result = service.run(source, settings(30))

    assert result.rc == 0, result
    assert service.stored() == source.read_bytes()
    assert not result.error_log
    wait = the_wait_line(result, pattern, service.section)
    assert 1 <= int(wait.group(1)) <= 60
    if isinstance(service, Nextcloud):
        refused = [r for r in nextcloud.requests() if r["method"] in methods and r["status"] == "503"]
        assert refused and all(r["uri"].startswith("/remote.php/dav/files/") for r in refused)
        assert [r["status"] for r in nextcloud.requests() if r["method"] == "PUT"][-1] in ("201", "204")
    else:
        service.server.wait_idle()
        puts = [r for r in service.server.requests() if r["method"] == "PUT"]
        assert puts[0]["outage"] and [r["status"] for r in puts if not r.get("outage")] == [200], puts
