"""rac createdb: rac.exe beside the running ras.exe (or of a given version) creates the infobase.

Runs against the Windows build under Wine with stand-ins for ras.exe and
rac.exe; the checks that need no platform run on Linux as well.
"""

import os

import pytest

from harness.checks import assert_no_secrets
from onec_platform import VERSION, log_lines, platform1c, run, stdout_line_with  # noqa: F401

PREFIX = "[RAC создание базы]"
DB_PASS = "Db-Secret-Rac-81"
CLUSTER_PASS = "Cluster-Secret-Rac-27"
UID = "0f5d1c2a-8b3e-4c1d-9a7f-1e2d3c4b5a69"


def base_args(*extra):
    return ["rac", "createdb", "--cluster-uid", UID, "--db-name", "buh", "--db-pass", DB_PASS,
            "--server", "srv-1c", *extra]


def expected_rac_args(dbms="MSSQLServer", jobs="on", cluster=()):
    args = ["infobase", "create", "--create-database", "--license-distribution=allow", "--locale=ru",
            f"--scheduled-jobs-deny={jobs}", "--name=buh", "--db-server=localhost", "--db-name=buh",
            "--db-user=_1CSrvUsr1", f"--db-pwd={DB_PASS}", f"--dbms={dbms}", "srv-1c:1545", f"--cluster={UID}",
            *cluster]
    if dbms == "MSSQLServer":
        args.append("--date-offset=2000")
    return args


def test_creates_through_rac_beside_running_ras(tavrel, platform1c):
    platform1c.server_1c(ras=True)
    rac = platform1c.install(platform1c.bin + "\\rac.exe", act=["out=infobase : 6f1e2d3c-aaaa-bbbb-cccc-0123456789ab"])

    result = run(tavrel, platform1c, *base_args("--cluster-user", "admin", "--cluster-pass", CLUSTER_PASS))

    assert result.rc == 0, result
    assert platform1c.calls(rac) == [expected_rac_args(cluster=["--cluster-user=admin",
                                                                f"--cluster-pwd={CLUSTER_PASS}"])]
    assert log_lines(result.output_log) == [
        "Работаем с RAC, создаём базу 1С",
        "Начало создания базы",
        "Формирование аргументов",
        "Запуск создания базы",
        "Запуск программы " + rac,
    ]
    assert result.error_log == ""
    echo = stdout_line_with(result, rac + " infobase create")
    assert "--db-pwd=******** " in echo and "--cluster-pwd=******** " in echo, echo
    assert_no_secrets(result, DB_PASS, CLUSTER_PASS)


def test_given_version_takes_its_rac_without_looking_for_ras(tavrel, platform1c):
    folder = "C:\\Program Files\\1cv8\\8.3.20.2180\\bin"
    rac = platform1c.install(folder + "\\rac.exe", act=["out=infobase : 1"])

    result = run(tavrel, platform1c, *base_args("--ver", "8.3.20.2180", "--dbms", "PostgreSQL", "--jobs-unblock",
                                                "--cluster-pass", CLUSTER_PASS))

    assert result.rc == 0, result
    assert platform1c.calls(rac) == [expected_rac_args("PostgreSQL", "off", [f"--cluster-pwd={CLUSTER_PASS}"])]
    assert_no_secrets(result, DB_PASS, CLUSTER_PASS)


@pytest.mark.parametrize("act, error", [
    # Ended well but printed no infobase: the error says what was missing.
    (["out=Кластер ответил без базы", "exit=0"],
     "Ошибка создания базы: Вывод команды: Кластер ответил без базы\n\nОшибка: в выводе rac.exe нет строки "
     "\"infobase :\""),
    # The answer is logged: a password that rac.exe quotes in it is masked.
    (["err=Ошибка соединения с сервером", f"err=Не подошёл пароль {DB_PASS}", "out=infobase : 1", "exit=3"],
     "Ошибка создания базы: Вывод команды: Ошибка соединения с сервером\nНе подошёл пароль ********\ninfobase : 1\n\n"
     "Ошибка: программа {rac} завершилась с кодом 3"),
], ids=["no-marker", "exit-code"])
def test_failed_creation_carries_the_output(tavrel, platform1c, act, error):
    platform1c.server_1c(ras=True)
    rac = platform1c.install(platform1c.bin + "\\rac.exe", act=act)

    result = run(tavrel, platform1c, *base_args())

    assert result.rc == 1, result
    assert log_lines(result.error_log) == error.format(rac=rac).split("\n")
    assert len(platform1c.calls(rac)) == 1
    assert_no_secrets(result, DB_PASS)


def test_missing_ras_or_rac(tavrel, platform1c):
    result = run(tavrel, platform1c, *base_args())
    assert result.rc == 1, result
    assert log_lines(result.error_log) == ["Ошибка создания базы: Возможно не запущена и/или не установлена служба RAS"]

    result = run(tavrel, platform1c, *base_args("--ver", "8.3.99.9999"))
    assert result.rc == 1, result
    assert log_lines(result.error_log) == [
        "Ошибка создания базы: Не найден файл rac.exe по пути C:\\Program Files\\1cv8\\8.3.99.9999\\bin\\rac.exe"]
    assert "Начало создания базы" not in result.output_log


def test_wrong_dbms_is_refused_before_anything_runs(tavrel):
    result = tavrel.run(*base_args("--dbms", "mssqlserver"))
    assert result.rc == 1, result
    assert result.stdout.splitlines()[-1] == "Неправильно указан параметр dbms"
    assert log_lines(result.error_log) == ["Неправильно указан параметр dbms"]
    assert result.error_log.startswith(PREFIX + "[Ошибка]")
    assert_no_secrets(result, DB_PASS)


# ---- which ras.exe is trusted ---------------------------------------------------------------

def test_ras_image_name_in_capitals_still_runs_rac_beside_it(tavrel, platform1c):
    ras = platform1c.install(platform1c.bin + "\\RAS.EXE")
    platform1c.start(ras)
    rac = platform1c.install(platform1c.bin + "\\rac.exe", act=["out=infobase : 1"])

    result = run(tavrel, platform1c, *base_args())

    assert result.rc == 0, result
    assert platform1c.calls(rac) == [expected_rac_args()]
    assert platform1c.calls(ras) == [[]]  # started once as the server, never run as the client


def test_ras_running_from_two_folders_is_refused_naming_both(tavrel, platform1c):
    # Any user can start a program called ras.exe from a folder of their own.
    platform1c.server_1c(ras=True)
    platform1c.start(platform1c.install("C:\\1C\\bin\\ras.exe"))
    racs = [platform1c.install(folder + "\\rac.exe", act=["out=infobase : 1"])
            for folder in (platform1c.bin, "C:\\1C\\bin")]

    result = run(tavrel, platform1c, *base_args("--cluster-pass", CLUSTER_PASS))

    assert result.rc == 1, result
    error, = log_lines(result.error_log)
    refusal = "Процессы ras.exe запущены из разных папок: {}, {}. Неизвестно, какой из них настоящий; остановите лишние"
    assert error in (refusal.format(platform1c.bin, "C:\\1C\\bin"), refusal.format("C:\\1C\\bin", platform1c.bin)), error
    assert result.error_log.startswith(PREFIX + "[Ошибка]")
    assert [platform1c.calls(rac) for rac in racs] == [[], []]
    assert_no_secrets(result, DB_PASS, CLUSTER_PASS)


# Wine shows every file as owned by the account that runs it, which a run
# trusts with what it holds; it shows a folder every Unix user may write as
# one Everyone may change, and a file of another Unix user as owned by
# ANONYMOUS LOGON.
@pytest.mark.parametrize("hand_over, expected", [
    (lambda path: path.parent.chmod(0o777),
     "Папка C:\\1C\\bin процесса ras.exe: изменять могут не только администраторы (Everyone (S-1-1-0)). "
     "Программы отсюда не запускаются. Исправьте от имени администратора: icacls \"C:\\1C\\bin\" /inheritance:d, "
     "затем icacls \"C:\\1C\\bin\" /remove:g *S-1-1-0 /t — или установите программу в C:\\Program Files"),
    (lambda path: os.chown(path, 65534, 65534),
     "Файл C:\\1C\\bin\\ras.exe процесса ras.exe: изменять могут не только администраторы "
     "(ANONYMOUS LOGON (S-1-5-7)); владелец — ANONYMOUS LOGON (S-1-5-7), а не SYSTEM, Администраторы или "
     "TrustedInstaller. Программы отсюда не запускаются. Исправьте от имени администратора: "
     "icacls \"C:\\1C\\bin\\ras.exe\" /inheritance:d, затем icacls \"C:\\1C\\bin\\ras.exe\" /remove:g *S-1-5-7, "
     "затем icacls \"C:\\1C\\bin\\ras.exe\" /setowner *S-1-5-32-544 — или установите программу в C:\\Program Files"),
], ids=["folder everyone may change", "program of another account"])
def test_ras_that_others_may_change_is_refused_naming_who_and_the_fix(tavrel, platform1c, hand_over, expected):
    platform1c.server_1c(ras=True, folder="C:\\1C\\bin")
    rac = platform1c.install("C:\\1C\\bin\\rac.exe", act=["out=infobase : 1"])
    hand_over(platform1c.prefix.linux("C:\\1C\\bin\\ras.exe"))

    result = run(tavrel, platform1c, *base_args("--cluster-pass", CLUSTER_PASS))

    assert result.rc == 1, result
    assert log_lines(result.error_log) == [expected]
    assert result.error_log.startswith(PREFIX + "[Ошибка]")
    assert platform1c.calls(rac) == []
    assert_no_secrets(result, DB_PASS, CLUSTER_PASS)
