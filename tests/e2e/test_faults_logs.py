"""Log folder or log files that cannot be written: the run ends with the one
dated line on standard error and exit code 1, whatever the command, and does
nothing else. As root, permissions stop nothing, so the faults are made of a
file where a folder is expected, a folder where a file is expected, and a
read-only file system.
"""

import os
import re
import shutil
import subprocess

import pytest

DATE = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}"
PASSWORD = "Log-Fault-Pa55word"
# A command that would act if it got past the logs: it must not even start.
COMMANDS = {
    "help": ("--help",),
    "nextcloud upload": ("nextcloud", "upload", "--login", "u", "--password", PASSWORD,
                         "--nextcloud-url", "http://127.0.0.1:9", "--file", "missing.bak"),
    "parse failure": ("nextcloud", "upload", "--no-such-flag"),
}


def assert_stopped_by_log(result, path_text):
    assert result.rc == 1, result
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and re.fullmatch(DATE + " .+", lines[0]), result
    assert path_text in lines[0], result
    # Nothing ran: no help, no command lines, no parse error.
    assert "Usage:" not in result.stdout and "Загружаем" not in result.stdout, result
    assert "error:" not in result.stderr, result


@pytest.mark.parametrize("command", COMMANDS.values(), ids=COMMANDS.keys())
def test_logs_is_a_file(tavrel, tmp_path, command):
    (tmp_path / "logs").write_text("not a folder")
    result = tavrel.run(*command, cwd=tmp_path)
    assert_stopped_by_log(result, "logs")
    assert (tmp_path / "logs").read_text() == "not a folder"


@pytest.mark.parametrize("name", ["output.log", "error.log"])
def test_log_file_is_a_folder(tavrel, tmp_path, name):
    (tmp_path / "logs" / name).mkdir(parents=True)
    result = tavrel.run(*COMMANDS["nextcloud upload"], cwd=tmp_path)
    assert_stopped_by_log(result, name)


@pytest.fixture
def mounted(tmp_path):
    """mount(point, *options) for tmpfs mounts that are taken down after the test."""
    if os.geteuid() != 0 or not shutil.which("mount"):
        pytest.skip("mounting needs root")
    points = []

    def mount(point, *options):
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", ",".join(("size=1m", *options)), "tmpfs", str(point)],
                                capture_output=True, text=True)
        if result.returncode != 0:
            pytest.skip(f"cannot mount a tmpfs here: {result.stderr.strip()}")
        points.append(point)

    def remount_read_only(point):
        result = subprocess.run(["mount", "-o", "remount,ro", str(point)], capture_output=True, text=True)
        assert result.returncode == 0, result.stderr

    mount.remount_read_only = remount_read_only
    yield mount
    for point in reversed(points):
        subprocess.run(["umount", "-l", str(point)], capture_output=True)


def test_working_folder_on_a_read_only_file_system(tavrel, tmp_path, mounted):
    work = tmp_path / "ro"
    work.mkdir()
    mounted(work, "ro")
    result = tavrel.run(*COMMANDS["nextcloud upload"], cwd=work)
    assert_stopped_by_log(result, "logs")


def test_log_files_on_a_read_only_file_system(tavrel, tmp_path, mounted):
    logs = tmp_path / "logs"
    logs.mkdir()
    mounted(logs)
    (logs / "output.log").write_text("an earlier run\n")
    (logs / "error.log").write_text("")
    mounted.remount_read_only(logs)
    result = tavrel.run(*COMMANDS["nextcloud upload"], cwd=tmp_path)
    assert_stopped_by_log(result, "output.log")
    assert (logs / "output.log").read_text() == "an earlier run\n"


def test_full_log_file_system_ends_the_run(tavrel, tmp_path, mounted):
    """A log line that cannot be written completely is a failed log write too."""
    logs = tmp_path / "logs"
    logs.mkdir()
    mounted(logs)
    filler = logs / "filler"
    with open(filler, "wb") as f:
        try:
            while True:
                f.write(b"\0" * 65536)
                f.flush()
        except OSError:
            pass
    result = tavrel.run(*COMMANDS["nextcloud upload"], cwd=tmp_path)
    # Empty log files still fit; the command's first line does not, and the
    # run ends there, before the command would find its file missing.
    assert_stopped_by_log(result, "output.log")
