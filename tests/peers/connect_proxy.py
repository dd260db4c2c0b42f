"""An HTTP proxy that only tunnels (CONNECT), in threads of the test process:
it records the host:port of every tunnel asked for and pumps the bytes both ways.

    with ConnectProxy() as proxy:
        ... env HTTPS_PROXY=proxy.url ... proxy.targets ...
"""

import select
import socket
import threading

from peers import proc

MAX_HEAD = 65536
IDLE_SECONDS = 30


class ConnectProxy:
    def __init__(self):
        self.listener = socket.create_server((proc.HOST, 0))
        self.listener.settimeout(0.2)
        self.url = f"http://{proc.HOST}:{self.listener.getsockname()[1]}"
        self.targets = []
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self._accept, daemon=True)]
        self.threads[0].start()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def stop(self):
        self.stopping.set()
        self.listener.close()
        for thread in self.threads:
            thread.join(timeout=10)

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
                head = b""
                while b"\r\n\r\n" not in head and len(head) < MAX_HEAD:
                    piece = conn.recv(4096)
                    if not piece:
                        return
                    head += piece
                method, target = head.split(b" ", 2)[:2]
                if method != b"CONNECT":
                    conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                    return
                target = target.decode("ascii", "replace")
                self.targets.append(target)
                host, _, port = target.rpartition(":")
                with socket.create_connection((host.strip("[]"), int(port)), timeout=10) as upstream:
                    conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    rest = head.split(b"\r\n\r\n", 1)[1]
                    if rest:
                        upstream.sendall(rest)
                    self._pump(conn, upstream)
            except (OSError, ValueError):
                pass

    def _pump(self, a, b):
        """Bytes both ways until one side closes, the proxy stops, or both stay idle too long."""
        idle = 0.0
        while not self.stopping.is_set() and idle < IDLE_SECONDS:
            ready, _, _ = select.select([a, b], [], [], 0.2)
            idle = idle + 0.2 if not ready else 0.0
            for source in ready:
                data = source.recv(65536)
                if not data:
                    return
                (b if source is a else a).sendall(data)
