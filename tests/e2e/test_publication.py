"""publication: webinst.exe publishes (or removes) an infobase on Apache or IIS, then the server restarts.

Runs against the Windows build under Wine with stand-ins for rmngr.exe,
webinst.exe, httpd.exe and iisreset.exe, configuration files inside the Wine
prefix, and a small HTTP server that answers the detection request with a
chosen Server header. The administrator check is also tested on Linux.
"""

import pytest

from onec_platform import HeaderServer, log_lines, platform1c, run, stdout_line_with  # noqa: F401
from harness.peer_fixtures import started_peers
from peers.endless.endless import EndlessServer

PREFIX = "[Публикация]"
APACHE = "C:\\Apache24"
HTTPD = APACHE + "\\bin\\httpd.exe"
HTTPD_CONF = APACHE + "\\conf\\httpd.conf"
IIS_CONF = "C:\\Windows\\System32\\inetsrv\\config\\applicationHost.config"
IISRESET = "C:\\Windows\\System32\\iisreset.exe"
SUPPORTED = "apache2, apache22, apache24, iis"
TEMPLATE_NOTICE = ("Файл ./config/templates/default.vrd не существует. Используем стандартный файл публикации 1С, "
                   "при необходимости замените самостоятельно")

APACHE_CONF_TEXT = """# Apache configuration
Define SRVROOT "c:/Apache24"
ServerRoot "${SRVROOT}"
#DocumentRoot "c:/old"
    DocumentRoot "${SRVROOT}/htdocs"
<Directory "${SRVROOT}/htdocs">
</Directory>
"""

IIS_CONF_TEXT = """<?xml version="1.0" encoding="UTF-8"?>
<configuration>
  <system.applicationHost>
    <sites>
      <site name="Default Web Site" id="1">
        <application path="/">
          <virtualDirectory path="/" physicalPath="%SystemDrive%\\inetpub\\wwwroot" />
        </application>
      </site>
    </sites>
  </system.applicationHost>
</configuration>
"""


@pytest.fixture
def web():
    with started_peers(HeaderServer) as start:
        yield start


def connstr(host, db="buh"):
    return f'Srvr="{host}:1541";Ref="{db}";'


def webinst(platform1c, act=()):
    platform1c.server_1c()
    return platform1c.install(platform1c.bin + "\\webinst.exe", act=list(act))


def apache(platform1c, act=(), conf=APACHE_CONF_TEXT):
    platform1c.start(platform1c.install(HTTPD, act=list(act)))
    if conf is not None:
        platform1c.write(HTTPD_CONF, conf)


def iis(platform1c, act=(), conf=IIS_CONF_TEXT):
    platform1c.install(IISRESET, act=list(act))
    if conf is not None:
        platform1c.write(IIS_CONF, conf)


def template(tavrel):
    path = tavrel.workdir / "config" / "templates" / "default.vrd"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("<point xmlns=\"http://v8.1c.ru/8.2/virtual-resource-system\"/>\n", encoding="utf-8")
    return path


def test_apache_detected_and_published(tavrel, platform1c, web):
    server = web("Apache/2.4.58 (Win64) OpenSSL/3.1.3")
    tool = webinst(platform1c)
    apache(platform1c)
    # webinst runs in its own folder: the template in ours goes by its full path.
    descriptor = tavrel.path(template(tavrel))
    host = server.url.removeprefix("http://")

    result = run(tavrel, platform1c, "publication", "--db", "buh", "--host-url", server.url)

    assert result.rc == 0, result
    assert server.requests == [("HEAD", "/")]
    assert platform1c.calls(tool) == [[
        "-publish", "-apache24", "-wsdir", "buh", "-dir", "c:\\Apache24\\htdocs\\buh", "-connstr", connstr(host),
        "-descriptor", descriptor, "-confpath", HTTPD_CONF]]
    assert platform1c.calls(HTTPD)[1:] == [["-k", "restart"]]
    assert log_lines(result.output_log) == [
        "Публикуем базу 1С на Windows",
        f"Используемый адрес сервера {server.url}",
        f"Получили ответ сервера {server.url}",
        f"По адресу {server.url} используется web сервер Apache/2.4.58 (Win64) OpenSSL/3.1.3",
        "URL: " + server.url,
        "Предполагаемый webserver: apache24",
        "Папка 1С: " + platform1c.bin,
        "Путь до программы публикации 1С: " + tool,
        "Путь до бинариника apache: " + HTTPD,
        "Папка apache: " + APACHE,
        "srvroot: \"c:/Apache24\"",
        "Папка публикаций apache: c:\\Apache24\\htdocs\\buh",
        "Запуск программы " + tool,
        "Выполняю перезапуск apache",
        "Запуск программы " + HTTPD,
        "Перезапуск apache выполнен",
    ]
    assert result.error_log == ""
    echo = stdout_line_with(result, tool + " -publish")
    assert echo == (f"{tool} -publish -apache24 -wsdir buh -dir c:\\Apache24\\htdocs\\buh -connstr {connstr(host)} "
                    f"-descriptor {descriptor} -confpath {HTTPD_CONF}")


def test_given_apache22_skips_detection_and_removes(tavrel, platform1c, web):
    server = web("Microsoft-IIS/10.0")
    tool = webinst(platform1c)
    apache(platform1c)

    result = run(tavrel, platform1c, "publication", "--db", "buh", "--host-url", server.url, "--webserver",
                 "apache22", "--remove", "--public-dir", "D:\\pub\\buh")

    assert result.rc == 0, result
    assert server.requests == []
    # Removal: no connection string, no descriptor, the given folder verbatim.
    assert platform1c.calls(tool) == [
        ["-delete", "-apache22", "-wsdir", "buh", "-dir", "D:\\pub\\buh", "-confpath", HTTPD_CONF]]
    assert log_lines(result.output_log)[0] == "Удаляем публикацию базы 1С на Windows"
    assert not any(line.startswith("Папка публикаций") for line in log_lines(result.output_log))


def test_iis_detected_published_without_template(tavrel, platform1c, web):
    server = web("Microsoft-IIS/10.0")
    tool = webinst(platform1c)
    iis(platform1c)

    result = run(tavrel, platform1c, "publication", "--db", "buh", "--host-url", server.url)

    assert result.rc == 0, result
    host = server.url.removeprefix("http://")
    assert platform1c.calls(tool) == [[
        "-publish", "-iis", "-wsdir", "buh", "-dir", "C:\\inetpub\\wwwroot\\buh", "-connstr", connstr(host)]]
    assert platform1c.calls(IISRESET) == [["/restart"]]
    # Each tool runs in its own folder; iisreset, found on the search path, in System32.
    assert [folder.rstrip("\\").lower() for folder in platform1c.folders(tool)] == [platform1c.bin.lower()]
    assert [folder.rstrip("\\").lower() for folder in platform1c.folders(IISRESET)] == ["c:\\windows\\system32"]
    lines = log_lines(result.output_log)
    assert lines[lines.index("Путь до программы публикации 1С: " + tool) + 1:] == [
        "Папка публикаций IIS: C:\\inetpub\\wwwroot\\buh",
        TEMPLATE_NOTICE,
        "Публикация через IIS",
        "Запуск программы " + tool,
        "Выполняю перезапуск IIS",
        "Запуск программы iisreset",
        "Перезапуск IIS выполнен",
    ]
    # The bare name was found on the search path with its extension.
    assert stdout_line_with(result, "C:\\windows\\system32\\iisreset.exe").lower() == IISRESET.lower() + " /restart"


def test_iis_removal_passes_an_empty_confpath(tavrel, platform1c):
    tool = webinst(platform1c)
    iis(platform1c)

    result = run(tavrel, platform1c, "publication", "--db", "buh", "--webserver", "iis", "--remove")

    assert result.rc == 0, result
    assert platform1c.calls(tool) == [
        ["-delete", "-iis", "-wsdir", "buh", "-dir", "C:\\inetpub\\wwwroot\\buh", "-confpath", ""]]


@pytest.mark.parametrize("header, error", [
    ("nginx/1.24.0", "Web сервер \"nginx/1.24.0\" по адресу {url} не поддерживается. Поддерживаются: " + SUPPORTED +
     " (можно указать в параметре webserver)"),
    # Apache with ServerTokens Prod names no version.
    ("Apache", "Web сервер \"Apache\" по адресу {url} не поддерживается. Поддерживаются: " + SUPPORTED +
     " (можно указать в параметре webserver)"),
    (None, "Сервер по адресу {url} не сообщил заголовок Server, web сервер не определён. Укажите его в параметре "
     "webserver, возможные варианты: " + SUPPORTED),
], ids=["nginx", "apache-without-version", "no-header"])
def test_unsupported_web_server_is_an_error(tavrel, platform1c, web, header, error):
    server = web(header)
    tool = webinst(platform1c)

    result = run(tavrel, platform1c, "publication", "--db", "buh", "--host-url", server.url)

    assert result.rc == 1, result
    assert log_lines(result.error_log) == [error.format(url=server.url)]
    assert platform1c.calls(tool) == []


def test_unknown_webserver_value_is_an_error(tavrel, platform1c):
    tool = webinst(platform1c)
    result = run(tavrel, platform1c, "publication", "--db", "buh", "--webserver", "IIS")
    assert result.rc == 1, result
    assert log_lines(result.error_log) == [
        "Неизвестный web сервер \"IIS\" в параметре webserver. Возможные варианты: " + SUPPORTED]
    assert platform1c.calls(tool) == []


def test_web_server_not_answering(tavrel, platform1c, web):
    server = web("Apache/2.4.58")
    server.stop()  # nothing listens on its port any more

    result = run(tavrel, platform1c, "publication", "--db", "buh", "--host-url", server.url)

    assert result.rc == 1, result
    error = log_lines(result.error_log)
    assert len(error) == 1 and error[0].startswith(
        f"Возможно не найден или не запущен вэб сервер по адресу {server.url} Ошибка: "), result
    cause = error[0].split(" Ошибка: ", 1)[1]
    assert cause
    assert log_lines(result.output_log)[-2:] == [f"Получили ответ сервера {server.url}", "Ошибка " + cause]


def test_web_server_answering_without_end(tavrel, platform1c):
    # The detection asks with HEAD, so only header lines come; the HTTP
    # client stops reading them at its own bound.
    with EndlessServer(status=200) as server:
        result = run(tavrel, platform1c, "publication", "--db", "buh", "--host-url", server.url)
        assert server.methods == ["HEAD"] and 0 < server.largest_answer < 32 * 1024 * 1024, result

    assert result.rc == 1, result
    error = log_lines(result.error_log)
    assert len(error) == 1 and error[0].startswith(
        f"Возможно не найден или не запущен вэб сервер по адресу {server.url} Ошибка: "), result


@pytest.mark.parametrize("case", ["webinst", "httpd-restart", "iisreset"])
def test_failing_tools_carry_their_output(tavrel, platform1c, case):
    tool = webinst(platform1c, act=["out=Публикация не выполнена", "exit=2"] if case == "webinst" else [])
    if case == "iisreset":
        iis(platform1c, act=["err=Access denied, you must be an administrator", "exit=1"])
        args = ["--webserver", "iis"]
    else:
        apache(platform1c, act=["err=httpd: Could not open configuration file", "exit=1"])
        args = ["--webserver", "apache24"]

    result = run(tavrel, platform1c, "publication", "--db", "buh", *args)

    assert result.rc == 1, result
    expected = {
        "webinst": ["Вывод команды: Публикация не выполнена", "", f"Ошибка: программа {tool} завершилась с кодом 2"],
        "httpd-restart": ["Вывод команды: httpd: Could not open configuration file", "",
                          f"Ошибка перезапуска apache: программа {HTTPD} завершилась с кодом 1"],
        "iisreset": ["Вывод команды: Access denied, you must be an administrator", "",
                     "Ошибка перезапуска IIS: программа C:\\windows\\system32\\iisreset.exe завершилась с кодом 1"],
    }[case]
    assert [line.lower() for line in log_lines(result.error_log)] == [line.lower() for line in expected]


@pytest.mark.parametrize("case, error", [
    ("no-httpd", "Ошибка: процесс httpd.exe не запущен"),
    ("no-httpd-conf", "Конфиг файл apache не найден по пути " + HTTPD_CONF +
     " Попробуйте указать вручную через параметры запуска программы"),
    ("no-iis-conf", "Конфиг файл IIS не найден по пути " + IIS_CONF +
     " Не могу определить папку для создания публикаций"),
    ("no-webinst", "Программа для публикации не найдена по пути C:\\Program Files\\1cv8\\8.3.22.1709\\bin\\webinst.exe "
     "Проверьте установку"),
    ("no-rmngr", "Ошибка: процесс rmngr.exe не запущен"),
])
def test_missing_parts(tavrel, platform1c, case, error):
    args = ["--webserver", "apache24"]
    if case == "no-rmngr":
        pass
    elif case == "no-webinst":
        platform1c.server_1c()
    else:
        webinst(platform1c)
    if case == "no-httpd-conf":
        apache(platform1c, conf=None)
    if case == "no-iis-conf":
        iis(platform1c, conf=None)
        # A given folder does not spare the configuration file.
        args = ["--webserver", "iis", "--public-dir", "C:\\inetpub\\buh"]

    result = run(tavrel, platform1c, "publication", "--db", "buh", *args)

    assert result.rc == 1, result
    assert log_lines(result.error_log) == [error]


def test_administrator_rights_needed_outside_windows(tavrel):
    if tavrel.is_windows:
        pytest.skip("on Windows the administrator check depends on the account; the Linux build always refuses")
    result = tavrel.run("publication", "--db", "buh", "--webserver", "apache24")
    assert result.rc == 1, result
    assert log_lines(result.error_log) == ["Нужны права администратора"]
    assert result.error_log.startswith(PREFIX + "[Ошибка]")
    assert result.stdout.splitlines()[-1] == "Нужны права администратора"
