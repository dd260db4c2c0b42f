#!/usr/bin/python3
"""A WebDAV-like server that breaks transfers on purpose, at a chosen byte.

Usage: flaky_http.py --log REQUESTS.jsonl [--cert PEM --key PEM] [--port 0]
                     [--size BYTES] [--cut-after BYTES]
                     [--user USER:PASSWORD] [--anonymous]

Prints its base address as the first stdout line once it listens.

- MKCOL on any path answers 201 (so an upload gets as far as its PUT).
- HEAD on any path answers 200 with Content-Length --size.
- GET sends headers for --size bytes, then only --cut-after bytes of a fixed
  pattern (byte i is i % 251), then closes the connection (no TLS close_notify).
- PUT reads --cut-after bytes of the body and then resets the connection
  without answering.
Every request must carry basic authentication with the --user credentials
(default user:password), or it is answered 401 as a WebDAV server would; with
--anonymous a request without any credentials is let in as well. Every request
is logged as one JSON line (method, path, headers without credentials, whether
it was authorized, bytes received).
"""

import argparse
import base64
import binascii
import hmac
import socket
import struct
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))

from peers.common.http_peer import PeerHandler  # noqa: E402
from peers.tls.tls import TlsHTTPServer, add_tls_arguments, context_from_args  # noqa: E402

PATTERN = bytes(i % 251 for i in range(251 * 64))


def pattern_bytes(start, count):
    """count bytes of the download pattern starting at offset start."""
    out = bytearray()
    while len(out) < count:
        offset = (start + len(out)) % 251
        out += PATTERN[offset:offset + min(len(PATTERN) - offset, count - len(out))]
    return bytes(out)


class Handler(PeerHandler):
    server_version = "flaky"

    def record(self, **fields):
        headers = {k: ("<hidden>" if k.lower() == "authorization" else v) for k, v in self.headers.items()}
        entry = {"method": self.command, "path": self.path, "headers": headers,
                 "basic_auth": self.headers.get("Authorization", "").startswith("Basic "),
                 "authorized": self.authorized(), **fields}
        self.write_record(entry)

    def authorized(self):
        header = self.headers.get("Authorization")
        if header is None:
            return self.server.anonymous
        scheme, _, encoded = header.partition(" ")
        try:
            given = base64.b64decode(encoded.strip(), validate=True)
        except binascii.Error:
            return False
        return scheme.lower() == "basic" and hmac.compare_digest(given, self.server.credentials)

    def refused(self):
        """Answers 401 to a request without the right credentials; True when it did."""
        if self.authorized():
            return False
        self.record(status=401)
        body = b"Unauthorized"
        self.send_response(401)
        self.send_header("WWW-Authenticate", 'Basic realm="flaky"')
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        # A body the client may still be sending is not read: close instead.
        self.close_connection = True
        return True

    def do_MKCOL(self):
        if self.refused():
            return
        self.record(status=201)
        self.send_response(201)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_HEAD(self):
        if self.refused():
            return
        self.record(status=200)
        self.send_response(200)
        self.send_header("Content-Length", str(self.server.size))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()

    def do_GET(self):
        if self.refused():
            return
        self.record(status=200, bytes_sent=min(self.server.cut_after, self.server.size))
        self.send_response(200)
        self.send_header("Content-Length", str(self.server.size))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        sent = 0
        limit = min(self.server.cut_after, self.server.size)
        while sent < limit:
            piece = pattern_bytes(sent, min(65536, limit - sent))
            self.wfile.write(piece)
            sent += len(piece)
        self.wfile.flush()
        # A plain close: the client gets every byte sent and then an early end.
        self.close_connection = True

    def do_PUT(self):
        if self.refused():
            return
        received = self.read_some(self.server.cut_after)
        self.record(status=None, bytes_received=received)
        self.close_connection = True
        self.reset()

    def read_some(self, limit):
        received = 0
        chunked = self.headers.get("Transfer-Encoding", "").lower() == "chunked"
        length = None if chunked else int(self.headers.get("Content-Length") or 0)
        while received < limit and (length is None or received < length):
            piece = self.rfile.read1(min(65536, limit - received)) if hasattr(self.rfile, "read1") else \
                self.rfile.read(min(65536, limit - received))
            if not piece:
                break
            received += len(piece)
        return received

    def reset(self):
        # SO_LINGER with a zero timeout makes close() send a reset, as a crash would.
        try:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--log", required=True)
    add_tls_arguments(parser)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--size", type=int, default=10 * 1024 * 1024)
    parser.add_argument("--cut-after", type=int, default=1024 * 1024)
    parser.add_argument("--user", default="user:password", help="USER:PASSWORD a request must carry")
    parser.add_argument("--anonymous", action="store_true", help="also let in requests without credentials")
    args = parser.parse_args(argv)

    server = TlsHTTPServer(Handler, args.port, context_from_args(args))
    server.log_path, server.log_lock = args.log, threading.Lock()
    server.size, server.cut_after = args.size, args.cut_after
    server.credentials, server.anonymous = args.user.encode("utf-8"), args.anonymous
    return server.serve_until_stopped()


if __name__ == "__main__":
    sys.exit(main())
