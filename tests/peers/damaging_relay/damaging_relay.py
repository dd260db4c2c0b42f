"""A relay in front of an S3 server (the RGW peer) that damages request bodies
on the way, in threads of the test process: the first `damage` PUT requests
that carry a body reach the server with one byte flipped, as a faulty network
card or middlebox would pass them on, so that the server's own Content-MD5
check refuses them (400 BadDigest). Everything else passes as sent.

    relayed = start_relay(rgw, ca, damage=1)
    ... the program against relayed.host ...
    relayed.requests()    # one record a request, oldest first
    relayed.stop()

It serves HTTPS on 127.0.0.1 with the test CA's server certificate, reads
each request whole (Content-Length or chunked), and forwards it over a new
TLS connection with the same method, path, query and headers. The Host
header is kept as the client sent it: the signature covers it. The answer's
status, headers and body go back as they came, the body measured anew.

The handle stands for the server behind it: its address is the relay's, the
rest (bucket, keys, read_object(), pending_uploads(), awscli, rclone) is the
server's own and reaches it directly, past the relay.
"""

import http.client
import re
import ssl
import threading
import urllib.parse

from peers.common.http_peer import PeerHandler
from peers.common.proc import HOST
from peers.tls.tls import TlsHTTPServer, server_context, server_pair

# Bounds the wait for the server's answer and for a client's next request on a
# kept-alive connection.
UPSTREAM_TIMEOUT = 120
IDLE_TIMEOUT = 120
# Headers of one hop that the relay sets itself on each side.
HOP_BY_HOP = {"connection", "keep-alive", "transfer-encoding", "content-length", "expect", "te", "trailer",
              "upgrade", "proxy-connection"}
ERROR_CODE = re.compile(rb"<Code>([^<]*)</Code>")


class _RelayHandler(PeerHandler):
    timeout = IDLE_TIMEOUT

    def do_GET(self):
        self._relay()

    do_HEAD = do_PUT = do_POST = do_DELETE = do_GET

    def _relay(self):
        relay = self.server.relay
        had_body = "Content-Length" in self.headers or "Transfer-Encoding" in self.headers
        body = self.read_body()
        damaged = self.command == "PUT" and len(body) > 0 and relay.take_damage()
        if damaged:
            at = len(body) // 2
            body = body[:at] + bytes([body[at] ^ 0xFF]) + body[at + 1:]
        status, reason, headers, answer = relay.forward(self.command, self.path, self.headers, body, had_body)
        raw_path, _, query = self.path.partition("?")
        parts = [urllib.parse.unquote(p) for p in raw_path.split("/")[1:]]
        code = ERROR_CODE.search(answer) if status >= 300 else None
        relay.record({
            "method": self.command, "path": raw_path, "query": query,
            "bucket": parts[0] if parts and parts[0] else None,
            "key": "/".join(parts[1:]) if len(parts) > 1 else None,
            "headers": {name.lower(): value for name, value in self.headers.items()
                        if name.lower() != "authorization"},
            "status": status, "error": code.group(1).decode("utf-8", "replace") if code else None,
            "damaged": damaged, "bytes_received": len(body),
        })
        self.send_response_only(status, reason)
        length = str(len(answer))
        for name, value in headers:
            if name.lower() == "content-length" and self.command == "HEAD":
                length = value  # the object's size, which a HEAD names without sending it
            elif name.lower() not in HOP_BY_HOP:
                self.send_header(name, value)
        self.send_header("Content-Length", length)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(answer)


class RelayedS3:
    """The handle: the relay's address in front of the server `target`."""

    records_requests = True

    def __init__(self, target, ca, damage):
        self.target = target
        self.to_damage = damage
        self.records = []
        self.lock = threading.Lock()
        self.upstream = ssl.create_default_context(cafile=str(ca.ca_cert))
        self.http = TlsHTTPServer(_RelayHandler, tls_context=server_context(*server_pair(ca)))
        self.http.relay = self
        self.http.serve_in_thread()

    def __getattr__(self, name):
        # Only what the handle itself lacks: the server's bucket, credentials and checks.
        if name == "target":
            raise AttributeError(name)
        return getattr(self.target, name)

    @property
    def url(self):
        return self.http.url

    @property
    def port(self):
        return self.http.server_address[1]

    @property
    def host(self):
        return f"{HOST}:{self.port}"

    def requests(self):
        with self.lock:
            return list(self.records)

    def clear_requests(self):
        with self.lock:
            self.records.clear()

    def record(self, entry):
        with self.lock:
            self.records.append(entry)

    def take_damage(self):
        """True for the first `damage` calls."""
        with self.lock:
            if self.to_damage <= 0:
                return False
            self.to_damage -= 1
            return True

    def forward(self, method, target, headers, body, had_body):
        """(status, reason, [(name, value)], body) of the server's answer; 502 when it gave none."""
        connection = http.client.HTTPSConnection(HOST, self.target.port, context=self.upstream,
                                                 timeout=UPSTREAM_TIMEOUT)
        try:
            connection.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
            for name, value in headers.items():
                if name.lower() not in HOP_BY_HOP:
                    connection.putheader(name, value)
            if had_body:
                connection.putheader("Content-Length", str(len(body)))
            connection.endheaders(body if had_body else None)
            answer = connection.getresponse()
            return answer.status, answer.reason, answer.getheaders(), answer.read()
        except (OSError, http.client.HTTPException) as failure:
            text = f"<Error><Code>RelayFailed</Code><Message>{failure}</Message></Error>".encode()
            return 502, "Bad Gateway", [("Content-Type", "application/xml")], text
        finally:
            connection.close()

    def stop(self):
        self.http.stop()


def start_relay(target, ca, damage=1):
    """A relay in front of the S3 peer `target` (served with the CA's
    certificate) damaging the first `damage` PUT bodies; returns its handle."""
    return RelayedS3(target, ca, damage)
