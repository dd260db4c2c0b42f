"""onec createdb: the starter 1cv8.exe of the running platform creates the infobase, its log decides.

Runs against the Windows build under Wine with stand-ins for rmngr.exe and
1cv8.exe; the checks that need no platform run on Linux as well.
"""

import os
import re
import shutil

import pytest

from harness.checks import assert_no_secrets
from onec_platform import VERSION, log_lines, platform1c, run, stdout_line_with  # noqa: F401

PREFIX = "[1C создание базы]"
DB_PASS = "Db-Secret-Onec-53"
CLUSTER_PASS = "Cluster-Secret-Onec-19"
SUCCESS_LOG = ["log=Начало операции", "log=Создание информационной базы (buh) успешно завершено"]


def base_args(*extra):
    return ["onec", "createdb", "--db-name", "buh", "--db-pass", DB_PASS, "--server", "srv-1c", *extra]


def expected_starter_args(out_arg, cluster=(), dbms="MSSQLServer", jobs="Y"):
    args = ["CREATEINFOBASE", "Srvr=tcp://srv-1c:1541;", *cluster]
    if dbms == "MSSQLServer":
        args.append("SQLYOffs=2000;")
    return args + [f"SchJobDn={jobs};", "Ref=buh;", "LicDstr=Y;", f"DBMS={dbms};", "DBSrvr=localhost;", "DB=buh;",
                   "DBUID=_1CSrvUsr1;", f"DBPwd={DB_PASS};", "CrSQLDB=Y;", "Locale=ru_RU", out_arg]


def out_path(calls):
    """The log path the starter was told to write (the argument "/Out <path>")."""
    assert len(calls) == 1, calls
    assert calls[0][-1].startswith("/Out "), calls
    return calls[0][-1][len("/Out "):]


def temp_entries(platform1c):
    """The names in the temporary folder of the prefix's programs."""
    return set(os.listdir(platform1c.prefix.linux(platform1c.prefix.temp_dir())))


def private_log(platform1c, starter, before):
    """The starter's log path, checked: onec.log in a folder of the run's own
    (tavrel-<16 hex digits> in the temporary folder) that was not there before
    the run (the names in before) and is gone after it."""
    log = out_path(platform1c.calls(starter))
    temp = platform1c.prefix.temp_dir()
    own = re.fullmatch(re.escape(temp) + r"\\(tavrel-[0-9a-f]{16})\\onec\.log", log)
    assert own, log
    assert own.group(1) not in before
    assert not platform1c.prefix.linux(temp + "\\" + own.group(1)).exists()
    return log


def test_creates_infobase_and_removes_the_log(tavrel, platform1c):
    platform1c.server_1c()
    starter = platform1c.install(platform1c.bin + "\\1cv8.exe", act=SUCCESS_LOG)
    before = temp_entries(platform1c)

    result = run(tavrel, platform1c, *base_args("--cluster-user", "admin", "--cluster-pass", CLUSTER_PASS))

    assert result.rc == 0, result
    calls = platform1c.calls(starter)
    log = private_log(platform1c, starter, before)
    assert calls == [expected_starter_args("/Out " + log, ["SUsr=admin;", f"SPwd={CLUSTER_PASS};"])]
    # The starter runs in its own folder, not in the task's, where a planted DLL could wait.
    assert [folder.rstrip("\\").lower() for folder in platform1c.folders(starter)] == [platform1c.bin.lower()]
    log_text = "Начало операции\nСоздание информационной базы (buh) успешно завершено"
    assert log_lines(result.output_log) == [
        "Работаем с 1C, создаём базу",
        "Начало создания базы",
        "Формирование аргументов",
        "Запуск создания базы",
        "Версия 1С: " + VERSION,
        "Запуск программы " + starter,
        "Ждём логи",
        str(len(log_text.encode("utf-8"))),
        f"Лог файл {log} удалён",
        "База успешно создалась",
    ]
    assert result.error_log == ""
    echo = stdout_line_with(result, starter + " CREATEINFOBASE")
    assert " SPwd=******** " in echo and " DBPwd=******** " in echo, echo
    assert echo.endswith(" /Out " + log), echo
    assert_no_secrets(result, DB_PASS, CLUSTER_PASS)


def test_postgresql_without_cluster_user(tavrel, platform1c):
    platform1c.server_1c()
    starter = platform1c.install(platform1c.bin + "\\1cv8.exe", act=SUCCESS_LOG)

    result = run(tavrel, platform1c, *base_args("--dbms", "PostgreSQL", "--jobs-unblock", "--cluster-pass",
                                                CLUSTER_PASS))

    assert result.rc == 0, result
    calls = platform1c.calls(starter)
    assert calls == [expected_starter_args("/Out " + out_path(calls), [f"SPwd={CLUSTER_PASS};"], "PostgreSQL", "N")]
    assert_no_secrets(result, DB_PASS, CLUSTER_PASS)


def test_log_without_success_is_the_error(tavrel, platform1c):
    # The log becomes the error line: passwords the starter quotes in it are masked.
    platform1c.server_1c()
    starter = platform1c.install(platform1c.bin + "\\1cv8.exe",
                                 act=["log=Ошибка СУБД:", "log=База данных buh уже существует",
                                      f"log=Строка соединения: DBPwd={DB_PASS};SPwd={CLUSTER_PASS};"])
    before = temp_entries(platform1c)

    result = run(tavrel, platform1c, *base_args("--cluster-pass", CLUSTER_PASS))

    assert result.rc == 1, result
    assert log_lines(result.error_log) == ["Ошибка создания базы: Ошибка СУБД:", "База данных buh уже существует",
                                           "Строка соединения: DBPwd=********;SPwd=********;"]
    private_log(platform1c, starter, before)
    assert_no_secrets(result, DB_PASS, CLUSTER_PASS)


def test_starter_failure_carries_its_output(tavrel, platform1c):
    platform1c.server_1c()
    starter = platform1c.install(platform1c.bin + "\\1cv8.exe",
                                 act=["out=Неверные параметры", f"err=Пароль {DB_PASS} не подходит", "exit=101"])
    before = temp_entries(platform1c)

    result = run(tavrel, platform1c, *base_args())

    assert result.rc == 1, result
    assert log_lines(result.error_log) == [
        "Ошибка создания базы: ", "Вывод команды: Неверные параметры", "Пароль ******** не подходит", "",
        f"Ошибка: программа {starter} завершилась с кодом 101"]
    assert "Ждём логи" not in result.output_log
    private_log(platform1c, starter, before)
    assert_no_secrets(result, DB_PASS)


def test_hung_starter_is_ended_with_what_it_started(tavrel, platform1c):
    # A dialog nobody sees in the service session: the starter never ends, and
    # a program it started holds its output open. The limit, two hours in
    # earnest, is shortened for the test.
    platform1c.server_1c()
    starter = platform1c.install(platform1c.bin + "\\1cv8.exe", act=["child", "hang"])

    result = run(tavrel, platform1c, *base_args(), env={"TAVREL_PROGRAM_LIMIT_SECONDS": "5"}, timeout=180)

    assert result.rc == 1, result
    assert log_lines(result.error_log) == [
        "Ошибка создания базы: ", "Вывод команды: ",
        f"Ошибка: программа {starter} не завершилась за 5 с и остановлена вместе с запущенными ею программами"]
    assert "Ждём логи" not in result.output_log
    assert "База успешно создалась" not in result.stdout


@pytest.mark.parametrize("setup, error", [
    ("none", "Ошибка: процесс rmngr.exe не запущен"),
    ("no-starter", "Ошибка создания базы: Не могу найти 1С по пути C:\\Program Files\\1cv8\\" + VERSION +
     "\\bin\\1cv8.exe"),
    ("no-version", "Не удалось определить версию 1С по пути \"C:\\1C\\bin\\rmngr.exe\" процесса rmngr.exe"),
])
def test_platform_not_found(tavrel, platform1c, setup, error):
    if setup == "no-starter":
        platform1c.server_1c()
    if setup == "no-version":
        platform1c.server_1c(folder="C:\\1C\\bin")

    result = run(tavrel, platform1c, *base_args())

    assert result.rc == 1, result
    assert log_lines(result.error_log) == [error]
    assert_no_secrets(result, DB_PASS)


@pytest.mark.parametrize("planted, act, error", [
    # The starter ends well but writes no log: the planted one is not read,
    # and the wait gives up after a minute.
    ("file", ["exit=0"], "Ошибка создания базы: Лог файл {log} не появился или остался пустым за 60 с после "
                         "завершения 1cv8.exe"),
    # A folder of the old fixed name, which could not be removed, stands in nobody's way.
    ("folder", SUCCESS_LOG, None),
])
def test_onec_log_planted_in_the_temporary_folder_has_no_effect(tavrel, platform1c, planted, act, error):
    # Someone who may write the temporary folder (C:\Windows\Temp for SYSTEM
    # on older Windows) put onec.log there, saying success, before the run.
    platform1c.server_1c()
    starter = platform1c.install(platform1c.bin + "\\1cv8.exe", act=act)
    shared = platform1c.prefix.temp_dir() + "\\onec.log"
    planted_file = shared + ("\\inside.txt" if planted == "folder" else "")
    planted_text = "Создание информационной базы (buh) успешно завершено\n"
    platform1c.write(planted_file, planted_text)
    before = temp_entries(platform1c)

    try:
        result = run(tavrel, platform1c, *base_args(), timeout=180)
        planted_after = platform1c.prefix.linux(planted_file).read_text(encoding="utf-8")
    finally:
        shutil.rmtree(platform1c.prefix.linux(shared), ignore_errors=True)

    log = private_log(platform1c, starter, before)
    assert planted_after == planted_text
    if error is None:
        assert result.rc == 0, result
        assert log_lines(result.output_log)[-2:] == [f"Лог файл {log} удалён", "База успешно создалась"]
    else:
        assert result.rc == 1, result
        assert log_lines(result.error_log) == [error.format(log=log)]
        assert log_lines(result.output_log)[-2:] == ["Запуск программы " + starter, "Ждём логи"]


def test_log_folder_that_cannot_be_created_stops_before_the_starter(tavrel, platform1c):
    # A file where the temporary folder should be: no folder can be made in it.
    platform1c.server_1c()
    starter = platform1c.install(platform1c.bin + "\\1cv8.exe", act=SUCCESS_LOG)
    temp = platform1c.prefix.temp_dir()
    real = platform1c.prefix.linux(temp)
    moved = real.with_name(real.name + ".moved")
    real.rename(moved)
    try:
        real.write_text("not a folder")
        result = run(tavrel, platform1c, *base_args())
    finally:
        real.unlink(missing_ok=True)
        moved.rename(real)

    assert result.rc == 1, result
    error, = log_lines(result.error_log)
    cause = re.fullmatch(r"Ошибка создания базы: Не удалось создать папку для лога 1cv8\.exe, 1cv8\.exe не "
                         r"запущен: CreateDirectory " + re.escape(temp) + r"\\tavrel-[0-9a-f]{16}: (.+)", error)
    assert cause, error
    assert platform1c.calls(starter) == []
    assert "Запуск программы" not in result.output_log


def test_wrong_dbms_is_refused_before_anything_runs(tavrel):
    result = tavrel.run(*base_args("--dbms", "Oracle"))
    assert result.rc == 1, result
    assert log_lines(result.error_log) == ["Неправильно указан параметр dbms"]
    assert result.error_log.startswith(PREFIX + "[Ошибка]")
    assert "Работаем с 1C" not in result.stdout


def test_outside_windows_no_platform_is_found(tavrel):
    # Elsewhere the running-process look-up answers an empty path, which holds no version.
    if tavrel.is_windows:
        pytest.skip("Linux behaviour")
    result = tavrel.run(*base_args())
    assert result.rc == 1, result
    assert log_lines(result.error_log) == ["Не удалось определить версию 1С по пути \"\" процесса rmngr.exe"]
    assert_no_secrets(result, DB_PASS)
