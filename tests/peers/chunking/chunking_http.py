#!/usr/bin/python3
"""Nextcloud's chunked upload endpoint (version 2), behind the Apache WebDAV peer.

Usage: chunking_http.py --users USERS.json --uploads DIR --data DIR --log REQUESTS.jsonl
                        [--faults FAULTS.json] [--port 0]

Prints its base address as the first stdout line once it listens. Apache
forwards /remote.php/dav/uploads/ to it (ProxyPass, the Host header kept);
everything else stays with Apache, which serves --data at
/remote.php/dav/files/<user>/. Plain HTTP on 127.0.0.1: TLS is Apache's.

What it enforces, as Nextcloud's developer manual states for version 2:
- basic authentication of one of the users (USERS.json: {"name": "password"}),
  401 otherwise, and only the user's own uploads/<user>/ (403 for another's);
- a Destination header on every request, an address on this server (the
  Host the request came to) below /remote.php/dav/files/<user>/, and the same
  one on every request of an upload as on the MKCOL that began it (400);
- MKCOL uploads/<user>/<id>: a new upload folder (405 when it exists);
- PUT uploads/<user>/<id>/<n>: n a number from 1 to 10000 (400), into an
  existing folder (404), with OC-Total-Length, the same on every request of
  the upload (400), a chunk of at most 5 GiB (413); 201 new, 204 replaced;
- MOVE uploads/<user>/<id>/.file with OC-Total-Length: every chunk but the
  last (in the order of the numbers) of at least 5 MiB and all at most 5 GiB,
  their sum the total (400), the destination's folder existing (409); the
  chunks are joined in the order of their numbers into a new file beside the
  destination, which then takes the destination's place (the earlier file
  stays whole until then); 201 new, 204 replaced; the upload folder is gone;
- DELETE uploads/<user>/<id>: the folder and its chunks are gone (204; 404
  when there is none);
- MOVE and DELETE of an upload that is locked, by a join under way behind a
  fault's answer (below): 423, as Nextcloud answers them while it joins;
- chunks cannot be read back (GET, HEAD: 403); other methods 405.
Not done: the expiry of forgotten upload folders after 24 hours.

Errors are answered with SabreDAV's XML error document, as Nextcloud does.

Faults (FAULTS.json, read on every request): a list of
{"method": "PUT", "chunk": "00002" or null, "status": 503, "times": 1 or null,
"body": "..."}: a matching request (after authentication) is answered with
status and body instead, its body read first; "times" limits how many
requests the rule answers (null: all); a changed file starts the count anew.
"location": the answer carries it as its Location header, as a proxy in
front answers with a redirect (to its login page, or elsewhere). Optional fields, for the MOVE behind a reverse proxy that gives up while the
server joins: "after": seconds to hold the answer; "join": seconds after the
MOVE came in at which its join, going on behind the fault's answer, is done
(the destination then holds the new file, the upload folder is gone), the
upload locked until then; "locked": with no join, the upload is locked for
that many of the next MOVE and DELETE requests, then left as it was (a join
that never completes).

An outage (a rule {"outage": {...}} in FAULTS.json, at most one): once
"after_chunks" chunks were accepted (counted from when the file last changed),
every request of "methods" (default ["PUT"]) is refused for "seconds",
counted from the first one refused: answered "status" (with "body" and, when
given, a "Retry-After" header of "retry_after" seconds) with "mode" "status",
or with "mode" "reset" its connection closed without an answer (the client
sees the connection reset; Apache in front answers that with 502 or closes
the client's connection in turn). A request is refused when the outage is on
as it comes in or as it would be answered (a chunk that arrived whole is then
stored but its success never told, as when the network fails under it); the
refusals of the outage's first second are held until that second is over, so
that every success answered before the outage reaches the client before any
refusal, and the successes after it wait until every refusal is answered.
Then the requests are served as before. A changed file starts the count anew.

Every request is logged as one JSON line: when it began, method, path, user, upload id,
chunk name, Destination, OC-Total-Length, Content-Length, Transfer-Encoding,
status, bytes received, whether a fault answered it, and whether an outage
refused it ("outage": true; status null when its connection was closed).
"""

import argparse
import base64
import binascii
import datetime
import hmac
import json
import os
import re
import shutil
import sys
import threading
import time
from pathlib import Path
from urllib.parse import unquote, urlsplit

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))

from peers.common import proc  # noqa: E402
from peers.common.http_peer import PeerHandler  # noqa: E402
from peers.tls.tls import TlsHTTPServer  # noqa: E402

PREFIX = "/remote.php/dav/uploads/"
FILES = "/remote.php/dav/files/"
MiB = 1024 * 1024
MIN_CHUNK = 5 * MiB
MAX_CHUNK = 5 * 1024 * MiB
MAX_NUMBER = 10000
PIECE = 1024 * 1024
META = ".upload.json"  # the upload's own record in its folder; no chunk has this name
OUTAGE_HOLD = 1.0  # seconds the refusals at the beginning of an outage are held
OUTAGE_SETTLE = 0.2  # seconds a success after an outage waits after its last refusal


class Refused(Exception):
    """An answer other than success: status and SabreDAV exception."""

    def __init__(self, status, exception, message):
        super().__init__(message)
        self.status, self.exception, self.message = status, exception, message


def sabre_error(exception, message):
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<d:error xmlns:d="DAV:" xmlns:s="http://sabredav.org/ns">\n'
            f'  <s:exception>Sabre\\DAV\\Exception\\{exception}</s:exception>\n'
            f'  <s:message>{escape_xml(message)}</s:message>\n'
            '</d:error>\n').encode("utf-8")


def escape_xml(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class Handler(PeerHandler):
    server_version = "chunking"

    # ---- dispatch -------------------------------------------------------------------

    ACTIONS = {"MKCOL": "make_folder", "PUT": "put_chunk", "MOVE": "join_chunks", "DELETE": "delete_folder",
               "GET": "read_chunk", "HEAD": "read_chunk"}

    def __getattr__(self, name):
        # do_<METHOD>, as the base class looks it up: every method goes through handle_request.
        if name.startswith("do_"):
            action = getattr(self, self.ACTIONS.get(name[3:], "not_allowed"))
            return lambda: self.handle_request(action)
        raise AttributeError(name)

    def handle_request(self, action):
        # One handler serves every request of a connection: nothing is kept from the one before.
        self.user, self.parts = None, None
        self.began = datetime.datetime.now().isoformat(timespec="milliseconds")
        self.received = 0
        self.record_fields = {}
        self.body_read = False
        try:
            self.user = self.authenticate()
            self.parts = self.upload_path()
            outage = self.server.faults.outage(self.command)
            if outage is not None:
                self.refuse_for_outage(outage)
                return
            self.refuse_if_locked()
            fault = self.server.faults.match(self.command, self.parts)
            if fault is not None:
                self.drain()
                if self.command == "MOVE" and (fault.get("join") is not None or fault.get("locked")):
                    self.hold_upload(fault)
                time.sleep(fault.get("after") or 0)
                headers = {"Location": fault["location"]} if fault.get("location") else None
                self.answer(fault["status"], fault.get("body", "").encode("utf-8"), fault=True, headers=headers)
                return
            status = action()
            outage = self.server.faults.outage(self.command, answering=True)
            if outage is not None:
                self.refuse_for_outage(outage)
                return
            self.server.faults.after_outage()
            self.answer(status)
        except Refused as refused:
            self.take_rest_of_body()
            self.answer(refused.status, sabre_error(refused.exception, refused.message),
                        content_type="application/xml; charset=utf-8")

    def refuse_for_outage(self, outage):
        """A request that came in during an outage: refused with its status, or
        its connection closed with the body unread (the client sees a reset)."""
        try:
            time.sleep(max(0.0, outage["began"] + OUTAGE_HOLD - time.monotonic()))
            if outage.get("mode", "status") == "reset":
                self.close_connection = True
                self.record(status=None, fault=True, outage=True)
                return
            if not self.body_read:
                self.drain()
            headers = {}
            if outage.get("retry_after") is not None:
                headers["Retry-After"] = str(outage["retry_after"])
            self.answer(int(outage.get("status", 503)), outage.get("body", "").encode("utf-8"), fault=True,
                        headers=headers, outage=True)
        finally:
            self.server.faults.refused()

    def answer(self, status, body=b"", fault=False, content_type="text/plain; charset=utf-8", headers=None,
               outage=False):
        self.record(status=status, fault=fault, **({"outage": True} if outage else {}))
        self.send_response(status)
        if status == 401:
            self.send_header("WWW-Authenticate", 'Basic realm="Nextcloud", charset="UTF-8"')
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if body:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def record(self, **fields):
        parts = self.parts or {}
        entry = {"time": self.began, "method": self.command, "path": self.path, "user": self.user,
                 "upload": parts.get("id"), "chunk": parts.get("name"),
                 "destination": self.headers.get("Destination"),
                 "total_length": self.headers.get("OC-Total-Length"),
                 "content_length": self.headers.get("Content-Length"),
                 "transfer_encoding": self.headers.get("Transfer-Encoding"),
                 "bytes_received": self.received, **self.record_fields, **fields}
        self.write_record(entry)

    # ---- checks shared by every request -----------------------------------------------

    def authenticate(self):
        header = self.headers.get("Authorization", "")
        scheme, _, encoded = header.partition(" ")
        try:
            given = base64.b64decode(encoded.strip(), validate=True).decode("utf-8")
        except (binascii.Error, UnicodeDecodeError):
            given = ""
        name, sep, password = given.partition(":")
        known = self.server.users.get(name)
        if scheme.lower() != "basic" or not sep or known is None or \
                not hmac.compare_digest(password.encode("utf-8"), known.encode("utf-8")):
            raise Refused(401, "NotAuthenticated", "No public access to this resource., Username or password was "
                                                   "incorrect")
        return name

    def upload_path(self):
        """{"user", "id", "name"} of the request's path below uploads/."""
        path = urlsplit(self.path).path
        if not path.startswith(PREFIX):
            raise Refused(404, "NotFound", "File not found")
        pieces = [unquote(p) for p in path[len(PREFIX):].split("/")]
        if pieces and pieces[-1] == "":
            pieces.pop()
        if not pieces or pieces[0] != self.user:
            raise Refused(403, "Forbidden", "Access to another user's uploads is not allowed")
        if len(pieces) > 3 or any(p in ("", ".", "..") or "/" in p for p in pieces):
            raise Refused(404, "NotFound", "File not found")
        return {"user": pieces[0], "id": pieces[1] if len(pieces) > 1 else None,
                "name": pieces[2] if len(pieces) > 2 else None}

    def folder(self):
        return self.server.uploads / self.user / self.parts["id"]

    def destination(self):
        """The file in the data folder that Destination names."""
        value = self.headers.get("Destination")
        if not value:
            raise Refused(400, "BadRequest", "Destination header is required for chunked uploads (version 2)")
        address = urlsplit(value)
        host = self.headers.get("Host", "")
        if address.netloc and address.netloc != host:
            raise Refused(400, "BadRequest", "The destination is on another server")
        files = FILES + self.user + "/"
        path = address.path
        if not path.startswith(files):
            raise Refused(400, "BadRequest", f"Destination must be below {files}")
        pieces = [unquote(p) for p in path[len(files):].split("/")]
        if not pieces or any(p in ("", ".", "..") for p in pieces):
            raise Refused(400, "BadRequest", "Destination names no file")
        return value, self.server.data.joinpath(*pieces)

    def total_length(self):
        value = self.headers.get("OC-Total-Length")
        if value is None or not re.fullmatch(r"\d+", value):
            raise Refused(400, "BadRequest", "OC-Total-Length header is required and must be a number")
        return int(value)

    def upload_record(self):
        try:
            return json.loads((self.folder() / META).read_text(encoding="utf-8"))
        except (FileNotFoundError, NotADirectoryError):
            raise Refused(404, "NotFound", "Upload folder not found") from None

    def same_upload(self, record, destination, total=None):
        if destination != record["destination"]:
            raise Refused(400, "BadRequest", "Destination differs from the one the upload was begun with")
        if total is not None:
            with self.server.lock:
                record = json.loads((self.folder() / META).read_text(encoding="utf-8"))
                if record.get("total") is None:
                    record["total"] = total
                    write_record(self.folder(), record)
                elif record["total"] != total:
                    raise Refused(400, "BadRequest", "OC-Total-Length differs from the earlier requests of the upload")

    # ---- the methods ------------------------------------------------------------------------

    def make_folder(self):
        if self.parts["id"] is None:
            raise Refused(405, "MethodNotAllowed", "The resource you tried to create already exists")
        if self.parts["name"] is not None:
            raise Refused(409, "Conflict", "Parent node does not exist")
        destination, _ = self.destination()
        folder = self.folder()
        folder.parent.mkdir(parents=True, exist_ok=True)
        try:
            folder.mkdir()
        except FileExistsError:
            raise Refused(405, "MethodNotAllowed", "The resource you tried to create already exists") from None
        write_record(folder, {"destination": destination, "total": None})
        return 201

    def put_chunk(self):
        name = self.parts["name"]
        if self.parts["id"] is None or name is None:
            raise Refused(405, "MethodNotAllowed", "Chunks go into an upload folder")
        destination, _ = self.destination()
        total = self.total_length()
        if not re.fullmatch(r"\d+", name) or not 1 <= int(name) <= MAX_NUMBER:
            raise Refused(400, "BadRequest", f"Chunk name must be a number between 1 and {MAX_NUMBER}")
        record = self.upload_record()
        self.same_upload(record, destination, total)
        length = self.headers.get("Content-Length")
        if length is not None and int(length) > MAX_CHUNK:
            raise Refused(413, "BadRequest", "Chunk is larger than 5 GiB")
        target = self.folder() / name
        existed = target.exists()
        partial = self.folder() / f".{name}.part-{threading.get_ident()}"
        try:
            with open(partial, "wb") as f:
                self.receive_into(f)
            os.replace(partial, target)
        except FileNotFoundError:
            # The upload folder was removed meanwhile (DELETE).
            raise Refused(404, "NotFound", "Upload folder not found") from None
        finally:
            try:
                partial.unlink()
            except FileNotFoundError:
                pass
        return 204 if existed else 201

    def refuse_if_locked(self):
        upload = (self.parts or {}).get("id")
        if self.command not in ("MOVE", "DELETE") or upload is None:
            return
        with self.server.lock:
            lock = self.server.locks.get(upload)
            if lock is None:
                return
            if lock.get("answers") is not None:
                lock["answers"] -= 1
                if lock["answers"] <= 0:
                    del self.server.locks[upload]
        raise Refused(423, "Locked", f'"{upload}" is locked')

    def hold_upload(self, fault):
        """The upload locked behind a fault's answer to its MOVE: joined in the
        background, done fault["join"] seconds after the MOVE came in, or locked
        for fault["locked"] requests and never joined."""
        upload = self.parts["id"]
        if fault.get("join") is None:
            with self.server.lock:
                self.server.locks[upload] = {"answers": int(fault["locked"])}
            return
        chunks, target, folder = self.prepare_join()
        self.record_fields["joined"] = [p.name for p in chunks]
        done_at = time.monotonic() + fault["join"]
        with self.server.lock:
            self.server.locks[upload] = {}

        def join_then_unlock():
            try:
                join_into(chunks, target, folder, upload, done_at)
            except OSError as error:
                print(f"join of {upload} failed: {error}", file=sys.stderr, flush=True)
            finally:
                with self.server.lock:
                    self.server.locks.pop(upload, None)

        threading.Thread(target=join_then_unlock, daemon=True).start()

    def join_chunks(self):
        chunks, target, folder = self.prepare_join()
        existed = target.exists()
        self.record_fields["joined"] = [p.name for p in chunks]
        join_into(chunks, target, folder, self.parts["id"])
        return 204 if existed else 201

    def prepare_join(self):
        """The chunks, the destination and the upload folder of a MOVE that may be joined."""
        if self.parts["name"] != ".file":
            raise Refused(405, "MethodNotAllowed", "Only the upload's .file can be moved")
        destination, target = self.destination()
        total = self.total_length()
        record = self.upload_record()
        self.same_upload(record, destination)
        folder = self.folder()
        chunks = sorted((p for p in folder.iterdir() if re.fullmatch(r"\d+", p.name)), key=lambda p: int(p.name))
        sizes = [p.stat().st_size for p in chunks]
        for index, size in enumerate(sizes):
            if size > MAX_CHUNK or (size < MIN_CHUNK and index < len(sizes) - 1):
                raise Refused(400, "BadRequest", f"Chunk {chunks[index].name} has {size} bytes; every chunk but the "
                                                 "last must have from 5 MiB to 5 GiB")
        if sum(sizes) != total:
            raise Refused(400, "BadRequest", f"Chunks on server do not sum up to {total} but to {sum(sizes)} bytes")
        if not target.parent.is_dir():
            raise Refused(409, "Conflict", "The destination node is not found")
        if target.is_dir():
            raise Refused(409, "Conflict", "The destination is a folder")
        return chunks, target, folder

    def delete_folder(self):
        if self.parts["id"] is None or self.parts["name"] is not None:
            raise Refused(403, "Forbidden", "Only an upload folder can be deleted")
        self.destination()
        folder = self.folder()
        if not folder.is_dir():
            raise Refused(404, "NotFound", "Upload folder not found")
        remove_folder(folder)
        return 204

    def read_chunk(self):
        raise Refused(403, "Forbidden", "Chunks cannot be downloaded from the upload folder")

    def not_allowed(self):
        raise Refused(405, "MethodNotAllowed", f"{self.command} is not allowed on upload folders")

    # ---- bodies ----------------------------------------------------------------------------

    def receive_into(self, out):
        buffer = bytearray(PIECE)
        view = memoryview(buffer)
        for piece in self.body_pieces(view):
            out.write(piece)
            self.received += len(piece)
            if self.received > MAX_CHUNK:
                raise Refused(413, "BadRequest", "Chunk is larger than 5 GiB")
        self.body_read = True

    def take_rest_of_body(self):
        """After a refusal: the body is read to its end, so that the client (and
        Apache in between) reads the answer instead of a reset connection; one
        too large to read, or broken off, closes the connection after the answer."""
        if self.body_read:
            return
        declared = self.headers.get("Content-Length")
        if declared is not None and int(declared) > MAX_CHUNK:
            self.close_connection = True
            return
        try:
            self.drain()
        except (Refused, OSError, ValueError):
            self.close_connection = True

    def drain(self):
        view = memoryview(bytearray(PIECE))
        for piece in self.body_pieces(view):
            self.received += len(piece)
        self.body_read = True

    def body_pieces(self, view):
        """The request body in pieces (views into view), Content-Length or chunked."""
        if self.headers.get("Transfer-Encoding", "").lower() != "chunked":
            yield from self.next_bytes(view, int(self.headers.get("Content-Length") or 0))
            return
        while size := int(self.rfile.readline(1024).split(b";")[0].strip() or b"0", 16):
            yield from self.next_bytes(view, size)
            self.rfile.readline(1024)
        while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
            pass

    def next_bytes(self, view, count):
        while count > 0:
            got = self.rfile.readinto(view[:min(count, len(view))])
            if not got:
                raise Refused(400, "BadRequest", "The body ended early")
            count -= got
            yield view[:got]


def join_into(chunks, target, folder, upload, done_at=None):
    """The chunks joined into a new file beside target, which then takes its
    place (not before done_at, a time.monotonic() value); the folder removed."""
    joined = target.parent / f".{target.name}.chunking-{upload}"
    try:
        with open(joined, "wb") as out:
            for chunk in chunks:
                with open(chunk, "rb") as part:
                    copy_all(part, out)
        proc.give_to_workers(joined)
        if done_at is not None:
            time.sleep(max(0.0, done_at - time.monotonic()))
        os.replace(joined, target)
    finally:
        try:
            joined.unlink()
        except FileNotFoundError:
            pass
    remove_folder(folder)


def copy_all(source, target):
    """Copies one open file onto the end of another, in the kernel where it can."""
    while True:
        try:
            copied = os.copy_file_range(source.fileno(), target.fileno(), 1 << 30)
        except OSError:
            shutil.copyfileobj(source, target, PIECE)
            return
        if copied == 0:
            return


def write_record(folder, record):
    temporary = folder / (META + ".new")
    temporary.write_text(json.dumps(record), encoding="utf-8")
    os.replace(temporary, folder / META)


def remove_folder(folder):
    """Removes an upload folder, also while a chunk that was cut off is still being written into it."""
    deadline = time.monotonic() + 30
    while folder.exists() and time.monotonic() < deadline:
        shutil.rmtree(folder, ignore_errors=True)
        if folder.exists():
            time.sleep(0.01)


class Faults:
    """The rules of FAULTS.json, how often each has answered, and the outage's
    state: chunks accepted and when its refusals began."""

    def __init__(self, path):
        self.path = Path(path) if path else None
        self.lock = threading.Lock()
        self.text = None
        self.hits = {}
        self.accepted = 0
        self.outage_began = None
        self.refusing = 0  # refusals decided and not answered yet
        self.last_refusal = 0.0

    def rules(self):
        """The rules as the file has them now; a changed file starts every count anew. Under self.lock."""
        try:
            text = self.path.read_text(encoding="utf-8")
        except FileNotFoundError:
            text = "[]"
        if text != self.text:
            self.text, self.hits, self.accepted, self.outage_began = text, {}, 0, None
        return json.loads(text or "[]")

    def outage(self, method, answering=False):
        """The outage that refuses a request of method now, as it comes in or,
        answering, as its success would be answered (a chunk's success counts
        towards the outage's beginning), or None."""
        if self.path is None:
            return None
        with self.lock:
            outage = next((rule["outage"] for rule in self.rules() if "outage" in rule), None)
            if outage is None:
                return None
            applies = method in outage.get("methods", ["PUT"])
            if self.outage_began is None:
                if not applies or self.accepted < outage.get("after_chunks", 0):
                    self.accepted += 1 if answering and method == "PUT" else 0
                    return None
                self.outage_began = time.monotonic()
            if not applies:
                return None
            if time.monotonic() - self.outage_began >= outage["seconds"]:
                return None
            self.refusing += 1
            return {**outage, "began": self.outage_began}

    def refused(self):
        """A refusal of the outage has been answered."""
        with self.lock:
            self.refusing = max(0, self.refusing - 1)
            self.last_refusal = time.monotonic()

    def after_outage(self):
        """Before a success is answered: waits (at most 30 s) until every
        refusal of an outage that began has been answered, and a moment more,
        so that a refusal decided before the outage ended but answered late
        (its body read first) reaches the client before the success."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with self.lock:
                if self.outage_began is None or (
                        self.refusing == 0 and time.monotonic() >= self.last_refusal + OUTAGE_SETTLE):
                    return
            time.sleep(0.02)

    def match(self, method, parts):
        if self.path is None:
            return None
        with self.lock:
            for index, rule in enumerate(self.rules()):
                if "outage" in rule:
                    continue
                if rule.get("method") not in (None, "*", method):
                    continue
                if rule.get("chunk") is not None and rule["chunk"] != parts.get("name"):
                    continue
                times = rule.get("times")
                if times is not None and self.hits.get(index, 0) >= times:
                    continue
                self.hits[index] = self.hits.get(index, 0) + 1
                return rule
        return None


class Server(TlsHTTPServer):
    request_queue_size = 64


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--users", required=True)
    parser.add_argument("--uploads", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--faults")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args(argv)

    server = Server(Handler, args.port)
    server.users = json.loads(Path(args.users).read_text(encoding="utf-8"))
    server.uploads, server.data = Path(args.uploads), Path(args.data)
    server.uploads.mkdir(parents=True, exist_ok=True)
    server.log_path, server.log_lock, server.lock = args.log, threading.Lock(), threading.Lock()
    server.faults = Faults(args.faults)
    server.locks = {}  # upload id -> {"answers": n} (n more requests) or {} (until its join is done)
    return server.serve_until_stopped()


if __name__ == "__main__":
    sys.exit(main())
