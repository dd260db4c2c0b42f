"""The commands each benchmark sets against each other, with what to do before
and after every run: clear the target so every run writes a new file, and
check that the run really left the whole file where it belongs."""

import datetime
import os
import platform
import subprocess
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

from .measure import RunFailed

AWS = "/usr/bin/aws"
USER, PASSWORD = "bench", "bench-Pa55word"
BUCKET = "bench"
REGION = "us-east-1"
# Another build of the program (--baseline-bin), run beside the one measured.
BASELINE = "tavrel before"


@dataclass
class Contender:
    name: str
    command: list
    env: dict
    prepare: Callable[[], None] = lambda: None
    check: Callable[[Path], None] = lambda log: None  # given the run's output log
    cwd: Path | None = None
    # Further figures of a finished run (a Sample), by column name.
    diagnose: Callable[[object], dict] = lambda sample: {}


@dataclass
class Peers:
    """The running servers and what the contenders need to reach them."""
    cloud: object  # tests/peers/webdav/webdav.py WebdavServer: plain WebDAV, no chunked upload endpoint
    s3: object  # tests/peers/s3/s3.py S3Server
    ca_cert: Path
    binary: Path
    work: Path
    smoke: bool = False
    rclone_password: str = field(default="", repr=False)
    baselines: list = field(default_factory=list)  # (name, path) of other builds of the program
    nextcloud: object = None  # a WebdavServer with Nextcloud's chunked upload endpoint, when a benchmark needs it
    rgw: object = None  # tests/peers/rgw/rgw.py RgwServer, when a benchmark needs a real S3 server

    @property
    def server_pgids(self):
        pgids = [self.cloud.process.pid, self.s3.process.pid]
        if self.nextcloud:
            pgids += [self.nextcloud.process.pid, self.nextcloud.chunking.process.pid]
        if self.rgw:
            pgids += [process.pid for _, process in self.rgw.daemons]
        return tuple(pgids)


def host_name():
    """The host name as the program puts it into remote paths."""
    return platform.node().upper()


def uploaded_name(source):
    """The name `--file` uploads get: the file's own name with "_latest" before the extension."""
    source = Path(source)
    return f"{source.stem}_latest{source.suffix}"


def expect_file(path, size, who):
    try:
        found = Path(path).stat().st_size
    except FileNotFoundError:
        raise RunFailed(f"{who}: {path} missing after the run") from None
    if found != size:
        raise RunFailed(f"{who}: {path} has {found} bytes, expected {size}")


def remove(*paths):
    for path in paths:
        Path(path).unlink(missing_ok=True)


def program_env(peers, **extra):
    env = dict(os.environ, SSL_CERT_FILE=str(peers.ca_cert), **extra)
    return env


def rclone_webdav_env(peers):
    env = {k: v for k, v in os.environ.items() if not k.startswith("RCLONE_")}
    env.update({
        "RCLONE_CONFIG": os.devnull,
        "RCLONE_CONFIG_NC_TYPE": "webdav",
        "RCLONE_CONFIG_NC_URL": peers.cloud.files_url(USER),
        "RCLONE_CONFIG_NC_VENDOR": "other",
        "RCLONE_CONFIG_NC_USER": USER,
        "RCLONE_CONFIG_NC_PASS": peers.rclone_password,
    })
    return env


def rclone_s3_env(peers):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("AWS_", "RCLONE_"))}
    env.update({
        "RCLONE_CONFIG": os.devnull,
        "RCLONE_CONFIG_PEER_TYPE": "s3",
        "RCLONE_CONFIG_PEER_PROVIDER": "Other",
        "RCLONE_CONFIG_PEER_ENDPOINT": peers.s3.url,
        "RCLONE_CONFIG_PEER_ACCESS_KEY_ID": peers.s3.access_id,
        "RCLONE_CONFIG_PEER_SECRET_ACCESS_KEY": peers.s3.secret_key,
        "RCLONE_CONFIG_PEER_FORCE_PATH_STYLE": "true",
        "RCLONE_CONFIG_PEER_REGION": REGION,
    })
    return env


def obscured(password):
    """rclone takes configured passwords only in its obscured form."""
    done = subprocess.run(["rclone", "obscure", "-"], input=password, capture_output=True, text=True, check=True)
    return done.stdout.strip()


def target_checks(target, size):
    """A run's preparation (no earlier copy of target) and, per contender, the check of what it left there."""
    def prepare():
        remove(target)

    def checker(who):
        return lambda log: expect_file(target, size, who)

    return prepare, checker


# ---- 1. Nextcloud upload --------------------------------------------------------

def nextcloud_upload(peers, source, size):
    remote = f"PLNQ/Sync/tavrel/{host_name()}/DB_backups/{uploaded_name(source)}"
    target = peers.cloud.path(remote)
    url = f"{peers.cloud.files_url(USER)}/{remote}"

    prepare, checker = target_checks(target, size)

    ca = str(peers.ca_cert)

    def program(name, binary):
        return Contender(name, [str(binary), "nextcloud", "upload", "--nextcloud-url", peers.cloud.url,
                                "--login", USER, "--password", PASSWORD, "--file", str(source)],
                         program_env(peers), prepare, checker(name), peers.work)

    return [
        program("tavrel", peers.binary),
        *(program(name, path) for name, path in peers.baselines),
        Contender("curl", ["curl", "-sS", "--fail", "--cacert", ca, "-u", f"{USER}:{PASSWORD}", "-T", str(source),
                           "-o", os.devnull, url], dict(os.environ), prepare, checker("curl")),
        Contender("rclone", ["rclone", "--ca-cert", ca, "copyto", str(source), f"nc:{remote}"],
                  rclone_webdav_env(peers), prepare, checker("rclone")),
    ]


# ---- 1b. Nextcloud upload in chunks ------------------------------------------------

CHUNK_THRESHOLD = "TAVREL_NEXTCLOUD_CHUNK_THRESHOLD"


def nextcloud_chunks(peers, source, size):
    """The program's chunked upload against its single PUT on the same peers (Apache
    with the chunked upload endpoint in front), and, through its internal test
    setting of the chunk threshold (chunks are a quarter of it, at least 5 MiB),
    the same upload in other chunk sizes, to show what the chosen size costs."""
    server = peers.nextcloud
    remote = f"PLNQ/Sync/tavrel/{host_name()}/DB_backups/{uploaded_name(source)}"
    target = server.path(remote)
    prepare, checker = target_checks(target, size)

    def joining(sample):
        return {"assembly s": chunk_join_seconds(server, sample)}

    def program(name, threshold=None):
        extra = {CHUNK_THRESHOLD: str(threshold)} if threshold else {}
        return Contender(name, [str(peers.binary), "nextcloud", "upload", "--nextcloud-url", server.url,
                                "--login", USER, "--password", PASSWORD, "--file", str(source)],
                         program_env(peers, **extra), prepare, checker(name), peers.work, joining)

    mib = 1024 * 1024
    # Smoke files are tiny: the threshold is lowered so that they still go in chunks.
    return [
        program("tavrel chunks", 5 * mib if peers.smoke else None),
        program("tavrel one PUT", 5 * 1024 * mib),
        Contender("curl", ["curl", "-sS", "--fail", "--cacert", str(peers.ca_cert), "-u", f"{USER}:{PASSWORD}",
                           "-T", str(source), "-o", os.devnull, f"{server.files_url(USER)}/{remote}"],
                  dict(os.environ), prepare, checker("curl")),
        program("chunks of 5 MiB", 20 * mib),
        program("chunks of 16 MiB", 64 * mib),
        program("chunks of 32 MiB", 128 * mib),
        program("chunks of 64 MiB", 256 * mib),
    ]


def chunk_join_seconds(server, sample):
    """Seconds from the MOVE that joins the chunks to the end of the run: the
    server joining them into the file, then the program's PROPFIND; None for a
    run without chunks."""
    moves = [r for r in server.upload_requests() if r["method"] == "MOVE"]
    times = [datetime.datetime.fromisoformat(r["time"]).timestamp() for r in moves]
    times = [t for t in times if sample.started <= t <= sample.ended]
    return sample.ended - max(times) if times else None


# ---- 2. Nextcloud download ------------------------------------------------------

def nextcloud_download(peers, source, size):
    """Downloads of a file put on the server beside the uploads (a hard link of the source)."""
    remote = f"bench/{Path(source).name}"
    served = peers.cloud.path(remote)
    served.parent.mkdir(parents=True, exist_ok=True)
    if not served.exists():
        os.link(source, served)  # the server reads it; no second copy on disk
    link = f"{peers.cloud.webdav_url()}/{remote}"
    dest = peers.work / "downloads"
    dest.mkdir(exist_ok=True)
    target = dest / Path(source).name

    prepare, checker = target_checks(target, size)

    ca = str(peers.ca_cert)
    return [
        Contender("tavrel", [str(peers.binary), "nextcloud", "download", "--url", link, "--dest", str(dest),
                             "--login", USER, "--password", PASSWORD],
                  program_env(peers), prepare, checker("tavrel"), peers.work),
        Contender("curl", ["curl", "-sS", "--fail", "--cacert", ca, "-u", f"{USER}:{PASSWORD}", "-o", str(target),
                           link], dict(os.environ), prepare, checker("curl")),
        Contender("rclone", ["rclone", "--ca-cert", ca, "copyto", f"nc:{remote}", str(target)],
                  rclone_webdav_env(peers), prepare, checker("rclone")),
    ]


# ---- 3. S3 upload -------------------------------------------------------------------

def s3_upload(peers, source, size):
    key = f"Sync/tavrel/{host_name()}/DB_backups/{uploaded_name(source)}"
    s3 = peers.s3
    stored = s3.object_path(key, BUCKET)
    metadata = stored.with_name(stored.name.replace("._S3rver_object", "._S3rver_metadata.json"))

    def prepare():
        remove(stored, metadata)

    def checker(who):
        return lambda log: expect_file(stored, size, who)

    def assembly(sample):
        return {"assembly s": multipart_assembly_seconds(s3, sample)}

    ca = str(peers.ca_cert)
    # Tiny smoke files would go in one PUT; the internal test setting keeps them multipart.
    extra = {"TAVREL_S3_MULTIPART_THRESHOLD": str(5 * 1024 * 1024)} if peers.smoke else {}

    def program(name, binary):
        return Contender(name, [str(binary), "s-3", "upload", "--url", s3.host, "--bucket", BUCKET,
                                "--access-id", s3.access_id, "--secret-key", s3.secret_key, "--file", str(source)],
                         program_env(peers, **extra), prepare, checker(name), peers.work, assembly)

    return [
        program("tavrel", peers.binary),
        *(program(name, path) for name, path in peers.baselines),
        Contender("curl", ["curl", "-sS", "--fail", "--cacert", ca, "--aws-sigv4", f"aws:amz:{REGION}:s3",
                           "--user", f"{s3.access_id}:{s3.secret_key}",
                           "-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD", "-T", str(source), "-o", os.devnull,
                           f"{s3.url}/{BUCKET}/{key}"], dict(os.environ), prepare, checker("curl"), None, assembly),
        Contender("rclone", ["rclone", "--ca-cert", ca, "copyto", str(source), f"peer:{BUCKET}/{key}"],
                  rclone_s3_env(peers), prepare, checker("rclone"), None, assembly),
        Contender("aws", [AWS, "--endpoint-url", s3.url, "s3", "cp", str(source), f"s3://{BUCKET}/{key}",
                          "--only-show-errors"], s3.client_env(), prepare, checker("aws"), None, assembly),
        # A diagnostic, not a choice users have: the same program made to send
        # one PUT (its internal test setting raised above the file size), to
        # tell the client's share from the server's multipart handling.
        Contender("tavrel one PUT", [str(peers.binary), "s-3", "upload", "--url", s3.host, "--bucket", BUCKET,
                                     "--access-id", s3.access_id, "--secret-key", s3.secret_key, "--file",
                                     str(source)],
                  program_env(peers, TAVREL_S3_MULTIPART_THRESHOLD=str(size + 1)), prepare,
                  checker("tavrel one PUT"), peers.work, assembly),
    ]


# ---- 3b. S3 upload to a real server (Ceph's RADOS Gateway) -------------------------------

def rgw_upload(peers, source, size):
    """The program, rclone and awscli storing one file in RGW. Every run
    overwrites the object of the run before; the check asks the gateway (HEAD)
    for the size it holds. RGW keeps no request log, so no assembly column."""
    key = f"Sync/tavrel/{host_name()}/DB_backups/{uploaded_name(source)}"
    rgw = peers.rgw

    def prepare():
        status, _, _ = rgw.request("DELETE", key)
        if status not in (204, 404):
            raise RunFailed(f"RGW refused to delete {key}: {status}")

    def checker(who):
        def check(log):
            status, headers = rgw.head(key)
            if status != 200 or int(headers["Content-Length"]) != size:
                raise RunFailed(f"{who}: RGW holds {key} with status {status}, "
                                f"{headers.get('Content-Length')} bytes, expected {size}")
        return check

    extra = {"TAVREL_S3_MULTIPART_THRESHOLD": str(5 * 1024 * 1024)} if peers.smoke else {}
    rclone_env = dict(rclone_s3_env(peers), RCLONE_CONFIG_PEER_ENDPOINT=rgw.url,
                      RCLONE_CONFIG_PEER_ACCESS_KEY_ID=rgw.access_id,
                      RCLONE_CONFIG_PEER_SECRET_ACCESS_KEY=rgw.secret_key)
    ca = str(peers.ca_cert)

    def program(name, binary):
        return Contender(name, [str(binary), "s-3", "upload", "--url", rgw.host, "--bucket", rgw.bucket,
                                "--access-id", rgw.access_id, "--secret-key", rgw.secret_key, "--file", str(source)],
                         program_env(peers, **extra), prepare, checker(name), peers.work)

    return [
        program("tavrel", peers.binary),
        *(program(name, path) for name, path in peers.baselines),
        Contender("rclone", ["rclone", "--ca-cert", ca, "copyto", str(source), f"peer:{rgw.bucket}/{key}"],
                  rclone_env, prepare, checker("rclone")),
        # client_env() sets AWS_REQUEST_CHECKSUM_CALCULATION=when_required: newer
        # awscli sends bodies without a length otherwise, which RGW 16 refuses.
        Contender("aws", [AWS, "--endpoint-url", rgw.url, "s3", "cp", str(source), f"s3://{rgw.bucket}/{key}",
                          "--only-show-errors"], rgw.client_env(), prepare, checker("aws")),
    ]


def multipart_assembly_seconds(s3, sample):
    """Seconds from the request completing a multipart upload to the end of the run.

    That is the time the S3 server takes to join the parts into the object
    (s3rver reads every part and writes the object anew); None for a run
    without a multipart upload.
    """
    completions = [r for r in s3.requests() if r["method"] == "POST" and "uploadId=" in r["query"]]
    times = [datetime.datetime.fromisoformat(r["time"]).timestamp() for r in completions]
    times = [t for t in times if sample.started <= t <= sample.ended]
    return sample.ended - max(times) if times else None


# ---- 6. Transfers held to --limit-rate -----------------------------------------------------

def rate_bytes(text):
    """Bytes per second of a --limit-rate value: a whole number with K, M or G (1024, 1024², 1024³)."""
    units = {"k": 1024, "m": 1024 ** 2, "g": 1024 ** 3}
    return int(text[:-1]) * units[text[-1].lower()] if text[-1].lower() in units else int(text)


def limited(peers, source, size, rate):
    """The program's transfers held to --limit-rate (rate: the flag's text): one PUT to
    plain WebDAV, chunks to the Nextcloud peer, a download, and a multipart upload to
    s3rver, each also by any other build given (--baseline-bin). "% of limit" is the
    average rate over the transfer: the file's bytes over the run's wall time, less
    the time the server then took to join the parts or chunks ("assembly s"), which
    no limit governs."""
    limit = rate_bytes(rate)
    remote = f"PLNQ/Sync/tavrel/{host_name()}/DB_backups/{uploaded_name(source)}"
    key = f"Sync/tavrel/{host_name()}/DB_backups/{uploaded_name(source)}"
    served = peers.cloud.path(f"bench/{Path(source).name}")
    served.parent.mkdir(parents=True, exist_ok=True)
    if not served.exists():
        os.link(source, served)
    # Into memory where there is a memory file system: the download's closing
    # flush to the disk is no part of the transfer.
    dest = Path("/dev/shm" if Path("/dev/shm").is_dir() else peers.work) / f"tavrel-bench-limited-{os.getpid()}"
    s3 = peers.s3
    stored = s3.object_path(key, BUCKET)
    metadata = stored.with_name(stored.name.replace("._S3rver_object", "._S3rver_metadata.json"))
    # Smoke files are tiny: the thresholds are lowered so that they still go in parts.
    parts = {"TAVREL_NEXTCLOUD_CHUNK_THRESHOLD": str(5 * 1024 * 1024),
             "TAVREL_S3_MULTIPART_THRESHOLD": str(5 * 1024 * 1024)} if peers.smoke else {}

    def measured(joined=None):
        def diagnose(sample):
            assembly = joined(sample) if joined else None
            seconds = sample.seconds - (assembly or 0)
            return {"assembly s": assembly, "% of limit": 100 * size / seconds / limit}
        return diagnose

    def cleared(*paths):
        return lambda: remove(*paths)

    def downloaded(who):
        def check(log):
            expect_file(dest / Path(source).name, size, who)
            remove(dest / Path(source).name)
            dest.rmdir()
        return check

    def upload(name, binary, server, target):
        return Contender(name, [str(binary), "nextcloud", "upload", "--nextcloud-url", server.url, "--login", USER,
                                "--password", PASSWORD, "--file", str(source), "--limit-rate", rate],
                         program_env(peers, **parts), cleared(target),
                         lambda log, who=name: expect_file(target, size, who), peers.work,
                         measured(lambda sample: chunk_join_seconds(server, sample)) if server is peers.nextcloud
                         else measured())

    contenders = []
    for label, binary in (("tavrel", peers.binary), *peers.baselines):
        suffix = "" if label == "tavrel" else f", {label}"
        contenders += [
            upload(f"Nextcloud PUT{suffix}", binary, peers.cloud, peers.cloud.path(remote)),
            upload(f"Nextcloud chunks{suffix}", binary, peers.nextcloud, peers.nextcloud.path(remote)),
            Contender(f"Nextcloud download{suffix}",
                      [str(binary), "nextcloud", "download", "--url", f"{peers.cloud.webdav_url()}/bench/"
                       f"{Path(source).name}", "--dest", str(dest), "--login", USER, "--password", PASSWORD,
                       "--limit-rate", rate],
                      program_env(peers), lambda: dest.mkdir(exist_ok=True), downloaded(label), peers.work,
                      measured()),
            Contender(f"S3 multipart{suffix}",
                      [str(binary), "s-3", "upload", "--url", s3.host, "--bucket", BUCKET, "--access-id",
                       s3.access_id, "--secret-key", s3.secret_key, "--file", str(source), "--limit-rate", rate],
                      program_env(peers, **parts), cleared(stored, metadata),
                      lambda log, who=label: expect_file(stored, size, who), peers.work,
                      measured(lambda sample: multipart_assembly_seconds(s3, sample))),
        ]
    return contenders


# ---- 4. Newest-file scan ----------------------------------------------------------

def newest_file_scan(scan_binary, tree, newest):
    """The program's scan (through the scan benchmark binary) against find, sort and tail.

    Both print the newest file last; a run that names another file fails.
    The C locale gives sort its fastest comparisons.
    """
    def checker(who):
        def check(log):
            text = Path(log).read_text(errors="replace").strip()
            if not text.endswith(" " + str(newest)):
                raise RunFailed(f"{who} found {text!r}, expected {newest}")
        return check

    env = dict(os.environ, LC_ALL="C")
    pipeline = f"find '{tree}' -type f -printf '%T@ %p\\n' | sort -n | tail -1"
    return [
        Contender("tavrel scan", [str(scan_binary), str(tree)], env, check=checker("tavrel scan")),
        Contender("find+sort", ["bash", "-c", pipeline], env, check=checker("find+sort")),
    ]
