"""The request handler the Python HTTP peers build on (served by
tls.TlsHTTPServer): HTTP/1.1, no access lines on stderr, request bodies read
whole, and one JSON line a request in the server's log (server.log_path,
written under server.log_lock).
"""

import json
from http.server import BaseHTTPRequestHandler

MAX_CHUNKS = 100000  # bounds the loop over a chunked body that never ends


class PeerHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass  # requests go to the JSON log instead

    def write_record(self, entry):
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.server.log_lock, open(self.server.log_path, "a", encoding="utf-8") as f:
            f.write(line)

    def read_body(self):
        """The request body whole, sent chunked or with a Content-Length."""
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            return self._read_chunked()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _read_chunked(self):
        parts = []
        for _ in range(MAX_CHUNKS):
            size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                break
            parts.append(self.rfile.read(size))
            self.rfile.readline()
        return b"".join(parts)
