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
import json
import socket
import ssl
import struct
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PATTERN = bytes(i % 251 for i in range(251 * 64))


def pattern_bytes(start, count):
    """count bytes of the download pattern starting at offset start."""
    out = bytearray()
    while len(out) < count:
        offset = (start + len(out)) % 251
        out += PATTERN[offset:offset + min(len(PATTERN) - offset, count - len(out))]
    return bytes(out)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "flaky"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass

    def record(self, **fields):
        headers = {k: ("<hidden>" if k.lower() == "authorization" else v) for k, v in self.headers.items()}
        entry = {"method": self.command, "path": self.path, "headers": headers,
                 "basic_auth": self.headers.get("Authorization", "").startswith("Basic "),
                 "authorized": self.authorized(), **fields}
        with self.server.log_lock, open(self.server.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")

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


class Server(ThreadingHTTPServer):
    daemon_threads = True
    tls_context = None

    def finish_request(self, request, client_address):
        if self.tls_context is not None:
            request.settimeout(30)
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                request.close()
                return
            request.settimeout(None)
        super().finish_request(request, client_address)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--size", type=int, default=10 * 1024 * 1024)
    parser.add_argument("--cut-after", type=int, default=1024 * 1024)
    parser.add_argument("--user", default="user:password", help="USER:PASSWORD a request must carry")
    parser.add_argument("--anonymous", action="store_true", help="also let in requests without credentials")
    args = parser.parse_args(argv)

    server = Server(("127.0.0.1", args.port), Handler)
    server.log_path, server.log_lock = args.log, threading.Lock()
    server.size, server.cut_after = args.size, args.cut_after
    server.credentials, server.anonymous = args.user.encode("utf-8"), args.anonymous
    scheme = "http"
    if args.cert:
        server.tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls_context.load_cert_chain(args.cert, args.key)
        scheme = "https"
    print(f"{scheme}://127.0.0.1:{server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
