"""A server whose answers never end: a status line, then a body (or, for
HEAD, header lines) streamed as fast as the client takes it, until the
client stops reading or LIMIT bytes have gone out.

    with EndlessServer(status=500) as server:
        ... run the program against server.url ...
        assert server.largest_answer < ...   # the client stopped reading

MKCOL answers 201 with an empty body, so that an upload gets as far as its
PUT.
"""

import threading

from peers.common.request_server import RequestServer

LIMIT = 256 * 1024 * 1024  # the most one answer sends, so a client that never stops still ends
PIECE = b"<p>Internal error, see the server log</p>\n" * 1024
HEADER = b"X-Padding: " + b"p" * 1000 + b"\r\n"


class EndlessServer(RequestServer):
    def __init__(self, status=500, server_header="Apache/2.4.58 (Win64)"):
        self.status = status
        self.server_header = server_header
        self.answer_sizes = []  # bytes each endless answer sent before it ended
        self.lock = threading.Lock()
        super().__init__()

    @property
    def largest_answer(self):
        with self.lock:
            return max(self.answer_sizes, default=0)

    def answer(self, conn, method):
        if method == "MKCOL":
            conn.sendall(b"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n")
            return True
        status = f"HTTP/1.1 {self.status} Endless\r\nServer: {self.server_header}\r\n".encode("ascii")
        if method == "HEAD":
            start, piece = status, HEADER
        else:
            start, piece = status + b"Content-Type: text/html\r\nConnection: close\r\n\r\n", PIECE
        sent = 0
        try:
            conn.sendall(start)
            sent = len(start)
            while sent < LIMIT and not self.stopping.is_set():
                conn.sendall(piece)
                sent += len(piece)
        finally:
            with self.lock:
                self.answer_sizes.append(sent)
        return False
