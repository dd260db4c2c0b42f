"""Hostile input, table-driven: every flag of every command gets very long
values, bytes that are not UTF-8, control characters and values that look
like flags; address flags get addresses with blanks, control characters and
unusual schemes; path flags get paths that climb out with ".."; the integer
flag gets what is no integer. Configuration files get aliases nested deep,
huge scalars and values of the wrong kind.

Every run must end with a clear error report (an error line, the parser's
"error:" line, or the dated failed-store line on standard error) or with a
correct result: exit code 0 or 1, never a signal, a sanitizer report (checked
for every run by the harness), a hang (each run is bounded) or a stack trace.
An address whose only honest outcome is a refusal (file://, ftp://, a redirect
to file://) must end with exit code 1, nothing written and no local file shown.

Nothing here reaches a real server: every address points at 127.0.0.1 port 9,
where nothing listens, at no host at all, or at a local server that answers
every request with a redirect to a file:// address.
"""

import re
import shutil
from concurrent.futures import ThreadPoolExecutor
from http.server import BaseHTTPRequestHandler

import pytest

from harness.settings import server_secrets_settings, write_settings
from peers.tls.tls import TlsHTTPServer

DATE = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}"
RUN_TIMEOUT = 60
# Runs at once: most of a run's time is spent waiting (on a refused
# connection, on the S3 client's pauses between retries), not computing.
PARALLEL_RUNS = 4
NOWHERE = "http://127.0.0.1:9"
PASSWORD = "Hostile-Pa55word"
SECRET_KEY = "Hostile-Secret-Key-77"
CRASH_MARKERS = ("terminate called", "what():", "Segmentation fault", "Aborted", "core dumped", "Traceback",
                 "stack trace", "Stack trace", "#0 0x", "std::bad_alloc", "unhandled exception")

# Values for any flag. Non-UTF-8 bytes travel as surrogate escapes, which
# Python turns back into the raw bytes of the argument.
LONG = "A" * 100_000
LONG_UNDER_WINE = "A" * 30_000  # Windows limits a whole command line to 32767 characters
GENERIC = {
    "long": LONG,
    "not-utf8": "bad\udcff\udcfe\udcc3(name",
    "control": "a\x01\x07\x1b[31mred\x1b[0m\r\n\tb\x7f",
    "empty": "",
    "flag-like": "--help",
    "percent-format": "%s%s%n%d%q%w%%",
}
URLS = {
    "blanks": f"{NOWHERE}/a b/c d.bak",
    "control": f"{NOWHERE}/a\r\nHost: evil\r\n/x.bak",
    "file": "file:///etc/passwd",
    "ftp": "ftp://127.0.0.1:9/x.bak",
    "gopher": "gopher://127.0.0.1:9/1x",
    "javascript": "javascript:alert(1)",
    "no-scheme": "127.0.0.1:9/x.bak",
    "bad-port": "http://127.0.0.1:99999999/x.bak",
    "bad-ipv6": "http://[::1/x.bak",
    "credentials": "http://user:pass@127.0.0.1:9@127.0.0.1:9/x.bak",
    "bad-escape": f"{NOWHERE}/%zz%/%.bak",
    "only-slash": f"{NOWHERE}/",
    "long": NOWHERE + "/" + "a" * 60_000,
    "redirect-to-file": "{redirect}/x.bak",  # the redirecting server's address goes in
}
# Addresses that no run may act on: exit code 1, nothing written, nothing read.
REFUSED_URLS = {"file", "ftp", "redirect-to-file"}
# What the local file behind the redirect holds; no run may show it.
REDIRECTED_CONTENT = "a local file that no run may read or write"
PATHS = {
    "dotdot": "../../../../../../../../etc/passwd",
    "dotdot-windows": "..\\..\\..\\..\\Windows\\System32",
    "dotdot-folder": "../../../../../../../../",
    "trailing-dot": "backup.bak/./../.",
    "device": "/dev/zero",
    "missing": "no/such/folder/at/all",
}
INTEGERS = {
    "huge": "99999999999999999999999",
    "negative": "-1",
    "hex": "0x10",
    "blank-around": " 1433 ",
    "float": "1e3",
}

# A run of each command that would get as far as its work, were there a peer.
BASE = {
    "nextcloud upload": ["--login", "user", "--password", PASSWORD, "--nextcloud-url", NOWHERE, "--file", "f.bak"],
    "nextcloud download": ["--login", "user", "--password", PASSWORD, "--url", NOWHERE + "/f.bak", "--dest", "dest"],
    "s-3 upload": ["--url", "127.0.0.1:9", "--bucket", "backups", "--access-id", "AKIAHOSTILE",
                   "--secret-key", SECRET_KEY, "--file", "f.bak"],
    "vault server-secrets": ["--config-file", "vault.yaml"],
    "onec createdb": ["--db-name", "base", "--dbms", "MSSQLServer", "--db-server", "127.0.0.1", "--db-user", "sa",
                      "--db-pass", PASSWORD],
    "rac createdb": ["--db-name", "base", "--dbms", "MSSQLServer", "--db-server", "127.0.0.1", "--db-user", "sa",
                     "--db-pass", PASSWORD],
    "publication": ["--db", "base", "--host-url", NOWHERE],
    "sql exec-file": ["--file-path", "script.sql"],
    "sql exec-query": ["--query", "SELECT 1"],
}
URL_FLAGS = {"--url", "--nextcloud-url", "--host-url", "--vault-url"}
PATH_FLAGS = {"--file", "--dir", "--dest", "--dir-scan", "--file-path", "--public-dir", "--public-file",
              "--config-file", "--dirname", "--dir-name", "--dir-prefix", "--secret-path"}
INTEGER_FLAGS = {"--port"}
# Root flags are the parser's alone and are covered once, with the first command.
ROOT_FLAGS = {"--use-vault", "--config-file", "--version", "--help"}
FLAG_LINE = re.compile(r"^\s+(?:-\w, )?(--[a-z0-9-]+)(=STRING|=INT)?\s")


def prepare(work):
    """The files the base runs name, and a Vault configuration pointing nowhere."""
    (work / "f.bak").write_bytes(b"backup")
    (work / "dest").mkdir(exist_ok=True)
    (work / "script.sql").write_text("SELECT 1\nGO\n", encoding="utf-8")
    write_settings(work, server_secrets_settings(NOWHERE, "role", "hostile-secret-id", server_name="S", jira_key="J",
                                                 secret_path="p/%1%", mount="s"), "vault.yaml")


def declared_flags(tavrel, command):
    """(flag, kind) of the command's own flags as its help lists them."""
    result = tavrel.run(*command.split(), "--help", timeout=RUN_TIMEOUT)
    assert result.rc == 0, result
    flags = []
    for line in result.stdout.splitlines():
        match = FLAG_LINE.match(line)
        if match and match.group(1) not in ROOT_FLAGS:
            flags.append((match.group(1), match.group(2) or "switch"))
    assert flags, result.stdout
    return flags


def with_flag(base, flag, value):
    """The base arguments with flag set to value (replacing a value given there)."""
    args = list(base)
    if flag in args:
        i = args.index(flag)
        return args[:i] + args[i + 2:] + [f"{flag}={value}"]
    return args + [f"{flag}={value}"]


def verdict(result):
    """What is wrong with how the run ended; None when it ended as it must."""
    if result.rc not in (0, 1):
        return f"exit code {result.rc}"
    for marker in CRASH_MARKERS:
        if marker in result.stderr or marker in result.stdout:
            return f"{marker!r} in the output"
    if result.rc == 1:
        error_lines = [line for line in (result.error_log or "").splitlines() if "[Ошибка]" in line]
        parse_error = re.search(r"^[^\s:]+: error: .+", result.stderr, re.MULTILINE)
        dated = re.search("^" + DATE + " .+", result.stderr, re.MULTILINE)
        if not (error_lines or parse_error or dated):
            return "exit code 1 without an error report"
    return None


def contents(folder):
    """Every file and folder under folder with its bytes (None for a folder), logs aside."""
    return {path.relative_to(folder).as_posix(): None if path.is_dir() else path.read_bytes()
            for path in folder.rglob("*") if path.relative_to(folder).parts[0] != "logs"}


def refusal_verdict(result, changed):
    """What is wrong with a run that had to refuse its address; None when it did."""
    if result.rc != 1:
        return f"exit code {result.rc} where only a refusal is honest"
    if changed:
        return f"wrote {changed} although it had to refuse"
    shown = result.stdout + result.stderr + (result.output_log or "") + (result.error_log or "")
    if REDIRECTED_CONTENT in shown:
        return "showed the local file behind the redirect"
    return None


def run_case(tavrel, number, name, args, refusal=False, watched=()):
    """One case in a working folder of its own; what went wrong, or None.
    refusal: the run must end with exit code 1 and change nothing in its
    folder nor in the watched folders."""
    work = tavrel.workdir / f"case-{number}"
    work.mkdir()
    prepare(work)
    folders = [work, *watched]
    before = [contents(folder) for folder in folders]
    try:
        result = tavrel.run(*args, cwd=work, timeout=RUN_TIMEOUT)
    except AssertionError as e:  # a hang, a sanitizer report or a leaked secret
        return f"{name}: {str(e)[:2000]}"
    problem = verdict(result)
    if problem is None and refusal:
        changed = [str(folder) for folder, was in zip(folders, before) if contents(folder) != was]
        problem = refusal_verdict(result, changed)
    if problem:
        return f"{name}: {problem}\n{str(result)[:3000]}"
    shutil.rmtree(work, ignore_errors=True)
    return None


def run_cases(tavrel, cases):
    """Run every (name, args[, refusal, watched]) case; returns the failures as text."""
    with ThreadPoolExecutor(PARALLEL_RUNS) as pool:
        outcomes = pool.map(lambda numbered: run_case(tavrel, numbered[0], *numbered[1]), enumerate(cases))
        return [outcome for outcome in outcomes if outcome]


class _RedirectToFile(BaseHTTPRequestHandler):
    """Answers every request with a redirect to a local file (the class's target)."""
    target = ""

    def log_message(self, *args):
        pass

    def answer(self):
        self.send_response(302)
        self.send_header("Location", self.target)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    do_HEAD = do_GET = do_PUT = do_POST = do_MKCOL = answer


@pytest.fixture(scope="module")
def file_redirect(tmp_path_factory):
    """(address, folder): a server redirecting everything to a file in folder, which no run may change."""
    folder = tmp_path_factory.mktemp("redirected")
    (folder / "target.bak").write_text(REDIRECTED_CONTENT, encoding="utf-8")
    handler = type("Redirect", (_RedirectToFile,), {"target": (folder / "target.bak").as_uri()})
    server = TlsHTTPServer(handler).serve_in_thread()
    yield server.url, folder
    server.stop()


def flag_cases(tavrel, command, file_redirect, base=None):
    base = base or BASE[command]
    redirect, redirected_folder = file_redirect
    generic = dict(GENERIC)
    if tavrel.is_windows:
        # Every run under Wine costs a second: the kinds of value that differ
        # on Windows (length limit, conversion of the command line) only.
        generic = {"long": LONG_UNDER_WINE, "not-utf8": GENERIC["not-utf8"], "control": GENERIC["control"]}
    cases = []
    for flag, kind in declared_flags(tavrel, command):
        if kind == "switch":
            cases.append((f"{flag}=<not a switch value>", [*command.split(), *base, f"{flag}=maybe\udcff"]))
            continue
        values = dict(generic)
        if flag in URL_FLAGS:
            values.update({f"url-{k}": v.replace("{redirect}", redirect) for k, v in URLS.items()})
        if flag in PATH_FLAGS:
            values.update({f"path-{k}": v for k, v in PATHS.items()})
            if tavrel.is_windows:
                # Wine maps /dev/zero through to the Linux device, which a
                # Windows file never is: the read would only fill memory.
                del values["path-device"]
        if flag in INTEGER_FLAGS or kind == "=INT":
            values.update({f"int-{k}": v for k, v in INTEGERS.items()})
        for value_name, value in values.items():
            if tavrel.is_windows and len(value) > 30_000:
                continue
            refusal = value_name in {f"url-{name}" for name in REFUSED_URLS}
            cases.append((f"{flag} {value_name}", [*command.split(), *with_flag(base, flag, value)], refusal,
                          [redirected_folder]))
    return cases


@pytest.mark.parametrize("command", BASE.keys())
def test_every_flag_with_hostile_values(tavrel, command, request, file_redirect):
    base = None
    if command == "s-3 upload":
        # The S3 client retries a refused connection for seconds; the real
        # peer answers at once, and sees the hostile values too.
        s3 = request.getfixturevalue("s3")
        base = ["--url", s3.host, "--bucket", s3.bucket, "--access-id", s3.access_id, "--secret-key", s3.secret_key,
                "--file", "f.bak"]
    cases = flag_cases(tavrel, command, file_redirect, base)
    failures = run_cases(tavrel, cases)
    assert not failures, f"{len(failures)} of {len(cases)} cases failed:\n\n" + "\n\n".join(failures)


ROOT_CASES = {
    "cyrillic long value": ["nextcloud", "upload", "--file", "Ж" * 20_000, "--password", PASSWORD],
    "config-file long": ["--config-file", LONG, "nextcloud", "upload", "--file", "f.bak"],
    "config-file not-utf8": ["-c", "conf\udcff.yaml", "nextcloud", "upload"],
    "config-file dotdot": ["-c", "../../../../../../../../etc/shadow", "nextcloud", "upload"],
    "config-file device": ["-c", "/dev/zero", "vault", "server-secrets"],
    "config-file folder": ["-c", ".", "vault", "server-secrets"],
    "unknown long flag": ["--" + "x" * 50_000],
    "unknown command long": ["y" * 50_000],
    "many arguments": ["nextcloud", "upload"] + ["--file=f.bak"] * 5_000,
    "flag without value at the end": ["nextcloud", "upload", "--file"],
    "lone dashes": ["-", "--", "---", "nextcloud"],
    "equals only": ["--=", "nextcloud", "upload", "--file="],
    "not-utf8 command": ["next\udcffcloud", "upload"],
}


@pytest.mark.parametrize("name", ROOT_CASES.keys())
def test_root_flags_and_command_words(tavrel, name):
    args = ROOT_CASES[name]
    if tavrel.is_windows and sum(len(a) + 1 for a in args) > 30_000:
        pytest.skip("longer than a Windows command line")
    if tavrel.is_windows and "/dev/zero" in args:
        pytest.skip("no device files under Wine")
    failures = run_cases(tavrel, [(name, args)])
    assert not failures, failures[0]


# ---- configuration files ---------------------------------------------------------------

def laughs(levels, width):
    """Aliases that would expand to width**levels nodes if copied."""
    lines = ["a0: &a0 [lol, lol]"]
    for i in range(1, levels):
        lines.append(f"a{i}: &a{i} [" + ", ".join([f"*a{i - 1}"] * width) + "]")
    return "\n".join(lines) + "\n"


def deep(levels, kind):
    if kind == "flow":
        return "nextcloud: " + "[" * levels + "]" * levels + "\n"
    if kind == "map":
        return "nextcloud: " + "{a: " * levels + "1" + "}" * levels + "\n"
    return "".join("  " * i + f"k{i}:\n" for i in range(levels)) + "  " * levels + "v\n"


HUGE = "x" * (16 * 1024 * 1024)
YAML_CASES = {
    "laughs top level": laughs(12, 10),
    "laughs as a value": laughs(12, 10) + "nextcloud:\n  login: *a11\n  password: *a11\n",
    "laughs as a record": laughs(12, 10) + "nextcloud: *a11\nvault: *a11\n",
    "alias to itself": "nextcloud: &n\n  upload: *n\n",
    "merge of itself": "base: &b\n  <<: *b\nnextcloud:\n  <<: *b\n",
    "undefined alias": "nextcloud:\n  login: *nothing\n",
    "deep flow sequence": deep(20_000, "flow"),
    "deep flow map": deep(20_000, "map"),
    "deep block map": deep(3_000, "block"),
    "huge scalar": f"nextcloud:\n  login: {HUGE}\n  url: {NOWHERE}\n",
    "huge key": f"{HUGE}: 1\n",
    "many keys": "".join(f"k{i}: {i}\n" for i in range(200_000)),
    "wrong kind sequence": "nextcloud: [1, 2, 3]\n",
    "wrong kind scalar for record": "nextcloud: text\nvault: 5\n",
    "wrong kind map for text": "nextcloud:\n  login: {a: b}\n  password: [x]\n",
    "wrong kind integer": "sql:\n  port: [1433]\n",
    "integer out of range": "sql:\n  port: 99999999999999999999999999\n",
    "integer as text": "sql:\n  port: fourteen\n",
    "switch as text": "useVault: perhaps\n",
    "switch as map": "useVault: {a: 1}\n",
    "binary tag": "nextcloud:\n  login: !!binary aGVsbG8=\n",
    "foreign tag": "nextcloud: !!python/object:os.system [rm]\n",
    "duplicate keys": "nextcloud:\n  login: a\n  login: b\n",
    "null document": "~\n",
    "several documents": "nextcloud: {login: a}\n---\nnextcloud: {login: b}\n",
    "tabs for indentation": "nextcloud:\n\tlogin: a\n",
    "not utf8": b"nextcloud:\n  login: \xff\xfe\xc3\x28\n",
    "nul in quotes": 'nextcloud:\n  login: "a\\0b"\n',
    "bom then junk": b"\xef\xbb\xbf\xef\xbb\xbf: : :\n",
    "unterminated quote": 'nextcloud:\n  login: "abc\n',
    "control characters": "nextcloud:\n  login: a\x01\x02\x1b\n",
    "only a comment": "# nothing\n",
    "empty": "",
}
YAML_COMMANDS = {
    "nextcloud upload": ["nextcloud", "upload"],
    "vault server-secrets": ["vault", "server-secrets"],
}


@pytest.mark.parametrize("command", YAML_COMMANDS.keys())
@pytest.mark.parametrize("case", YAML_CASES.keys())
def test_hostile_configuration_file(tavrel, case, command):
    content = YAML_CASES[case]
    path = tavrel.workdir / "hostile.yaml"
    path.write_bytes(content if isinstance(content, bytes) else content.encode("utf-8"))
    failures = run_cases(tavrel, [(case, ["-c", tavrel.path(path), *YAML_COMMANDS[command]])])
    assert not failures, failures[0]

