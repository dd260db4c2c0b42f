"""Fixtures that start the test peers (tests/peers), shared by the end-to-end
suite (../conftest.py) and the peers' own tests (tests/peers/tests).

Every peer fixture starts its peers through started_peers(): the peer's start
function waits, bounded in time, until the peer is ready
(peers/common/proc.py); a peer whose tool is missing makes the test skip, or
fail with TAVREL_REQUIRE_PEERS=1 (required.py); every peer started is
stopped when the fixture ends, even when the test failed.

Fixtures
  ca, ca_env      the test CA (peers/tls/tls.py) and {"SSL_CERT_FILE": its certificate}
  webdav, vault, s3, rgw
                  one server each for the whole session, reset before every test
                  (data, faults, raw answers, request logs); webdav is a plain
                  WebDAV server, without Nextcloud's chunked upload endpoint;
                  rgw is Ceph's RADOS Gateway, a real S3 server (its bucket
                  emptied, pending uploads aborted and any quota removed)
  s3_peer         the S3 tests that concern what a real server decides run
                  once on each: s3 (s3rver behind our front, which logs the
                  requests) and rgw (no request log: .records_requests)
  start_damaging_s3
                  factory, start(damage), for an S3 peer whose first `damage`
                  PUT bodies arrive with a byte flipped, once on each server:
                  a private s3rver peer (its front damages them) and the
                  session's RGW behind a relay that does
                  (peers/damaging_relay/damaging_relay.py); both log the requests
  nextcloud       the same Apache WebDAV server with the chunked upload endpoint
                  in front (peers/chunking/chunking_http.py), reset like webdav
                  (also its upload folders, faults and request log)
  start_webdav, start_vault, start_s3
                  factories for a private server (start_webdav(chunking=True):
                  with the chunked upload endpoint) that the test may break or kill
  start_flaky     factory for a server that cuts a download or resets an upload
                  after a given number of bytes (peers/flaky/flaky_http.py)
  start_redirect  factory for a server that answers with redirects
                  (peers/redirect/redirect_http.py)
  tmux            the tmux program, for runs in a real terminal
"""

import shutil
from contextlib import contextmanager

import pytest

from harness.required import peer_missing
from peers.common import proc
from peers.damaging_relay import damaging_relay
from peers.flaky import flaky as flaky_peer
from peers.redirect import redirect as redirect_peer
from peers.rgw import rgw as rgw_peer
from peers.s3 import s3 as s3rver_peer
from peers.tls import tls
from peers.vault import vault as vault_peer
from peers.webdav import webdav as webdav_peer

WEBDAV_USER = "tavrel-nc"
WEBDAV_PASSWORD = "Nc-Secret-p4ss:!"
WEBDAV_USERS = {WEBDAV_USER: WEBDAV_PASSWORD}
VAULT_ROLE_ID = "tavrel-role-id"
VAULT_SECRET_ID = "tavrel-secret-id-Q7x"
VAULT_ROLES = [(VAULT_ROLE_ID, VAULT_SECRET_ID)]


def available(call, *args, what="test peer", **kwargs):
    """call(*args, **kwargs), with a missing tool turned into a skip (or a failure)."""
    try:
        return call(*args, **kwargs)
    except proc.PeerUnavailable as missing:
        peer_missing(f"{what} unavailable: {missing}")


@contextmanager
def started_peers(start, *args, **defaults):
    """A function that starts a peer, start(*args, *more, **defaults | options),
    once a call; every peer it started is stopped on leaving the block.

        @pytest.fixture
        def start_webdav(ca):
            with started_peers(webdav_peer.start_webdav, ca=ca) as start:
                yield start
    """
    started = []

    def start_one(*more, **options):
        server = available(start, *args, *more, **{**defaults, **options})
        started.append(server)
        return server

    try:
        yield start_one
    finally:
        for server in started:
            server.stop()


def peer_factory(name, start):
    """A fixture `name` that gives the test start(ca, **options) for private
    peers (with the test CA), each stopped when the test ends."""
    @pytest.fixture(name=name)
    def factory(ca):
        with started_peers(start, ca) as start_one:
            yield start_one

    return factory


def one_peer(start, *args, **options):
    """A fixture's body for one peer: it started, then stopped at teardown."""
    with started_peers(start) as start_one:
        yield start_one(*args, **options)


# ---- TLS ---------------------------------------------------------------------------

@pytest.fixture(scope="session")
def ca(tmp_path_factory):
    return available(tls.ensure_ca, tmp_path_factory.mktemp("ca"), what="test CA")


@pytest.fixture(scope="session")
def ca_env(ca):
    return {"SSL_CERT_FILE": str(ca.ca_cert)}


# ---- Nextcloud (Apache WebDAV) -------------------------------------------------

@pytest.fixture(scope="session")
def webdav_session(ca):
    yield from one_peer(webdav_peer.start_webdav, WEBDAV_USERS, ca=ca)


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
    yield from one_peer(webdav_peer.start_webdav, WEBDAV_USERS, ca=ca, chunking=True)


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
    with started_peers(webdav_peer.start_webdav, ca=ca) as start:
        yield lambda users=None, **options: start(users or WEBDAV_USERS, **options)


# ---- Vault stand-in ------------------------------------------------------------------

@pytest.fixture(scope="session")
def vault_session(ca):
    yield from one_peer(vault_peer.start_vault, ca, roles=VAULT_ROLES)


@pytest.fixture
def vault(vault_session):
    """The session's Vault stand-in with only the default role, no secrets, an empty log."""
    server = vault_session
    server.reset(roles=VAULT_ROLES)
    server.clear_requests()
    return server


start_vault = peer_factory("start_vault", vault_peer.start_vault)


# ---- S3 (s3rver behind the signature check) ---------------------------------------------

@pytest.fixture(scope="session")
def s3_session(ca):
    yield from one_peer(s3rver_peer.start_s3, ca)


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


start_s3 = peer_factory("start_s3", s3rver_peer.start_s3)


# ---- S3 (Ceph's RADOS Gateway) --------------------------------------------------------------

@pytest.fixture(scope="session")
def rgw_session(ca):
    # 15-35 s to start, so one a session (one per test process under xdist,
    # each in its own folder on its own ports).
    yield from one_peer(rgw_peer.start_rgw, ca)


@pytest.fixture
def rgw(rgw_session):
    """The session's RADOS Gateway with an empty bucket, no pending uploads, no quota."""
    rgw_session.reset()
    return rgw_session


# Every test on RGW carries this mark: under pytest -n N --dist loadgroup they
# run in one test process, so that one RGW starts a run rather than one per process.
RGW_GROUP = pytest.mark.xdist_group("rgw")


@pytest.fixture(params=["s3rver", pytest.param("rgw", marks=RGW_GROUP)])
def s3_peer(request):
    """The session's s3rver peer, or its RADOS Gateway: one test for each."""
    return request.getfixturevalue("s3" if request.param == "s3rver" else "rgw")


@pytest.fixture(params=["s3rver", pytest.param("rgw", marks=RGW_GROUP)])
def start_damaging_s3(request, ca):
    """start(damage): an S3 peer whose first `damage` PUT bodies arrive damaged,
    s3rver's front damaging them, or a relay in front of RGW; stopped at the end."""
    if request.param == "s3rver":
        with started_peers(s3rver_peer.start_s3, ca) as start:
            yield lambda damage: start(damage_bodies=damage)
    else:
        with started_peers(damaging_relay.start_relay, request.getfixturevalue("rgw"), ca) as start:
            yield lambda damage: start(damage=damage)


# ---- a real terminal ---------------------------------------------------------------------

@pytest.fixture(scope="session")
def tmux():
    return available(proc.require_tool, "tmux", "Debian package tmux")


# ---- transfers broken on purpose ----------------------------------------------------------

start_flaky = peer_factory("start_flaky", flaky_peer.start_flaky)
start_redirect = peer_factory("start_redirect", redirect_peer.start_redirect)
