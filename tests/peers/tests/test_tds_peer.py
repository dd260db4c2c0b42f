"""Smoke tests of the SQL Server stand-in through the real FreeTDS ODBC driver."""

import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tds"))

import odbc_client  # noqa: E402
from tds_peer import TdsPeer  # noqa: E402

PASSWORD = "Secr3t-pw"
DOMAIN_PASSWORD = "Iv4n-domain-pw"
TIMEOUT = 30


@pytest.fixture
def peer(tmp_path):
    with TdsPeer(tmp_path, logins=["sa:" + PASSWORD, "CORP\\ivan:" + DOMAIN_PASSWORD],
                 databases=["testdb"]) as server:
        yield server


def isql(peer, statements, *, user="sa", password=PASSWORD, tds_version="7.4", extra=""):
    """Runs statements (one per line) through isql with SQLExecDirect; returns the result."""
    connection = peer.connection_string(user=user, password=password, tds_version=tds_version)
    return subprocess.run(["isql", "-v", "-b", "-e", "-c", "-d|", "-k", connection + extra],
                          input="\n".join(statements) + "\n", capture_output=True, text=True,
                          env=peer.client_env(), timeout=TIMEOUT)


@pytest.mark.parametrize("tds_version", ["7.1", "7.2", "7.3", "7.4", "auto"])
def test_select_union_returns_two_rows(peer, tds_version):
    result = isql(peer, ["SELECT 'a' UNION ALL SELECT 'b'"], tds_version=tds_version)
    assert result.stdout.splitlines() == ["", "a", "b"], result.stdout + result.stderr
    login = peer.records("login")[0]
    assert login["user"] == "sa" and login["database"] == "testdb"
    assert login["password_matched"] is True and login["accepted"] is True
    assert [r["text"] for r in peer.records("batch")] == ["SELECT 'a' UNION ALL SELECT 'b'"]


@pytest.mark.parametrize("sql, results", [
    ("SELECT N'Привет, мир'", [([""], [("Привет, мир",)])]),
    ("SELECT NULL AS n", [(["n"], [(None,)])]),
    ("SELECT 1 AS id, N'Ёлка' AS name", [(["id", "name"], [("1", "Ёлка")])]),
    ("SELECT 1\nSELECT N'два' AS d", [([""], [("1",)]), (["d"], [("два",)])]),
])
def test_values_come_back_intact(peer, sql, results):
    with peer.connect(password=PASSWORD) as connection:
        assert connection.execute(sql) == results


def test_large_batch_and_result_span_packets(peer):
    text = "Щ" * 6000
    with peer.connect(password=PASSWORD) as connection:
        (_, [(echoed,)]), = connection.execute("SELECT N'%s'" % text)
        (_, rows), = connection.execute(
            "WITH n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
            "SELECT i, N'строка ' + CAST(i AS NVARCHAR(10)) FROM n")
    assert echoed == text
    assert len(rows) == 5000 and rows[-1] == ("5000", "строка 5000")


def test_wrong_password_is_refused_and_not_recorded(peer):
    result = isql(peer, ["SELECT 1"], password="wrong-" + PASSWORD)
    assert result.returncode != 0
    assert "Login failed for user 'sa'." in result.stdout + result.stderr
    login, = peer.records("login")
    assert login["password_matched"] is False and login["error"] == 18456
    with open(peer.record_path, encoding="utf-8") as record:
        assert PASSWORD not in record.read()


@pytest.mark.parametrize("sql, state, message", [
    ("SELECT * FROM nosuch", "42S02", "Invalid object name 'nosuch'."),
    ("CREATE TABLE CATE", "42000", "Incorrect syntax near 'CATE'."),
    ("RAISERROR('Ошибка скрипта', 16, 1)", "42000", "Ошибка скрипта"),
    # After a whole first result set, as SQL Server ends a batch at a failed conversion.
    ("SELECT 'a'; SELECT CAST('x' AS int); SELECT 'b'", "22018",
     "Conversion failed when converting the varchar value 'x' to data type int."),
])
def test_failing_statement_reports_server_error(peer, sql, state, message):
    with peer.connect(password=PASSWORD) as connection:
        with pytest.raises(odbc_client.OdbcError) as failure:
            connection.execute(sql)
    assert (state, message) in [(s, text.split("]")[-1]) for s, _, text in
                                failure.value.diagnostics]


def test_each_print_of_a_loop_is_a_message_of_its_own(peer):
    # INFO then DONE per PRINT: the driver answers each with SQL_SUCCESS_WITH_INFO.
    with peer.connect(password=PASSWORD) as connection:
        results = connection.execute("DECLARE @i INT = 0, @s NVARCHAR(10) = N'x'\n"
                                     "WHILE @i < 1500 BEGIN PRINT @s; SET @i += 1 END\n"
                                     "SELECT @i AS i")
        assert results == [(["i"], [("1500",)])]
        assert connection.messages == [["[FreeTDS][SQL Server]x"]] * 1500
        assert connection.execute("PRINT 'a'; PRINT 'a'; SELECT CAST(' 7 ' AS int) AS v") == [
            (["v"], [("7",)])]
        assert connection.messages == [["[FreeTDS][SQL Server]a"]] * 2
    assert [r["errors"] for r in peer.records("batch")] == [[], []]


def test_category_table_persists_across_connections(peer):
    with peer.connect(password=PASSWORD) as connection:
        connection.execute("CREATE TABLE CATEGORY (id INT IDENTITY(1,1) PRIMARY KEY, "
                           "name NVARCHAR(50) NOT NULL)\n"
                           "INSERT INTO CATEGORY (name) VALUES (N'Молоко')\n"
                           "INSERT INTO dbo.CATEGORY (name) VALUES (N'Хлеб')")
    with peer.connect(password=PASSWORD) as connection:
        (names, rows), = connection.execute("SELECT id, name FROM CATEGORY ORDER BY id")
    assert names == ["id", "name"] and rows == [("1", "Молоко"), ("2", "Хлеб")]
    assert [r["errors"] for r in peer.records("batch")] == [[], []]


def test_batch_abort_keeps_earlier_statements(peer):
    with peer.connect(password=PASSWORD) as connection:
        connection.execute("CREATE TABLE log (v INT)")
        with pytest.raises(odbc_client.OdbcError):
            connection.execute("INSERT INTO log VALUES (1)\nSELECT * FROM nosuch\n"
                               "INSERT INTO log VALUES (2)")
        with pytest.raises(odbc_client.OdbcError):
            connection.execute("INSERT INTO log VALUES (3)\nSELEC 1")  # syntax: nothing runs
        (_, rows), = connection.execute("SELECT v FROM log")
    assert rows == [("1",)]
    assert [r["errors"] for r in peer.records("batch")] == [[], [208], [102], []]


def test_tsql_tool_runs_a_batch(peer):
    result = subprocess.run(["tsql", "-H", "127.0.0.1", "-p", str(peer.port), "-U", "sa",
                             "-P", PASSWORD, "-D", "testdb"],
                            input="SELECT N'из tsql' AS t\ngo\nexit\n", capture_output=True,
                            text=True, timeout=TIMEOUT)
    assert "из tsql" in result.stdout, result.stdout + result.stderr
    assert peer.records("login")[0]["app_name"] == "TSQL"


def test_transactions_and_cancel_are_recorded(peer):
    with peer.connect(password=PASSWORD) as connection:
        connection.execute("CREATE TABLE t (v INT)")
        connection.set_autocommit(False)
        connection.execute("INSERT INTO t VALUES (1)")
        connection.end_transaction(commit=False)
        connection.execute("INSERT INTO t VALUES (2)")
        connection.end_transaction(commit=True)
        connection.set_autocommit(True)
        (_, rows), = connection.execute("SELECT v FROM t")
        lib, stmt = connection.lib, connection.stmt
        assert lib.SQLExecDirectW(stmt, odbc_client._wide(
            "WITH n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
            "SELECT i FROM n"), odbc_client.SQL_NTS) == odbc_client.SQL_SUCCESS
        connection.cancel()
        (_, after_cancel), = connection.execute("SELECT 42")
    assert rows == [("2",)] and after_cancel == [("42",)]
    requests = [(r["request"], r.get("begin_new")) for r in peer.records("transaction")]
    assert requests == [("begin", None), ("rollback", True), ("commit", True),
                        ("rollback", False)]
    assert len(peer.records("attention")) == 1


def test_prepared_statement_travels_as_rpc(peer):
    with peer.connect(password=PASSWORD) as connection:
        (_, rows), = connection.execute("SELECT ? + N'!'", ["привет"])
    assert rows == [("привет!",)]
    call = peer.records("rpc")[0]
    assert call["proc"] == "sp_prepexec" and call["statement"] == "SELECT @P1 + N'!'"
    assert call["params"][-1]["value"] == "привет"


@pytest.mark.parametrize("credentials, expected", [
    ("UID=CORP\\ivan;PWD=x", {"sspi": "ntlm", "windows_user": "CORP\\ivan", "error": 18452,
                              "password_matched": False}),
    ("UID=;PWD=;Trusted_Connection=Yes", None),
])
def test_integrated_security_is_recorded_and_refused(peer, credentials, expected):
    connection = ("Driver=FreeTDS;Server=127.0.0.1;Port=%d;Database=testdb;"
                  "ClientCharset=UTF-8;TDS_Version=7.4;%s" % (peer.port, credentials))
    with pytest.raises(odbc_client.OdbcError):
        os.environ["ODBCSYSINI"] = peer.odbc_dir
        odbc_client.Connection(connection)
    logins = peer.records("login")
    if expected is None:
        # Kerberos without a ticket fails inside the driver: no LOGIN7 reaches the server.
        assert logins == []
        assert peer.records("disconnect", wait=2)[0]["stage"] == "prelogin"
    else:
        login, = logins
        assert login["integrated_security"] and not login["accepted"]
        assert {key: login[key] for key in expected} == expected
