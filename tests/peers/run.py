#!/usr/bin/python3
"""Start one test peer from the shell and keep it up until Ctrl-C or SIGTERM.

    python3 tests/peers/run.py ca     [--tls-dir DIR]
    python3 tests/peers/run.py webdav --user NAME:PASSWORD [--user ...] [--data DIR] [--port 0]
                                      [--https-port 0] [--no-https] [--http2] [--chunking]
    python3 tests/peers/run.py vault  [--role ROLE_ID:SECRET_ID] [--secret MOUNT:PATH=JSON ...] [--port 0]
    python3 tests/peers/run.py s3     [--bucket NAME ...] [--credential ID:SECRET ...] [--port 0]
    python3 tests/peers/run.py rgw    [--bucket NAME ...] [--port 0]     (Ceph's RADOS Gateway, fixed keys)

Common options: --dir DIR (instance folder: config, logs, data; a new temporary
folder by default) and --tls-dir DIR (the test CA, made there once; by default
a folder "tavrel-test-ca" in the system's temporary folder).

The first line printed is the peer's address; the lines after it name the CA
file to trust and where the peer keeps its data and its request log.
"""

import argparse
import json
import signal
import sys
import tempfile
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from peers.rgw import rgw  # noqa: E402
from peers.s3 import s3  # noqa: E402
from peers.tls import tls  # noqa: E402
from peers.vault import vault  # noqa: E402
from peers.webdav import webdav  # noqa: E402


def pair(text):
    name, sep, value = text.partition(":")
    if not sep or not name:
        raise argparse.ArgumentTypeError(f"expected NAME:VALUE, got {text!r}")
    return name, value


def secret_arg(text):
    place, sep, body = text.partition("=")
    mount, colon, path = place.partition(":")
    if not sep or not colon:
        raise argparse.ArgumentTypeError(f"expected MOUNT:PATH=JSON, got {text!r}")
    return (mount, path), json.loads(body)


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("peer", choices=["ca", "webdav", "vault", "s3", "rgw"])
    parser.add_argument("--tls-dir", default=str(Path(tempfile.gettempdir()) / "tavrel-test-ca"))
    parser.add_argument("--dir", help="instance folder (new temporary folder when absent)")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--https-port", type=int, default=0)
    parser.add_argument("--no-https", action="store_true")
    parser.add_argument("--http2", action="store_true", help="webdav: offer HTTP/2 over TLS")
    parser.add_argument("--chunking", action="store_true", help="webdav: with Nextcloud's chunked upload endpoint")
    parser.add_argument("--data", help="webdav: served folder")
    parser.add_argument("--user", type=pair, action="append", default=[])
    parser.add_argument("--role", type=pair, action="append", default=[])
    parser.add_argument("--secret", type=secret_arg, action="append", default=[])
    parser.add_argument("--bucket", action="append", default=[])
    parser.add_argument("--credential", type=pair, action="append", default=[])
    return parser.parse_args(argv)


def start(args, ca):
    https = not args.no_https
    if args.peer == "webdav":
        if not args.user:
            sys.exit("webdav needs at least one --user NAME:PASSWORD")
        server = webdav.start_webdav(dict(args.user), base_dir=args.dir, data_dir=args.data, ca=ca, https=https,
                                     http2=args.http2, http_port=args.port,
                                     https_port=args.https_port if https else 0, chunking=args.chunking)
        lines = [server.url, f"http: {server.http_url}", f"files: {server.files_url()}",
                 f"data: {server.data_dir}", f"access log: {server.dir / 'access.log'}"]
        if server.chunking:
            lines.append(f"chunked upload requests: {server.chunking.log_path}")
    elif args.peer == "vault":
        server = vault.start_vault(ca, base_dir=args.dir, roles=args.role or None, secrets=dict(args.secret),
                                   https=https, port=args.port)
        lines = [server.url, f"role id: {server.role_id}", f"config: {server.config_path}",
                 f"request log: {server.log_path}"]
    elif args.peer == "rgw":
        server = rgw.start_rgw(ca, base_dir=args.dir, buckets=args.bucket or [rgw.DEFAULT_BUCKET], port=args.port)
        lines = [server.url, f"host: {server.host}", f"buckets: {', '.join(server.buckets)}",
                 f"access id: {server.access_id}", f"secret key: {server.secret_key}",
                 f"config: {server.config_path}", f"logs: {server.dir / 'log'}"]
    else:
        server = s3.start_s3(ca, base_dir=args.dir, buckets=args.bucket or [s3.DEFAULT_BUCKET],
                             credentials=dict(args.credential) or None, https=https, port=args.port)
        lines = [server.url, f"host: {server.host}", f"buckets: {', '.join(server.buckets)}",
                 f"access ids: {', '.join(server.credentials)}", f"data: {server.data_dir}",
                 f"request log: {server.log_path}"]
    return server, lines


def main(argv=None):
    args = parse(argv)
    ca = tls.ensure_ca(args.tls_dir)
    if args.peer == "ca":
        print(ca.ca_cert)
        print(f"server cert: {ca.server_cert}\nserver key: {ca.server_key}")
        return 0
    server, lines = start(args, ca)
    print("\n".join([*lines, f"ca: {ca.ca_cert}"]), flush=True)
    stopped = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: stopped.set())
    try:
        while not stopped.wait(1.0):
            if server.process.poll() is not None:
                print(f"{args.peer} exited with code {server.process.returncode}", file=sys.stderr)
                return 1
    finally:
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
