"""The peers' outages: refusals that begin after some accepted uploads, last
their seconds from the first refusal, carry Retry-After when asked, close
connections in "reset" mode, and end by themselves."""

import http.client
import os
import re
import shutil
import subprocess
import time

import pytest

from harness import sigv4
from harness.required import peer_missing

CURL = shutil.which("curl")


@pytest.fixture(autouse=True)
def curl_installed():
    if CURL is None:
        peer_missing("curl not installed (Debian package curl)")


def curl(*args, ca):
    """(status, answer headers as text) of one curl request; status 0 when no answer came."""
    command = [CURL, "-s", "-o", "/dev/null", "-D", "-", "-w", "\n%{http_code}", "--max-time", "60",
               "--cacert", str(ca.ca_cert), *args]
    result = subprocess.run(command, capture_output=True, text=True, timeout=90)
    headers, _, status = result.stdout.rpartition("\n")
    return int(status or 0), headers


def wait_until(moment):
    time.sleep(max(0.0, moment - time.monotonic()))


def test_an_outage_of_the_chunked_upload_endpoint(nextcloud, ca, tmp_path):
    uploads = f"{nextcloud.url}/remote.php/dav/uploads/{nextcloud.user}"
    common = ["-u", f"{nextcloud.user}:{nextcloud.password}", "-H",
              f"Destination: {nextcloud.files_url()}/target.bin", "-H", "OC-Total-Length: 10"]
    (tmp_path / "chunk").write_bytes(b"0123456789")

    def put(name):
        return curl("-T", str(tmp_path / "chunk"), f"{uploads}/a/{name}", *common, ca=ca)

    assert curl("-X", "MKCOL", f"{uploads}/a", *common, ca=ca)[0] == 201
    nextcloud.set_upload_outage(after_chunks=1, seconds=2, retry_after=7)
    assert put("1")[0] == 201
    status, headers = put("2")
    began = time.monotonic()  # the outage began before its first refusal was answered
    assert status == 503 and re.search(r"^Retry-After: 7\r?$", headers, re.M | re.I), headers
    assert curl("-X", "MKCOL", f"{uploads}/b", *common, ca=ca)[0] == 201  # only PUTs are refused
    wait_until(began + 2.2)
    assert put("2")[0] == 201

    # Connections closed unanswered: Apache in front answers the first request
    # of a connection 502 and closes a kept-alive one without an answer.
    # Long enough that the MKCOL right after the first refusal still meets it.
    nextcloud.set_upload_outage(after_chunks=0, seconds=5, mode="reset", methods=("PUT", "MKCOL"))
    assert put("3")[0] in (0, 502)
    began = time.monotonic()  # the outage began before its first refusal was answered
    assert curl("-X", "MKCOL", f"{uploads}/c", *common, ca=ca)[0] in (0, 502)
    wait_until(began + 5.2)
    assert put("3")[0] == 201

    records = nextcloud.upload_requests()
    assert [(r["method"], r["chunk"], r["status"], r.get("outage", False)) for r in records] == [
        ("MKCOL", None, 201, False), ("PUT", "1", 201, False), ("PUT", "2", 503, True), ("MKCOL", None, 201, False),
        ("PUT", "2", 201, False), ("PUT", "3", None, True), ("MKCOL", None, None, True), ("PUT", "3", 201, False)]


def test_a_chunk_under_way_when_the_outage_begins_is_refused_as_it_ends(nextcloud, ca, tmp_path):
    uploads = f"{nextcloud.url}/remote.php/dav/uploads/{nextcloud.user}/a"
    common = ["-u", f"{nextcloud.user}:{nextcloud.password}", "-H",
              f"Destination: {nextcloud.files_url()}/target.bin", "-H", "OC-Total-Length: 10"]
    (tmp_path / "slow").write_bytes(os.urandom(3 * 1024 * 1024))
    (tmp_path / "fast").write_bytes(b"0123456789")
    assert curl("-X", "MKCOL", uploads, *common, ca=ca)[0] == 201
    nextcloud.set_upload_outage(after_chunks=1, seconds=30)

    # Chunk 1 comes in before the outage and takes a few seconds to arrive;
    # chunk 2, quick, is accepted meanwhile, and chunk 3 begins the outage.
    slow = subprocess.Popen([CURL, "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "60", "--limit-rate",
                             "1M", "--cacert", str(ca.ca_cert), "-T", str(tmp_path / "slow"), f"{uploads}/1",
                             *common], stdout=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 10
        while not any(p.name.startswith(".1.part-") for p in nextcloud.chunking.uploads_dir.rglob("*")):
            assert time.monotonic() < deadline, "chunk 1 did not begin to arrive"
            time.sleep(0.05)
        assert curl("-T", str(tmp_path / "fast"), f"{uploads}/2", *common, ca=ca)[0] == 201
        assert curl("-T", str(tmp_path / "fast"), f"{uploads}/3", *common, ca=ca)[0] == 503
        assert slow.communicate(timeout=60)[0] == "503"
    finally:
        slow.kill()
        slow.wait()
    records = nextcloud.upload_requests()
    assert [(r["chunk"], r["status"], r.get("outage", False)) for r in records if r["method"] == "PUT"] == [
        ("2", 201, False), ("3", 503, True), ("1", 503, True)]


def test_an_outage_of_apaches_files(webdav, ca, tmp_path):
    target = f"{webdav.files_url()}/f.bin"
    auth = ["-u", f"{webdav.user}:{webdav.password}"]
    (tmp_path / "f.bin").write_bytes(b"file")
    webdav.set_outage(seconds=2, after=1, retry_after=3, body="down for maintenance")

    assert curl("-T", str(tmp_path / "f.bin"), target, *auth, ca=ca)[0] == 201
    status, headers = curl("-T", str(tmp_path / "f.bin"), target, *auth, ca=ca)
    began = time.monotonic()  # the outage began before its first refusal was answered
    assert status == 503 and re.search(r"^Retry-After: 3\r?$", headers, re.M | re.I), headers
    assert curl("-X", "MKCOL", f"{webdav.files_url()}/d", *auth, ca=ca)[0] == 201
    assert curl("-T", str(tmp_path / "f.bin"), target, ca=ca)[0] == 401  # credentials are checked first
    wait_until(began + 2.2)
    assert curl("-T", str(tmp_path / "f.bin"), target, *auth, ca=ca)[0] == 204
    # Apache writes its access log after answering: wait for the last entry.
    deadline = time.monotonic() + 10
    while len(webdav.requests()) < 5 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert [(r["method"], r["status"]) for r in webdav.requests()] == [
        ("PUT", "201"), ("PUT", "503"), ("MKCOL", "201"), ("PUT", "401"), ("PUT", "204")]


def begin_upload(server, key):
    status, body = sigv4.s3_request(server, "POST", key, query=[("uploads", "")])
    assert status == 200, body
    return re.search(rb"<UploadId>([^<]+)</UploadId>", body).group(1).decode()


def put_part(server, key, upload_id, number):
    return sigv4.s3_exchange(server, "PUT", key, b"part", query=[("partNumber", str(number)),
                                                                   ("uploadId", upload_id)])


def test_an_outage_of_the_s3_front(start_s3):
    server = start_s3(outage=dict(after=1, seconds=2, retry_after=4))
    upload_id = begin_upload(server, "big.bin")
    assert put_part(server, "big.bin", upload_id, 1)[0] == 200
    status, headers, body = put_part(server, "big.bin", upload_id, 2)
    began = time.monotonic()  # the outage began before its first refusal was answered
    assert (status, headers["Retry-After"]) == (503, "4") and b"<Code>SlowDown</Code>" in body, body
    assert sigv4.s3_request(server, "PUT", "small.bin", b"small")[0] == 200  # only parts are refused
    wait_until(began + 2.2)
    assert put_part(server, "big.bin", upload_id, 2)[0] == 200

    # Every object PUT, connections closed unanswered.
    dropping = start_s3(outage=dict(seconds=2, mode="reset", scope="puts"))
    with pytest.raises((http.client.HTTPException, ConnectionError)):
        sigv4.s3_request(dropping, "PUT", "small.bin", b"small")
    began = time.monotonic()  # the outage began before its first refusal was answered
    wait_until(began + 2.2)
    assert sigv4.s3_request(dropping, "PUT", "small.bin", b"small")[0] == 200

    assert server.wait_idle() and dropping.wait_idle()
    assert [(r["method"], r["status"], r.get("outage", False)) for r in server.requests()] == [
        ("POST", 200, False), ("PUT", 200, False), ("PUT", 503, True), ("PUT", 200, False), ("PUT", 200, False)]
    assert [(r["status"], r.get("outage", False)) for r in dropping.requests()] == [(None, True), (200, False)]
