"""A DLL planted beside tavrel.exe or in the task's current folder is never
loaded (Windows build only). tavrel runs as SYSTEM from a folder where others
may create files; it takes every system DLL from System32 only.

Copies of tests/helpers/planted_dll_win.cpp, named after system DLLs, lie
beside a copy of tavrel.exe and in the run's current folder; each one that a
process loads leaves a marker file. Under Wine's defaults the loader takes its
own built-in DLL whatever lies beside the exe, so the runs ask Wine for files
first (WINEDLLOVERRIDES ...=n,b), and the prefix searches the current folder
right after the exe's (SafeDllSearchMode 0, as Windows does when that is
turned off): otherwise System32, where Wine keeps its DLLs, would come first
and nothing planted there could be found. A naive program in the same set-up
must load every planted DLL, or the set-up proves nothing."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from harness.checks import guarded
from harness.program import Tavrel
from onec_platform import WinePrefix, wine_sh
from test_s3_upload import make_file, upload
from test_sql import WINDOWS_PASSWORD, query, tds_peer

# The delay-loaded DLLs (cmake/windows-dlls.txt), the ones TLS loads in turn,
# and a few that system DLLs load by name.
PLANTED = ("bcrypt", "crypt32", "odbc32", "secur32", "schannel", "ncrypt", "wintrust", "cryptnet",
           "version", "userenv", "iphlpapi", "dnsapi")
MARKER_DIR = "TAVREL_TEST_MARKER_DIR"  # read by the planted DLL


@pytest.fixture(scope="module")
def loose_prefix(program):
    """A private Wine prefix that searches the current folder before System32."""
    if program[0] != "exe":
        pytest.skip("the DLL search of Windows; these cases run against the Windows build under Wine")
    root = Path(tempfile.mkdtemp(prefix="tavrel-dll-wine-"))
    prefix = WinePrefix(root / "prefix")
    prefix.path.mkdir()
    env = dict(os.environ, **prefix.env())
    try:
        # A server that stays for the whole module: otherwise each run would
        # start one, and with it Wine's system programs, in the planted folder.
        subprocess.run([shutil.which("wineserver") or "/usr/lib/wine/wineserver64", "-p"], env=env,
                       check=True, timeout=60)
        prefix.create()
        subprocess.run([str(wine_sh()), "reg", "add", r"HKLM\System\CurrentControlSet\Control\Session Manager",
                        "/v", "SafeDllSearchMode", "/t", "REG_DWORD", "/d", "0", "/f"], env=env,
                       stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=120)
        yield prefix
    finally:
        prefix.stop()
        shutil.rmtree(root, ignore_errors=True)


class Planted:
    """The planted folders of one test: exe_dir (with a copy of tavrel.exe) and
    the run's current folder."""

    def __init__(self, tavrel, prefix, root):
        self.exe_dir = root / "exe"
        self.current_dir = tavrel.workdir
        self.marker_dir = root / "markers"
        self.marker_dir.mkdir()
        dll = tavrel.exe.parent / "planted_dll.dll"
        if not dll.is_file():
            pytest.fail(f"{dll} is missing: build the test helpers with the Windows build")
        for folder in (self.exe_dir, self.current_dir):
            folder.mkdir(exist_ok=True)
            for name in PLANTED:
                shutil.copyfile(dll, folder / f"{name}.dll")
        self.helpers_dir = tavrel.exe.parent
        self.program = guarded(Tavrel(tavrel.workdir, tavrel.base_env, exe=self.copy("tavrel.exe")))
        self.env = {**prefix.env(), MARKER_DIR: tavrel.path(self.marker_dir),
                    "WINEDLLOVERRIDES": "mscoree,mshtml=;" + ",".join(PLANTED) + "=n,b"}

    def copy(self, exe, folder=None):
        target = (folder or self.exe_dir) / exe
        target.parent.mkdir(exist_ok=True)
        shutil.copyfile(self.helpers_dir / exe, target)
        return target

    def markers(self):
        """{marker name: its lines (which file was loaded, by which exe)}."""
        return {path.name: path.read_text("utf-8", "replace").splitlines() for path in self.marker_dir.iterdir()}


@pytest.fixture
def planted(tavrel, loose_prefix, tmp_path):
    return Planted(tavrel, loose_prefix, tmp_path)


@pytest.mark.parametrize("place", ["exe folder", "current folder"])
def test_a_naive_program_loads_the_planted_dlls(planted, tavrel, place, tmp_path):
    # The exe that loads each DLL by its bare name lies either beside the
    # planted DLLs or in a clean folder, started from the planted current one.
    clean = tmp_path / "clean"
    clean.mkdir()
    if place == "exe folder":
        exe, cwd, source = planted.copy("load_by_name_win.exe"), clean, planted.exe_dir
    else:
        exe, cwd, source = planted.copy("load_by_name_win.exe", clean), planted.current_dir, planted.current_dir
    naive = guarded(Tavrel(cwd, tavrel.base_env, exe=exe))
    result = naive.run(*(f"{name}.dll" for name in PLANTED), env=planted.env)
    assert result.rc == 0, result
    expected = {f"{name}.dll.loaded": [f"{tavrel.path(source / name)}.dll loaded by {tavrel.path(exe)}".lower()]
                for name in PLANTED}
    found = {name: [line.lower() for line in lines] for name, lines in planted.markers().items()}
    assert found == expected, f"the set-up would not catch a planted DLL\n{result}"


@pytest.mark.parametrize("command", ["s-3 upload", "sql exec-query"])
def test_planted_dlls_are_not_loaded(planted, command, request, tmp_path):
    # Hashing and TLS (bcrypt, crypt32, Schannel) on the way to the S3 peer;
    # odbc32 on the way to the SQL Server stand-in.
    program = planted.program
    if command == "s-3 upload":
        s3 = request.getfixturevalue("s3")
        make_file(program, "DB1/base.bak", size=64 * 1024)
        result = upload(program, s3, "--file", "DB1/base.bak", env=planted.env)
    else:
        folder = tmp_path / "tds"
        folder.mkdir()
        with tds_peer(program, folder, WINDOWS_PASSWORD, databases=["testdb"]) as peer:
            result = query(program, peer, "SELECT N'x'", env={**peer.shared_memory_env(base={}), **planted.env})
    assert planted.markers() == {}, result
    assert result.rc == 0, result
