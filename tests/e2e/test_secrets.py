"""Secrets never seen: the one secret check of the end-to-end tests
(harness.checks.assert_no_secrets), that it is applied to every run, and the
places a secret could escape through that no other test looks at: the Vault
client token, secrets in error chains, secrets given in a configuration file.

How the check reaches every test: the `tavrel` fixture wraps each run
(harness.checks.guarded) so that the secrets handed to it on the command line
or in the configuration file it names are looked for in its standard output,
standard error and both log files. Secrets the program gets from elsewhere
(Vault, a peer) are not in its arguments; the tests that set them call
assert_no_secrets themselves, which test_vault_held_secrets_are_checked_by_their_tests
enforces for every test file.
"""

import ast
import re
from pathlib import Path
from types import SimpleNamespace

import pytest

from harness.checks import assert_no_sanitizer_report, assert_no_secrets, guarded, report_files, secrets_given
from harness.settings import error_answer, login_answer, secret_answer, server_secrets_settings, write_settings

E2E = Path(__file__).resolve().parent
TOKEN = "hvs.Fixed-Client-Token-For-Leak-Check"
SECRET_ID = "leak-check-secret-id-5521"
ROLE_ID = "leak-check-role"
PASSWORDS = {"CLUSTER_1C_PASS": "Leak-Cluster-Pa55", "COMMON_1C_USER_PASSWORD": "Leak-Common-Pa55",
             "JENKINS_PASS": "Leak-Jenkins-Pa55", "MSSQL_1C_PASS": "Leak-Mssql-Pa55"}


def fake_result(tmp_path, stdout="", stderr="", output_log="", error_log=""):
    logs = tmp_path / "logs"
    logs.mkdir(exist_ok=True)
    (logs / "output.log").write_text(output_log, encoding="utf-8")
    (logs / "error.log").write_text(error_log, encoding="utf-8")
    return SimpleNamespace(stdout=stdout, stderr=stderr, cwd=tmp_path, rc=0)


# ---- the check itself --------------------------------------------------------------------

@pytest.mark.parametrize("place", ["stdout", "stderr", "output_log", "error_log", "child_echo"])
def test_a_secret_is_found_wherever_it_shows(tmp_path, place):
    secret = "Found-Me-Pa55word"
    echo = tmp_path / "child-args.txt"
    echo.write_text("program -p" + (secret if place == "child_echo" else "********"), encoding="utf-8")
    result = fake_result(tmp_path, **({place: f"text {secret} text"} if place != "child_echo" else {}))
    with pytest.raises(AssertionError, match="secrets leaked"):
        assert_no_secrets(result, secret, files=[echo])
    assert_no_secrets(result, "Another-Pa55word", files=[echo])


def test_short_secrets_are_refused_rather_than_looked_for(tmp_path):
    with pytest.raises(ValueError):
        assert_no_secrets(fake_result(tmp_path), "abc")


def test_secrets_given_on_the_command_line_and_in_the_configuration(tmp_path):
    write_settings(tmp_path, {
        "nextcloud": {"password": "Conf-Nc-Pa55word"}, "s3": {"secretKey": "Conf-S3-Secret"},
        "vault": {"secretId": "Conf-Vault-Secret-Id", "s3Secrets": {"secretKey": "name-of-a-key"}},
        "rac": {"clusterpass": "Conf-Cluster-Pa55", "createdb": {"dbpass": "Conf-Db-Pa55word"}},
        "sql": {"sqlpassword": "Conf-Sql-Pa55word"}}, "c.yaml")
    args = ["-c", "c.yaml", "nextcloud", "upload", "--password", "Flag-Nc-Pa55word", "--secret-key=Flag-S3-Secret",
            "--login", "not-a-secret-at-all", "--sql-password", "short"]
    assert secrets_given(args, tmp_path) == sorted([
        "Conf-Nc-Pa55word", "Conf-S3-Secret", "Conf-Vault-Secret-Id", "Conf-Cluster-Pa55", "Conf-Db-Pa55word",
        "Conf-Sql-Pa55word", "Flag-Nc-Pa55word", "Flag-S3-Secret"])
    # Under vault, --secret-key names a key inside a secret.
    assert secrets_given(["vault", "s-3-secrets", "--secret-key", "SecretKeyName"], tmp_path) == []
    # A broken or hostile configuration file is the program's business, not the check's.
    (tmp_path / "bad.yaml").write_bytes(b"a: [\xff")
    assert secrets_given(["-c", "bad.yaml", "nextcloud", "upload"], tmp_path) == []


def test_passwords_inside_addresses_are_secrets_given(tmp_path):
    write_settings(tmp_path, {"url": "https://vault-user:Conf-Vault-Url-Pa55@127.0.0.1:8200",
                              "nextcloud": {"url": "https://nc:Conf%40Nc-Url:Pa55@cloud.example.ru/base"}}, "c.yaml")
    args = ["-c", "c.yaml", "nextcloud", "download", "--url", "https://u:Flag-Url-Pa55@h:1/a@b.bak",
            "--nextcloud-url=http://only-user@h/", "--host-url", "http://h:Host-Url-Pa55@[::1]:80"]
    assert secrets_given(args, tmp_path) == sorted([
        "Conf-Vault-Url-Pa55", "Conf%40Nc-Url:Pa55", "Conf@Nc-Url:Pa55", "Flag-Url-Pa55", "Host-Url-Pa55"])
    # S3 takes its address without a scheme.
    assert secrets_given(["s-3", "upload", "--url", "key:S3-Url-Pa55@127.0.0.1:9000"], tmp_path) == ["S3-Url-Pa55"]
    assert secrets_given(["nextcloud", "download", "--url", "https://h/x?to=a:Query-Pa55@b"], tmp_path) == []


def test_sanitizer_reports_fail_the_run(tmp_path):
    for report in ("==1==ERROR: AddressSanitizer: heap-use-after-free on address",
                   "src/x.cpp:3:5: runtime error: signed integer overflow"):
        with pytest.raises(AssertionError, match="sanitizer report"):
            assert_no_sanitizer_report(fake_result(tmp_path, stderr=report))
    assert_no_sanitizer_report(fake_result(tmp_path, stderr="Загрузка 1.0 KiB/1.0 KiB\n"))


def test_every_run_of_the_fixture_is_guarded(tavrel):
    """The fixture's runs go through the check: a leak in a run fails it."""
    leaking = SimpleNamespace(run=lambda *args, **kwargs: fake_result(
        tavrel.workdir, stdout="echo: " + " ".join(args)))
    guarded(leaking)
    with pytest.raises(AssertionError, match="secrets leaked"):
        leaking.run("nextcloud", "upload", "--password", "Echoed-Pa55word")
    assert getattr(tavrel.run, "__name__", "") == "checked_run", "the tavrel fixture does not guard its runs"


def test_the_report_a_run_writes_is_looked_at_too(tmp_path):
    """--report FILE, or the key report of the configuration file: a secret
    the run was handed must not reach that file either."""
    write_settings(tmp_path, {"report": "из файла.json", "nextcloud": {"password": "Conf-Report-Pa55"}}, "c.yaml")
    args = ["--report", "Z:\\reports\\night.json", "-c", "c.yaml", "nextcloud", "upload"]
    assert report_files(args, tmp_path) == [Path("/reports/night.json"), tmp_path / "из файла.json"]
    assert report_files(["--report=r.json", "vault", "s-3-secrets"], tmp_path) == [tmp_path / "r.json"]

    def run_writing_the_report(*args, **kwargs):
        (tmp_path / "из файла.json").write_text('{"error": "пароль Conf-Report-Pa55"}', encoding="utf-8")
        return fake_result(tmp_path)

    with pytest.raises(AssertionError, match="из файла.json"):
        guarded(SimpleNamespace(run=run_writing_the_report)).run(*args)


# ---- every test file keeps to it ---------------------------------------------------------------

def _modules():
    return sorted(p for p in E2E.glob("test_*.py"))


def _calls(node):
    names = set()
    for sub in ast.walk(node):
        if isinstance(sub, ast.Call):
            func = sub.func
            names.add(func.attr if isinstance(func, ast.Attribute) else getattr(func, "id", ""))
    return names


def _checking_functions(tree):
    """Functions of a module that call assert_no_secrets, directly or through
    other functions of the same module."""
    functions = {f.name: f for f in ast.walk(tree) if isinstance(f, (ast.FunctionDef, ast.AsyncFunctionDef))}
    calls = {name: _calls(f) for name, f in functions.items()}
    checking = {name for name, called in calls.items() if "assert_no_secrets" in called}
    while True:
        more = {name for name, called in calls.items() if called & checking} - checking
        if not more:
            return functions, calls, checking
        checking |= more


def _hands_vault_secrets(called):
    return bool(called & {"set_secret", "start_vault"})


def test_vault_held_secrets_are_checked_by_their_tests():
    """A test that puts secrets into the Vault stand-in must look for them in
    the run's output itself: they are not in the program's arguments, so the
    fixture's check cannot know them."""
    offenders = []
    for module in _modules():
        tree = ast.parse(module.read_text(encoding="utf-8"))
        functions, calls, checking = _checking_functions(tree)
        for name, function in functions.items():
            if not name.startswith("test_"):
                continue
            reached = set(calls[name])
            for helper in list(reached):
                reached |= calls.get(helper, set())
            uses_program = "tavrel" in [a.arg for a in function.args.args]
            if uses_program and _hands_vault_secrets(reached) and name not in checking:
                offenders.append(f"{module.name}::{name}")
    assert not offenders, "tests that put secrets into Vault but never call assert_no_secrets:\n" + "\n".join(offenders)


def test_no_test_runs_the_program_around_the_check():
    """The program runs only through the guarded fixture (or a runner wrapped
    with guarded()), never by a bare subprocess or an unguarded Tavrel."""
    offenders = []
    for module in _modules():
        text = module.read_text(encoding="utf-8")
        for number, line in enumerate(text.splitlines(), 1):
            if re.search(r"\bTavrel\(", line) and "guarded(" not in line:
                offenders.append(f"{module.name}:{number}: {line.strip()}")
            if re.search(r"TAVREL_(BIN|EXE)|build/tavrel|tavrel\.exe\"\)", line) and "subprocess" in text \
                    and re.search(r"subprocess\.(run|Popen|call|check_output)\(.*(binary|exe|TAVREL)", text):
                offenders.append(f"{module.name}:{number}: {line.strip()}")
    assert not offenders, "the program is run without the secret and sanitizer check:\n" + "\n".join(offenders)


# ---- places no other test looks at -------------------------------------------------------------

def vault_conf(tavrel, vault):
    write_settings(tavrel.workdir, server_secrets_settings(vault.url, ROLE_ID, SECRET_ID), "vault.yaml")
    return "vault.yaml"


@pytest.mark.parametrize("read_status", [200, 403, 500])
def test_vault_client_token_and_secret_id_never_shown(tavrel, vault, read_status):
    """The token Vault hands out stays inside the program, also when the read
    that carries it is refused and the refusal quotes the request."""
    vault.reset(roles=[(ROLE_ID, SECRET_ID)])
    vault.set_raw("/v1/auth/approle/login", method="PUT", require_token=False,
                  body=login_answer(TOKEN, accessor="acc", policies=["default"]))
    answer = (secret_answer({"TAVREL_PATH": "C:\\t", **PASSWORDS}, metadata={"version": 1})
              if read_status == 200 else error_answer("permission denied"))
    vault.set_raw("/v1/secrets/data/Clients/ABC/SRV01", status=read_status, require_token=False, body=answer)
    result = tavrel.run("vault", "server-secrets", "--config-file", vault_conf(tavrel, vault))
    assert result.rc == (0 if read_status == 200 else 1), result
    assert_no_secrets(result, TOKEN, SECRET_ID, *PASSWORDS.values())
    if read_status == 200:
        sent = [r for r in vault.requests() if r.get("path", "").endswith("Clients/ABC/SRV01")]
        assert sent, vault.requests()


def test_secrets_from_a_configuration_file_never_shown(tavrel, webdav, tmp_path):
    """A wrong password given in the configuration file: the refusal is reported
    without the password, and the fixture's check finds it in the file."""
    source = tavrel.workdir / "DB1" / "base.bak"
    source.parent.mkdir()
    source.write_bytes(b"backup")
    wrong = "Wrong-Conf-Pa55word"
    write_settings(tavrel.workdir, {"nextcloud": {
        "login": webdav.user, "password": wrong, "url": webdav.url,
        "upload": {"id": "tavrel", "dirname": "DB_backups", "file": tavrel.path(source)}}}, "c.yaml")
    assert wrong in secrets_given(["-c", "c.yaml", "nextcloud", "upload"], tavrel.workdir)
    result = tavrel.run("-c", "c.yaml", "nextcloud", "upload")
    assert result.rc == 1, result
    assert_no_secrets(result, wrong, webdav.password)
