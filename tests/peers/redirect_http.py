#!/usr/bin/python3
"""A web server that answers with redirects, as proxies and moved sites do.

Usage: redirect_http.py --log REQUESTS.jsonl --cert PEM --key PEM [--port 0] [--http-port 0]

Listens with HTTPS on --port and with plain HTTP on --http-port, and prints
both base addresses on its first stdout line ("https://... http://...") once
it listens. Both listeners answer alike, by the first segment of the path:

- /put-to-login/...   MKCOL 201; PUT (the body read whole) 303 to /login,
                      as a proxy in front of Nextcloud whose session ran out
- /mkcol-to-login/... MKCOL 303 to /login
- /login              GET and HEAD 200 with an HTML login page; other methods 405
- /to-http/REST       GET and HEAD 302 to http://127.0.0.1:HTTP-PORT/files/REST
- /moved/REST         GET and HEAD 301 to /files/REST (same scheme and host)
- /elsewhere/REST     GET and HEAD 302 to https://localhost:PORT/files/REST
                      (the same server under another host name)
- /loop/N             GET and HEAD 302 to /loop/N+1, without end
- /files/NAME         GET and HEAD 200 with FILE_BODY, 401 without basic authentication
Anything else is 404. Every request is logged as one JSON line: scheme,
method, path, host, whether it carried basic authentication, status and
body bytes received.
"""

import argparse
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler

try:
    from .flaky_http import Server  # imported as part of the peers package
except ImportError:
    from flaky_http import Server  # run as a script beside it

FILE_BODY = b"the file behind the redirect\n" * 100
LOGIN_PAGE = b"<html><body><form>login</form></body></html>\n"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "redirect"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass

    # ---- routes ---------------------------------------------------------------

    def route(self):
        received = self.read_body()
        first, _, rest = self.path.lstrip("/").partition("/")
        method = self.command
        if first == "put-to-login" and method == "MKCOL":
            return self.answer(201, received)
        if first == "put-to-login" and method == "PUT":
            return self.redirect(303, "/login", received)
        if first == "mkcol-to-login" and method == "MKCOL":
            return self.redirect(303, "/login", received)
        if first == "login":
            return self.answer(200, received, LOGIN_PAGE, "text/html") if method in ("GET", "HEAD") else \
                self.answer(405, received)
        if method not in ("GET", "HEAD"):
            return self.answer(405, received)
        if first == "to-http":
            return self.redirect(302, f"http://127.0.0.1:{self.server.http_port}/files/{rest}", received)
        if first == "moved":
            return self.redirect(301, f"/files/{rest}", received)
        if first == "elsewhere":
            return self.redirect(302, f"https://localhost:{self.server.https_port}/files/{rest}", received)
        if first == "loop":
            return self.redirect(302, f"/loop/{int(rest or 0) + 1}", received)
        if first == "files":
            if not self.headers.get("Authorization", "").startswith("Basic "):
                return self.answer(401, received, b"authentication needed\n", "text/plain",
                                   {"WWW-Authenticate": 'Basic realm="files"'})
            return self.answer(200, received, FILE_BODY, "application/octet-stream")
        return self.answer(404, received)

    do_GET = do_HEAD = do_PUT = do_MKCOL = do_PROPFIND = do_POST = do_DELETE = route

    # ---- answers --------------------------------------------------------------

    def redirect(self, status, location, received):
        self.answer(status, received, b"", "text/plain", {"Location": location})

    def answer(self, status, received, body=b"", content_type="text/plain", headers=None):
        self.record(status, received)
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def record(self, status, received):
        entry = {"scheme": self.server.scheme, "method": self.command, "path": self.path,
                 "host": self.headers.get("Host", ""),
                 "basic_auth": self.headers.get("Authorization", "").startswith("Basic "),
                 "status": status, "bytes_received": received}
        with self.server.log_lock, open(self.server.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def read_body(self):
        """Reads the request body whole (chunked or with a length); its size."""
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            received = 0
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return received
                received += len(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return len(self.rfile.read(length)) if length else 0


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--http-port", type=int, default=0)
    args = parser.parse_args(argv)

    secure = Server(("127.0.0.1", args.port), Handler)
    plain = Server(("127.0.0.1", args.http_port), Handler)
    secure.tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    secure.tls_context.load_cert_chain(args.cert, args.key)
    lock = threading.Lock()
    for server, scheme in ((secure, "https"), (plain, "http")):
        server.scheme, server.log_path, server.log_lock = scheme, args.log, lock
        server.https_port, server.http_port = secure.server_address[1], plain.server_address[1]
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    print(f"https://127.0.0.1:{secure.server_address[1]} http://127.0.0.1:{plain.server_address[1]}", flush=True)
    try:
        secure.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
