"""A server whose answers never end: a status line, then a body (or, for
HEAD, header lines) streamed as fast as the client takes it, until the
client stops reading or LIMIT bytes have gone out.

    with EndlessServer(status=500) as server:
        ... run the program against server.url ...
        assert server.largest_answer < ...   # the client stopped reading

MKCOL answers 201 with an empty body, so that an upload gets as far as its
PUT. Runs in a thread of the test process.
"""

import socket
import threading

from peers import proc

LIMIT = 256 * 1024 * 1024  # the most one answer sends, so a client that never stops still ends
PIECE = b"<p>Internal error, see the server log</p>\n" * 1024
HEADER = b"X-Padding: " + b"p" * 1000 + b"\r\n"


class EndlessServer:
    def __init__(self, status=500, server_header="Apache/2.4.58 (Win64)"):
        self.status = status
        self.server_header = server_header
        self.listener = socket.create_server((proc.HOST, 0))
        self.listener.settimeout(0.2)
        self.url = f"http://{proc.HOST}:{self.listener.getsockname()[1]}"
        self.stopping = threading.Event()
        self.methods = []
        self.answer_sizes = []  # bytes each endless answer sent before it ended
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self._accept, daemon=True)]
        self.threads[0].start()

    @property
    def largest_answer(self):
        with self.lock:
            return max(self.answer_sizes, default=0)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                continue
            thread = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self.threads.append(thread)
            thread.start()

    def _serve(self, conn):
        with conn:
            conn.settimeout(10)
            try:
                while (method := self._read_request(conn)) == "MKCOL":
                    conn.sendall(b"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n")
                if method is not None:
                    self._answer_endlessly(conn, method)
            except OSError:
                pass

    def _read_request(self, conn):
        head = b""
        while b"\r\n\r\n" not in head and len(head) < 65536:
            piece = conn.recv(65536)
            if not piece:
                return None
            head += piece
        method = head.split(b" ", 1)[0].decode("ascii", "replace")
        self.methods.append(method)
        return method

    def _answer_endlessly(self, conn, method):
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

    def stop(self):
        self.stopping.set()
        self.listener.close()
        for thread in self.threads:
            thread.join(timeout=10)
