"""Runs T-SQL batches on SQLite the way SQL Server reports them.

A Catalog holds the databases (one SQLite file each) shared by every
connection of the server; a Session is one client connection with its
current database, SET options and transaction.  run_batch returns one
Outcome per statement that SQL Server would end with a DONE token.
"""

import datetime
import os
import re
import sqlite3
import struct
import threading
import uuid

import tsql_parse as p
import tsql_statements
from tsql_results import BatchAbort, Outcome, StatementError, translate_error

SERVER_VERSION_TEXT = ("Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) \n"
                       "\tCopyright (C) 2022 Microsoft Corporation\n"
                       "\tDeveloper Edition (64-bit) on Linux (test stand-in)\n")
SYSTEM_DATABASES = ("master", "tempdb", "model", "msdb")
# A loop of a batch that runs longer than this is ended as if it never ends:
# tests of this server are bounded.
WHILE_LIMIT = 100000


# --- catalog -------------------------------------------------------------------

class Catalog:
    def __init__(self, data_dir, databases):
        self.data_dir = data_dir
        self.lock = threading.Lock()
        self.names = {}
        for name in list(SYSTEM_DATABASES) + list(databases):
            self.names[name.lower()] = name

    def canonical(self, name):
        with self.lock:
            return self.names.get(name.lower())

    def create(self, name):
        with self.lock:
            if name.lower() in self.names:
                return False
            self.names[name.lower()] = name
            return True

    def drop(self, name):
        with self.lock:
            if name.lower() in SYSTEM_DATABASES or name.lower() not in self.names:
                return False
            del self.names[name.lower()]
        path = self.path(name)
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(path + suffix):
                os.remove(path + suffix)
        return True

    def path(self, name):
        safe = re.sub(r"[^A-Za-z0-9_]", lambda m: "%%%04x" % ord(m.group()), name.lower())
        return os.path.join(self.data_dir, safe + ".sqlite3")


# --- session ---------------------------------------------------------------------

_tran_lock = threading.Lock()
_tran_counter = [0]


def new_transaction_descriptor():
    with _tran_lock:
        _tran_counter[0] += 1
        return struct.pack("<Q", 0x1000 + _tran_counter[0])


class Session:
    def __init__(self, catalog, database, context):
        """context: spid, login, app_name, host_name, server_name."""
        self.catalog = catalog
        self.database = database
        self.context = context
        self.connections = {}
        self.nocount = False
        self.implicit_transactions = False
        self.trancount = 0
        self.transaction = b""
        self.rowcount = 0
        self.language = "us_english"
        self.tds72 = True
        self.pending = None  # outcome holding an implicit BEGIN TRANSACTION
        self.conversion_failure = None  # SQL Server's text for a value TDS_TO_INT refused

    # connections and transactions

    def connection(self, name=None):
        key = (name or self.database).lower()
        conn = self.connections.get(key)
        if conn is None:
            conn = sqlite3.connect(self.catalog.path(key), timeout=5, isolation_level=None,
                                   check_same_thread=False)
            conn.execute("PRAGMA journal_mode=WAL")
            self._register_functions(conn)
            self.connections[key] = conn
        if self.trancount and not conn.in_transaction:
            conn.execute("BEGIN")
        return conn

    def begin(self, outcome):
        self.trancount += 1
        if self.trancount == 1:
            self.transaction = new_transaction_descriptor()
            self.connection()
            if self.tds72:
                outcome.events.append(("env", 8, self.transaction, b""))

    def commit(self, outcome, line):
        if self.trancount == 0:
            raise StatementError(3902, 16, "The COMMIT TRANSACTION request has no "
                                 "corresponding BEGIN TRANSACTION.", line)
        self.trancount -= 1
        if self.trancount == 0:
            self._finish("COMMIT", outcome, 9)

    def rollback(self, outcome, line):
        if self.trancount == 0:
            raise StatementError(3903, 16, "The ROLLBACK TRANSACTION request has no "
                                 "corresponding BEGIN TRANSACTION.", line)
        self.trancount = 0
        self._finish("ROLLBACK", outcome, 10)

    def _finish(self, verb, outcome, env_kind):
        for conn in self.connections.values():
            if conn.in_transaction:
                conn.execute(verb)
        if self.tds72 and outcome is not None:
            outcome.events.append(("env", env_kind, b"", self.transaction))
        self.transaction = b""

    def close(self):
        for conn in self.connections.values():
            try:
                if conn.in_transaction:
                    conn.execute("ROLLBACK")
                conn.close()
            except sqlite3.Error:
                pass
        self.connections.clear()

    # functions SQL Server offers that SQLite lacks

    def _register_functions(self, conn):
        conn.create_function("TDS_GLOBAL", 1, self._global)
        conn.create_function("TDS_GETDATE", 0, lambda: datetime.datetime.now().isoformat(
            " ", "milliseconds"))
        conn.create_function("GETUTCDATE", 0, lambda: datetime.datetime.utcnow().isoformat(
            " ", "milliseconds"))
        conn.create_function("NEWID", 0, lambda: str(uuid.uuid4()).upper())
        conn.create_function("DB_NAME", 0, lambda: self.database)
        conn.create_function("SUSER_SNAME", 0, lambda: self.context["login"])
        conn.create_function("SUSER_NAME", 0, lambda: self.context["login"])
        conn.create_function("USER_NAME", 0, lambda: "dbo")
        conn.create_function("APP_NAME", 0, lambda: self.context["app_name"])
        conn.create_function("HOST_NAME", 0, lambda: self.context["host_name"])
        conn.create_function("OBJECT_ID", 1, lambda name: self._object_id(conn, name))
        conn.create_function("OBJECT_ID", 2, lambda name, _kind: self._object_id(conn, name))
        conn.create_function("DB_ID", 1, lambda name: self._db_id(name))
        conn.create_function("TDS_TO_INT", 3, self._to_int)
        conn.create_function("TDS_CHARINDEX", 2, lambda s, t: (t or "").find(s or "") + 1
                             if s is not None and t is not None else None)

    def _global(self, name):
        values = {
            "VERSION": SERVER_VERSION_TEXT, "SPID": self.context["spid"],
            "TRANCOUNT": self.trancount, "ROWCOUNT": self.rowcount,
            "SERVERNAME": self.context["server_name"], "SERVICENAME": "MSSQLSERVER",
            "LANGUAGE": self.language, "MAX_PRECISION": 38, "TEXTSIZE": 2147483647,
            "ERROR": 0, "OPTIONS": 5496 if self.implicit_transactions else 5496 - 2,
        }
        return values.get(name)

    def _to_int(self, value, type_name, kind):
        if isinstance(value, str):
            if re.fullmatch(r"\s*[-+]?\d+\s*", value):
                return int(value)
            self.conversion_failure = ("Conversion failed when converting the %s value '%s' to "
                                       "data type %s." % (kind, value, type_name))
            raise ValueError(self.conversion_failure)
        return int(value) if isinstance(value, float) else value

    def sqlite_error(self, err, line):
        """SQL Server's error for a failure of SQLite, to be raised."""
        failure, self.conversion_failure = self.conversion_failure, None
        if failure is not None:
            # Conversion errors end the batch in SQL Server.
            return BatchAbort(245, 16, failure, line)
        return translate_error(err, line)

    @staticmethod
    def _object_id(conn, name):
        if name is None:
            return None
        parts = [part.strip("[]\"") for part in name.split(".")]
        table = parts[-1]
        schema = "temp" if table.startswith("#") else "main"
        found = conn.execute("SELECT rowid FROM %s.sqlite_master WHERE type IN ('table','view')"
                             " AND name = ? COLLATE NOCASE" % schema, (table,)).fetchone()
        return None if found is None else 1000 + found[0]

    def _db_id(self, name):
        key = (name or "").lower()
        known = [n.lower() for n in self.catalog.names]
        return known.index(key) + 1 if key in known else None

    # batches

    def run_batch(self, text, params=None):
        """Parses and runs a batch; returns the list of Outcomes in order."""
        outcomes = []
        try:
            tree = p.parse_batch(text)
            self._check_syntax(tree)
        except p.SqlSyntaxError as err:
            outcome = Outcome().message("error", err.number, 15, err.text, err.line)
            return [outcome]
        try:
            # The batch's variables live beside the parameters it was sent with.
            self._run_items(tree, dict(params or {}), outcomes)
        except BatchAbort as err:
            outcome = Outcome().message("error", err.number, err.severity, err.text, err.line)
            outcomes.append(outcome)
        if not outcomes:
            outcomes.append(Outcome())
        return outcomes

    def _check_syntax(self, items):
        """Finds syntax errors before anything runs, as SQL Server compiles a whole batch."""
        for item in items:
            if isinstance(item, p.IfNode):
                self._check_syntax([s for s in (item.body, item.orelse) if s is not None])
            elif isinstance(item, p.WhileNode):
                self._check_syntax([item.body])
            elif isinstance(item, p.BlockNode):
                self._check_syntax(item.items)
            elif item.first not in tsql_statements.HANDLERS and item.first not in (
                    "DECLARE", "WHILE", "RETURN"):
                raise p.syntax_error_near(item.words[0].text, item.line)
            elif item.first in ("SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "DROP",
                                "ALTER", "WITH", "TRUNCATE") and not _is_database_ddl(item):
                self._explain(item)

    def _explain(self, statement):
        sql = p.to_sqlite(statement.tokens)
        try:
            self.connection().execute("EXPLAIN " + sql)
        except sqlite3.Error as err:
            text = str(err)
            near = re.match(r'near "(.*)": syntax error', text)
            if near:
                raise p.syntax_error_near(near.group(1), statement.line)
            if "incomplete input" in text or "syntax error" in text:
                raise p.syntax_error_near(statement.words[-1].text, statement.line)
            if text.startswith("unrecognized token"):
                raise p.syntax_error_near(text.split('"')[1] if '"' in text else text,
                                          statement.line)

    def _run_items(self, items, params, outcomes):
        for item in items:
            if isinstance(item, p.BlockNode):
                self._run_items(item.items, params, outcomes)
            elif isinstance(item, p.IfNode):
                if self._condition(item.condition, params):
                    self._run_items([item.body], params, outcomes)
                elif item.orelse is not None:
                    self._run_items([item.orelse], params, outcomes)
            elif isinstance(item, p.WhileNode):
                for _ in range(WHILE_LIMIT):
                    if not self._condition(item.condition, params):
                        break
                    self._run_items([item.body], params, outcomes)
                else:
                    raise BatchAbort(50000, 16, "WHILE loop ran %d times, the test server's "
                                     "limit" % WHILE_LIMIT, item.line)
            else:
                outcome = self._run_statement(item, params)
                if outcome is not None:
                    outcomes.append(outcome)

    def _condition(self, statement, params):
        sql = p.to_sqlite(statement.tokens[_index_after_first(statement):])
        try:
            row = self.connection().execute(
                "SELECT CASE WHEN " + sql + " THEN 1 ELSE 0 END", params).fetchone()
        except sqlite3.Error as err:
            raise self.sqlite_error(err, statement.line)
        return bool(row[0])

    def _run_statement(self, statement, params):
        try:
            return tsql_statements.run(self, statement, params)
        except StatementError as err:
            outcome = Outcome().message("error", err.number, err.severity, err.text, err.line)
            if err.terminated:
                outcome.message("info", 3621, 0, "The statement has been terminated.", err.line)
            return outcome


def _index_after_first(statement):
    first = statement.words[0]
    return statement.tokens.index(first) + 1


def _is_database_ddl(statement):
    return statement.first in ("CREATE", "DROP") and statement.upper_at(1) == "DATABASE"
