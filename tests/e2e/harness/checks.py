"""Checks shared by the end-to-end tests."""

from pathlib import Path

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
        if path.is_file():
            places[str(path)] = path.read_bytes().decode("utf-8", "replace")
    leaks = [f"secret #{i + 1} ({secret!r}) in {where}"
             for i, secret in enumerate(wanted) for where, text in places.items() if text and secret in text]
    assert not leaks, "secrets leaked: " + "; ".join(leaks) + f"\n{result}"
