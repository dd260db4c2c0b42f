"""End-to-end test harness: the program under test and the peers it talks to.

Program: env TAVREL_BIN (default build/tavrel in the repository); with env
TAVREL_EXE set, that Windows exe runs under Wine through scripts/wine.sh.

Fixtures
  tavrel          the program; .run(*args, cwd=, env=, timeout=, input=) -> RunResult
                  (rc, stdout, stderr, output_log, error_log, cwd); .is_windows;
                  .path(p) for local paths; .hostname; .workdir (fresh per test)
  ca              the test CA (ca_cert, server_cert/key, bad_cert(kind))
  ca_env          {"SSL_CERT_FILE": ca.pem}, already part of tavrel's environment
  webdav, vault, s3
                  one server each for the whole session, reset before every test
                  (data, faults, raw answers, request logs); webdav is a plain
                  WebDAV server, without Nextcloud's chunked upload endpoint
  nextcloud       the same Apache WebDAV server with the chunked upload endpoint
                  in front (peers/chunking_http.py), reset like webdav (also
                  its upload folders, faults and request log)
  start_webdav, start_vault, start_s3
                  factories for a private server (start_webdav(chunking=True):
                  with the chunked upload endpoint) that the test may break or kill;
                  each is stopped when the test ends
  start_flaky     factory for a server that cuts a download or resets an upload
                  after a given number of bytes (peers/flaky_http.py)
  start_redirect  factory for a server that answers with redirects
                  (peers/redirect_http.py)
  tmux            the tmux program, for runs in a real terminal

A peer whose tool is missing makes its tests skip with the reason, or fail
with TAVREL_REQUIRE_PEERS=1 (harness/required.py).
"""

import os
import shutil
import sys
from pathlib import Path

import pytest

TESTS_DIR = Path(__file__).resolve().parent.parent
if str(TESTS_DIR) not in sys.path:
    sys.path.insert(0, str(TESTS_DIR))

from harness.checks import guarded  # noqa: E402
from harness.program import Tavrel, base_environment, repo_root  # noqa: E402
from harness.required import peer_missing  # noqa: E402
from peers import flaky as flaky_peer, proc, redirect as redirect_peer, s3 as s3_peer, tls  # noqa: E402
from peers import vault as vault_peer, webdav as webdav_peer  # noqa: E402

WEBDAV_USER = "tavrel-nc"
WEBDAV_PASSWORD = "Nc-Secret-p4ss:!"
VAULT_ROLE_ID = "tavrel-role-id"
VAULT_SECRET_ID = "tavrel-secret-id-Q7x"


def _started(start, *args, **kwargs):
    try:
        return start(*args, **kwargs)
    except proc.PeerUnavailable as missing:
        peer_missing(f"test peer unavailable: {missing}")


# ---- the program -------------------------------------------------------------

@pytest.fixture(scope="session")
def ca(tmp_path_factory):
    try:
        return tls.ensure_ca(tmp_path_factory.mktemp("ca"))
    except proc.PeerUnavailable as missing:
        peer_missing(f"test CA unavailable: {missing}")


@pytest.fixture(scope="session")
def ca_env(ca):
    return {"SSL_CERT_FILE": str(ca.ca_cert)}


@pytest.fixture(scope="session")
def program():
    """("exe", path) for the Windows build under Wine, else ("bin", path)."""
    root = repo_root()
    exe = os.environ.get("TAVREL_EXE")
    if exe:
        exe_path = Path(exe) if os.path.isabs(exe) else root / exe
        if not exe_path.is_file():
            pytest.fail(f"TAVREL_EXE={exe} does not exist")
        if not (root / "scripts" / "wine.sh").is_file():
            pytest.fail("scripts/wine.sh is missing; it runs the exe under Wine")
        return "exe", exe_path
    binary = Path(os.environ.get("TAVREL_BIN", "build/tavrel"))
    binary = binary if binary.is_absolute() else root / binary
    if not binary.is_file():
        pytest.fail(f"program not built: {binary} is missing (set TAVREL_BIN or build it)")
    return "bin", binary


@pytest.fixture
def tavrel(program, ca, tmp_path):
    kind, path = program
    env = base_environment(ca.ca_cert)
    # Every run is checked for sanitizer reports and leaked secrets (harness/checks.py).
    if kind == "exe":
        return guarded(Tavrel(tmp_path / "work", env, exe=path))
    return guarded(Tavrel(tmp_path / "work", env, binary=path))


# ---- Nextcloud (Apache WebDAV) -------------------------------------------------

@pytest.fixture(scope="session")
def webdav_session(ca):
    server = _started(webdav_peer.start_webdav, {WEBDAV_USER: WEBDAV_PASSWORD}, ca=ca)
    yield server
    server.stop()


@pytest.fixture
def webdav(webdav_session):
    """The session's WebDAV server with empty data, no faults and an empty access log."""
    server = webdav_session
    server.clear_faults()
    server.clear_data()
    (server.dir / "access.log").write_text("")
    yield server
    server.clear_faults()


@pytest.fixture(scope="session")
def nextcloud_session(ca):
    server = _started(webdav_peer.start_webdav, {WEBDAV_USER: WEBDAV_PASSWORD}, ca=ca, chunking=True)
    yield server
    server.stop()


@pytest.fixture
def nextcloud(nextcloud_session):
    """The session's WebDAV server with the chunked upload endpoint: empty data, no
    faults, no upload folders, empty request logs."""
    server = nextcloud_session
    server.clear_faults()
    server.clear_data()
    server.chunking.reset()
    (server.dir / "access.log").write_text("")
    yield server
    server.clear_faults()
    server.chunking.reset()


@pytest.fixture
def start_webdav(ca):
    started = []

    def start(users=None, **kwargs):
        server = _started(webdav_peer.start_webdav, users or {WEBDAV_USER: WEBDAV_PASSWORD}, ca=ca, **kwargs)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


# ---- Vault stand-in ------------------------------------------------------------------

@pytest.fixture(scope="session")
def vault_session(ca):
    server = _started(vault_peer.start_vault, ca, roles=[(VAULT_ROLE_ID, VAULT_SECRET_ID)])
    yield server
    server.stop()


@pytest.fixture
def vault(vault_session):
    """The session's Vault stand-in with only the default role, no secrets, an empty log."""
    server = vault_session
    server.reset(roles=[(VAULT_ROLE_ID, VAULT_SECRET_ID)])
    server.clear_requests()
    return server


@pytest.fixture
def start_vault(ca):
    started = []

    def start(**kwargs):
        server = _started(vault_peer.start_vault, ca, **kwargs)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


# ---- S3 (s3rver behind the signature check) ---------------------------------------------

@pytest.fixture(scope="session")
def s3_session(ca):
    server = _started(s3_peer.start_s3, ca)
    yield server
    server.stop()


@pytest.fixture
def s3(s3_session):
    """The session's S3 peer with empty buckets and an empty request log."""
    server = s3_session
    server.wait_idle()
    for bucket in server.buckets:
        root = server.data_dir / bucket
        for entry in root.iterdir() if root.exists() else []:
            if entry.is_dir():
                shutil.rmtree(entry)
            elif not entry.name.startswith("._S3rver_"):
                entry.unlink()
    server.clear_requests()
    return server


@pytest.fixture
def start_s3(ca):
    started = []

    def start(**kwargs):
        server = _started(s3_peer.start_s3, ca, **kwargs)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


# ---- a real terminal ---------------------------------------------------------------------

@pytest.fixture(scope="session")
def tmux():
    return _started(proc.require_tool, "tmux", "Debian package tmux")


# ---- transfers broken on purpose ----------------------------------------------------------

@pytest.fixture
def start_flaky(ca):
    started = []

    def start(**kwargs):
        server = _started(flaky_peer.start_flaky, ca, **kwargs)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


@pytest.fixture
def start_redirect(ca):
    started = []

    def start(**kwargs):
        server = _started(redirect_peer.start_redirect, ca, **kwargs)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()
