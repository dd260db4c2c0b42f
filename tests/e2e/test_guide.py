"""The administrator's guide (docs/guide.ru.md) read against the program: its YAML
examples load and name only keys the program reads, its key map pairs every key
with the flag it stands for, every command line it shows parses, its Task
Scheduler lines keep their quoting and length, its nightly recipes run against the
test peers each in its own working folder, its proxy variables are honoured, and its
links lead to its headings.

What cannot run here (schtasks, cmd itself, a real Windows) is checked as text:
the quoting as cmd and the C runtime read it, and the length of /TR. Its example
report (JSON and Prometheus' text) is held against the reports of a real run."""

import datetime
import json
import re
import shlex
import textwrap

import pytest

from harness.checks import assert_no_secrets, guarded
from harness.program import Tavrel, repo_root
from peers.connect_proxy.connect_proxy import ConnectProxy

GUIDE = (repo_root() / "docs" / "guide.ru.md").read_text(encoding="utf-8")
LOADED = "Глобальные настройки из файла"
CONFIG_ERROR = "[Загрузка настроек][Ошибка]"
# schtasks refuses a /TR longer than this.
MAX_TASK_RUN = 261

# Configuration sections and the command words they stand for.
GROUP_WORDS = {"nextcloud": "nextcloud", "s3": "s-3", "publication": "publication", "rac": "rac", "onec": "onec",
               "sql": "sql", "vault": "vault"}
SUB_WORDS = {"upload": "upload", "download": "download", "createdb": "createdb", "execfile": "exec-file",
             "execquery": "exec-query", "nextcloudSecrets": "nextcloud-secrets", "s3Secrets": "s-3-secrets",
             "serverSecrets": "server-secrets"}
COMMAND_PATHS = ["nextcloud upload", "nextcloud download", "s-3 upload", "publication", "rac createdb",
                 "onec createdb", "sql exec-file", "sql exec-query", "vault server-secrets",
                 "vault nextcloud-secrets", "vault s-3-secrets"]
# vault server-secrets reads its settings from the top level of the file alone:
# its own flags are parsed and never used, so the key map leaves them out.
UNUSED_FLAGS = {"vault server-secrets": {"--api-key-secrets", "--secret-path", "--server-name", "--jira-key"}}
VAULT_SHAPE = {"url", "roleId", "secretId", "serverSecrets", "nextcloudSecrets", "s3Secrets"}


# ---- reading the guide ---------------------------------------------------------------------

def fenced(lang):
    """(body, the paragraph before it) of every ```lang block, list items' blocks included."""
    found = []
    for match in re.finditer(r"^( *)```(\w*)\n(.*?)^\1```[ ]*$", GUIDE, re.M | re.S):
        if match.group(2) == lang:
            before = GUIDE[:match.start()].rstrip().rsplit("\n\n", 1)[-1]
            found.append((textwrap.dedent(match.group(3)), before))
    return found


def named_files():
    """Windows path -> body of the blocks the guide introduces as that file ("Файл `C:\\...`:")."""
    files = {}
    for lang in ("yaml", "bat"):
        for body, before in fenced(lang):
            if named := re.search(r"айла? `([A-Za-z]:\\[^`]+)`[^`]*:$", before):
                files[named.group(1)] = body
    return files


def key_lines(body):
    """[(dotted key path, value, comment, line index, is a parent)] of a simple YAML text."""
    rows, stack = [], []
    lines = body.splitlines()
    for index, line in enumerate(lines):
        match = re.match(r"^( *)([A-Za-z][A-Za-z0-9_]*):(.*)$", line)
        if not match:
            continue
        indent = len(match.group(1))
        while stack and stack[-1][0] >= indent:
            stack.pop()
        stack.append((indent, match.group(2)))
        value, _, comment = match.group(3).partition("#")
        rows.append([".".join(key for _, key in stack), value.strip().strip("'\""), comment.strip(), index, False])
    for row, following in zip(rows, rows[1:]):
        row[4] = following[0].startswith(row[0] + ".")
    return [tuple(row) for row in rows]


def values(body):
    return {path: value for path, value, _, _, parent in key_lines(body) if not parent}


def is_vault_shape(body):
    return {path.split(".")[0] for path, *_ in key_lines(body)} <= VAULT_SHAPE


def bat_commands():
    """Every command line of the ```bat blocks, continuations (^) joined."""
    commands = []
    for body, _ in fenced("bat"):
        commands += [line.strip() for line in re.sub(r"\s*\^\n\s*", " ", body).splitlines() if line.strip()]
    return commands


def cmd_words(line):
    """Words as cmd passes them on: blanks split, double quotes group, backslashes are plain."""
    lexer = shlex.shlex(line, posix=True)
    lexer.whitespace_split = True
    lexer.escape = ""
    lexer.commenters = ""
    return list(lexer)


def c_runtime_argument(text):
    """The first argument of text as a Windows program's C runtime reads it (\\" is a quote)."""
    out, quoted, i = [], False, 0
    while i < len(text):
        slashes = len(text[i:]) - len(text[i:].lstrip("\\"))
        if slashes and text[i + slashes:i + slashes + 1] == '"':
            out.append("\\" * (slashes // 2) + ('"' if slashes % 2 else ""))
            i += slashes + (1 if slashes % 2 else 0)
            continue
        if slashes:
            out.append("\\" * slashes)
            i += slashes
            continue
        if text[i] == '"':
            quoted = not quoted
        elif text[i] == " " and not quoted:
            break
        else:
            out.append(text[i])
        i += 1
    return "".join(out)


def tavrel_args(words):
    """The arguments after tavrel.exe, up to the first redirection; None without tavrel.exe."""
    for at, word in enumerate(words):
        if word.lower().endswith("tavrel.exe"):
            args = []
            for arg in words[at + 1:]:
                if re.match(r"^\d?>", arg) or arg in ("&&", "&", "|"):
                    break
                args.append(arg)
            return word, args
    return None


def scheduled_tasks():
    """[(task name, /TR text, the schtasks line)] of every schtasks /Create in the guide."""
    tasks = []
    for line in bat_commands():
        if line.lower().startswith("schtasks /create"):
            name = re.search(r'/TN "([^"]+)"', line).group(1)
            run = re.search(r'/TR ("(?:[^"\\]|\\.)*"|\S+)', line).group(1)
            tasks.append((name, c_runtime_argument(run), line))
    return tasks


def task_steps(run):
    """(working folder, tavrel.exe path, its arguments) of a "cmd /c cd /d ... && ..." task; None otherwise."""
    if not run.lower().startswith("cmd /c "):
        return None
    change, _, command = run[len("cmd /c "):].partition(" && ")
    folder = cmd_words(change)
    assert folder[:2] == ["cd", "/d"] and len(folder) == 3, run
    exe, args = tavrel_args(cmd_words(command))
    return folder[2], exe, args


def config_path(args):
    for at, arg in enumerate(args):
        if arg in ("-c", "--config-file") and at + 1 < len(args):
            return at + 1
    return None


def help_flags(tavrel, path):
    result = tavrel.run(*path.split(), "--help")
    assert result.rc == 0, result
    # Flag rows: two blanks, "-c, " or four blanks, the long name; wrapped help
    # text stands further in.
    return set(re.findall(r"^  (?:-\w, |    )(--[a-z0-9-]+)(?==|\s|$)", result.stdout, re.M))


def write(tavrel, name, text):
    path = tavrel.workdir / name
    path.write_text(text, encoding="utf-8")
    return tavrel.path(path)


# ---- the YAML examples ---------------------------------------------------------------------

def mutated(body, path):
    """The text with the key at path given a value of the wrong kind: a mapping for a
    value, a text for a section (whose lines go)."""
    lines = body.splitlines()
    rows = key_lines(body)
    index, parent = next((row[3], row[4]) for row in rows if row[0] == path)
    indent = lines[index][:len(lines[index]) - len(lines[index].lstrip())]
    key = path.rsplit(".", 1)[-1]
    if not parent:
        return "\n".join(lines[:index] + [f"{indent}{key}: {{guide-check: 1}}"] + lines[index + 1:]) + "\n"
    end = index + 1
    while end < len(lines) and (not lines[end].strip() or len(lines[end]) - len(lines[end].lstrip()) > len(indent)):
        end += 1
    return "\n".join(lines[:index] + [f"{indent}{key}: guide-check"] + lines[end:]) + "\n"


EXAMPLES = {f"guide-{k}-{body.split(':')[0]}": body for k, (body, _) in enumerate(fenced("yaml"))}
EXAMPLES["config.example.yaml"] = (repo_root() / "config" / "config.example.yaml").read_text(encoding="utf-8")


@pytest.mark.parametrize("name", sorted(EXAMPLES))
def test_every_yaml_example_loads_and_names_only_keys_the_program_reads(tavrel, name):
    # A closed port keeps short a vault server-secrets run that gets past the file.
    body = re.sub(r"^url: .*$", "url: https://127.0.0.1:9", EXAMPLES[name], flags=re.M)
    if not is_vault_shape(body):
        loaded = tavrel.run("vault", "s-3-secrets", "-c", write(tavrel, "example.yaml", body))
        assert loaded.rc == 0 and LOADED in loaded.stdout, loaded
    # vault server-secrets reads the file twice: as a whole configuration, and
    # for its own keys at the top level. A key that either reading knows refuses
    # a value of the wrong kind; a key that neither knows is skipped without a
    # word, and the run goes on to the server.
    skipped = []
    for path, *_ in key_lines(body):
        result = tavrel.run("vault", "server-secrets", "-c", write(tavrel, "mutated.yaml", mutated(body, path)))
        refused = any(f"{section}[Ошибка]" in (result.error_log or "") for section in ("[Загрузка настроек]", "[VAULT]"))
        if not (result.rc == 1 and refused and "в файле" in result.error_log):
            skipped.append(path)
    assert not skipped, f"keys the program does not read: {skipped}"


def test_key_map_pairs_every_key_with_its_flag_and_misses_none(tavrel):
    (key_map,) = [body for body, _ in fenced("yaml") if "# --" in body]
    # The flags each level of the command tree declares itself: its help
    # without what the level above it lists.
    levels = [""] + sorted({path.split()[0] for path in COMMAND_PATHS}) + [p for p in COMMAND_PATHS if " " in p]
    helps = {level: help_flags(tavrel, level) for level in levels}
    own = {level: helps[level] - (helps[level.rpartition(" ")[0]] if level else set()) - {"--help"}
           for level in levels}
    mapped = set()
    for path, _, comment, _, parent in key_lines(key_map):
        flag = re.match(r"(--[a-z0-9-]+)", comment)
        if parent or not flag:
            continue
        parts = path.split(".")
        level = " ".join([GROUP_WORDS[p] for p in parts[:1] if len(parts) > 1] +
                         [SUB_WORDS[p] for p in parts[1:2] if len(parts) > 2])
        assert flag.group(1) in own[level], f"{path}: {flag.group(1)} is no flag of '{level}'"
        mapped.add((level, flag.group(1)))
    for level, flags in own.items():
        wanted = flags - {"--config-file"} - UNUSED_FLAGS.get(level, set())
        missing = {flag for flag in wanted if (level, flag) not in mapped}
        assert not missing, f"flags of '{level}' without a key in the map: {missing}"


# ---- links ---------------------------------------------------------------------------------

def test_every_link_inside_the_guide_leads_to_a_heading():
    text = re.sub(r"^( *)```.*?^\1```", "", GUIDE, flags=re.M | re.S)
    # A heading's anchor as Markdown viewers make it: lower case, punctuation
    # (backquotes, commas, colons, dashes between words) dropped, blanks to hyphens.
    anchors = {re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
               for heading in re.findall(r"^#+ (.+)$", text, re.M)}
    links = set(re.findall(r"\]\(#([^)]+)\)", text))
    assert links and not links - anchors, f"links to no heading: {sorted(links - anchors)}"


# ---- command lines and Task Scheduler ------------------------------------------------------

def test_every_command_line_parses(tavrel):
    """Each tavrel.exe line of the guide, with its configuration file (if any) swapped
    for a broken one: a line that parses, required flags included, gets as far as
    reading the file and stops there. The installation's check (--version, --help)
    reads no file: it answers and ends with 0."""
    broken = write(tavrel, "broken.yaml", "nextcloud: [\n")
    lines = [run for _, run, _ in scheduled_tasks()] + bat_commands()
    checked = 0
    for line in lines:
        found = tavrel_args(cmd_words(line))
        if found is None or line.lower().startswith("schtasks"):
            continue
        exe, args = found
        assert re.match(r"^[A-Za-z]:\\", exe), f"tavrel.exe without its full path: {line}"
        if args in (["--version"], ["--help"]):
            answer = tavrel.run(*args)
            assert answer.rc == 0 and answer.stdout and not answer.error_log, f"{line}\n{answer}"
            continue
        at = config_path(args)
        args = args[:at] + [broken] + args[at + 1:] if at else args + ["-c", broken]
        result = tavrel.run(*args)
        assert result.rc == 1 and CONFIG_ERROR in (result.error_log or ""), f"{line}\n{result}"
        checked += 1
    assert checked >= 8


def test_task_scheduler_lines_keep_quoting_length_and_folders():
    files = named_files()
    folders = {}
    for name, run, line in scheduled_tasks():
        assert " /F " in line and " /RU " in line, line
        assert len(run) <= MAX_TASK_RUN, f"/TR of {len(run)} characters: {line}"
        # cmd reads the schtasks line first: every & | < > of /TR must stand
        # inside its double quotes, or cmd would take it for itself.
        outside = "".join(part for k, part in enumerate(line.split('"')) if k % 2 == 0)
        assert not re.search(r"[&|<>]", outside), f"an operator outside the quotes: {line}"
        steps = task_steps(run)
        if steps is None:
            script = files[run]
            assert "exit /b %ERRORLEVEL%" in script, script
            folder = re.search(r"^cd /d (.+)$", script, re.M).group(1).strip()
            steps = (folder, *tavrel_args(cmd_words(next(l for l in script.splitlines() if "tavrel.exe" in l))))
        folder, exe, _ = steps
        assert re.match(r"^[A-Za-z]:\\", exe.strip('"')), f"tavrel.exe without its full path: {line}"
        folders.setdefault(name, set()).add(folder)
    # Every task keeps its logs apart from the others'.
    for name, taken in folders.items():
        for other, theirs in folders.items():
            assert name == other or not taken & theirs, f"{name} and {other} share a working folder"


# ---- the nightly recipes, run ----------------------------------------------------------------

def local(tavrel, url):
    """Under Wine, Schannel checks the test CA by host name: localhost, not 127.0.0.1."""
    return url.replace("127.0.0.1", "localhost") if tavrel.is_windows else url


def recipe_config(tavrel, body, disk, webdav, vault, s3):
    """The recipe's file with the test peers' addresses and credentials; its
    folders are made under disk with one backup each."""
    settings = values(body)
    replaced = {}
    for path, value in settings.items():
        if re.match(r"^[A-Za-z]:\\", value):
            local_dirs = []
            for folder in value.split(","):
                target = disk.joinpath(*folder[3:].split("\\"))
                target.mkdir(parents=True, exist_ok=True)
                (target / f"{target.name}_2024_05_17.bak").write_bytes(target.name.encode() * 1000)
                local_dirs.append(tavrel.path(target))
            replaced[path] = ",".join(local_dirs)
    replaced.update({"nextcloud.url": local(tavrel, webdav.url), "s3.url": local(tavrel, s3.host),
                     "s3.bucket": s3.bucket, "vault.url": local(tavrel, vault.url),
                     "vault.roleId": vault.role_id, "vault.secretId": vault.secret_id})
    if "nextcloud.login" in settings:
        vault.set_secret(settings["vault.nextcloudSecrets.apiKeySecrets"], settings["vault.nextcloudSecrets.secretPath"],
                         {settings["vault.nextcloudSecrets.secretKey"]: webdav.password})
    if "s3.upload.dirScan" in settings:
        vault.set_secret(settings["vault.s3Secrets.apiKeySecrets"], settings["vault.s3Secrets.secretPath"],
                         {settings["vault.s3Secrets.accessId"]: s3.access_id,
                          settings["vault.s3Secrets.secretKey"]: s3.secret_key})
    lines = body.splitlines()
    for path, _, _, index, parent in key_lines(body):
        if path in replaced and not parent:
            key = lines[index].split(":", 1)[0]
            lines[index] = f"{key}: '{replaced[path]}'"
    return "\n".join(lines) + "\n"


def recipe_tasks():
    """[(task name, working folder, tavrel arguments, index of the file's path, the file)]
    of the tasks whose configuration file the guide shows."""
    files = named_files()
    found = []
    for name, run, _ in scheduled_tasks():
        if (steps := task_steps(run)) is None:
            continue
        folder, _, args = steps
        at = config_path(args)
        if at is not None and args[at] in files:
            found.append((name, folder, args, at, files[args[at]]))
    return found


def test_nightly_recipes_run_each_in_its_own_folder(tavrel, start_webdav, vault, s3, tmp_path):
    recipes = recipe_tasks()
    assert len(recipes) >= 2
    # The recipe's Nextcloud user, whose password the recipe takes from Vault.
    (login,) = {values(body)["nextcloud.login"] for *_, body in recipes if "nextcloud.login" in values(body)}
    webdav = start_webdav(users={login: "Nightly-Recipe-p4ss"})
    for name, folder, args, at, body in recipes:
        text = recipe_config(tavrel, body, tmp_path / "disk", webdav, vault, s3)
        workdir = tmp_path / "jobs" / folder.rsplit("\\", 1)[-1]
        workdir.mkdir(parents=True)
        config = tmp_path / "jobs" / f"{workdir.name}.yaml"
        config.write_text(text, encoding="utf-8")
        result = tavrel.run(*args[:at], tavrel.path(config), *args[at + 1:], cwd=workdir)
        assert_no_secrets(result, webdav.password, s3.secret_key, vault.secret_id)
        assert result.rc == 0, f"{name}\n{result}"
    # Every task's logs are still its own after all have run.
    for name, folder, _, _, body in recipes:
        settings = values(body)
        logs = tmp_path / "jobs" / folder.rsplit("\\", 1)[-1] / "logs"
        output = (logs / "output.log").read_text(encoding="utf-8")
        assert (logs / "error.log").read_text() == "", name
        nextcloud = "nextcloud.login" in settings
        upload = settings["nextcloud.upload.dir" if nextcloud else "s3.upload.dirScan"]
        section = "nextcloud.upload" if nextcloud else "s3.upload"
        for folder_path in upload.split(","):
            source = tmp_path / "disk" / folder_path[3:].replace("\\", "/")
            (backup,) = source.iterdir()
            stored = f"{source.name}_{settings[section + '.postfix']}.bak"
            remote = f"{settings[section + '.id']}/{tavrel.hostname}"
            if nextcloud:
                arrived = webdav.path(f"PLNQ/Sync/{remote}/{settings[section + '.dirname']}/{stored}")
                assert arrived.read_bytes() == backup.read_bytes(), name
                assert output.rstrip().endswith("Загрузка завершена"), name
            else:
                key = f"{settings[section + '.dirPrefix']}/{remote}/{settings[section + '.dirName']}/{stored}"
                assert s3.read_object(key) == backup.read_bytes(), name
                assert f"Файл {tavrel.path(backup)} размером {backup.stat().st_size} загружен" in output, name


def test_server_secrets_example_runs(tavrel, vault, tmp_path):
    (body,) = [body for body, _ in fenced("yaml") if is_vault_shape(body)]
    settings = values(body)
    server = settings["serverSecrets.serverName"] or tavrel.hostname
    path = settings["serverSecrets.secretPath"].replace("%1%", settings["serverSecrets.jiraKey"]).replace("%2%", server)
    vault.set_secret(settings["serverSecrets.apiKeySecrets"], path,
                     {"TAVREL_PATH": "C:\\Program Files\\tavrel", "CLUSTER_1C_USER": "admin",
                      "CLUSTER_1C_PASS": "Cluster-p4ss"})
    text = re.sub(r"^url: .*$", f"url: {local(tavrel, vault.url)}", body, flags=re.M)
    text = text.replace("<role_id>", vault.role_id).replace("<secret_id>", vault.secret_id)
    (line,) = [line for line in bat_commands() if "vault server-secrets" in line]
    _, args = tavrel_args(cmd_words(line))
    at = config_path(args)
    result = tavrel.run(*args[:at], write(tavrel, "vault.yaml", text), *args[at + 1:])
    assert_no_secrets(result, "Cluster-p4ss", vault.secret_id)
    assert result.rc == 0, result
    assert "server: {C:\\Program Files\\tavrel admin " in result.stdout


# ---- the run's report ----------------------------------------------------------------------

def shape(value):
    """The keys of a JSON value, in their order, and the kinds of their values."""
    if isinstance(value, dict):
        return [(key, shape(item)) for key, item in value.items()]
    if isinstance(value, list):
        return [shape(item) for item in value]
    return type(value).__name__


def gauge_lines(text):
    """The lines of Prometheus' text with every label value and sample left out."""
    return [re.sub(r'="[^"]*"', '=""', re.sub(r"\} \S+$", "}", line)) for line in text.strip().splitlines()]


def test_the_example_report_is_a_real_reports_shape(tavrel, webdav, tmp_path):
    (example,) = [json.loads(body) for body, _ in fenced("json")]
    (prometheus,) = [body for body, _ in fenced("") if "# TYPE tavrel_last_run_" in body]
    backup = tmp_path / "Buh" / "Buh.bak"
    backup.parent.mkdir()
    backup.write_bytes(b"b" * 5000)
    args = ["nextcloud", "upload", "--login", webdav.user, "--password", webdav.password,
            "--nextcloud-url", webdav.url, "--dir", tavrel.path(backup.parent)]
    for report in ("report.json", "tavrel-nextcloud.prom"):
        result = tavrel.run("--report", report, *args)
        assert result.rc == 0, result
    real = json.loads((tavrel.workdir / "report.json").read_text(encoding="utf-8"))

    assert [key for key, _ in shape(example)] == [key for key, _ in shape(real)]
    kinds = dict(shape(real))
    assert {key: kind for key, kind in shape(example) if key != "files"} == {
        key: kind for key, kind in kinds.items() if key != "files"}
    assert example["files"] and all(shape(entry) == kinds["files"][0] for entry in example["files"])
    # Its figures agree with each other as a real report's do.
    assert example["totalBytes"] == sum(entry["bytes"] for entry in example["files"])
    end = datetime.datetime.strptime(example["endTime"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
    assert example["endTimestamp"] == end.timestamp()
    assert example["version"] == real["version"] and example["command"] == real["command"]
    assert all(entry["verification"]["storedBytes"] == entry["bytes"] for entry in example["files"])
    written = (tavrel.workdir / "tavrel-nextcloud.prom").read_text(encoding="utf-8")
    assert gauge_lines(prometheus) == gauge_lines(written)


# ---- proxy variables -----------------------------------------------------------------------

def test_https_proxy_carries_the_upload_and_no_proxy_bypasses_it(tavrel, webdav, tmp_path):
    backup = tmp_path / "Buh" / "Buh.bak"
    backup.parent.mkdir()
    backup.write_bytes(b"b" * 5000)
    args = ["nextcloud", "upload", "--login", webdav.user, "--password", webdav.password,
            "--nextcloud-url", webdav.url, "--dir", tavrel.path(backup.parent)]
    host = webdav.url.split("://", 1)[1]
    with ConnectProxy() as proxy:
        through = tavrel.run(*args, env={"HTTPS_PROXY": proxy.url})
        assert through.rc == 0, through
        assert proxy.targets and set(proxy.targets) == {host}
        proxy.targets.clear()
        direct = tavrel.run(*args, env={"HTTPS_PROXY": proxy.url, "NO_PROXY": host.split(":")[0]})
        assert direct.rc == 0, direct
        assert proxy.targets == []


# ---- the task lines in cmd -----------------------------------------------------------------

def test_task_lines_run_in_cmd_with_their_folder_output_file_and_exit_code(tavrel, tmp_path):
    """Wine's cmd runs each task as Task Scheduler hands it over (/TR, or the .cmd
    file), with the guide's paths moved into the test folder and a configuration
    that ends the run with an error: the logs land in the task's folder, console.log
    holds what the console would have shown, and the task's result is exit code 1."""
    if not tavrel.is_windows:
        pytest.skip("needs the Windows exe and Wine's cmd")
    files = named_files()
    failing = write(tavrel, "no-password.yaml", "useVault: false\n")
    cmd = guarded(Tavrel(tmp_path, tavrel.base_env, exe="cmd.exe"))
    checked = 0
    for k, (name, run, _) in enumerate(scheduled_tasks()):
        script = files.get(run)
        if script is not None:
            folder = re.search(r"^cd /d (.+)$", script, re.M).group(1).strip()
            exe, args = tavrel_args(cmd_words(next(l for l in script.splitlines() if "tavrel.exe" in l)))
            text = script
        else:
            folder, exe, args = task_steps(run)
            text = run[len("cmd /c "):]
        workdir = tmp_path / f"task{k}"
        workdir.mkdir()
        for guide_path, test_path in ((exe, tavrel.path(tavrel.exe)), (folder.strip('"'), tavrel.path(workdir)),
                                      (args[config_path(args)], failing)):
            # The test's paths have no blanks: the quotes around the guide's go with them.
            text = text.replace(f'"{guide_path}"', test_path).replace(guide_path, test_path)
        if script is None and '"' in text:
            continue  # Wine quotes again what it is given: only plain lines pass unchanged
        if script is not None:
            (workdir / "run.cmd").write_text(text.replace("\n", "\r\n"), encoding="utf-8")
            command = ["/c", tavrel.path(workdir / "run.cmd")]
        else:
            command = ["/c", *text.split(" ")]
        done = cmd.run(*command, cwd=tmp_path)
        assert done.rc == 1, f"{name}: {run}\n{done}"
        error = (workdir / "logs" / "error.log").read_text(encoding="utf-8")
        reason = re.sub(r"^\[[^\]]+\]\[Ошибка\]\S+ \S+ ", "", error).strip()
        assert reason and reason in (workdir / "console.log").read_text(encoding="utf-8"), name
        checked += 1
    assert checked >= 3
