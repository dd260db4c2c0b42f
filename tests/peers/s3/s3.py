"""S3 peer: s3rver from npm behind a Signature Version 4 check (s3/server.js).

Objects land on disk under data_dir as s3rver stores them:
    <data_dir>/<bucket>/<key folders...>/<last key part>._S3rver_object
with "._S3rver_metadata.json" (content type, user metadata) beside each, and
unfinished multipart uploads under <data_dir>/<bucket>/._S3rver_uploads/<id>/.
s3rver maps keys onto folders, so a key with a leading "/" or "//" inside
lands where the key without them would: check such keys in requests().
"""

import json
import os
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path

from peers.common import proc
from peers.tls.tls import cert_arguments

PEER_DIR = Path(__file__).parent
DEFAULT_BUCKET = "tavrel-test"
TEST_ACCESS_ID = "tavrel-test-id"
TEST_SECRET = "tavrel-test-secret-KEY"
BUILTIN_CREDENTIAL = ("S3RVER", "S3RVER")
AWS = "/usr/bin/aws"
RCLONE = "rclone"


class S3Clients:
    """What the S3 peers share (this one and rgw/rgw.py): the address, the first
    bucket, the test credential, and awscli and rclone pointed at the peer.
    A peer has `url`, `dir`, `buckets`, `credentials` ({access id: secret})
    and `ca_cert`."""

    @property
    def host(self):
        """The address the program is given (--url): host and port, no scheme."""
        return f"127.0.0.1:{self.port}"

    @property
    def bucket(self):
        return self.buckets[0]

    @property
    def access_id(self):
        return TEST_ACCESS_ID if TEST_ACCESS_ID in self.credentials else next(iter(self.credentials))

    @property
    def secret_key(self):
        return self.credentials[self.access_id]

    def client_env(self, secret=None, access_id=None):
        """Environment and config for awscli against this peer (path-style, test CA)."""
        config = self.dir / "aws-config"
        config.write_text("[default]\nregion = us-east-1\ns3 =\n    addressing_style = path\n", encoding="utf-8")
        env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
        env.update({
            "AWS_CONFIG_FILE": str(config),
            "AWS_SHARED_CREDENTIALS_FILE": os.devnull,
            "AWS_ACCESS_KEY_ID": access_id or self.access_id,
            "AWS_SECRET_ACCESS_KEY": secret if secret is not None else self.credentials.get(access_id or self.access_id, ""),
            "AWS_PAGER": "",
            # Newer awscli sends aws-chunked bodies with a checksum trailer and no
            # Content-Length unless told otherwise, which RGW 16 refuses (411).
            "AWS_REQUEST_CHECKSUM_CALCULATION": "when_required",
        })
        if self.ca_cert:
            env["AWS_CA_BUNDLE"] = str(self.ca_cert)
        return env

    def aws(self, *args, secret=None, access_id=None, timeout=300):
        """Run awscli (Debian's /usr/bin/aws) against this peer; returns CompletedProcess."""
        proc.require_tool(AWS, "Debian package awscli")
        return subprocess.run([AWS, "--endpoint-url", self.url, *args], env=self.client_env(secret, access_id),
                              capture_output=True, text=True, errors="replace", timeout=timeout)

    def rclone(self, *args, secret=None, access_id=None, timeout=300, text=True):
        """Run rclone with a remote named "peer:" for this S3 server (text=False: bytes out)."""
        proc.require_tool(RCLONE, "Debian package rclone")
        env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_") and not k.startswith("RCLONE_")}
        ident = access_id or self.access_id
        env.update({
            "RCLONE_CONFIG": os.devnull,
            "RCLONE_CONFIG_PEER_TYPE": "s3",
            "RCLONE_CONFIG_PEER_PROVIDER": "Other",
            "RCLONE_CONFIG_PEER_ENDPOINT": self.url,
            "RCLONE_CONFIG_PEER_ACCESS_KEY_ID": ident,
            "RCLONE_CONFIG_PEER_SECRET_ACCESS_KEY": secret if secret is not None else self.credentials.get(ident, ""),
            "RCLONE_CONFIG_PEER_FORCE_PATH_STYLE": "true",
        })
        extra = ["--ca-cert", str(self.ca_cert)] if self.ca_cert else []
        if not text:
            return subprocess.run([RCLONE, *extra, *args], env=env, capture_output=True, timeout=timeout)
        return subprocess.run([RCLONE, *extra, *args], env=env, capture_output=True, text=True, errors="replace",
                              timeout=timeout)


@dataclass
class S3Server(S3Clients, proc.PeerProcess):
    dir: Path
    data_dir: Path
    url: str
    buckets: list
    credentials: dict
    log_path: Path
    ca_cert: Path | None
    process: subprocess.Popen = field(repr=False)
    owns_dir: bool = False
    # The front logs every request (requests()); RGW (rgw/rgw.py) has no such log.
    records_requests = True

    def object_path(self, key, bucket=None):
        """Where s3rver keeps an object's bytes."""
        parts = [p for p in key.split("/") if p]
        return self.data_dir.joinpath(bucket or self.bucket, *parts[:-1], f"{parts[-1]}._S3rver_object")

    def metadata(self, key, bucket=None):
        meta = self.object_path(key, bucket).with_name(self.object_path(key, bucket).name.replace(
            "._S3rver_object", "._S3rver_metadata.json"))
        return json.loads(meta.read_text(encoding="utf-8"))

    def read_object(self, key, bucket=None):
        return self.object_path(key, bucket).read_bytes()

    def keys(self, bucket=None):
        """Keys stored in a bucket, as s3rver's folders give them back."""
        root = self.data_dir / (bucket or self.bucket)
        found = []
        for path in root.rglob("*._S3rver_object"):
            relative = path.relative_to(root).as_posix()
            found.append(relative[: -len("._S3rver_object")])
        return sorted(found)

    def pending_uploads(self, bucket=None):
        """Ids of multipart uploads begun and neither completed nor aborted."""
        uploads = self.data_dir / (bucket or self.bucket) / "._S3rver_uploads"
        return sorted(p.name for p in uploads.iterdir()) if uploads.exists() else []

    def clear_requests(self):
        self.log_path.write_text("", encoding="utf-8")

    def wait_idle(self, timeout=10):
        """Waits (at most timeout seconds) until every request received has its record."""
        count_file = Path(f"{self.log_path}.open")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if count_file.read_text(encoding="utf-8").strip() == "0":
                    return True
            except FileNotFoundError:
                return True
            time.sleep(0.05)
        return False


def outage_argument(seconds, after=0, status=503, code="SlowDown", retry_after=None, mode="status", scope="parts"):
    """server.js's --outage: once `after` part uploads were stored, the
    requests in scope (parts, puts: every object PUT, all) are refused for
    `seconds` from the first refusal, with status and S3's error code (and
    Retry-After when given), or with mode "reset" their connections closed."""
    if mode not in ("status", "reset") or scope not in ("parts", "puts", "all"):
        raise ValueError(f"outage mode {mode!r} or scope {scope!r} unknown")
    pairs = {"after": int(after), "seconds": float(seconds), "status": int(status), "code": code, "mode": mode,
             "scope": scope}
    if retry_after is not None:
        pairs["retry-after"] = int(retry_after)
    return ",".join(f"{name}={value}" for name, value in pairs.items())


def installed():
    return (PEER_DIR / "node_modules" / "s3rver" / "package.json").exists()


def start_s3(ca=None, base_dir=None, buckets=(DEFAULT_BUCKET,), credentials=None, cert=None, key=None,
             https=True, port=0, region="us-east-1", min_part_size=None, damage_bodies=0, etag_mismatch=False,
             sse_kms=False, store_nothing=False, store_short=0, head_lie=None, lose_completion=None,
             endless_answer=0, outage=None, redirect=None):
    """Start the peer; returns an S3Server. credentials: {access_id: secret}.

    Faults: damage_bodies flips a byte in the first N PUT bodies on arrival;
    etag_mismatch answers PUTs with the ETag of other bytes; sse_kms answers
    PUTs, HEADs and GETs as for objects encrypted with KMS keys;
    store_nothing answers a single PUT 200 and stores nothing; store_short
    stores N bytes less than a single PUT sent; head_lie ("etag" or "size")
    answers HEAD with another ETag or size; lose_completion ("completed" or
    "aborted") drops the answer to the first completion of a multipart upload,
    after completing or aborting it; endless_answer answers every PUT with
    that status and a body without end; redirect, (status, scope), answers
    the first request in scope ("put": a single PUT, "initiate": the start of
    a multipart upload, "part": a part) with a redirect, 301 or 307, whose
    Location names the address it was sent to.
    outage, a dict of after, seconds, status, code, retry_after, mode
    ("status" or "reset") and scope ("parts", "puts" or "all"; see
    outage_argument), refuses requests for a while as a service that is down.
    """
    node = proc.require_tool("node", "Debian package nodejs")
    if not installed():
        raise proc.PeerUnavailable("s3rver missing: run npm ci --prefix tests/peers/s3")
    base, owns = proc.instance_dir(base_dir, "tavrel-s3-")
    data, spool = base / "data", base / "spool"
    data.mkdir(parents=True, exist_ok=True)
    spool.mkdir(exist_ok=True)
    credentials = dict(credentials or {BUILTIN_CREDENTIAL[0]: BUILTIN_CREDENTIAL[1], TEST_ACCESS_ID: TEST_SECRET})
    log_path = base / "requests.jsonl"
    log_path.write_text("", encoding="utf-8")
    args = [node, str(PEER_DIR / "server.js"), "--data", str(data), "--spool", str(spool), "--log", str(log_path),
            "--port", str(port), "--region", region]
    for bucket in buckets:
        args += ["--bucket", bucket]
    for ident, secret in credentials.items():
        args += ["--credential", f"{ident}:{secret}"]
    if min_part_size is not None:
        args += ["--min-part-size", str(min_part_size)]
    if damage_bodies:
        args += ["--damage-bodies", str(damage_bodies)]
    args += ["--etag-mismatch"] if etag_mismatch else []
    args += ["--sse-kms"] if sse_kms else []
    args += ["--store-nothing"] if store_nothing else []
    args += ["--store-short", str(store_short)] if store_short else []
    args += ["--head-lie", head_lie] if head_lie else []
    args += ["--lose-completion", lose_completion] if lose_completion else []
    args += ["--endless-answer", str(endless_answer)] if endless_answer else []
    args += ["--outage", outage_argument(**outage)] if outage else []
    args += ["--redirect", f"{int(redirect[0])}:{redirect[1]}"] if redirect else []
    ca_cert = None
    if https:
        args += cert_arguments(ca, cert, key)
        ca_cert = ca.ca_cert if ca is not None else None
    process, url = proc.start_server(args, base / "server.err", "S3 peer")
    return S3Server(base, data, url, list(buckets), credentials, log_path, ca_cert, process, owns)
