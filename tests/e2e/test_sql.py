"""sql exec-query and sql exec-file against the SQL Server stand-in, through the
real FreeTDS ODBC driver: batches as the server receives them, result texts,
errors, login forms and the refusal of other machines.

The Windows build runs the same cases under Wine, whose odbc32 hands the calls
to the host's driver manager: the program asks Microsoft's driver (a name that
odbcinst.ini maps to FreeTDS) for the local server over shared memory, and the
environment sends FreeTDS to the stand-in (TdsPeer.shared_memory_env). So the
wide-character calls, Cyrillic rows and the masking run as on Windows; what
differs is the driver behind the name."""

import sys
from pathlib import Path

import pytest

from harness.checks import assert_no_secrets

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "peers" / "tds"))
from tds_peer import TdsPeer  # noqa: E402

SECTION = "[MSSQL]"
START = "Работаем с MSSQL"
PASSWORD = "Se;cr}3t={pw"  # braces and separators must survive the connection string
DOMAIN_USER = "CORP\\admin"
DOMAIN_PASSWORD = "Dom4in;pa}ss"
# The Windows build writes a closing brace doubled, as Microsoft's drivers read
# it; the FreeTDS behind the driver's name under Wine does not undo that.
WINDOWS_PASSWORD = "Se;cr3t={pw"
WINDOWS_DRIVER = "ODBC Driver 18 for SQL Server"
REMOTE = "Cannot open a Shared Memory connection to a remote SQL server"
SCRIPT_FAILED = "При выполнении скрипта возникла ошибка "


@pytest.fixture
def password(tavrel):
    return WINDOWS_PASSWORD if tavrel.is_windows else PASSWORD


def tds_peer(tavrel, folder, password, **options):
    drivers = ["FreeTDS", WINDOWS_DRIVER] if tavrel.is_windows else ["FreeTDS"]
    server = TdsPeer(folder, logins=["sa:" + password, f"{DOMAIN_USER}:{DOMAIN_PASSWORD}"],
                     driver_names=drivers, **options)
    server.sql_password = password
    return server


@pytest.fixture
def peer(tavrel, password, tmp_path):
    folder = tmp_path / "tds"
    folder.mkdir()
    with tds_peer(tavrel, folder, password, databases=["testdb"]) as server:
        yield server


def run_sql(tavrel, peer, command, *args, user="sa", password=None, env=None, **options):
    password = peer.sql_password if password is None else password
    credentials = (["--user", user] if user is not None else []) + ["--sql-password", password]
    if env is None:
        env = peer.shared_memory_env(base={}) if tavrel.is_windows else peer.client_env(base={})
    result = tavrel.run("sql", command, *credentials, "--database", "testdb", *args, env=env, **options)
    assert_no_secrets(result, peer.sql_password, password)
    return result


def query(tavrel, peer, text, *args, **kwargs):
    return run_sql(tavrel, peer, "exec-query", "--query", text, *args, **kwargs)


def script(tavrel, peer, content, *args, **kwargs):
    path = tavrel.workdir / "script.sql"
    path.write_bytes(content.encode("utf-8") if isinstance(content, str) else content)
    return run_sql(tavrel, peer, "exec-file", "--file-path", tavrel.path(path), *args, **kwargs)


def info_texts(result):
    return [line.split(" ", 2)[2] for line in (result.output_log or "").splitlines()
            if line.startswith(SECTION + "[Инфо]")]


def error_text(result):
    lines = (result.error_log or "").splitlines()
    assert result.rc == 1 and len(lines) == 1 and lines[0].startswith(SECTION + "[Ошибка]"), result
    return lines[0].split(" ", 2)[2]


def test_query_gives_the_rows_of_one_column(tavrel, peer):
    result = query(tavrel, peer, "SELECT N'a' UNION ALL SELECT N'б в'", "--port", "5555")
    assert result.rc == 0, result
    assert result.stdout.splitlines()[1:] == [START, "[a б в]"]
    assert info_texts(result) == [START, "[a б в]"]
    prelogin, = peer.records("prelogin")
    login, = peer.records("login")
    # Encryption is not asked for: FreeTDS says so in its own words for each connection string.
    assert prelogin["encryption"] == ("off" if tavrel.is_windows else "not_supported")
    assert {k: login[k] for k in ("user", "database", "app_name", "integrated_security", "accepted")} == {
        "user": "sa", "database": "testdb", "app_name": "tavrel", "integrated_security": False, "accepted": True}
    assert [r["text"] for r in peer.records("batch")] == ["SELECT N'a' UNION ALL SELECT N'б в'"]


def test_query_results_and_read_errors(tavrel, peer):
    cases = [
        ("SELECT 1 AS a, 2 AS b", 1, "cannot read the row as one text: it has 2 columns"),
        ("SELECT N'x' UNION ALL SELECT NULL", 1, "cannot read the row as text: its column holds NULL"),
        ("SELECT 1 AS a, 2 AS b WHERE 1 = 0", 0, "[]"),
        ("SELECT * FROM nosuch", 1, "[FreeTDS][SQL Server]Invalid object name 'nosuch'."),
    ]
    for text, rc, outcome in cases:
        result = query(tavrel, peer, text)
        if rc == 0:
            assert result.rc == 0 and info_texts(result) == [START, outcome], result
        else:
            assert error_text(result) == outcome, text


def test_script_batches_split_at_go_lines_only(tavrel, peer):
    batches = [
        "CREATE TABLE CATEGORY (id INT IDENTITY(1,1) PRIMARY KEY, name NVARCHAR(50))\r\n",
        "INSERT INTO CATEGORY (name) VALUES (N'GO on')\r\nINSERT INTO CATEGORY (name) VALUES (N'Молоко')\r\n",
        "SELECT name FROM CATEGORY ORDER BY id\r\n",
    ]
    result = script(tavrel, peer, batches[0] + "GO\r\n" + batches[1] + "  go \t\r\n\r\n" + batches[2] + "GO\r\n")
    assert result.rc == 0, result
    # Printed by the script run, then logged.
    assert result.stdout.splitlines()[1:] == [START, "[GO on Молоко]", "[GO on Молоко]"]
    assert info_texts(result) == [START, "[GO on Молоко]"]
    assert [r["text"] for r in peer.records("batch")] == [batches[0], batches[1], "\r\n" + batches[2]]


def test_failing_third_batch_leaves_the_first_two_applied(tavrel, peer):
    result = script(tavrel, peer, "CREATE TABLE t (v INT)\nGO\nINSERT INTO t VALUES (1)\nGO\n"
                                  "SELECT * FROM nosuch\nGO\nINSERT INTO t VALUES (2)\n")
    assert error_text(result) == SCRIPT_FAILED + "[FreeTDS][SQL Server]Invalid object name 'nosuch'."
    assert len(peer.records("batch")) == 3
    assert info_texts(query(tavrel, peer, "SELECT v FROM t")) == [START, "[1]"]


def test_batches_that_print_a_lot_run_to_their_end(tavrel, peer):
    # Each PRINT is a message of its own (INFO, then the statement's DONE),
    # the same text every time: the run goes on to the result that follows.
    loop = "DECLARE @i INT = 0; WHILE @i < 1500 BEGIN PRINT 'x'; SET @i += 1 END; SELECT 'done'"
    result = query(tavrel, peer, loop)
    assert result.rc == 0 and info_texts(result) == [START, "[done]"], result
    result = script(tavrel, peer, "PRINT 'x';\n" * 1500 + "SELECT 'done'\n")
    assert result.rc == 0, result
    assert result.stdout.splitlines()[1:] == [START, "[done]", "[done]"]
    assert info_texts(result) == [START, "[done]"]
    assert [r["errors"] for r in peer.records("batch")] == [[], []]


def test_error_after_the_first_result_set_fails_the_run(tavrel, peer):
    # The server sends the first result set whole, then the error of the
    # second statement: only the first set is shown, but the batch failed.
    conversion = "[FreeTDS][SQL Server]Conversion failed when converting the varchar value '%s' to data type int."
    result = query(tavrel, peer, "SELECT 'a'; SELECT CAST('x' AS int)")
    assert error_text(result) == conversion % "x"
    assert info_texts(result) == [START]
    result = script(tavrel, peer, "SELECT N'a'\nSELECT CAST('x' AS int)\nGO\nSELECT 'b'\n")
    assert error_text(result) == SCRIPT_FAILED + conversion % "x"
    assert info_texts(result) == [START] and "[a]" not in result.stdout
    # The server quotes the value, here the password: masked as in any error.
    result = query(tavrel, peer, "SELECT 'a'; SELECT CAST('%s' AS int)" % peer.sql_password)
    assert error_text(result) == conversion % "********"
    assert [r["errors"] for r in peer.records("batch")] == [[245], [245], [245]]


# A batch that names an object after the password (a login's own table,
# say): the server quotes the name in its error, as it was written between
# brackets. The error line, on the console and in logs/error.log, shows the
# mask in its place, and run_sql finds the password nowhere in the run's
# output or logs. Per command: the batch text, the start of the error line,
# and for each batch sent whether it names the password (and so fails).
NAMED_AFTER_THE_PASSWORD = [
    ("exec-query", "SELECT * FROM {name}", "", [True]),
    ("exec-file", "SELECT 1\nGO\nSELECT * FROM {name}\nGO\nSELECT 2\n", SCRIPT_FAILED, [False, True]),
]


@pytest.mark.parametrize("command, text, before, batches", NAMED_AFTER_THE_PASSWORD,
                         ids=[case[0] for case in NAMED_AFTER_THE_PASSWORD])
def test_server_error_naming_the_password_is_masked_everywhere(tavrel, peer, command, text, before, batches):
    text = text.format(name="[%s]" % peer.sql_password.replace("]", "]]"))
    result = query(tavrel, peer, text) if command == "exec-query" else script(tavrel, peer, text)
    message = before + "[FreeTDS][SQL Server]Invalid object name '********'."
    assert error_text(result) == message
    assert result.stdout.splitlines()[-1] == message, result
    # The server had the password in the failing batch and quoted it back.
    assert [(peer.sql_password in r["text"], r["errors"]) for r in peer.records("batch")] == [
        (named, [208] if named else []) for named in batches]


def test_connection_cut_in_the_middle_of_an_answer_ends_the_run(tavrel, password, tmp_path):
    # The server drops the connection after the first result of a batch that
    # has two; the driver then answers every further request with an error.
    folder = tmp_path / "tds"
    folder.mkdir()
    lost = "[FreeTDS][SQL Server]Unexpected EOF from the server"
    with tds_peer(tavrel, folder, password, extra_args=["--cut-mid-answer"]) as cutting:
        for run, message in [
            (lambda: query(tavrel, cutting, "SELECT N'a' UNION ALL SELECT N'b'\nSELECT 2", timeout=30), lost),
            (lambda: script(tavrel, cutting, "SELECT 1\nSELECT 2\nGO\nSELECT 3\n", timeout=30),
             SCRIPT_FAILED + lost),
            # Cut after a message: the driver's warning about it is no message of the server's.
            (lambda: query(tavrel, cutting, "PRINT 'x'\nPRINT 'x'\nSELECT 1", timeout=30), lost),
        ]:
            result = run()
            assert error_text(result) == message
            assert info_texts(result) == [START]
        # The script's second batch is never sent.
        assert [r["text"] for r in cutting.records("batch")] == [
            "SELECT N'a' UNION ALL SELECT N'b'\nSELECT 2", "SELECT 1\nSELECT 2\n",
            "PRINT 'x'\nPRINT 'x'\nSELECT 1"]
        assert [r["results_sent"] for r in cutting.records("cut")] == [1, 1, 1]


def test_names_of_this_machine_connect(tavrel, peer):
    for name in [".", "(LOCAL)", "127.0.0.1", "::1", tavrel.hostname.lower()]:
        result = query(tavrel, peer, "SELECT 7", "--servername", name)
        assert result.rc == 0 and info_texts(result) == [START, "[7]"], result


def test_other_servers_are_refused_before_connecting(tavrel, peer):
    invalid = 'invalid address: the server name "%s" cannot be a host name'
    cases = [
        ("exec-query", "sql-02.example.com", REMOTE),
        ("exec-file", "10.1.2.3", SCRIPT_FAILED + REMOTE),
        ("exec-query", "localhost\\SQLEXPRESS", invalid % "localhost\\\\SQLEXPRESS"),
        ("exec-file", "local host", SCRIPT_FAILED + invalid % "local host"),
    ]
    for command, servername, message in cases:
        if command == "exec-file":
            result = script(tavrel, peer, "SELECT 1", "--servername", servername)
        else:
            result = query(tavrel, peer, "SELECT 1", "--servername", servername)
        assert error_text(result) == message
    assert peer.records(wait=0.3) == []


def test_missing_script_file(tavrel, peer):
    result = run_sql(tavrel, peer, "exec-file", "--file-path", "missing.sql")
    assert error_text(result).startswith("При чтении файла missing.sql возникла ошибка ")
    assert peer.records(wait=0.3) == []


def test_wrong_password_is_refused_and_never_shown(tavrel, peer):
    wrong = "Wr0ng;pass}word"
    result = query(tavrel, peer, "SELECT 1", password=wrong)
    assert "Login failed for user 'sa'." in error_text(result)
    login, = peer.records("login")
    assert login["password_matched"] is False


def test_empty_user_logs_in_as_the_running_account(tavrel, peer):
    # The driver asks Kerberos for a ticket, finds none and gives up before
    # LOGIN7: no SQL login, so the password given is never sent.
    result = query(tavrel, peer, "SELECT 1", user=None)
    assert result.rc == 1, result
    disconnect, = peer.records("disconnect", wait=2)
    assert disconnect["stage"] == "prelogin"
    assert [r["kind"] for r in peer.records()] == ["prelogin", "disconnect"]


@pytest.mark.parametrize("given, accepted", [(DOMAIN_PASSWORD, True), ("Dom4in;wr0ng", False)])
def test_domain_user_logs_in_with_ntlm(tavrel, peer, given, accepted):
    if tavrel.is_windows:
        pytest.skip("the Windows build logs the account on itself (next test)")
    # The server checks the NTLMv2 response against the account's password.
    result = query(tavrel, peer, "SELECT 1", user=DOMAIN_USER, password=given)
    if accepted:
        assert result.rc == 0 and info_texts(result) == [START, "[1]"], result
    else:
        assert "Login failed" in error_text(result)
    login, = peer.records("login")
    assert login["sspi"] == "ntlm" and login["windows_user"] == DOMAIN_USER
    assert login["integrated_security"] is True
    assert login["password_matched"] is accepted and login["accepted"] is accepted


def test_windows_build_acts_as_the_domain_user_to_connect(tavrel, peer):
    if not tavrel.is_windows:
        pytest.skip("Windows logon and impersonation")
    # Wine's LogonUserW accepts every account with a token that cannot be
    # impersonated: the run stops there, naming the account and not the
    # password, and never connects. On Windows the connection is then made with
    # Trusted_Connection=Yes while the thread acts as the account.
    result = query(tavrel, peer, "SELECT 1", user=DOMAIN_USER, password="Dom4in-pass")
    message = error_text(result)
    assert message.startswith("Не удалось действовать от имени учётной записи CORP\\admin: "), message
    assert_no_secrets(result, "Dom4in-pass")
    assert peer.records(wait=0.3) == []


def test_windows_build_asks_the_newest_driver_for_shared_memory(tavrel, tmp_path):
    if not tavrel.is_windows:
        pytest.skip("driver choice of the Windows build")
    # Wine hands ODBC to the host's driver manager, where this name leads to
    # FreeTDS; FreeTDS knows no shared memory and cannot resolve the server.
    folder = tmp_path / "tds"
    folder.mkdir()
    with TdsPeer(folder, logins=["sa:" + PASSWORD], driver_names=["ODBC Driver 17 for SQL Server"]) as peer:
        peer.sql_password = PASSWORD
        result = query(tavrel, peer, "SELECT 1", env=peer.client_env(base={}))
        assert "[FreeTDS]" in error_text(result) and "Unknown host machine name." in error_text(result)
        assert peer.records(wait=0.3) == []
