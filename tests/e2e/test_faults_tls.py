"""Certificates that must be refused: self-signed, issued for another host name,
and expired. Every HTTPS peer of the program (Nextcloud upload and download,
S3, Vault) is started with each of them; the run must end with an error report
and exit code 1, and nothing may reach the peer's storage or secrets, never a
silent fallback to an unverified connection.

Only on the Linux build: under Wine the TLS library does not verify at all.
"""

import re

import pytest

from harness.checks import assert_no_secrets
from harness.settings import server_secrets_settings, write_settings
from peers.tls.tls import BAD_KINDS

DATE = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}"
SECRET_ID = "tls-test-secret-id-91"
VAULT_PASSWORD = "Vault-Held-Pa55word"


@pytest.fixture(autouse=True)
def linux_only(tavrel):
    if tavrel.is_windows:
        pytest.skip("under Wine the TLS library does not verify certificates; the Linux build is checked")


@pytest.fixture(params=BAD_KINDS)
def bad_cert(request, ca):
    return ca.bad_cert(request.param)


def error_line(result, prefix):
    lines = (result.error_log or "").splitlines()
    assert len(lines) == 1 and re.match(re.escape(prefix) + r"\[Ошибка\]" + DATE + " .+", lines[0]), result
    return lines[0]


def assert_certificate_reason(text):
    # libcurl names the failed verification; no particular wording is promised.
    assert re.search(r"certificate|SSL|TLS", text, re.IGNORECASE), text


def test_nextcloud_upload_refuses(tavrel, start_webdav, bad_cert):
    server = start_webdav(cert=bad_cert[0], key=bad_cert[1])
    source = tavrel.workdir / "DB1" / "base.bak"
    source.parent.mkdir()
    source.write_bytes(b"backup")
    result = tavrel.run("nextcloud", "upload", "--login", server.user, "--password", server.password,
                        "--nextcloud-url", server.url, "--file", tavrel.path(source))
    assert result.rc == 1, result
    assert_certificate_reason(error_line(result, "[Nextcloud]"))
    assert "Загрузка завершена" not in result.stdout
    assert not [p for p in server.path().rglob("*") if p.is_file()], "something reached the server"


def test_nextcloud_download_refuses(tavrel, start_webdav, bad_cert, tmp_path):
    server = start_webdav(cert=bad_cert[0], key=bad_cert[1])
    server.seed("backups/base.bak", b"remote backup")
    dest = tmp_path / "dest"
    dest.mkdir()
    result = tavrel.run("nextcloud", "download", "--login", server.user, "--password", server.password,
                        "--url", f"{server.webdav_url()}/backups/base.bak", "--dest", tavrel.path(dest))
    assert result.rc == 1, result
    assert_certificate_reason(error_line(result, "[Nextcloud]"))
    assert list(dest.iterdir()) == []


def test_s3_upload_refuses(tavrel, start_s3, bad_cert):
    server = start_s3(cert=bad_cert[0], key=bad_cert[1])
    source = tavrel.workdir / "DB1" / "base.bak"
    source.parent.mkdir()
    source.write_bytes(b"backup")
    result = tavrel.run("s-3", "upload", "--url", server.host, "--bucket", server.bucket,
                        "--access-id", server.access_id, "--secret-key", server.secret_key,
                        "--file", tavrel.path(source))
    assert result.rc == 1, result
    failed = [line for line in result.stderr.splitlines() if re.fullmatch(DATE + " .+", line)]
    assert len(failed) == 1, result
    assert_certificate_reason(failed[0])
    assert server.keys() == []
    assert not [r for r in server.requests() if r.get("method") == "PUT"]


def test_vault_refuses(tavrel, start_vault, bad_cert):
    server = start_vault(cert=bad_cert[0], key=bad_cert[1], roles=[("tls-role", SECRET_ID)],
                         secrets={("secrets", "Clients/ABC/SRV01"): {"MSSQL_1C_PASS": VAULT_PASSWORD}})
    write_settings(tavrel.workdir, server_secrets_settings(server.url, "tls-role", SECRET_ID), "vault.yaml")
    result = tavrel.run("vault", "server-secrets", "--config-file", "vault.yaml")
    assert_no_secrets(result, VAULT_PASSWORD)
    assert result.rc == 1, result
    assert_certificate_reason(error_line(result, "[VAULT]"))
    # The handshake failed, so no request (and no secret id) ever reached the server.
    assert server.requests() == []
