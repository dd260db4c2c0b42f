"""S3 peer: Ceph's RADOS Gateway (Debian's radosgw 16.2) on a throw-away
single-node cluster, a real S3 server beside the s3rver emulator (s3/s3.py).

What it decides as a real server would: Signature Version 4 with real secrets
(SignatureDoesNotMatch, InvalidAccessKeyId), Content-MD5 (BadDigest, nothing
stored), the parts' ETags on completion (InvalidPart), S3's multipart ETag
"<md5 of the parts' md5s>-<parts>" on HEAD and GET, bucket quotas
(QuotaExceeded), keys kept byte for byte (slashes included).

The cluster: one monitor, one OSD keeping its data in memory (memstore, so
nothing reaches the disk and the capacity is `store_bytes`), pools of one copy,
no authentication between the daemons, no manager; radosgw serves HTTPS with
the test CA's server certificate on 127.0.0.1. Everything lives in one folder
(configuration, monitor store, logs, sockets), removed at stop when it was a
temporary one. A start takes 20-35 s, so the tests start it once a session and
clear the bucket between tests (reset()).

There is no record of requests: tests that look at the requests stay on the
s3rver peer, whose front logs every one, or put damaging_relay/damaging_relay.py in front,
which logs them (and damages bodies on the way).
"""

import json
import shutil
import subprocess
import time
import uuid
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field
from pathlib import Path

from peers.common import proc, sigv4
from peers.s3.s3 import S3Clients
from peers.tls.tls import server_pair

DEFAULT_BUCKET = "tavrel-test"
TEST_USER = "tavrel"
TEST_ACCESS_ID = "TAVRELRGWTESTKEY0001"
TEST_SECRET = "tavrel-rgw-secret-KEY-0123456789abcdef"
MiB = 1024 * 1024
# Enough for the end-to-end tests' largest uploads at once (a few dozen MiB)
# with room for what the garbage collector has not yet freed; memstore takes
# memory only for what it holds, the capacity is just its limit.
STORE_BYTES = 768 * MiB
# From nothing to an answering gateway: 20-35 s on two idle cores; more when
# other work shares them.
START_TIMEOUT = 180.0
ADMIN_TIMEOUT = 60.0
TOOLS = ("ceph-mon", "ceph-osd", "radosgw", "radosgw-admin", "monmaptool", "ceph")
PACKAGES = "Debian packages ceph-mon ceph-osd radosgw ceph-common"
S3_NS = "{http://s3.amazonaws.com/doc/2006-03-01/}"

CONFIG = """\
[global]
fsid = {fsid}
mon host = v2:127.0.0.1:{mon_port}
mon initial members = a
public addr = 127.0.0.1
cluster addr = 127.0.0.1
ms bind ipv6 = false
ms bind msgr1 = false
# No keys between the daemons: a throw-away cluster on the loopback. Without
# "crc" the gateway keeps asking the monitor for a ticket it never gets.
auth cluster required = none
auth service required = none
auth client required = none
ms mon client mode = crc
keyring = {dir}/keyring
run dir = {dir}/run
admin socket = {dir}/run/$name.asok
pid file = {dir}/run/$name.pid
log file = {dir}/log/$name.log
log to stderr = false
err to stderr = true
mon cluster log file = {dir}/log/cluster.log
# One OSD: pools of one copy, placed on OSDs rather than hosts, no warnings
# about that, no placement groups grown or shrunk (that would need a manager).
mon allow pool size one = true
mon warn on pool no redundancy = false
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
osd objectstore = memstore
memstore device bytes = {store_bytes}
osd data = {dir}/osd/$cluster-$id
mon data = {dir}/mon/$cluster-$id

[client.rgw]
rgw frontends = beast ssl_endpoint=127.0.0.1:{port} ssl_certificate={cert} ssl_private_key={key}
rgw data = {dir}/rgw
rgw thread pool size = 64
# Deleted and overwritten objects give their memory back soon, not after
# hours; quota checks see every stored byte at once.
rgw gc obj min wait = 0
rgw gc processor period = 10
rgw bucket quota ttl = 0
rgw user quota bucket sync interval = 0
rgw user quota sync interval = 0
"""


class AdminFailed(RuntimeError):
    """radosgw-admin or ceph refused a command."""


@dataclass
class RgwServer(S3Clients, proc.PeerProcess):
    dir: Path
    url: str
    buckets: list
    credentials: dict
    ca_cert: Path | None
    config_path: Path
    daemons: list = field(repr=False)  # (name, Popen): monitor, OSD, gateway
    owns_dir: bool = False
    # Buckets given a quota through set_bucket_quota, so that reset() asks
    # radosgw-admin (a second or so) only when there is one to remove.
    quotas: set = field(default_factory=set)
    records_requests = False

    @property
    def process(self):
        """The gateway's process (kill() ends the whole cluster, see below)."""
        return self.daemons[-1][1]

    # ---- administration --------------------------------------------------------------

    def admin(self, *args, timeout=ADMIN_TIMEOUT):
        """radosgw-admin with this cluster's configuration; its JSON answer (None if empty)."""
        return _admin(self.config_path, "radosgw-admin", *args, timeout=timeout)

    def set_bucket_quota(self, max_size=None, max_objects=None, bucket=None):
        """A quota on a bucket, enforced at once: requests that would exceed it get 403 QuotaExceeded."""
        bucket = bucket or self.bucket
        limits = ([f"--max-size={max_size}"] if max_size is not None else []) + \
                 ([f"--max-objects={max_objects}"] if max_objects is not None else [])
        self.admin("quota", "set", "--quota-scope=bucket", f"--bucket={bucket}", *limits)
        self.admin("quota", "enable", "--quota-scope=bucket", f"--bucket={bucket}")
        self.quotas.add(bucket)

    def clear_bucket_quota(self, bucket=None):
        bucket = bucket or self.bucket
        self.admin("quota", "set", "--quota-scope=bucket", f"--bucket={bucket}", "--max-size=-1",
                   "--max-objects=-1")
        self.admin("quota", "disable", "--quota-scope=bucket", f"--bucket={bucket}")

    def bucket_quota(self, bucket=None):
        return self.admin("bucket", "stats", f"--bucket={bucket or self.bucket}")["bucket_quota"]

    # ---- what the bucket holds, through the S3 interface ----------------------------------

    def request(self, method, key, body=b"", **options):
        """One signed request (peers/common/sigv4.py s3_exchange): (status, headers, body)."""
        return sigv4.s3_exchange(self, method, key, body, **options)

    def _listing(self, query, bucket=None):
        status, _, body = sigv4.s3_exchange(_InBucket(self, bucket), "GET", None, query=query)
        if status != 200:
            raise AdminFailed(f"listing {query} of {bucket or self.bucket}: {status} {body[:300]!r}")
        return ElementTree.fromstring(body)

    def objects(self, bucket=None):
        """{key: (size, ETag without quotes)} of every object in the bucket."""
        found, token = {}, None
        for _ in range(10_000):
            query = [("list-type", "2"), ("max-keys", "1000")] + ([("continuation-token", token)] if token else [])
            root = self._listing(query, bucket)
            for item in root.iter(f"{S3_NS}Contents"):
                found[item.findtext(f"{S3_NS}Key")] = (int(item.findtext(f"{S3_NS}Size")),
                                                       item.findtext(f"{S3_NS}ETag").strip('"'))
            token = root.findtext(f"{S3_NS}NextContinuationToken")
            if root.findtext(f"{S3_NS}IsTruncated") != "true" or not token:
                return found
        raise AdminFailed("listing without end")

    def keys(self, bucket=None):
        """The keys stored in the bucket, exactly as given (RGW keeps "//" and leading "/")."""
        return sorted(self.objects(bucket))

    def uploads(self, bucket=None):
        """(key, upload id) of multipart uploads begun and neither completed nor aborted."""
        found, key_marker, id_marker = [], "", ""
        for _ in range(10_000):
            query = [("uploads", "")] + ([("key-marker", key_marker), ("upload-id-marker", id_marker)]
                                         if key_marker else [])
            root = self._listing(query, bucket)
            for item in root.iter(f"{S3_NS}Upload"):
                found.append((item.findtext(f"{S3_NS}Key"), item.findtext(f"{S3_NS}UploadId")))
            if root.findtext(f"{S3_NS}IsTruncated") != "true":
                return found
            key_marker = root.findtext(f"{S3_NS}NextKeyMarker") or ""
            id_marker = root.findtext(f"{S3_NS}NextUploadIdMarker") or ""
        raise AdminFailed("listing of uploads without end")

    def pending_uploads(self, bucket=None):
        """Ids of multipart uploads begun and neither completed nor aborted."""
        return sorted(upload_id for _, upload_id in self.uploads(bucket))

    def read_object(self, key, bucket=None):
        status, _, body = sigv4.s3_exchange(_InBucket(self, bucket), "GET", key)
        if status != 200:
            raise FileNotFoundError(f"{key}: GET answered {status} {body[:300]!r}")
        return body

    def head(self, key, bucket=None):
        """(status, headers) of a HEAD of the object."""
        status, headers, _ = sigv4.s3_exchange(_InBucket(self, bucket), "HEAD", key)
        return status, headers

    def reset(self):
        """Every bucket empty, no multipart uploads pending, no quota."""
        for bucket in self.buckets:
            target = _InBucket(self, bucket)
            for key, upload_id in self.uploads(bucket):
                status, _, body = sigv4.s3_exchange(target, "DELETE", key, query=[("uploadId", upload_id)])
                if status not in (204, 404):
                    raise AdminFailed(f"abort of {key} ({upload_id}): {status} {body[:300]!r}")
            for key in self.objects(bucket):
                status, _, body = sigv4.s3_exchange(target, "DELETE", key)
                if status not in (204, 404):
                    raise AdminFailed(f"delete of {key}: {status} {body[:300]!r}")
            if bucket in self.quotas:
                self.clear_bucket_quota(bucket)
                self.quotas.discard(bucket)

    def log_text(self, daemon="client.rgw"):
        """The end of a daemon's log, for failure messages."""
        path = self.dir / "log" / f"{daemon}.log"
        return path.read_text(errors="replace")[-4000:] if path.exists() else ""

    # ---- stopping ---------------------------------------------------------------------------

    def stop(self):
        """The gateway first, then the OSD, then the monitor, each waited for (bounded)."""
        for _, process in reversed(self.daemons):
            proc.stop_process(process)
        if self.owns_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def kill(self):
        """Every daemon ended abruptly; the data was in memory and is gone."""
        for _, process in reversed(self.daemons):
            proc.kill_group(process)


class _InBucket:
    """The server seen as sigv4.s3_exchange expects it, for another of its buckets."""

    def __init__(self, server, bucket):
        self._server, self.bucket = server, bucket or server.bucket

    def __getattr__(self, name):
        return getattr(self._server, name)


def installed():
    return all(shutil.which(tool) for tool in TOOLS)


def _admin(config, tool, *args, timeout=ADMIN_TIMEOUT):
    done = subprocess.run([tool, "-c", str(config), *args], capture_output=True, text=True, errors="replace",
                          timeout=timeout)
    if done.returncode != 0:
        raise AdminFailed(f"{tool} {' '.join(args[:3])} failed ({done.returncode}): "
                          f"{(done.stderr or done.stdout).strip()[-1500:]}")
    text = done.stdout.strip()
    return json.loads(text) if text.startswith(("{", "[")) else None


def _run(args, what, timeout=ADMIN_TIMEOUT):
    done = subprocess.run(args, capture_output=True, text=True, errors="replace", timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError(f"{what} failed ({done.returncode}): {(done.stderr or done.stdout).strip()[-1500:]}")
    return done.stdout


def _daemon(args, base, name):
    errors = open(base / "log" / f"{name}.err", "wb")
    try:
        return proc.popen(args, stdin=subprocess.DEVNULL, stdout=errors, stderr=errors)
    finally:
        errors.close()


def _wait(check, deadline, daemons, what, base):
    """Wait until check() is true, bounded by the deadline; a daemon that ended fails the start."""
    while time.monotonic() < deadline:
        for name, process in daemons:
            if process.poll() is not None:
                raise RuntimeError(f"RGW peer: {name} ended ({process.returncode}) while waiting for {what}: "
                                   + _tail(base, name))
        if check():
            return
        time.sleep(0.2)
    raise RuntimeError(f"RGW peer: no {what} within {START_TIMEOUT:.0f} s: " + _tail(base, daemons[-1][0]))


def _tail(base, name):
    texts = []
    for path in (base / "log" / f"{name}.err", base / "log" / f"{name}.log"):
        if path.exists():
            texts.append(path.read_text(errors="replace")[-1500:])
    return "\n".join(texts)


def start_rgw(ca=None, base_dir=None, buckets=(DEFAULT_BUCKET,), cert=None, key=None, store_bytes=STORE_BYTES,
              port=0):
    """Start a cluster and its gateway, make the test user and the buckets; returns an RgwServer.

    The user's keys are fixed (TEST_ACCESS_ID, TEST_SECRET). Raises
    PeerUnavailable when the Ceph packages are missing, RuntimeError (with
    the end of the logs) when a daemon does not come up in time.
    """
    for tool in TOOLS:
        proc.require_tool(tool, PACKAGES)
    cert, key = server_pair(ca, cert, key)
    base, owns = proc.instance_dir(base_dir, "tavrel-rgw-")
    for folder in ("log", "run", "rgw", "osd/ceph-0", "mon"):
        (base / folder).mkdir(parents=True, exist_ok=True)
    config = base / "ceph.conf"
    daemons = []
    server = None
    try:
        mon_port = proc.free_port()
        port = port or proc.free_port()
        fsid = str(uuid.uuid4())
        config.write_text(CONFIG.format(fsid=fsid, mon_port=mon_port, dir=base, store_bytes=store_bytes, port=port,
                                        cert=cert, key=key), encoding="utf-8")
        deadline = time.monotonic() + START_TIMEOUT
        conf = ["-c", str(config)]

        monmap = base / "monmap"
        _run(["monmaptool", "--create", "--fsid", fsid, "--addv", "a", f"[v2:127.0.0.1:{mon_port}]",
              "--enable-all-features", str(monmap)], "monmaptool")
        _run(["ceph-mon", *conf, "--mkfs", "-i", "a", "--monmap", str(monmap)], "ceph-mon --mkfs")
        daemons.append(("mon.a", _daemon(["ceph-mon", *conf, "-f", "-i", "a"], base, "mon.a")))
        _wait(lambda: proc.port_open(mon_port), deadline, daemons, "monitor", base)

        osd_uuid = str(uuid.uuid4())
        osd_id = _run(["ceph", *conf, "--connect-timeout", "30", "osd", "new", osd_uuid], "ceph osd new").strip()
        _run(["ceph-osd", *conf, "-i", osd_id, "--mkfs", "--osd-uuid", osd_uuid], "ceph-osd --mkfs")
        daemons.append((f"osd.{osd_id}", _daemon(["ceph-osd", *conf, "-f", "-i", osd_id], base, f"osd.{osd_id}")))

        daemons.append(("client.rgw", _daemon(["radosgw", *conf, "-f", "-n", "client.rgw"], base, "client.rgw")))
        _wait(lambda: proc.port_open(port), deadline, daemons, "gateway", base)

        server = RgwServer(base, f"https://127.0.0.1:{port}", list(buckets), {TEST_ACCESS_ID: TEST_SECRET},
                           ca.ca_cert if ca is not None else None, config, daemons, owns)
        server.admin("user", "create", f"--uid={TEST_USER}", "--display-name=tavrel tests",
                     f"--access-key={TEST_ACCESS_ID}", f"--secret={TEST_SECRET}")
        for bucket in buckets:
            status, _, body = sigv4.s3_exchange(_InBucket(server, bucket), "PUT", None)
            if status != 200:
                raise RuntimeError(f"RGW peer: bucket {bucket} not made: {status} {body[:500]!r}")
        return server
    except BaseException:
        for _, process in reversed(daemons):
            proc.stop_process(process)
        if owns:
            shutil.rmtree(base, ignore_errors=True)
        raise
