"""An HTTP proxy that only tunnels (CONNECT), in threads of the test process:
it records the host:port of every tunnel asked for and pumps the bytes both ways.

    with ConnectProxy() as proxy:
        ... env HTTPS_PROXY=proxy.url ... proxy.targets ...

With cut_silence=seconds it closes a tunnel on which no byte has moved either
way for that long, as a load balancer drops an idle connection, also one whose
request waits for its answer.
"""

import select
import socket

from peers.common.request_server import RequestServer

IDLE_SECONDS = 30


class ConnectProxy(RequestServer):
    def __init__(self, cut_silence=None):
        self.targets = []
        self.cut_silence = cut_silence
        super().__init__()

    def respond(self, conn, head):
        method, target = head.split(b" ", 2)[:2]
        if method != b"CONNECT":
            conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return False
        target = target.decode("ascii", "replace")
        self.targets.append(target)
        host, _, port = target.rpartition(":")
        with socket.create_connection((host.strip("[]"), int(port)), timeout=10) as upstream:
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest := head.split(b"\r\n\r\n", 1)[1]:
                upstream.sendall(rest)
            self._pump(conn, upstream)
        return False

    def _pump(self, a, b):
        """Bytes both ways until one side closes, the proxy stops, or both stay idle too long."""
        idle = 0.0
        limit = IDLE_SECONDS if self.cut_silence is None else self.cut_silence
        while not self.stopping.is_set() and idle < limit:
            ready, _, _ = select.select([a, b], [], [], 0.2)
            idle = idle + 0.2 if not ready else 0.0
            for source in ready:
                data = source.recv(65536)
                if not data:
                    return
                (b if source is a else a).sendall(data)
