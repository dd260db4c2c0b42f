"""A small HTTP-speaking server in threads of the test process, for peers
that misbehave in ways no real server is made to: a subclass answers each
request through answer(conn, method) on the raw socket, or through
respond(conn, head) when it needs more of the request than its method.

    class Mine(RequestServer):
        def answer(self, conn, method):
            conn.sendall(b"HTTP/1.1 204 No Content\\r\\n\\r\\n")
            return True   # read another request on this connection

    with Mine() as server:
        ... server.url, server.methods ...
"""

import socket
import threading

from . import proc

MAX_HEAD = 65536


class RequestServer:
    def __init__(self):
        self.listener = socket.create_server((proc.HOST, 0))
        self.listener.settimeout(0.2)
        self.url = f"http://{proc.HOST}:{self.listener.getsockname()[1]}"
        self.stopping = threading.Event()
        self.methods = []
        self.threads = [threading.Thread(target=self._accept, daemon=True)]
        self.threads[0].start()

    def answer(self, conn, method):
        """Answers one request; True to read the next one on the same connection."""
        raise NotImplementedError

    def respond(self, conn, head):
        """Answers one request from the bytes read up to the end of its head (and
        whatever came with them); by default records the method and calls answer()."""
        method = head.split(b" ", 1)[0].decode("ascii", "replace")
        self.methods.append(method)
        return self.answer(conn, method)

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
                while (head := self._read_head(conn)) is not None and self.respond(conn, head):
                    pass
            except OSError:
                pass

    def _read_head(self, conn):
        """The bytes of the next request up to the end of its head; None when the client has gone."""
        head = b""
        while b"\r\n\r\n" not in head and len(head) < MAX_HEAD:
            piece = conn.recv(MAX_HEAD)
            if not piece:
                return None
            head += piece
        return head

    def stop(self):
        self.stopping.set()
        self.listener.close()
        for thread in self.threads:
            thread.join(timeout=10)
