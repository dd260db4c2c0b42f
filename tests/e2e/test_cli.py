"""The command line, the configuration file and the log files, seen from outside."""
import os
import re

import pytest

from harness.settings import write_settings

NOTICE = "Логирую работу в файл ./logs/output.log, ошибки в ./logs/error.log\n"
DATE = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}"


def program(tavrel):
    return "tavrel.exe" if tavrel.is_windows else "tavrel"


@pytest.mark.parametrize(
    "args, message",
    [
        ([], 'expected one of "nextcloud",  "s-3",  "publication",  "rac",  "onec",  ...'),
        (["vault"], 'expected one of "server-secrets",  "nextcloud-secrets",  "s-3-secrets"'),
        (["s-3"], 'expected "upload"'),
        (["onec", "createdb", "--db-name", "B"], "missing flags: --db-pass=STRING"),
        (["--login", "u", "nextcloud", "upload"], "unknown flag --login"),
        (["nextcloud", "upload", "--logn", "u"], 'unknown flag --logn, did you mean "--login"?'),
        (["nextclod"], 'unexpected argument nextclod, did you mean "nextcloud"?'),
        (["sql", "exec-query", "-c", "conf.yaml"], "missing flags: --query=STRING"),
        (["sql", "--port=x", "exec-query", "--query", "q"], '--port: expected a valid 64 bit int but got "x"'),
    ],
)
def test_parse_failures(tavrel, args, message):
    result = tavrel.run(*args)
    assert result.rc == 1
    assert result.stderr == f"{program(tavrel)}: error: {message}\n"
    assert result.stdout == NOTICE
    assert result.output_log == "" and result.error_log == ""


@pytest.mark.parametrize(
    "args, usage, mentions",
    [
        (["--help"], "Usage: {p} <command> [flags]", ["nextcloud upload", "vault s-3-secrets"]),
        (["nextcloud", "-h"], "Usage: {p} nextcloud <command> [flags]", ["--nextcloud-url=STRING", "download"]),
        (
            ["rac", "createdb", "--help"],
            "Usage: {p} rac createdb --cluster-uid=STRING --db-name=STRING\n       --db-pass=STRING [flags]",
            ["Создание базы 1С с помощью RAC", "(default: _1CSrvUsr1)"],
        ),
    ],
)
def test_help_empties_logs_and_prints_context_help(tavrel, tmp_path, args, usage, mentions):
    logs = tmp_path / "logs"
    logs.mkdir()
    (logs / "output.log").write_text("old run\n")
    (logs / "error.log").write_text("old error\n")
    result = tavrel.run(*args, cwd=tmp_path)
    assert result.rc == 0, result.stderr
    assert result.stdout.startswith(NOTICE + usage.format(p=program(tavrel)) + "\n")
    assert "Show context-sensitive help." in result.stdout
    for text in mentions:
        assert text in result.stdout
    assert result.output_log == "" and result.error_log == ""
    for line in result.stdout.splitlines():
        assert len(line) <= 80, line


@pytest.mark.parametrize("path", ["vault nextcloud-secrets", "vault s-3-secrets"])
def test_command_without_handler(tavrel, path):
    result = tavrel.run(*path.split())
    assert result.rc == 0
    assert result.stdout == NOTICE + f"Команда {path} не найдена\n"
    assert result.output_log == "" and result.error_log == ""


@pytest.mark.parametrize("args", [["-v"], ["--version"], ["vault", "s-3-secrets", "-v"]])
def test_version(tavrel, args):
    result = tavrel.run(*args)
    assert result.rc == 0
    assert result.stdout == NOTICE + "Версия программы: 0.1.0\n"


def test_configuration_file_replaces_the_command_line(tavrel, tmp_path):
    write_settings(tmp_path, {"vault": {"url": "https://v"}}, "conf.yaml")
    result = tavrel.run("vault", "s-3-secrets", "-c", "conf.yaml", cwd=tmp_path)
    assert result.rc == 0
    assert result.stdout == NOTICE + "Глобальные настройки из файла conf.yaml загружены\n" + "Команда vault s-3-secrets не найдена\n"
    assert result.output_log == ""


def test_missing_configuration_file_is_ignored(tavrel):
    result = tavrel.run("vault", "s-3-secrets", "--config-file", "  missing.yaml ")
    assert result.rc == 0
    assert "загружены" not in result.stdout


@pytest.mark.parametrize(
    "content, reason",
    [
        ("sql:\n  port: abc\n", "line 2"),
        ("nextcloud: [unclosed\n", "yaml-cpp"),
        ("useVault: perhaps\n", "true or false"),
    ],
)
def test_bad_configuration_file(tavrel, tmp_path, content, reason):
    (tmp_path / "bad conf.yaml").write_text(content, encoding="utf-8")
    for _ in range(2):  # the second run must leave only its own line
        result = tavrel.run("vault", "s-3-secrets", "-c", "bad conf.yaml", cwd=tmp_path)
    assert result.rc == 1
    assert result.output_log == ""
    lines = result.error_log.splitlines()
    assert len(lines) == 1
    assert re.fullmatch(r"\[Загрузка настроек\]\[Ошибка\]" + DATE + r' в файле "bad conf\.yaml": .+', lines[0]), lines[0]
    assert reason in lines[0]
    text = re.sub(r"^\[Загрузка настроек\]\[Ошибка\]" + DATE + " ", "", lines[0])
    assert result.stdout == NOTICE + text + "\n"


def test_configuration_folder_is_a_read_error(tavrel, tmp_path):
    (tmp_path / "conf.d").mkdir()
    result = tavrel.run("vault", "s-3-secrets", "-c", "conf.d", cwd=tmp_path)
    assert result.rc == 1
    assert "conf.d" in result.error_log
    assert "в файле" not in result.error_log


def test_unwritable_log_file_ends_with_standard_error_line(tavrel, tmp_path):
    (tmp_path / "logs" / "output.log").mkdir(parents=True)
    result = tavrel.run("--help", cwd=tmp_path)
    assert result.rc == 1
    assert re.fullmatch(DATE + r" open \./logs/output\.log: .+\n", result.stderr), result.stderr
    assert "Usage:" not in result.stdout
