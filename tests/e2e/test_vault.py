"""`vault server-secrets` against the Vault stand-in: AppRole login, one key/value
version 2 read, the record line, the log lines and the error chains."""

import os
import re
import threading
from http.server import BaseHTTPRequestHandler, HTTPServer

import pytest

from harness.checks import assert_no_secrets
from harness.settings import error_answer, login_answer, secret_answer, server_secrets_settings, write_settings
from harness.settings import vault_address as address

NOTICE = "Логирую работу в файл ./logs/output.log, ошибки в ./logs/error.log"
CONF = "vault.yaml"
LOG_LINE = re.compile(r"^\[VAULT\]\[(Инфо|Ошибка)\]\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$")
MASK = "********"

PASSWORDS = {
    "CLUSTER_1C_PASS": "Cluster-Pa55-w0rd",
    "COMMON_1C_USER_PASSWORD": "Common-Pa55-w0rd",
    "JENKINS_PASS": "Jenkins-Pa55-w0rd",
    "MSSQL_1C_PASS": "Mssql-Pa55-w0rd",
}
SERVER_SECRET = {
    "TAVREL_PATH": "C:\\tavrel\\bin",
    "CLUSTER_1C_USER": "cluster-admin",
    "COMMON_1C_USER": "Администратор",
    "JENKINS_USER": "jenkins",
    "MSSQL_1C_USER": "sa-1c",
    "TEMP_SQL_FILE": "C:\\temp\\script.sql",
    **PASSWORDS,
}
RECORD_LINE = ("server: {C:\\tavrel\\bin cluster-admin ******** Администратор ******** jenkins ******** "
               "sa-1c ******** C:\\temp\\script.sql}")


def write_conf(tavrel, vault, section=False, **overrides):
    """The configuration file of the command, with Vault's keys at the top
    level (or only inside a `vault` section); an override names a key of
    either level, None drops it."""
    settings = server_secrets_settings(address(tavrel, vault), vault.role_id, vault.secret_id)
    for key, value in overrides.items():
        (settings["serverSecrets"] if key in settings["serverSecrets"] else settings)[key] = value
    write_settings(tavrel.workdir, {"vault": settings} if section else settings, CONF)
    return CONF


def server_secrets(tavrel, vault, *, extra_secrets=(), env=None):
    """Runs the command with CONF and checks that no secret shows anywhere."""
    result = tavrel.run("vault", "server-secrets", "--config-file", CONF, env=env)
    assert_no_secrets(result, vault.secret_id, *PASSWORDS.values(), *extra_secrets)
    return result


def log_texts(log, kind="Инфо"):
    texts = []
    for line in (log or "").splitlines():
        match = LOG_LINE.match(line)
        assert match, f"not a [VAULT] log line: {line!r}"
        assert match.group(1) == kind
        texts.append(match.group(2))
    return texts


def read_lines(tavrel, vault, server, path):
    return [
        "Работаем с VAULT",
        f"Получаем данные по серверу {server}",
        f"Подключаемся к vault серверу по пути {address(tavrel, vault)}",
        f"Вход в vault с помощью аутентификации approle методом; roleId: {vault.role_id}",
        "Вход в vault с помощью approle метода: УСПЕХ!",
        "Подключение к vault: УСПЕХ!",
        f"Путь к секрету:{path}",
        "Получение данных по серверу: УСПЕХ!",
    ]


def assert_failed(result, info_lines, error_text):
    """Exit 1, the information lines in order, one error line, all echoed."""
    assert result.rc == 1, result
    assert log_texts(result.output_log) == info_lines, result
    assert log_texts(result.error_log, "Ошибка") == [error_text], result
    console = result.stdout.splitlines()
    assert console[0] == NOTICE
    assert console[-1] == error_text
    assert "server:" not in result.stdout


# ---- success --------------------------------------------------------------------------

def test_reads_the_server_record_and_masks_the_passwords(tavrel, vault):
    vault.set_secret("secrets", "Clients/ABC/SRV01", SERVER_SECRET)
    write_conf(tavrel, vault)
    result = server_secrets(tavrel, vault)
    assert result.rc == 0, result
    info = read_lines(tavrel, vault, "SRV01", "secrets/data/Clients/ABC/SRV01")
    done = "Vault работает, секреты сервера были успешно получены и прочитаны"
    assert result.stdout.splitlines() == [NOTICE, f"Глобальные настройки из файла {CONF} загружены",
                                          *info, RECORD_LINE, done]
    assert log_texts(result.output_log) == [*info, done]
    assert result.error_log == ""

    login, read = vault.requests()
    assert (login["method"], login["path"], login["query"]) == ("PUT", "/v1/auth/approle/login", "")
    assert login["body"] == {"role_id": vault.role_id, "secret_id": "<matched>"}
    assert login["headers"]["Content-Type"] == "application/json"
    assert login["token_valid"] is None
    assert (read["method"], read["path"], read["query"], read["token_valid"]) == (
        "GET", "/v1/secrets/data/Clients/ABC/SRV01", "", True)
    assert "Content-Length" not in read["headers"]


def test_lower_case_keys_and_empty_passwords(tavrel, vault):
    vault.set_secret("secrets", "Clients/ABC/SRV01", {
        "tavrel_path": "D:\\t", "cluster_1c_user": "cu", "Jenkins_User": "ju", "mssql_1c_pass": None,
        "cluster_1c_pass": "", "unrelated": 42, "other": {"x": [1, 2]},
    })
    write_conf(tavrel, vault)
    result = server_secrets(tavrel, vault)
    assert result.rc == 0, result
    assert f"server: {{D:\\t cu {MASK}  {MASK} ju {MASK}  {MASK} }}\n" in result.stdout


def test_host_name_fills_an_empty_server_name(tavrel, vault):
    vault.set_secret("secrets", f"Clients/ABC/{tavrel.hostname}", SERVER_SECRET)
    write_conf(tavrel, vault, serverName=None)
    result = server_secrets(tavrel, vault)
    assert result.rc == 0, result
    assert f"Получаем данные по серверу {tavrel.hostname}\n" in result.stdout
    assert RECORD_LINE in result.stdout


def test_cyrillic_and_blanks_in_the_path_reach_the_server_as_written(tavrel, vault):
    vault.set_secret("секреты", "Клиенты/ABC/srv 01%/x", SERVER_SECRET)
    write_conf(tavrel, vault, apiKeySecrets="секреты", secretPath="Клиенты/%1%/%2%/x", serverName="srv 01%")
    result = server_secrets(tavrel, vault)
    assert result.rc == 0, result
    assert "Путь к секрету:секреты/data/Клиенты/ABC/srv 01%/x\n" in result.stdout
    read = vault.requests()[1]
    assert read["path"] == "/v1/секреты/data/Клиенты/ABC/srv 01%/x"
    assert read["raw_path"] == ("/v1/%D1%81%D0%B5%D0%BA%D1%80%D0%B5%D1%82%D1%8B/data/"
                                "%D0%9A%D0%BB%D0%B8%D0%B5%D0%BD%D1%82%D1%8B/ABC/srv%2001%25/x")


def test_a_secret_without_inner_data_gives_an_empty_record(tavrel, vault):
    # The shape of a key/value engine of version 1: no "data" inside "data".
    vault.set_raw("/v1/secrets/data/Clients/ABC/SRV01", body={"data": {"CLUSTER_1C_USER": "u", "x": 1}})
    write_conf(tavrel, vault)
    result = server_secrets(tavrel, vault)
    assert result.rc == 0, result
    assert f"server: {{  {MASK}  {MASK}  {MASK}  {MASK} }}\n" in result.stdout
    assert result.error_log == ""


@pytest.mark.parametrize("fails", [False, True], ids=["read succeeds", "read refused"])
def test_the_client_token_is_never_shown(tavrel, vault, fails):
    token = "hvs.Known-Client-Token-7c41d"
    vault.set_raw("/v1/auth/approle/login", method="PUT", body=login_answer(token))
    if fails:
        vault.set_raw("/v1/secrets/data/Clients/ABC/SRV01", status=403, body=error_answer("permission denied"),
                      require_token=False)
    else:
        vault.set_raw("/v1/secrets/data/Clients/ABC/SRV01", body=secret_answer(SERVER_SECRET),
                      require_token=False)
    write_conf(tavrel, vault)
    result = server_secrets(tavrel, vault, extra_secrets=[token])
    assert result.rc == (1 if fails else 0), result
    assert vault.requests()[1]["headers"]["X-Vault-Token"] == "<not matched>"  # sent, and not a token it issued


# ---- failures -------------------------------------------------------------------------

CONNECT = "Невозможно установить соединение с vault: "
LOGIN = CONNECT + "Ошибка входа в vault: "


def test_wrong_secret_id(tavrel, vault):
    write_conf(tavrel, vault, secretId="wrong-secret-id-5Zq")
    result = server_secrets(tavrel, vault, extra_secrets=["wrong-secret-id-5Zq"])
    assert_failed(result, read_lines(tavrel, vault, "SRV01", "")[:4],
                  LOGIN + f"Не удалось зайти с помощью approle метода: PUT {address(tavrel, vault)}/v1/auth/approle/login: "
                  "HTTP 400: invalid role or secret ID")
    assert [(r["path"], r["secret_id_matched"]) for r in vault.requests()] == [("/v1/auth/approle/login", False)]


def test_missing_secret(tavrel, vault):
    write_conf(tavrel, vault)
    result = server_secrets(tavrel, vault)
    assert_failed(result, read_lines(tavrel, vault, "SRV01", "secrets/data/Clients/ABC/SRV01")[:7],
                  f"Не могу прочитать секрет: GET {address(tavrel, vault)}/v1/secrets/data/Clients/ABC/SRV01: "
                  "HTTP 404: no secret at this path")


@pytest.mark.parametrize("value, reason", [
    (12345, "cannot decode number into field VaultServer.CLUSTER_1C_PASS of type string"),
    (True, "cannot decode boolean into field VaultServer.CLUSTER_1C_PASS of type string"),
])
def test_a_non_text_password_fails_the_decode(tavrel, vault, value, reason):
    vault.set_secret("secrets", "Clients/ABC/SRV01", {**SERVER_SECRET, "cluster_1c_pass": value})
    write_conf(tavrel, vault)
    result = server_secrets(tavrel, vault)
    assert_failed(result, read_lines(tavrel, vault, "SRV01", "secrets/data/Clients/ABC/SRV01")[:7],
                  "Невозможно разобрать JSON секрета: " + reason)


@pytest.mark.parametrize("key, reason", [
    ("roleId", "no role ID provided for login"),
    ("secretId", "no secret ID provided for login"),
])
def test_empty_role_or_secret_id_fails_before_any_request(tavrel, vault, key, reason):
    write_conf(tavrel, vault, **{key: None})
    result = server_secrets(tavrel, vault)
    role = "" if key == "roleId" else vault.role_id
    info = read_lines(tavrel, vault, "SRV01", "")[:3] + [f"Вход в vault с помощью аутентификации approle методом; roleId: {role}"]
    assert_failed(result, info, LOGIN + "Не удалось инициализировать метод approle аутентификации: " + reason)
    assert vault.requests() == []


def test_keys_inside_a_vault_section_give_a_connection_error(tavrel, vault):
    vault.set_secret("secrets", "Clients/ABC/SRV01", SERVER_SECRET)
    write_conf(tavrel, vault, section=True)
    result = server_secrets(tavrel, vault)
    # The top level gives no server name, so the host name fills it, and no
    # address, so no client can be made.
    info = ["Работаем с VAULT", f"Получаем данные по серверу {tavrel.hostname}",
            "Подключаемся к vault серверу по пути "]
    assert_failed(result, info, CONNECT + "Не удалось инициализировать vault клиент: the server address is empty")
    assert vault.requests() == []


@pytest.mark.parametrize("args, reason", [
    ([], "open : "),
    (["--config-file", "missing.yaml"], "open missing.yaml: "),
])
def test_no_configuration_file(tavrel, vault, args, reason):
    result = tavrel.run("vault", "server-secrets", *args)
    assert result.rc == 1, result
    assert log_texts(result.output_log) == ["Работаем с VAULT"]
    errors = log_texts(result.error_log, "Ошибка")
    assert len(errors) == 1 and errors[0].startswith(reason), result
    assert vault.requests() == []


def test_unreachable_server(tavrel, vault, start_vault):
    stopped = start_vault()
    url = stopped.url
    stopped.stop()
    write_conf(tavrel, vault, url=url)
    result = server_secrets(tavrel, vault)
    assert result.rc == 1, result
    error = log_texts(result.error_log, "Ошибка")[0]
    assert error.startswith(LOGIN + f"Не удалось зайти с помощью approle метода: PUT {url}/v1/auth/approle/login: ")


class _Redirect(BaseHTTPRequestHandler):
    target = ""

    def log_message(self, *args):
        pass

    def do_PUT(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        self.send_response(307)
        self.send_header("Location", self.target + self.path)
        self.send_header("Content-Length", "0")
        self.end_headers()


def test_a_redirect_is_not_followed_with_the_secret_id(tavrel, vault):
    redirect = HTTPServer(("127.0.0.1", 0), type("Redirect", (_Redirect,), {"target": vault.url}))
    worker = threading.Thread(target=redirect.serve_forever, daemon=True)
    worker.start()
    try:
        url = f"http://127.0.0.1:{redirect.server_address[1]}"
        write_conf(tavrel, vault, url=url)
        result = server_secrets(tavrel, vault)
    finally:
        redirect.shutdown()
        redirect.server_close()
    assert log_texts(result.error_log, "Ошибка") == [
        LOGIN + f"Не удалось зайти с помощью approle метода: PUT {url}/v1/auth/approle/login: HTTP 307"]
    assert vault.requests() == []


# ---- TLS --------------------------------------------------------------------------------

linux_only = pytest.mark.skipif(bool(os.environ.get("TAVREL_EXE")),
                                reason="certificate checks under Wine prove nothing; the Linux run tests them")


@linux_only
def test_server_certificate_must_be_trusted(tavrel, vault):
    vault.set_secret("secrets", "Clients/ABC/SRV01", SERVER_SECRET)
    write_conf(tavrel, vault)
    result = server_secrets(tavrel, vault, env={"SSL_CERT_FILE": None})
    assert result.rc == 1, result
    error = log_texts(result.error_log, "Ошибка")[0]
    assert error.startswith(LOGIN + f"Не удалось зайти с помощью approle метода: PUT {address(tavrel, vault)}/v1/auth/approle/login: ")
    assert "certificate" in error
    assert vault.requests() == []


@linux_only
@pytest.mark.parametrize("kind", ["self-signed", "wrong-host", "expired"])
def test_bad_server_certificates_are_refused(tavrel, ca, start_vault, kind):
    cert, key = ca.bad_cert(kind)
    server = start_vault(cert=cert, key=key)
    server.set_secret("secrets", "Clients/ABC/SRV01", SERVER_SECRET)
    write_conf(tavrel, server)
    result = server_secrets(tavrel, server)
    assert result.rc == 1, result
    assert "Не удалось зайти с помощью approle метода" in result.error_log
    assert server.requests() == []


# ---- answers a sound server would not give ----------------------------------------------

READ_PATH = "/v1/secrets/data/Clients/ABC/SRV01"


@pytest.mark.parametrize("answer, error", [
    ({"status": 500, "body": error_answer("internal error", "try later")},
     "Не могу прочитать секрет: GET {url}" + READ_PATH + ": HTTP 500: internal error; try later"),
    ({"status": 200, "body_text": ""}, "Не могу прочитать секрет: GET {url}" + READ_PATH + ": HTTP 200: no secret at this path"),
    ({"body_text": '{"data":{"data":{"CLUSTER_1C_PASS":"Cluster-Pa55-w0rd" oops'},
     "Не могу прочитать секрет: GET {url}" + READ_PATH + ": the answer is not valid JSON (byte 56)"),
    ({"body_text": '{"data":{"data":{"TAVREL_PATH":1e999}}}'},
     "Не могу прочитать секрет: GET {url}" + READ_PATH + ": the answer is not valid JSON"),
    ({"body": {"data": "text"}}, "Не могу прочитать секрет: GET {url}" + READ_PATH + ": the answer's data is not a JSON object"),
    ({"body": {"data": {"data": "text"}}}, "Невозможно разобрать JSON секрета: cannot decode string into the server record"),
], ids=["server error", "empty answer", "broken JSON", "number overflow", "data not an object", "inner data a text"])
def test_odd_read_answers(tavrel, vault, answer, error):
    vault.set_raw(READ_PATH, **answer)
    write_conf(tavrel, vault)
    result = server_secrets(tavrel, vault)
    assert_failed(result, read_lines(tavrel, vault, "SRV01", "secrets/data/Clients/ABC/SRV01")[:7], error.format(url=address(tavrel, vault)))


@pytest.mark.parametrize("answer, error", [
    ({"status": 204, "body_text": ""}, LOGIN + "После входа никакой approle информации не было получено"),
    ({"body": {"auth": None, "data": {}}},
     LOGIN + "Не удалось зайти с помощью approle метода: login response did not return client token"),
    ({"body": login_answer("")},
     LOGIN + "Не удалось зайти с помощью approle метода: login response did not return client token"),
    ({"status": 403, "body": error_answer("permission denied")},
     LOGIN + "Не удалось зайти с помощью approle метода: PUT {url}/v1/auth/approle/login: HTTP 403: permission denied"),
], ids=["no answer", "no auth", "empty token", "refused"])
def test_odd_login_answers(tavrel, vault, answer, error):
    vault.set_raw("/v1/auth/approle/login", method="PUT", **answer)
    write_conf(tavrel, vault)
    result = server_secrets(tavrel, vault)
    assert_failed(result, read_lines(tavrel, vault, "SRV01", "")[:4], error.format(url=address(tavrel, vault)))
    assert [r["method"] for r in vault.requests()] == ["PUT"]
