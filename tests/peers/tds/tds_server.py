#!/usr/bin/python3
"""A stand-in for Microsoft SQL Server that speaks TDS 7.x (no TLS) and runs
the T-SQL it is sent on SQLite.  Everything clients send is recorded as JSON
lines, passwords excepted.  See README.md for options and the record format.
"""

import argparse
import datetime
import json
import os
import shutil
import signal
import socket
import struct
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import ntlm  # noqa: E402
import tds_rpc  # noqa: E402
import tds_values as v  # noqa: E402
import tds_wire as w  # noqa: E402
import tsql_engine  # noqa: E402

SERVER_VERSION = (16, 0, 1000)
PROGRAM_NAME = "Microsoft SQL Server"
DEFAULT_PACKET_SIZE = 4096
IDLE_TIMEOUT = 600  # seconds a connection may stay silent
PROC_NAMES = {1: "sp_cursor", 2: "sp_cursoropen", 3: "sp_cursorprepare", 4: "sp_cursorexecute",
              5: "sp_cursorprepexec", 6: "sp_cursorunprepare", 7: "sp_cursorfetch",
              8: "sp_cursoroption", 9: "sp_cursorclose", 10: "sp_executesql", 11: "sp_prepare",
              12: "sp_execute", 13: "sp_prepexec", 14: "sp_prepexecrpc", 15: "sp_unprepare"}
TM_NAMES = {0: "get_dtc_address", 1: "propagate", 5: "begin", 6: "promote", 7: "commit",
            8: "rollback", 9: "save"}


class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, record):
        if not self.path:
            return
        record = dict(record, time=datetime.datetime.now().isoformat(timespec="milliseconds"))
        line = json.dumps(record, ensure_ascii=False, default=_json_default)
        with self.lock, open(self.path, "a", encoding="utf-8") as out:
            out.write(line + "\n")


def _json_default(value):
    if isinstance(value, bytes):
        return value.hex()
    return str(value)


class Config:
    def __init__(self, args, catalog, recorder):
        self.logins = {}
        for item in args.login:
            user, _, rest = item.partition(":")
            password, _, default_db = rest.partition(":")
            self.logins[user.lower()] = (user, password, default_db or "master")
        self.catalog = catalog
        self.recorder = recorder
        self.server_name = args.server_name
        self.accept_ntlm = args.accept_ntlm
        self.ntlm_domain = args.ntlm_domain
        self.cut_mid_answer = args.cut_mid_answer


class ClientGone(Exception):
    pass


class AnswerCut(Exception):
    """This server dropped the connection in the middle of an answer."""


class Connection:
    def __init__(self, sock, config, spid):
        self.sock = sock
        self.config = config
        self.spid = spid
        self.packet_size = DEFAULT_PACKET_SIZE
        self.tds_version = 0x74000004
        self.tds72 = True
        self.session = None
        self.prepared = {}
        self.next_handle = 1
        self.stage = "connect"  # how far the client got: connect, prelogin, login, session

    # io

    def record(self, kind, **fields):
        self.config.recorder.write(dict(kind=kind, conn=self.spid, **fields))

    def read(self):
        message = w.read_message(self.sock)
        if message is None:
            raise ClientGone()
        return message

    def send(self, payload, final=True):
        self.sock.sendall(w.packets(w.PKT_REPLY, payload, self.packet_size, final))

    def message(self, token, number, severity, text, line=1):
        return w.message(token, number, 1, severity, text, self.config.server_name, line,
                         self.tds72)

    def done(self, status, cmd=0, count=0, token=w.TOK_DONE):
        return w.done(token, status, cmd, count, self.tds72)

    # lifecycle

    def serve(self):
        try:
            ptype, payload = self.read()
            if ptype == w.PKT_PRELOGIN:
                self.stage = "prelogin"
                self.record("prelogin", **w.parse_prelogin(payload))
                self.send(w.build_prelogin_reply(SERVER_VERSION))
                ptype, payload = self.read()
            if ptype != w.PKT_LOGIN7:
                self.record("protocol_error", detail="expected LOGIN7, got packet type %d"
                            % ptype)
                return
            self.stage = "login"
            if self.login(w.parse_login7(payload)):
                self.stage = "session"
                self.requests()
        except (ClientGone, AnswerCut):
            pass
        except (w.ProtocolError, ConnectionError, socket.timeout) as err:
            self.record("protocol_error", detail=str(err))
        finally:
            if self.session is not None:
                self.session.close()
            self.record("disconnect", stage=self.stage)

    def requests(self):
        while True:
            ptype, payload = self.read()
            try:
                if not self.request(ptype, payload):
                    return
            except (w.ProtocolError, ClientGone, AnswerCut, OSError):
                raise
            except Exception as err:  # a fault of this server: tell the client, keep serving
                traceback.print_exc()
                self.record("internal_error", detail=repr(err))
                self.send(self.message(w.TOK_ERROR, 50000, 16, "Internal error of the test "
                                       "server: %r" % err) + self.done(w.DONE_ERROR))

    def request(self, ptype, payload):
        """Answers one client message; False ends the connection."""
        if ptype == w.PKT_SQL_BATCH:
            self.on_batch(payload)
        elif ptype == w.PKT_RPC:
            self.on_rpc(payload)
        elif ptype == w.PKT_TRANSACTION:
            self.on_transaction(payload)
        elif ptype == w.PKT_ATTENTION:
            self.record("attention")
            self.send(self.done(w.DONE_ATTN))
        else:
            self.record("protocol_error", detail="unexpected packet type %d" % ptype)
            return False
        return True

    # login

    def login(self, login):
        version = login["tds_version_raw"]
        self.tds_version = version
        self.tds72 = version >= 0x72000000
        record = {k: login[k] for k in (
            "tds_version", "user", "database", "app_name", "server_name", "host_name", "library",
            "language", "packet_size", "integrated_security", "odbc", "client_pid",
            "attach_db_file", "feature_ext")}
        record["sspi"] = w.sspi_kind(login["sspi"])
        record["sspi_bytes"] = len(login["sspi"])
        if record["sspi"] or login["integrated_security"]:
            return self.integrated_login(login, record)
        return self.sql_login(login, record)

    def sql_login(self, login, record):
        known = self.config.logins.get(login["user"].lower())
        record["password_matched"] = bool(known) and known[1] == login["password"]
        if not record["password_matched"]:
            return self.refuse(record, 18456, "Login failed for user '%s'." % login["user"])
        return self.accept(login, record, known[2])

    def integrated_login(self, login, record):
        record["password_matched"] = None
        if record["sspi"] == "ntlm":
            record["ntlm"] = ntlm.parse_negotiate(login["sspi"])
            flags = int(record["ntlm"]["negotiate_flags"], 16)
            challenge = ntlm.build_challenge(flags, self.config.ntlm_domain, self.config.server_name)
            self.send(w.sspi_token(challenge))
            ptype, payload = self.read()
            if ptype == w.PKT_SSPI and ntlm.message_type(payload) == 3:
                record["ntlm"].update(ntlm.parse_authenticate(payload))
                record["windows_user"] = "%s\\%s" % (record["ntlm"]["domain"],
                                                     record["ntlm"]["user"])
                known = self.config.logins.get(record["windows_user"].lower())
                record["password_matched"] = bool(known) and ntlm.response_matches(
                    payload, challenge, known[1])
                if record["password_matched"] or self.config.accept_ntlm:
                    login["user"] = record["windows_user"]
                    return self.accept(login, record, known[2] if known else "master")
        return self.refuse(record, 18452, "Login failed. The login is from an untrusted domain "
                           "and cannot be used with Integrated authentication.")

    def refuse(self, record, number, text, before=b""):
        record.update(accepted=False, error=number)
        self.record("login", **record)
        self.send(before + self.message(w.TOK_ERROR, number, 14, text) + self.done(w.DONE_ERROR))
        return False

    def accept(self, login, record, default_db):
        requested = login["database"] or default_db
        database = self.config.catalog.canonical(requested)
        if database is None:
            cannot_open = self.message(w.TOK_ERROR, 4060, 11, 'Cannot open database "%s" '
                                       "requested by the login. The login failed." % requested)
            return self.refuse(record, 4060, "Login failed for user '%s'." % login["user"],
                               cannot_open)
        record.update(accepted=True, error=None, database_opened=database)
        self.record("login", **record)
        self.session = tsql_engine.Session(self.config.catalog, database, {
            "spid": self.spid, "login": login["user"], "app_name": login["app_name"],
            "host_name": login["host_name"], "server_name": self.config.server_name})
        self.session.tds72 = self.tds72
        self.send(self.login_reply(login, database))
        self.packet_size = self.negotiated_packet_size(login["packet_size"])
        return True

    @staticmethod
    def negotiated_packet_size(asked):
        return asked if 512 <= asked <= 32767 else DEFAULT_PACKET_SIZE

    def login_reply(self, login, database):
        size = self.negotiated_packet_size(login["packet_size"])
        out = w.envchange_text(w.ENV_DATABASE, database, "master")
        out += self.message(w.TOK_INFO, 5701, 0, "Changed database context to '%s'." % database)
        if login["tds_version_raw"] >= 0x71000000:
            out += w.envchange_bytes(w.ENV_COLLATION, w.COLLATION, b"")
        out += w.envchange_text(w.ENV_LANGUAGE, "us_english", "")
        out += self.message(w.TOK_INFO, 5703, 0, "Changed language setting to us_english.")
        out += w.loginack(login["tds_version_raw"], PROGRAM_NAME,
                          [SERVER_VERSION[0], SERVER_VERSION[1], SERVER_VERSION[2] >> 8,
                           SERVER_VERSION[2] & 0xFF])
        if login["feature_ext"]:
            out += w.feature_ext_ack()
        out += w.envchange_text(w.ENV_PACKETSIZE, str(size), str(self.packet_size))
        return out + self.done(w.DONE_FINAL)

    # requests

    def skip_headers(self, payload):
        """Returns where the request proper starts, after ALL_HEADERS (TDS 7.2+)."""
        if len(payload) >= 4:
            total = struct.unpack("<I", payload[:4])[0]
            if self.tds72 and 4 <= total <= len(payload):
                return total
        return 0

    def on_batch(self, payload):
        text = payload[self.skip_headers(payload):].decode("utf-16-le", "replace")
        database = self.session.database
        outcomes = self.session.run_batch(text)
        self.record("batch", database=database, text=text, errors=_errors(outcomes))
        if self.config.cut_mid_answer and len(outcomes) > 1:
            self.cut_after_first(outcomes)
        self.send(self.outcome_tokens(outcomes, in_proc=False))

    def cut_after_first(self, outcomes):
        """Sends the first statement's result, which says more follow, in a
        message left open, and drops the connection, as a server that dies
        or a network that breaks in the middle of an answer."""
        self.send(self.outcome_tokens(outcomes, in_proc=False, upto=1), final=False)
        self.record("cut", results_sent=1, results=len(outcomes))
        self.sock.shutdown(socket.SHUT_RDWR)
        raise AnswerCut()

    def outcome_tokens(self, outcomes, in_proc, upto=None):
        out = bytearray()
        for index, outcome in enumerate(outcomes[:upto]):
            out += self.events(outcome.events)
            if outcome.columns is not None:
                columns = v.infer_columns(outcome.columns, outcome.rows, self.tds72)
                out += v.colmetadata(columns, self.tds_version)
                for row in outcome.rows:
                    out += v.row(columns, row)
            status = (w.DONE_COUNT if outcome.count is not None else 0) | (
                w.DONE_ERROR if outcome.error else 0)
            if in_proc or index < len(outcomes) - 1:
                status |= w.DONE_MORE
            out += self.done(status, outcome.cmd, outcome.count or 0,
                             w.TOK_DONEINPROC if in_proc else w.TOK_DONE)
        return bytes(out)

    def events(self, events):
        out = bytearray()
        for event in events:
            if event[0] == "env":
                _, kind, new, old = event
                if isinstance(new, str):
                    out += w.envchange_text(kind, new, old)
                else:
                    out += w.envchange_bytes(kind, new, old)
            else:
                kind, number, severity, text, line = event
                token = w.TOK_ERROR if kind == "error" else w.TOK_INFO
                out += self.message(token, number, severity, text, line)
        return bytes(out)

    def on_transaction(self, payload):
        reader = v.Reader(payload, self.skip_headers(payload))
        request = reader.u16()
        name = TM_NAMES.get(request, str(request))
        fields = {"request": name}
        outcome = tsql_engine.Outcome()
        try:
            if request == 5:
                fields["isolation_level"] = reader.u8()
                fields["name"] = reader.b_varchar()
                self.session.begin(outcome)
            elif request in (7, 8):
                fields["name"] = reader.b_varchar()
                fields["begin_new"] = bool(reader.u8() & 0x01)
                if request == 7:
                    self.session.commit(outcome, 1)
                else:
                    self.session.rollback(outcome, 1)
                if fields["begin_new"]:
                    self.session.begin(outcome)
            elif request == 9:
                fields["name"] = reader.b_varchar()
            else:
                raise tsql_engine.StatementError(50000, 16, "Transaction manager request %s "
                                                 "not supported by the test server." % name)
        except tsql_engine.StatementError as err:
            outcome.message("error", err.number, err.severity, err.text, err.line)
        fields["errors"] = _errors([outcome])
        self.record("transaction", **fields)
        self.send(self.outcome_tokens([outcome], in_proc=False))

    def on_rpc(self, payload):
        reader = v.Reader(payload, self.skip_headers(payload), self.tds_version >= 0x71000000)
        out = bytearray()
        while True:
            tokens, status = self.one_rpc(reader)
            more = not reader.at_end() and reader.data[reader.pos] in (0x80, 0xFF, 0xFE)
            out += tokens + self.done(status | (w.DONE_MORE if more else 0),
                                      token=w.TOK_DONEPROC)
            if not more:
                break
            reader.u8()
        self.send(bytes(out))

    def one_rpc(self, reader):
        name_length = reader.u16()
        if name_length == 0xFFFF:
            proc_id = reader.u16()
            proc = PROC_NAMES.get(proc_id, "proc#%d" % proc_id)
        else:
            proc = reader.take(2 * name_length).decode("utf-16-le", "replace")
        reader.u16()  # option flags
        params = []
        while not reader.at_end() and reader.data[reader.pos] not in (0x80, 0xFF, 0xFE):
            params.append(v.read_param(reader))
        return tds_rpc.run(self, proc, params)


def _errors(outcomes):
    return [e[1] for o in outcomes for e in o.events if e[0] == "error"]


# --- listener -------------------------------------------------------------------------

def serve_forever(listener, config, deadline):
    spid = 50
    threads = []
    while deadline is None or time.monotonic() < deadline:
        listener.settimeout(0.5)
        try:
            sock, _ = listener.accept()
        except socket.timeout:
            continue
        spid += 1
        sock.settimeout(IDLE_TIMEOUT)
        thread = threading.Thread(target=_serve_one, args=(sock, config, spid), daemon=True)
        thread.start()
        threads = [t for t in threads if t.is_alive()] + [thread]


def _serve_one(sock, config, spid):
    with sock:
        Connection(sock, config, spid).serve()


def parse_args(argv):
    parser = argparse.ArgumentParser(description="SQL Server stand-in speaking TDS 7.x")
    parser.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1, 0 = free")
    parser.add_argument("--login", action="append", default=[],
                        metavar="USER:PASSWORD[:DEFAULTDB]", help="SQL login, or Windows login "
                        "DOMAIN\\user checked through NTLMv2 (repeatable)")
    parser.add_argument("--database", action="append", default=[], metavar="NAME",
                        help="a user database that exists from the start (repeatable)")
    parser.add_argument("--data-dir", help="folder for the SQLite files (default: temporary,"
                        " removed at exit)")
    parser.add_argument("--record", help="append a JSON line per request to this file")
    parser.add_argument("--server-name", default="SQLTEST", help="name in messages")
    parser.add_argument("--accept-ntlm", action="store_true",
                        help="accept any NTLM login, even one that fails the check")
    parser.add_argument("--ntlm-domain", default="TESTDOMAIN")
    parser.add_argument("--max-seconds", type=float, help="stop after this many seconds")
    parser.add_argument("--cut-mid-answer", action="store_true",
                        help="drop the connection after the first result of a batch that has several")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    data_dir = args.data_dir or tempfile.mkdtemp(prefix="tds-peer-")
    os.makedirs(data_dir, exist_ok=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        catalog = tsql_engine.Catalog(data_dir, args.database)
        config = Config(args, catalog, Recorder(args.record))
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind(("127.0.0.1", args.port))
            listener.listen(16)
            print("PORT %d" % listener.getsockname()[1], flush=True)
            deadline = None if args.max_seconds is None else time.monotonic() + args.max_seconds
            serve_forever(listener, config, deadline)
    finally:
        if not args.data_dir:
            shutil.rmtree(data_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
