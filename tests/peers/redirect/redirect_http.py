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
- /to-login/REST      GET and HEAD 302 to /login, as a portal in front of a file
- /to-portal/REST     GET and HEAD 302 to /portal: 200, "Text/HTML; charset=UTF-8",
                      no body (a page that only runs a script)
- /to-page/NAME       GET and HEAD 302 to /pages/NAME: 200 with PAGE_BODY as
                      "text/html; charset=utf-8", a web page that is the file asked for
- /to-http/REST       GET and HEAD 302 to http://127.0.0.1:HTTP-PORT/files/REST
- /get-to-http/REST   HEAD 200 as for the file itself (FILE_BODY's length), GET 302
                      to http://127.0.0.1:HTTP-PORT/files/REST: a front that answers
                      HEAD itself and hands the transfer to a plain-http store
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
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))

from peers.common.http_peer import PeerHandler  # noqa: E402
from peers.tls.tls import TlsHTTPServer, add_tls_arguments, server_context  # noqa: E402

FILE_BODY = b"the file behind the redirect\n" * 100
LOGIN_PAGE = b"<html><body><form>login</form></body></html>\n"
PAGE_BODY = b"<html><body><p>report</p></body></html>\n" * 20


class Handler(PeerHandler):
    server_version = "redirect"

    # ---- routes ---------------------------------------------------------------

    def route(self):
        received = len(self.read_body())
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
        if first == "to-http" or (first == "get-to-http" and method == "GET"):
            return self.redirect(302, f"http://127.0.0.1:{self.server.http_port}/files/{rest}", received)
        if first == "get-to-http":
            return self.answer(200, received, FILE_BODY, "application/octet-stream")
        if first == "moved":
            return self.redirect(301, f"/files/{rest}", received)
        if first == "elsewhere":
            return self.redirect(302, f"https://localhost:{self.server.https_port}/files/{rest}", received)
        if first == "to-login":
            return self.redirect(302, "/login", received)
        if first == "to-portal":
            return self.redirect(302, "/portal", received)
        if first == "portal":
            return self.answer(200, received, b"", "Text/HTML; charset=UTF-8")
        if first == "to-page":
            return self.redirect(302, f"/pages/{rest}", received)
        if first == "pages":
            return self.answer(200, received, PAGE_BODY, "text/html; charset=utf-8")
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
        self.write_record(entry)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--log", required=True)
    add_tls_arguments(parser, required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--http-port", type=int, default=0)
    args = parser.parse_args(argv)

    secure = TlsHTTPServer(Handler, args.port, server_context(args.cert, args.key))
    plain = TlsHTTPServer(Handler, args.http_port)
    lock = threading.Lock()
    for server in (secure, plain):
        server.log_path, server.log_lock = args.log, lock
        server.https_port, server.http_port = secure.server_address[1], plain.server_address[1]
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    return secure.serve_until_stopped(f"{secure.url} {plain.url}")


if __name__ == "__main__":
    sys.exit(main())
