"""Starting the SQL Server stand-in from tests.

    with TdsPeer(tmp_path, logins=["sa:secret"], databases=["testdb"]) as peer:
        env = peer.client_env()          # ODBCSYSINI and TDSPORT for child programs
        ... run the program under test with env ...
        batches = [r["text"] for r in peer.records("batch")]
"""

import json
import os
import sys
import time

import odbc_client

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

from peers.common import proc  # noqa: E402

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tds_server.py")
PYTHON = "/usr/bin/python3"


class TdsPeer:
    def __init__(self, workdir, logins=("sa:secret",), databases=("testdb",), extra_args=(),
                 max_seconds=600, driver_names=("FreeTDS",)):
        """driver_names: ODBC driver names that odbcinst.ini maps to FreeTDS."""
        self.workdir = str(workdir)
        self.record_path = os.path.join(self.workdir, "tds-record.jsonl")
        self.odbc_dir = odbc_client.driver_config_dir(self._folder("odbc"), driver_names)
        args = [PYTHON, SERVER, "--port", "0", "--record", self.record_path,
                "--data-dir", self._folder("tds-data"), "--max-seconds", str(max_seconds)]
        for login in logins:
            args += ["--login", login]
        for database in databases:
            args += ["--database", database]
        self.args = args + list(extra_args)
        self.process = None
        self.port = None

    def _folder(self, name):
        path = os.path.join(self.workdir, name)
        os.makedirs(path, exist_ok=True)
        return path

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *_):
        self.stop()

    def start(self):
        self.process, line = proc.start_server(self.args, os.path.join(self.workdir, "tds-peer.err"), "TDS peer")
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("TDS peer did not start: %r" % line)
        self.port = int(line.split()[1])

    def stop(self):
        if self.process is None:
            return
        proc.stop_process(self.process)
        self.process = None

    def client_env(self, base=None):
        """Environment for a FreeTDS ODBC client: the [FreeTDS] driver entry and the port."""
        env = dict(os.environ if base is None else base)
        env.update(ODBCSYSINI=self.odbc_dir, TDSPORT=str(self.port))
        return env

    def shared_memory_env(self, base=None):
        """client_env() for a Windows program under Wine that asks Microsoft's driver for
        the local server over shared memory (Server=lpc:(local), no port, no charset).

        FreeTDS stands in for that driver (map its name with driver_names). TDSHOST
        sends every connection to this server whatever the connection string names,
        and a private freetds.conf (FREETDSCONF) makes UTF-8 the client charset,
        which Microsoft's drivers need not be told. Nothing outside the test's
        folder changes.
        """
        conf = os.path.join(self.workdir, "freetds.conf")
        with open(conf, "w", encoding="ascii") as out:
            out.write("[global]\n\tclient charset = UTF-8\n")
        env = self.client_env(base)
        env.update(TDSHOST="127.0.0.1", FREETDSCONF=conf)
        return env

    def connection_string(self, user="sa", password="secret", database="testdb",
                          tds_version="7.4", **extra):
        parts = {"Driver": "FreeTDS", "Server": "127.0.0.1", "Port": str(self.port),
                 "UID": user, "PWD": password, "Database": database,
                 "ClientCharset": "UTF-8", "TDS_Version": tds_version}
        parts.update(extra)
        return ";".join("%s=%s" % item for item in parts.items())

    def connect(self, **kwargs):
        """An odbc_client.Connection through the real driver (needs ODBCSYSINI set)."""
        os.environ["ODBCSYSINI"] = self.odbc_dir
        return odbc_client.Connection(self.connection_string(**kwargs))

    def records(self, kind=None, wait=0.0):
        """The records so far, of one kind or all; wait gives a late write some time."""
        deadline = time.monotonic() + wait
        while True:
            found = self._read(kind)
            if found or time.monotonic() >= deadline:
                return found
            time.sleep(0.05)

    def _read(self, kind):
        if not os.path.exists(self.record_path):
            return []
        with open(self.record_path, encoding="utf-8") as source:
            records = [json.loads(line) for line in source if line.strip()]
        return [r for r in records if kind is None or r["kind"] == kind]
