"""Checks shared by the end-to-end tests."""

import re
from pathlib import Path
from urllib.parse import unquote

MIN_SECRET_LENGTH = 6


def assert_no_secrets(result, *secrets, files=()):
    """Fail if any secret appears in the run's stdout, stderr, log files or `files`.

    Empty secrets (and None) are ignored. Secrets must be distinctive (at least
    six characters) so that a match means a leak and not a coincidence.
    """
    wanted = [s for s in secrets if s]
    for secret in wanted:
        if len(secret) < MIN_SECRET_LENGTH:
            raise ValueError(f"secret {secret!r} is too short to be looked for reliably")
    places = {"stdout": result.stdout, "stderr": result.stderr}
    logs = Path(result.cwd) / "logs"
    if logs.is_dir():
        for log in sorted(logs.iterdir()):
            if log.is_file():
                places[f"logs/{log.name}"] = log.read_bytes().decode("utf-8", "replace")
    for extra in files:
        path = Path(extra)
        try:
            if path.is_file():
                places[str(path)] = path.read_bytes().decode("utf-8", "replace")
        except OSError:  # a name no file can have (too long, say) names no file the run wrote
            pass
    leaks = [f"secret #{i + 1} ({secret!r}) in {where}"
             for i, secret in enumerate(wanted) for where, text in places.items() if text and secret in text]
    assert not leaks, "secrets leaked: " + "; ".join(leaks) + f"\n{result}"


# ---- applied to every run of the program (see guarded()) ----------------------------

# What the address and undefined-behaviour checks of a sanitizer build print.
SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "SUMMARY: UndefinedBehaviorSanitizer", "SUMMARY: AddressSanitizer")

# Flags whose value is a secret, by command group; "vault" names its secret id
# (its --secret-key flags name a key inside a secret, which is no secret).
SECRET_FLAGS = {"--password", "--secret-key", "--secret-id", "--cluster-pass", "--db-pass", "--sql-password"}
NOT_SECRET_IN_GROUP = {"vault": {"--secret-key"}}
# Configuration keys (compared without letter case) whose value is a secret,
# except inside the records that only name where a secret lies in Vault.
SECRET_KEYS = {"password", "secretkey", "secretid", "clusterpass", "dbpass", "sqlpassword"}
NAMING_RECORDS = {"nextcloudsecrets", "s3secrets"}
CONFIG_FLAGS = ("-c", "--config-file")
# Flags and configuration keys whose value is an address, which may carry a
# password in its user part ("https://user:password@host/...").
URL_FLAGS = {"--url", "--nextcloud-url", "--host-url", "--vault-url"}
URL_KEYS = {"url", "nextcloudurl", "hosturl", "vaulturl"}
GROUPS = ("nextcloud", "s-3", "publication", "rac", "onec", "sql", "vault")


def assert_no_sanitizer_report(result):
    """Fail if the run's standard error holds an AddressSanitizer or UBSan report."""
    found = [marker for marker in SANITIZER_MARKERS if marker in (result.stderr or "")]
    assert not found, f"sanitizer report ({', '.join(found)}) in the run's standard error\n{result}"


def _flag_values(args):
    """(flag, value) for every --flag value and --flag=value in args."""
    pairs = []
    for i, arg in enumerate(args):
        if arg.startswith("-") and "=" in arg:
            name, value = arg.split("=", 1)
            pairs.append((name, value))
        elif arg.startswith("-") and i + 1 < len(args):
            pairs.append((arg, args[i + 1]))
    return pairs


def url_passwords(address):
    """The password an address carries in its user part, as written and
    percent-decoded; nothing when it carries none. The user part runs to the
    last "@" before the first "/", "?" or "#" after the scheme's "//" (from
    the start for an address without a scheme); the user name to its first
    ":"."""
    start = address.find("://")
    start = 0 if start < 0 else start + 3
    end = next((i for i in range(start, len(address)) if address[i] in "/?#"), len(address))
    at = address.rfind("@", start, end)
    colon = address.find(":", start, at) if at >= 0 else -1
    if colon < 0 or colon + 1 >= at:
        return []
    password = address[colon + 1:at]
    return sorted({password, unquote(password)})


def _config_secrets(text):
    """Secret values of a YAML configuration text; nothing when it is no YAML."""
    try:
        import yaml
        loader = getattr(yaml, "CSafeLoader", yaml.SafeLoader)
        documents = list(yaml.load_all(text, Loader=loader))
    except Exception:  # hostile or broken files are the program's business
        return []
    found = []
    seen = set()

    def walk(node, depth=0):
        # Aliases make a tree of shared nodes: each is looked at once.
        if depth > 50 or id(node) in seen:
            return
        seen.add(id(node))
        if isinstance(node, dict):
            for key, value in node.items():
                name = str(key).lower()
                if name in NAMING_RECORDS:
                    continue
                if name in SECRET_KEYS and isinstance(value, str):
                    found.append(value)
                elif name in URL_KEYS and isinstance(value, str):
                    found.extend(url_passwords(value))
                else:
                    walk(value, depth + 1)
        elif isinstance(node, list):
            for item in node:
                walk(item, depth + 1)

    for document in documents:
        walk(document)
    return found


def _local_path(value, cwd):
    """A path the program was given, as this machine reaches it: a Windows
    path under Wine (Z:\\...) is /...; a relative one is in cwd."""
    if re.match(r"^[A-Za-z]:\\", value):
        value = "/" + value[3:].replace("\\", "/")
    return Path(value) if Path(value).is_absolute() else Path(cwd) / value.replace("\\", "/")


def _config_report(path):
    """The report file named by the top-level key report of a configuration file; None when it names none."""
    try:
        import yaml
        if not path.is_file() or path.stat().st_size >= 1 << 20:
            return None
        document = yaml.safe_load(path.read_bytes().decode("utf-8", "replace"))
    except Exception:  # hostile or broken files are the program's business
        return None
    value = document.get("report") if isinstance(document, dict) else None
    return value if isinstance(value, str) and value else None


def report_files(args, cwd):
    """The report files a run may have written (--report FILE, or the key
    report of the configuration file it names), where secrets must not show
    either."""
    args = [str(a) for a in args]
    found = []
    for flag, value in _flag_values(args):
        if flag == "--report" and value:
            found.append(_local_path(value, cwd))
        if flag in CONFIG_FLAGS and value:
            try:
                named = _config_report(_local_path(value, cwd))
            except OSError:
                named = None
            if named:
                found.append(_local_path(named, cwd))
    return found


def secrets_given(args, cwd):
    """The secrets a run was handed: values of secret flags, and of secret keys
    in the configuration file it names, and the passwords inside addresses
    given either way. Too short values are left out: they
    cannot be looked for without false alarms."""
    args = [str(a) for a in args]
    group = next((a for a in args if a in GROUPS), "")
    found = []
    for flag, value in _flag_values(args):
        if flag in SECRET_FLAGS and flag not in NOT_SECRET_IN_GROUP.get(group, ()):
            found.append(value)
        if flag in URL_FLAGS:
            found.extend(url_passwords(value))
        if flag in CONFIG_FLAGS and value:
            path = _local_path(value, cwd)
            try:
                if path.is_file() and path.stat().st_size < 1 << 20:
                    found += _config_secrets(path.read_bytes().decode("utf-8", "replace"))
            except OSError:
                pass
    return sorted({s for s in found if len(s) >= MIN_SECRET_LENGTH})


def guarded(program):
    """Wrap program.run so that every run is checked as it ends: no sanitizer
    report on standard error, and none of the secrets it was handed (see
    secrets_given) in its output, logs or report (report_files). Tests add
    their own assert_no_secrets calls for secrets the program gets elsewhere
    (from Vault, from a peer)."""
    run = program.run

    def checked_run(*args, **kwargs):
        result = run(*args, **kwargs)
        assert_no_sanitizer_report(result)
        given = secrets_given(args, result.cwd)
        if given:
            assert_no_secrets(result, *given, files=report_files(args, result.cwd))
        return result

    program.run = checked_run
    return program
