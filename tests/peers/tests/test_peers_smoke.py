"""The test peers themselves, checked with standard clients (curl, awscli, rclone),
so that a failing end-to-end test points at the program and not at its peer."""

import base64
import hashlib
import json
import os
import shutil
import socket
import struct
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


def curl(*args, ca=None, data=None):
    """(status, body) of one curl request; status 0 when no answer came."""
    command = [CURL, "-s", "-S", "-o", "-", "-w", "\n%{http_code}", "--max-time", "60"]
    if ca is not None:
        command += ["--cacert", str(ca.ca_cert)]
    result = subprocess.run([*command, *args], input=data, capture_output=True, timeout=90)
    body, _, status = result.stdout.rpartition(b"\n")
    return int(status or 0), body


# ---- Nextcloud stand-in (Apache mod_dav) ----------------------------------------------

def test_webdav_answers_folder_and_file_requests_like_nextcloud(webdav, ca, tmp_path):
    files = webdav.files_url()
    auth = ["-u", f"{webdav.user}:{webdav.password}", "-H", "OCS-APIRequest: true"]
    assert curl("-X", "MKCOL", f"{files}/PLNQ", ca=ca)[0] == 401
    assert curl("-X", "MKCOL", f"{files}/PLNQ", "-u", f"{webdav.user}:wrong-password", ca=ca)[0] == 401
    assert curl("-X", "MKCOL", f"{files}/PLNQ", *auth, ca=ca)[0] == 201
    assert curl("-X", "MKCOL", f"{files}/PLNQ", *auth, ca=ca)[0] == 405
    assert curl("-X", "MKCOL", f"{files}/missing/child", *auth, ca=ca)[0] == 409

    source = tmp_path / "backup.bak"
    source.write_bytes(os.urandom(300_000))
    target = f"{files}/PLNQ/%D0%91%D0%B0%D0%B7%D0%B0%201_latest.bak"
    assert curl("-T", str(source), target, *auth, ca=ca)[0] == 201
    assert curl("-T", str(source), "-H", "Transfer-Encoding: chunked", target, *auth, ca=ca)[0] == 204
    assert webdav.path("PLNQ/База 1_latest.bak").read_bytes() == source.read_bytes()

    status, body = curl(f"{webdav.webdav_url()}/PLNQ/%D0%91%D0%B0%D0%B7%D0%B0%201_latest.bak", *auth, ca=ca)
    assert (status, body) == (200, source.read_bytes())
    assert curl("-I", f"{webdav.http_url}/remote.php/webdav/PLNQ/%D0%91%D0%B0%D0%B7%D0%B0%201_latest.bak",
                *auth)[0] == 200

    seen = [(r["method"], r["status"], r["user"], r["ocs_apirequest"]) for r in webdav.requests()]
    assert seen[:3] == [("MKCOL", "401", "", ""), ("MKCOL", "401", webdav.user, ""),
                        ("MKCOL", "201", webdav.user, "true")]
    assert webdav.requests()[6]["transfer_encoding"] == "chunked"


@pytest.mark.parametrize("ending", ["close", "reset"])
def test_webdav_discards_a_put_whose_chunked_body_is_cut_off(webdav, ending):
    """What an upload that stops its body relies on: mod_dav writes a PUT into
    a temporary file and puts it in place only when the body ended properly;
    a body cut off by the client (closed or reset connection, no last chunk)
    leaves the earlier file as it was and nothing beside it."""
    webdav.seed("kept/f.bak", b"the earlier file")
    auth = base64.b64encode(f"{webdav.user}:{webdav.password}".encode()).decode()
    with socket.create_connection(("127.0.0.1", webdav.http_port), timeout=30) as conn:
        conn.sendall(f"PUT /remote.php/dav/files/{webdav.user}/kept/f.bak HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     f"Authorization: Basic {auth}\r\nTransfer-Encoding: chunked\r\n\r\n".encode())
        for _ in range(20):
            conn.sendall(b"10000\r\n" + b"n" * 0x10000 + b"\r\n")
        if ending == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    deadline = time.monotonic() + 10
    while not webdav.requests() and time.monotonic() < deadline:
        time.sleep(0.05)
    [put] = webdav.requests()
    assert (put["method"], put["status"]) == ("PUT", "400"), put
    assert webdav.path("kept/f.bak").read_bytes() == b"the earlier file"
    assert [p.name for p in webdav.path("kept").iterdir()] == ["f.bak"]


def test_webdav_answers_configured_faults(webdav, ca, tmp_path):
    files = webdav.files_url()
    auth = ["-u", f"{webdav.user}:{webdav.password}"]
    webdav.set_fault("PUT", f"/remote.php/dav/files/{webdav.user}/f.bin", 207, "<d:multistatus>частично</d:multistatus>")
    webdav.set_fault("MKCOL", f"/remote.php/dav/files/{webdav.user}/Папка", 500, "server broke")
    webdav.set_fault("*", f"/remote.php/dav/files/{webdav.user}/any", 409, "conflict")
    moved_to = f"{webdav.webdav_url()}/f.bin"
    webdav.set_fault("PROPFIND", f"/remote.php/dav/files/{webdav.user}/f.bin", 302, "moved", location=moved_to)
    (tmp_path / "f.bin").write_bytes(b"x" * 100_000)

    status, body = curl("-T", str(tmp_path / "f.bin"), f"{files}/f.bin", *auth, ca=ca)
    assert (status, body.decode("utf-8")) == (207, "<d:multistatus>частично</d:multistatus>")
    assert curl("-X", "MKCOL", f"{files}/%D0%9F%D0%B0%D0%BF%D0%BA%D0%B0", *auth, ca=ca) == (500, b"server broke")
    assert curl("-X", "MKCOL", f"{files}/any", *auth, ca=ca)[0] == 409
    assert curl("-X", "MKCOL", f"{files}/%D0%9F%D0%B0%D0%BF%D0%BA%D0%B0", ca=ca)[0] == 401
    status, answer = curl("-i", "-X", "PROPFIND", "-H", "Depth: 0", f"{files}/f.bin", *auth, ca=ca)
    assert status == 302 and f"\r\nLocation: {moved_to}\r\n".encode() in answer, answer
    assert answer.endswith(b"\r\n\r\nmoved"), answer
    assert not webdav.path("f.bin").exists()

    webdav.clear_faults()
    assert curl("-T", str(tmp_path / "f.bin"), f"{files}/f.bin", *auth, ca=ca)[0] == 201


def test_webdav_without_etags(start_webdav, ca):
    server = start_webdav(etags=False)
    server.seed("f.bin", b"x" * 10)
    url, auth = f"{server.files_url()}/f.bin", ["-u", f"{server.user}:{server.password}"]
    status, answer = curl("-X", "PROPFIND", "-H", "Depth: 0", url, *auth, ca=ca)
    assert status == 207 and b"<lp1:getetag></lp1:getetag>" in answer and b"getlastmodified>" in answer, answer
    status, answer = curl("-I", url, *auth, ca=ca)
    assert status == 200 and b"\r\nLast-Modified: " in answer and b"ETag" not in answer, answer


# ---- Nextcloud's chunked upload endpoint (chunking/chunking_http.py behind Apache) ---------

def test_chunking_endpoint_checks_what_nextcloud_states(nextcloud, webdav, ca, tmp_path):
    MiB = 1024 * 1024
    user = nextcloud.user
    uploads = f"{nextcloud.url}/remote.php/dav/uploads/{user}"
    target = f"{nextcloud.files_url()}/target.bin"
    auth = ["-u", f"{user}:{nextcloud.password}"]
    to = ["-H", f"Destination: {target}"]
    pieces = {"1": os.urandom(5 * MiB), "2": os.urandom(5 * MiB + 7), "10": os.urandom(1000)}
    for name, data in pieces.items():
        (tmp_path / name).write_bytes(data)
    total = sum(len(data) for data in pieces.values())
    length = ["-H", f"OC-Total-Length: {total}"]

    def put(name, *headers, folder="a", source=None):
        return curl("-T", str(tmp_path / (source or name)), f"{uploads}/{folder}/{name}", *headers, ca=ca)[0]

    # Credentials, the user's own folder, and a Destination on this server on every request.
    assert curl("-X", "MKCOL", f"{uploads}/a", *to, ca=ca)[0] == 401
    assert curl("-X", "MKCOL", f"{uploads}/a", "-u", f"{user}:wrong-password", *to, ca=ca)[0] == 401
    assert curl("-X", "MKCOL", f"{nextcloud.url}/remote.php/dav/uploads/other/a", *auth, *to, ca=ca)[0] == 403
    assert curl("-X", "MKCOL", f"{uploads}/a", *auth, ca=ca)[0] == 400
    elsewhere = f"https://elsewhere.invalid/remote.php/dav/files/{user}/target.bin"
    assert curl("-X", "MKCOL", f"{uploads}/a", *auth, "-H", f"Destination: {elsewhere}", ca=ca)[0] == 400
    assert curl("-X", "MKCOL", f"{uploads}/a", *auth, *to, ca=ca)[0] == 201
    assert curl("-X", "MKCOL", f"{uploads}/a", *auth, *to, ca=ca)[0] == 405
    # Chunk names are numbers from 1 to 10000; every chunk names the same
    # destination and total as the rest of its upload.
    for name in ("0", "10001", "x1"):
        assert put(name, *auth, *to, *length, source="10") == 400, name
    assert put("1", *auth, *length) == 400
    assert put("1", *auth, *to) == 400
    assert put("1", *auth, "-H", f"Destination: {target}.other", *length) == 400
    assert put("1", *auth, *to, *length, folder="missing") == 404
    # Sent out of order, once again, and joined in the order of their numbers (2 before 10).
    assert [put(name, *auth, *to, *length) for name in ("10", "2", "1", "1")] == [201, 201, 201, 204]
    assert put("3", *auth, *to, "-H", "OC-Total-Length: 5", source="10") == 400
    assert curl(f"{uploads}/a/1", *auth, *to, ca=ca)[0] == 403  # chunks cannot be read back
    assert curl("-X", "MOVE", f"{uploads}/a/.file", *auth, *to, "-H", "OC-Total-Length: 7", ca=ca)[0] == 400
    assert curl("-X", "MOVE", f"{uploads}/a/.file", *auth, *to, *length, ca=ca)[0] == 201
    assert nextcloud.upload_folders() == []
    status, body = curl(target, *auth, ca=ca)
    assert (status, body) == (200, pieces["1"] + pieces["2"] + pieces["10"])

    # A chunk but the last below 5 MiB is refused when joining; DELETE removes the folder.
    small = ["-H", "OC-Total-Length: 2000"]
    assert curl("-X", "MKCOL", f"{uploads}/b", *auth, *to, ca=ca)[0] == 201
    assert [put(name, *auth, *to, *small, folder="b", source="10") for name in ("1", "2")] == [201, 201]
    status, body = curl("-X", "MOVE", f"{uploads}/b/.file", *auth, *to, *small, ca=ca)
    assert status == 400 and b"Sabre\\DAV\\Exception\\BadRequest" in body, body
    assert curl("-X", "DELETE", f"{uploads}/b", *auth, ca=ca)[0] == 400  # no Destination
    assert curl("-X", "DELETE", f"{uploads}/b", *auth, *to, ca=ca)[0] == 204
    assert curl("-X", "DELETE", f"{uploads}/b", *auth, *to, ca=ca)[0] == 404
    # The destination's folder must exist.
    nowhere = ["-H", f"Destination: {nextcloud.files_url()}/missing/target.bin", "-H", "OC-Total-Length: 1000"]
    assert curl("-X", "MKCOL", f"{uploads}/c", *auth, *nowhere, ca=ca)[0] == 201
    assert put("1", *auth, *nowhere, folder="c", source="10") == 201
    assert curl("-X", "MOVE", f"{uploads}/c/.file", *auth, *nowhere, ca=ca)[0] == 409
    assert nextcloud.upload_folders() == [f"{user}/c"]
    # Faults by method and chunk, a number of times.
    nextcloud.set_upload_fault("PUT", 503, chunk="1", times=1, body="busy")
    assert curl("-T", str(tmp_path / "10"), f"{uploads}/c/1", *auth, *nowhere, ca=ca) == (503, b"busy")
    assert put("1", *auth, *nowhere, folder="c", source="10") == 204
    # A fault answered as a redirect, as a proxy in front sends one, names its target.
    nextcloud.chunking.faults_path.unlink()
    nextcloud.set_upload_fault("PUT", 307, chunk="1", times=1, location="/login")
    status, answer = curl("-D", "-", "-T", str(tmp_path / "10"), f"{uploads}/c/1", *auth, *nowhere, ca=ca)
    assert status == 307 and b"\r\nLocation: /login\r\n" in answer, answer
    nextcloud.chunking.faults_path.unlink()
    # A MOVE answered late by the proxy while the join goes on behind it; the
    # upload locked (423) until the join is done, then the new file there.
    nextcloud.seed("target.bin", b"earlier")
    assert curl("-X", "MKCOL", f"{uploads}/d", *auth, *to, ca=ca)[0] == 201
    assert put("1", *auth, *to, "-H", "OC-Total-Length: 1000", folder="d", source="10") == 201
    nextcloud.set_upload_fault("MOVE", 504, body="Gateway Time-out", after=0.5, join=3)
    move = ["-X", "MOVE", f"{uploads}/d/.file", *auth, *to, "-H", "OC-Total-Length: 1000"]
    assert curl(*move, ca=ca) == (504, b"Gateway Time-out")
    assert curl(*move, ca=ca)[0] == 423
    assert curl("-X", "DELETE", f"{uploads}/d", *auth, *to, ca=ca)[0] == 423
    assert curl(target, *auth, ca=ca) == (200, b"earlier")
    deadline = time.monotonic() + 30
    while nextcloud.upload_folders() != [f"{user}/c"] and time.monotonic() < deadline:
        time.sleep(0.1)
    assert curl(target, *auth, ca=ca) == (200, pieces["10"])
    # A join that never completes: locked for the next two requests, then left as it was.
    assert curl("-X", "MKCOL", f"{uploads}/e", *auth, *to, ca=ca)[0] == 201
    nextcloud.chunking.faults_path.unlink()
    nextcloud.set_upload_fault("MOVE", 504, locked=2)
    assert curl("-X", "MOVE", f"{uploads}/e/.file", *auth, *to, "-H", "OC-Total-Length: 0", ca=ca)[0] == 504
    assert [curl("-X", "DELETE", f"{uploads}/e", *auth, *to, ca=ca)[0] for _ in range(3)] == [423, 423, 204]

    # A plain WebDAV server has no such endpoint.
    plain = f"{webdav.url}/remote.php/dav/uploads/{webdav.user}/a"
    assert curl("-X", "MKCOL", plain, "-u", f"{webdav.user}:{webdav.password}", *to, ca=ca)[0] == 405


# ---- TLS: the bad certificates that reliability tests use ------------------------------

@pytest.mark.parametrize("kind", ["self-signed", "wrong-host", "expired"])
def test_clients_refuse_bad_certificates(start_vault, ca, kind):
    cert, key = ca.bad_cert(kind)
    server = start_vault(cert=cert, key=key)
    status, _ = curl(f"{server.url}/v1/sys/health", ca=ca)
    assert status == 0
    good = start_vault()
    assert curl(f"{good.url}/v1/sys/health", ca=ca)[0] == 200


# ---- Vault stand-in ----------------------------------------------------------------------

def test_vault_login_and_key_value_reads(vault, ca):
    vault.set_secret("secrets", "Internal/Services/Nextcloud", {"trlm_sync": "nc-password-42"})
    login = f"{vault.url}/v1/auth/approle/login"

    status, body = curl("-X", "PUT", "--data-binary", "@-", login, ca=ca,
                        data=json.dumps({"role_id": vault.role_id, "secret_id": "wrong-secret-id"}).encode())
    assert (status, json.loads(body)) == (400, {"errors": ["invalid role or secret ID"]})

    status, body = curl("-X", "PUT", "--data-binary", "@-", login, ca=ca,
                        data=json.dumps({"role_id": vault.role_id, "secret_id": vault.secret_id}).encode())
    assert status == 200
    auth = json.loads(body)["auth"]
    token = auth["client_token"]
    assert auth["policies"] == ["default"] and auth["renewable"] is True

    read = f"{vault.url}/v1/secrets/data/Internal/Services/Nextcloud"
    assert curl(read, ca=ca) == (403, b'{"errors": ["permission denied"]}')
    assert curl("-H", "X-Vault-Token: hvs.not-a-token", read, ca=ca)[0] == 403
    status, body = curl("-H", f"X-Vault-Token: {token}", read, ca=ca)
    answer = json.loads(body)
    assert status == 200
    assert answer["data"]["data"] == {"trlm_sync": "nc-password-42"}
    assert answer["data"]["metadata"]["version"] == 1 and answer["lease_id"] == ""
    status, body = curl("-H", f"X-Vault-Token: {token}", f"{vault.url}/v1/secrets/data/absent", ca=ca)
    assert (status, json.loads(body)) == (404, {"errors": []})

    vault.set_raw("/v1/kv1/data/server", {"data": {"CLUSTER_1C_USER": "admin", "port": 1541}})
    status, body = curl("-H", f"X-Vault-Token: {token}", f"{vault.url}/v1/kv1/data/server", ca=ca)
    assert (status, json.loads(body)) == (200, {"data": {"CLUSTER_1C_USER": "admin", "port": 1541}})

    records = vault.requests()
    assert [(r["method"], r["status"]) for r in records] == [
        ("PUT", 400), ("PUT", 200), ("GET", 403), ("GET", 403), ("GET", 200), ("GET", 404), ("GET", 200)]
    assert records[0]["secret_id_matched"] is False and records[1]["secret_id_matched"] is True
    assert records[1]["body"] == {"role_id": vault.role_id, "secret_id": "<matched>"}
    assert records[4]["headers"]["X-Vault-Token"] == "<matched>" and records[4]["token_valid"] is True
    log = vault.log_path.read_text(encoding="utf-8")
    assert token not in log and vault.secret_id not in log


# ---- S3 (s3rver behind the signature check) -------------------------------------------------

def test_s3_awscli_put_multipart_and_read_back(s3, tmp_path):
    small, large = tmp_path / "small Файл.bin", tmp_path / "large.bin"
    small.write_bytes(os.urandom(5000))
    large.write_bytes(os.urandom(9 * 1024 * 1024))  # awscli goes multipart above 8 MiB
    key = "Sync/tavrel/HOST/DB_backups/small Файл_latest.bin"

    put = s3.aws("s3", "cp", str(small), f"s3://{s3.bucket}/{key}")
    assert put.returncode == 0, put.stderr
    put = s3.aws("s3", "cp", str(large), f"s3://{s3.bucket}/big/large.bin")
    assert put.returncode == 0, put.stderr
    assert s3.read_object(key) == small.read_bytes()
    assert s3.read_object("big/large.bin") == large.read_bytes()
    assert s3.metadata(key)["content-type"] == "application/octet-stream"
    back = s3.rclone("cat", f"peer:{s3.bucket}/big/large.bin", text=False)
    assert back.returncode == 0 and back.stdout == large.read_bytes()

    records = s3.requests()
    assert records and all(r["signature_ok"] for r in records)
    assert any(r["query"].startswith("uploadId=") and "partNumber=" in r["query"] for r in records)
    assert s3.pending_uploads() == []
    status, answer = sigv4.s3_request(s3, "GET", "", query=[("location", "")])
    assert status == 200 and b"LocationConstraint" in answer


def test_s3_refuses_wrong_secret_and_unknown_key(s3, tmp_path):
    source = tmp_path / "f.bin"
    source.write_bytes(b"payload")
    wrong = s3.aws("s3", "cp", str(source), f"s3://{s3.bucket}/f.bin", secret="not-the-secret")
    assert wrong.returncode != 0 and "SignatureDoesNotMatch" in wrong.stderr
    rclone = s3.rclone("copyto", str(source), f"peer:{s3.bucket}/f.bin", "--retries", "1", secret="not-the-secret")
    assert rclone.returncode != 0
    status, answer = sigv4.s3_request(s3, "PUT", "f.bin", b"payload", access_id="nobody", secret="x-secret")
    assert status == 403 and b"<Code>InvalidAccessKeyId</Code>" in answer
    status, answer = sigv4.s3_request(s3, "GET", "f.bin", secret="not-the-secret")
    assert status == 403 and b"<CanonicalRequest>" in answer and b"<StringToSign>" in answer
    status, answer = sigv4.s3_request(s3, "PUT", "f.bin", b"payload", sign_host=False)
    assert status == 403 and b"<HeadersNotSigned>host</HeadersNotSigned>" in answer
    assert s3.keys() == []
    assert s3.wait_idle()
    assert {r["error"] for r in s3.requests()} == {"SignatureDoesNotMatch", "InvalidAccessKeyId", "AccessDenied"}


def test_s3_rclone_and_builtin_credentials(s3, tmp_path):
    source = tmp_path / "r.bin"
    source.write_bytes(os.urandom(70_000))
    copy = s3.rclone("copyto", str(source), f"peer:{s3.bucket}/rc/r.bin")
    assert copy.returncode == 0, copy.stderr
    assert s3.read_object("rc/r.bin") == source.read_bytes()
    check = s3.rclone("check", str(tmp_path), f"peer:{s3.bucket}/rc", "--one-way", "--include", "r.bin")
    assert check.returncode == 0, check.stderr
    listing = s3.rclone("lsf", f"peer:{s3.bucket}/rc", access_id="S3RVER", secret="S3RVER")
    assert listing.returncode == 0 and listing.stdout.split() == ["r.bin"]


def test_s3_checks_payload_hashes_and_signed_chunks(s3):
    body = os.urandom(200_000)
    assert sigv4.s3_request(s3, "PUT", "hash/ok.bin", body)[0] == 200
    status, answer = sigv4.s3_request(s3, "PUT", "hash/bad.bin", body, payload_hash="0" * 64)
    assert status == 400 and b"<Code>XAmzContentSHA256Mismatch</Code>" in answer
    assert sigv4.s3_request(s3, "PUT", "hash/chunked.bin", body, chunked_size=65536)[0] == 200
    assert s3.read_object("hash/chunked.bin") == body == s3.read_object("hash/ok.bin")
    flip_a_data_byte = lambda data: data[:100] + bytes([data[100] ^ 1]) + data[101:]  # noqa: E731
    status, answer = sigv4.s3_request(s3, "PUT", "hash/forged.bin", body, chunked_size=65536,
                                      mangle=flip_a_data_byte)
    assert status == 403 and b"<Code>SignatureDoesNotMatch</Code>" in answer
    assert s3.keys() == ["hash/chunked.bin", "hash/ok.bin"]


def test_s3_checks_content_md5(s3):
    body = os.urandom(100_000)
    digest = lambda data: base64.b64encode(hashlib.md5(data).digest()).decode()  # noqa: E731
    assert sigv4.s3_request(s3, "PUT", "md5/ok.bin", body, headers={"content-md5": digest(body)})[0] == 200
    status, answer = sigv4.s3_request(s3, "PUT", "md5/other.bin", body, headers={"content-md5": digest(b"other")})
    assert status == 400 and b"<Code>BadDigest</Code>" in answer
    status, answer = sigv4.s3_request(s3, "PUT", "md5/invalid.bin", body, headers={"content-md5": "not-an-md5"})
    assert status == 400 and b"<Code>InvalidDigest</Code>" in answer
    # Over the bytes as stored, without the aws-chunked framing; an empty body too.
    assert sigv4.s3_request(s3, "PUT", "md5/chunked.bin", body, chunked_size=65536,
                            headers={"content-md5": digest(body)})[0] == 200
    assert sigv4.s3_request(s3, "PUT", "md5/empty.bin", b"", headers={"content-md5": digest(b"")})[0] == 200
    status, answer = sigv4.s3_request(s3, "PUT", "md5/empty-other.bin", b"", headers={"content-md5": digest(b"x")})
    assert status == 400 and b"<Code>BadDigest</Code>" in answer
    assert s3.keys() == ["md5/chunked.bin", "md5/empty.bin", "md5/ok.bin"]


def test_s3_stores_nothing_from_a_cut_off_upload(s3):
    headers, *_ = sigv4.sign("PUT", f"/{s3.bucket}/cut.bin", [], {"host": s3.host, "content-length": "1000000"},
                             "UNSIGNED-PAYLOAD", s3.access_id, s3.secret_key)
    conn = sigv4.connection(s3)
    conn.putrequest("PUT", f"/{s3.bucket}/cut.bin", skip_host=True, skip_accept_encoding=True)
    for name, value in headers.items():
        conn.putheader(name, value)
    conn.endheaders(b"x" * 1000)
    conn.close()
    for _ in range(100):
        if s3.requests():
            break
        time.sleep(0.05)
    [record] = s3.requests()
    assert record["aborted"] is True and record["bytes_received"] <= 1000, record
    assert s3.keys() == []


def test_s3_checks_multipart_completion_and_abort(s3, start_s3):
    def begin(server, key="mp.bin"):
        status, answer = sigv4.s3_request(server, "POST", key, query=[("uploads", "")])
        assert status == 200, answer
        return answer.split(b"<UploadId>")[1].split(b"</UploadId>")[0].decode()

    def send_parts(server, upload_id, key="mp.bin"):
        """The ETags the server gave the two parts."""
        etags = []
        for number in (1, 2):
            status, headers, _ = sigv4.s3_exchange(server, "PUT", key, str(number).encode() * 1000,
                                                   query=[("partNumber", str(number)), ("uploadId", upload_id)])
            assert status == 200
            etags.append(headers["ETag"])
        return etags

    def complete(server, upload_id, etags, key="mp.bin"):
        xml = "<CompleteMultipartUpload>" + "".join(
            f"<Part><PartNumber>{n}</PartNumber><ETag>{etag}</ETag></Part>" for n, etag in enumerate(etags, 1))
        return sigv4.s3_request(server, "POST", key, (xml + "</CompleteMultipartUpload>").encode(),
                                query=[("uploadId", upload_id)])

    upload_id = begin(s3)
    status, answer = complete(s3, upload_id, send_parts(s3, upload_id))
    assert status == 400 and b"<Code>EntityTooSmall</Code>" in answer
    upload_id = begin(s3)
    send_parts(s3, upload_id)
    assert upload_id in s3.pending_uploads()
    assert sigv4.s3_request(s3, "DELETE", "mp.bin", query=[("uploadId", upload_id)])[0] == 204
    assert upload_id not in s3.pending_uploads()

    relaxed = start_s3(min_part_size=1)
    upload_id = begin(relaxed)
    etags = send_parts(relaxed, upload_id)
    status, answer = complete(relaxed, upload_id, etags[::-1])
    assert status == 400 and b"<Code>InvalidPart</Code>" in answer
    # An upload id belongs to the key it was started for.
    assert complete(relaxed, upload_id, etags, key="other.bin")[0] == 404
    status, answer = sigv4.s3_request(relaxed, "PUT", "other.bin", b"x" * 1000,
                                      query=[("partNumber", "1"), ("uploadId", upload_id)])
    assert status == 404 and b"<Code>NoSuchUpload</Code>" in answer
    status, answer = complete(relaxed, upload_id, etags)
    assert status == 200, answer
    assert relaxed.read_object("mp.bin") == b"1" * 1000 + b"2" * 1000
    assert relaxed.keys() == ["mp.bin"] and relaxed.pending_uploads() == []


@pytest.mark.parametrize("status, scope, query", [
    (301, "put", []),
    (307, "initiate", [("uploads", "")]),
], ids=["put", "initiate"])
def test_s3_answers_the_first_request_in_scope_with_a_redirect(start_s3, status, scope, query):
    server = start_s3(redirect=(status, scope))
    method = "PUT" if scope == "put" else "POST"
    body = b"redirected" if scope == "put" else b""
    assert sigv4.s3_request(server, "GET", "other.bin")[0] == 404  # out of scope: passed on
    code, headers, answer = sigv4.s3_exchange(server, method, "r.bin", body, query=query)
    name = {301: "PermanentRedirect", 307: "TemporaryRedirect"}[status]
    assert code == status and f"<Code>{name}</Code>".encode() in answer, answer
    assert f"<Endpoint>{server.host}</Endpoint>".encode() in answer, answer
    path = f"/{server.bucket}/r.bin" + ("?uploads" if query else "")
    assert headers["Location"] == f"{server.url}{path}"
    # Once: the same request again is served.
    assert sigv4.s3_exchange(server, method, "r.bin", body, query=query)[0] == 200
    assert server.wait_idle()
    assert [(r["method"], r["status"], r["redirected"]) for r in server.requests() if r["key"] == "r.bin"] == [
        (method, status, True), (method, 200, False)]


def test_s3_can_be_killed_abruptly(start_s3):
    server = start_s3()
    assert sigv4.s3_request(server, "PUT", "k.bin", b"data")[0] == 200
    server.kill()
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", server.port), timeout=2).close()


# ---- transfers broken on purpose ----------------------------------------------------------

def test_flaky_server_cuts_downloads_and_resets_uploads(start_flaky, ca, tmp_path):
    server = start_flaky(size=3_000_000, cut_after=1_000_000)
    credentials = f"{server.user}:{server.password}"
    file_url = f"{server.url}/remote.php/webdav/f.bak"
    assert curl("-I", file_url, ca=ca)[0] == 401
    assert curl("-I", "-u", f"{server.user}:wrong-password", file_url, ca=ca)[0] == 401
    assert curl("-I", "-u", credentials, file_url, ca=ca)[0] == 200
    out = tmp_path / "f.bak"
    result = subprocess.run([CURL, "-s", "--cacert", str(ca.ca_cert), "-u", credentials, "-o", str(out), file_url],
                            capture_output=True, timeout=60)
    assert result.returncode == 18  # partial file
    assert out.read_bytes() == server.expected_bytes(1_000_000)

    (tmp_path / "up.bin").write_bytes(os.urandom(5_000_000))
    result = subprocess.run([CURL, "-s", "--cacert", str(ca.ca_cert), "-u", credentials, "-T", str(tmp_path / "up.bin"),
                             f"{server.url}/remote.php/dav/files/u/up.bin"], capture_output=True, timeout=60)
    assert result.returncode in (52, 55, 56)  # empty reply, send failure, receive failure
    assert [(r["method"], r["status"]) for r in server.requests()] == [
        ("HEAD", 401), ("HEAD", 401), ("HEAD", 200), ("GET", 200), ("PUT", None)]
    assert server.requests()[4]["bytes_received"] <= 1_000_000


def test_redirect_server_answers_with_redirects(start_redirect, ca, tmp_path):
    server = start_redirect()
    (tmp_path / "up.bin").write_bytes(b"u" * 100_000)
    head = [CURL, "-s", "-S", "-o", os.devnull, "--cacert", str(ca.ca_cert), "-w", "%{http_code} %{redirect_url}"]
    put = subprocess.run([*head, "-T", str(tmp_path / "up.bin"), f"{server.url}/put-to-login/f.bin"],
                         capture_output=True, text=True, timeout=60)
    assert put.stdout == f"303 {server.url}/login"
    down = subprocess.run([*head, "-I", f"{server.url}/to-http/f.bin"], capture_output=True, text=True, timeout=60)
    assert down.stdout == f"302 {server.http_url}/files/f.bin"
    # Only the GET of /get-to-http/ is sent to plain http; HEAD answers as for the file.
    status, headers = curl("-I", f"{server.url}/get-to-http/f.bin", ca=ca)
    assert status == 200 and f"Content-Length: {len(server.file_body)}\r\n".encode() in headers, headers
    moved = subprocess.run([*head, f"{server.url}/get-to-http/f.bin"], capture_output=True, text=True, timeout=60)
    assert moved.stdout == f"302 {server.http_url}/files/f.bin"
    followed = curl("-L", "-u", "u:p", f"{server.url}/moved/f.bin", ca=ca)
    assert followed == (200, server.file_body)
    assert curl(f"{server.http_url}/files/f.bin")[0] == 401
    assert [(r["scheme"], r["method"], r["status"]) for r in server.requests()] == [
        ("https", "PUT", 303), ("https", "HEAD", 302), ("https", "HEAD", 200), ("https", "GET", 302),
        ("https", "GET", 301), ("https", "GET", 200), ("http", "GET", 401)]
    assert server.requests()[0]["bytes_received"] == 100_000
