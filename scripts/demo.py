#!/usr/bin/env python3
"""The main job, end to end on this machine.

Starts a Nextcloud-layout WebDAV server (Apache) and an S3 server (s3rver) on
127.0.0.1, makes a sample backup folder with a few dated files, ships the
newest file with `nextcloud upload --dir` and `s-3 upload --dir-scan`,
downloads the Nextcloud copy back, compares it and stops the servers.
"""
import filecmp
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests"))

from peers.s3 import s3 as s3peer  # noqa: E402
from peers.tls import tls  # noqa: E402
from peers.webdav import webdav as webdavpeer  # noqa: E402

USER, PASSWORD = "backup", "demo-Pa55word"


def make_backups(folder: Path) -> Path:
    """Three nightly backups, the last one the newest."""
    folder.mkdir(parents=True)
    now = time.time()
    newest = None
    for age_days, day in ((2, "12"), (1, "13"), (0, "14")):
        path = folder / f"Buh_2026_12_{day}.bak"
        path.write_bytes(os.urandom(3 * 1024 * 1024 + int(day)))
        stamp = now - age_days * 86400
        os.utime(path, (stamp, stamp))
        newest = path
    return newest


def run(binary, workdir, *args, env):
    shown = ["********" if before in ("--password", "--secret-key") else a for before, a in zip(("",) + args, args)]
    print("\n$ tavrel " + " ".join(shown), flush=True)
    done = subprocess.run([str(binary), *args], cwd=workdir, env=env)
    if done.returncode != 0:
        raise SystemExit(f"tavrel ended with exit code {done.returncode}")


def main():
    binary = Path(sys.argv[1]) if len(sys.argv) > 1 else REPO / "build" / "tavrel"
    base = Path(tempfile.mkdtemp(prefix="tavrel-demo-"))
    base.chmod(0o755)  # the WebDAV server's workers read below it
    ca = tls.ensure_ca(base / "tls")
    env = dict(os.environ, SSL_CERT_FILE=str(ca.ca_cert))
    cloud = webdavpeer.start_webdav({USER: PASSWORD}, base_dir=base / "webdav", ca=ca)
    s3 = s3peer.start_s3(ca=ca, base_dir=base / "s3", buckets=("backups",))
    try:
        backups = base / "Резервные копии" / "Buh"
        newest = make_backups(backups)
        workdir = base / "work"
        workdir.mkdir()
        print(f"Sample backups in {backups}; the newest is {newest.name}")

        run(binary, workdir, "nextcloud", "upload", "--nextcloud-url", cloud.url, "--login", USER,
            "--password", PASSWORD, "--dir", str(backups), env=env)
        run(binary, workdir, "s-3", "upload", "--url", s3.host, "--bucket", "backups", "--access-id", s3.access_id,
            "--secret-key", s3.secret_key, "--dir-scan", str(backups), env=env)

        hostname = os.uname().nodename.upper()
        link = f"{cloud.url}/remote.php/webdav/PLNQ/Sync/tavrel/{hostname}/DB_backups/Buh_latest.bak"
        restore = base / "restore"
        restore.mkdir()
        run(binary, workdir, "nextcloud", "download", "--url", link, "--dest", str(restore), "--login", USER,
            "--password", PASSWORD, env=env)

        fetched = restore / "Buh_latest.bak"
        stored = s3.read_object(f"Sync/tavrel/{hostname}/DB_backups/Buh_latest.bak", bucket="backups")
        same_cloud = filecmp.cmp(fetched, newest, shallow=False)
        same_s3 = stored == newest.read_bytes()
        print(f"\nNextcloud copy downloaded back and identical: {same_cloud}")
        print(f"S3 object identical: {same_s3}")
        if not (same_cloud and same_s3):
            raise SystemExit("the shipped backup differs from the original")
        print("Demo finished: the newest backup was shipped to Nextcloud and S3 and verified.")
    finally:
        cloud.stop()
        s3.stop()


if __name__ == "__main__":
    main()
