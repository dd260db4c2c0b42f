"""Russian text on a real Windows console, and the same bytes as ever in pipes and files.

The Windows build runs under Wine in a terminal that tmux keeps (Wine gives a
program started from a terminal a console of its own), in a cmd.exe whose
console is set to the Russian OEM code page 866 first. The screen, captured
from tmux, must show the Cyrillic lines as they are, which UTF-8 bytes written
to that console would not give; and the code page must still be 866 after the
run, since the program leaves it alone.
"""

import subprocess
import time

import pytest

from harness.program import repo_root

LINES = ["Логирую работу в файл ./logs/output.log, ошибки в ./logs/error.log", "Неправильно указан параметр dbms"]
ARGS = ["onec", "createdb", "--db-name", "buh", "--db-pass", "x", "--dbms", "Oracle"]
DONE = "console-run-ended"
SCREEN_TIMEOUT = 120


def screen(tmux, socket):
    shown = subprocess.run([tmux, "-S", str(socket), "capture-pane", "-p", "-J", "-t", "console"],
                           capture_output=True, timeout=30)
    return shown.stdout.decode("utf-8", "replace")


def test_console_shows_russian_without_touching_the_code_page(tavrel, tmux, tmp_path):
    if not tavrel.is_windows:
        pytest.skip("the Windows console; a POSIX terminal gets the UTF-8 bytes")
    script = tmp_path / "console.sh"
    exe = tavrel.path(tavrel.exe)
    command = f"chcp 866 >NUL & {exe} {' '.join(ARGS)} & chcp"
    script.write_text(f"""#!/bin/bash
cd '{tavrel.workdir}'
'{repo_root() / "scripts" / "wine.sh"}' cmd.exe /c '{command}'
echo {DONE}
sleep 600
""", encoding="utf-8")
    script.chmod(0o755)
    socket = tmp_path / "tmux.sock"
    env = dict(tavrel.base_env, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    subprocess.run([tmux, "-u", "-S", str(socket), "new-session", "-d", "-s", "console", "-x", "200", "-y", "40",
                    str(script)], env=env, check=True, timeout=30)
    try:
        deadline = time.monotonic() + SCREEN_TIMEOUT
        shown = screen(tmux, socket)
        while DONE not in shown.splitlines() and time.monotonic() < deadline:
            time.sleep(0.5)
            shown = screen(tmux, socket)
    finally:
        subprocess.run([tmux, "-S", str(socket), "kill-server"], capture_output=True, timeout=30)

    lines = [line.rstrip() for line in shown.splitlines() if line.strip()]
    assert lines == [*LINES, "Active code page: 866", DONE], shown

    # A pipe or a file gets the UTF-8 bytes, as before.
    result = tavrel.run(*ARGS)
    assert result.rc == 1, result
    assert result.stdout == "".join(line + "\n" for line in LINES), result
