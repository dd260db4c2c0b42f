"""Test certificate authority made with the openssl command-line tool, and
the HTTP(S) server class that the Python peers serve with.

ensure_ca(folder) creates, once per folder, a CA and a server certificate for
127.0.0.1, ::1 and localhost signed by it. On request it also makes the bad
certificates that certificate checks are tested with:

- "self-signed": right names, but signed by nobody the client trusts;
- "wrong-host": signed by the test CA, for another host name only;
- "expired": signed by the test CA, valid only in 2020.

Files are made under a lock, so several processes may share one folder.

TlsHTTPServer serves HTTP, over TLS when given a context (server_context()),
with a thread per connection, as a peer process of its own
(serve_until_stopped) or in threads of the test process (serve_in_thread,
stop); add_tls_arguments() and context_from_args() are the --cert/--key
options of the peers' command lines.
"""

import datetime
import fcntl
import shutil
import ssl
import subprocess
import threading
from dataclasses import dataclass
from http.server import ThreadingHTTPServer
from pathlib import Path

from peers.common.proc import HOST, PeerUnavailable

BAD_KINDS = ("self-signed", "wrong-host", "expired")
GOOD_NAMES = "DNS:localhost,IP:127.0.0.1,IP:::1"
WRONG_NAMES = "DNS:wrong-host.invalid"

CA_CONFIG = """\
[ ca ]
default_ca = test_ca

[ test_ca ]
dir = {dir}
database = $dir/index.txt
new_certs_dir = $dir/issued
serial = $dir/serial
certificate = $dir/ca.pem
private_key = $dir/ca.key
default_md = sha256
default_days = 825
policy = policy_any
unique_subject = no
copy_extensions = none
email_in_dn = no

[ policy_any ]
commonName = supplied

[ req ]
distinguished_name = req_dn
prompt = no

[ req_dn ]
CN = unused

[ ca_ext ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[ leaf_good ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = {good}

[ leaf_wrong ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = {wrong}
"""


@dataclass
class TestCA:
    """Paths of the test CA's files. ca_cert is what clients are told to trust."""

    dir: Path

    @property
    def ca_cert(self):
        return self.dir / "ca.pem"

    @property
    def ca_key(self):
        return self.dir / "ca.key"

    @property
    def server_cert(self):
        return self.dir / "server.pem"

    @property
    def server_key(self):
        return self.dir / "server.key"

    def bad_cert(self, kind):
        """(cert, key) of one of BAD_KINDS, made on first request."""
        if kind not in BAD_KINDS:
            raise ValueError(f"unknown certificate kind {kind!r}; one of {BAD_KINDS}")
        with _locked(self.dir):
            return _make_bad(self.dir, kind)


def ensure_ca(folder):
    """Create (or reuse) the CA and the good server certificate in folder."""
    if not shutil.which("openssl"):
        raise PeerUnavailable("openssl not found (Debian package openssl)")
    folder = Path(folder).resolve()
    folder.mkdir(parents=True, exist_ok=True)
    with _locked(folder):
        if not (folder / "ca.pem").exists():
            _make_ca(folder)
        if not (folder / "server.pem").exists():
            _make_leaf(folder, "server", "leaf_good", "127.0.0.1")
    return TestCA(folder)


def _locked(folder):
    class _Lock:
        def __enter__(self):
            self.file = open(folder / ".lock", "w")
            fcntl.flock(self.file, fcntl.LOCK_EX)

        def __exit__(self, *exc):
            fcntl.flock(self.file, fcntl.LOCK_UN)
            self.file.close()

    return _Lock()


def _openssl(folder, *args):
    result = subprocess.run(["openssl", *args], cwd=folder, capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(args[:2])} failed: {result.stderr.strip()}")


def _make_ca(folder):
    (folder / "issued").mkdir(exist_ok=True)
    (folder / "index.txt").write_text("")
    (folder / "serial").write_text("1000\n")
    (folder / "openssl.cnf").write_text(CA_CONFIG.format(dir=folder, good=GOOD_NAMES, wrong=WRONG_NAMES))
    _openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key.tmp",
             "-out", "ca.pem.tmp", "-days", "3650", "-subj", "/CN=tavrel test CA",
             "-config", "openssl.cnf", "-extensions", "ca_ext")
    (folder / "ca.key.tmp").rename(folder / "ca.key")
    (folder / "ca.pem.tmp").rename(folder / "ca.pem")


def _default_dates():
    # Start a day back so that a client whose clock lags a little still accepts it.
    now = datetime.datetime.now(datetime.timezone.utc)
    fmt = "%Y%m%d%H%M%SZ"
    return (now - datetime.timedelta(days=1)).strftime(fmt), (now + datetime.timedelta(days=825)).strftime(fmt)


def _make_leaf(folder, name, extensions, common_name, dates=None):
    _openssl(folder, "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
             "-out", f"{name}.csr", "-subj", f"/CN={common_name}", "-config", "openssl.cnf")
    dates = dates or _default_dates()
    when = ["-startdate", dates[0], "-enddate", dates[1]]
    _openssl(folder, "ca", "-batch", "-config", "openssl.cnf", "-extensions", extensions,
             "-in", f"{name}.csr", "-out", f"{name}.pem.tmp", "-notext", *when)
    (folder / f"{name}.pem.tmp").rename(folder / f"{name}.pem")
    (folder / f"{name}.csr").unlink()


def _make_bad(folder, kind):
    name = kind.replace("-", "_")
    cert, key = folder / f"{name}.pem", folder / f"{name}.key"
    if cert.exists():
        return cert, key
    if kind == "self-signed":
        _openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.name,
                 "-out", f"{name}.pem.tmp", "-days", "825", "-subj", "/CN=127.0.0.1",
                 "-addext", f"subjectAltName={GOOD_NAMES}", "-addext", "basicConstraints=critical,CA:FALSE",
                 "-addext", "extendedKeyUsage=serverAuth")
        (folder / f"{name}.pem.tmp").rename(cert)
    elif kind == "wrong-host":
        _make_leaf(folder, name, "leaf_wrong", "wrong-host.invalid")
    else:
        _make_leaf(folder, name, "leaf_good", "127.0.0.1", dates=("20200101000000Z", "20200601000000Z"))
    return cert, key


# ---- serving over TLS ------------------------------------------------------------

HANDSHAKE_SECONDS = 30


def server_pair(ca, cert=None, key=None):
    """(cert, key) a peer serves HTTPS with: the given ones, by default the CA's
    server certificate."""
    if cert and key:
        return cert, key
    if ca is None:
        raise ValueError("HTTPS needs a CA or a certificate and key")
    return ca.server_cert, ca.server_key


def cert_arguments(ca, cert=None, key=None):
    """--cert and --key for a peer's command line (see server_pair)."""
    cert, key = server_pair(ca, cert, key)
    return ["--cert", str(cert), "--key", str(key)]


def server_context(cert, key):
    """A server-side TLS context for a certificate (chain) and its key."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(str(cert), str(key))
    return context


def add_tls_arguments(parser, required=False):
    parser.add_argument("--cert", required=required, help="server certificate (PEM); HTTPS when given")
    parser.add_argument("--key", required=required, help="its private key (PEM)")


def context_from_args(args):
    """The TLS context that --cert/--key name; None (plain HTTP) without --cert."""
    return server_context(args.cert, args.key) if args.cert else None


class TlsHTTPServer(ThreadingHTTPServer):
    """HTTP on 127.0.0.1 with a thread per connection, over TLS when given a context.

    The TLS handshake happens in the connection's thread, bounded in time, so a
    client that stalls or refuses our certificate holds up nobody else."""

    daemon_threads = True

    def __init__(self, handler, port=0, tls_context=None):
        super().__init__((HOST, port), handler)
        self.tls_context = tls_context

    @property
    def scheme(self):
        return "https" if self.tls_context is not None else "http"

    @property
    def url(self):
        return f"{self.scheme}://{HOST}:{self.server_address[1]}"

    def finish_request(self, request, client_address):
        if self.tls_context is not None:
            request.settimeout(HANDSHAKE_SECONDS)
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                request.close()
                return
            request.settimeout(None)
        super().finish_request(request, client_address)

    def serve_in_thread(self):
        """Serve from a thread of this process until stop(); returns the server."""
        self.thread = threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        self.shutdown()
        self.server_close()
        self.thread.join(timeout=10)

    def serve_until_stopped(self, ready_line=None):
        """Print the ready line (by default the address) once listening, then serve
        until the process is ended."""
        print(ready_line or self.url, flush=True)
        try:
            self.serve_forever()
        except KeyboardInterrupt:
            pass
        return 0
