"""The Windows release zip: unpacked into a folder with a Cyrillic name and a blank, its exe runs;
the guide's installation steps fit the zip as built."""
import os
import re
import shutil
import zipfile
from pathlib import Path

import pytest

from harness.checks import guarded
from harness.program import Tavrel, repo_root


@pytest.fixture
def release_zip(tavrel):
    archive = os.environ.get("TAVREL_ZIP")
    if not tavrel.is_windows or not archive:
        pytest.skip("needs the Windows release zip (TAVREL_ZIP) and TAVREL_EXE")
    return Path(archive)


@pytest.fixture
def unpacked(release_zip, tmp_path):
    target = tmp_path / "Программы администратора"
    with zipfile.ZipFile(release_zip) as zipped:
        zipped.extractall(target)
    (folder,) = target.iterdir()
    return folder


def test_zip_holds_the_release_files(unpacked):
    names = {p.relative_to(unpacked).as_posix() for p in unpacked.rglob("*") if p.is_file()}
    assert names == {"tavrel.exe", "config/config.example.yaml", "config/templates/default.vrd", "docs/guide.ru.md"}


def test_exe_runs_from_cyrillic_folder_with_its_example_configuration(tavrel, unpacked):
    program = guarded(Tavrel(unpacked, tavrel.base_env, exe=unpacked / "tavrel.exe"))
    version = program.run("--version", cwd=unpacked)
    assert version.rc == 0
    assert "Версия программы: 0.1.0" in version.stdout
    loaded = program.run("vault", "s-3-secrets", "-c", "config\\config.example.yaml", cwd=unpacked)
    assert loaded.rc == 0, loaded.stdout + loaded.stderr
    assert "Глобальные настройки из файла config\\config.example.yaml загружены" in loaded.stdout
    assert (Path(unpacked) / "logs" / "output.log").exists()


def test_the_guide_installs_the_zip_as_built(tavrel, release_zip, tmp_path):
    """The guide's steps, done here: the zip it names unpacks into its temporary
    folder, the folder it copies from is the zip's top folder, and the copy lands
    where every example of the guide runs tavrel.exe from."""
    guide = (repo_root() / "docs" / "guide.ru.md").read_text(encoding="utf-8")
    expand = re.search(r"^Expand-Archive \.\\(\S+) -DestinationPath (\S+)$", guide, re.M)
    copy = re.search(r"^Copy-Item (\S+)\\\* '([A-Za-z]:\\[^']+)' -Recurse -Force$", guide, re.M)
    assert expand and copy, "the guide's installation step is gone"
    assert expand.group(1) == release_zip.name
    temporary, _, top = copy.group(1).rpartition("\\")
    assert temporary == expand.group(2), "the copy does not start from where the zip was unpacked"
    program = copy.group(2)
    assert f"программа лежит в `{program}\\tavrel.exe`" in guide

    unpacked = tmp_path / "temp"
    with zipfile.ZipFile(release_zip) as zipped:
        zipped.extractall(unpacked)
    assert [p.name for p in unpacked.iterdir()] == [top], "the zip's top folder is not the one the guide copies"
    # The program's path as the guide gives it, drive letter dropped, under the test folder.
    installed = tmp_path.joinpath(*program.split("\\")[1:])
    installed.mkdir(parents=True)
    for item in (unpacked / top).iterdir():
        if item.is_dir():
            shutil.copytree(item, installed / item.name)
        else:
            shutil.copy2(item, installed / item.name)
    assert (installed / "tavrel.exe").is_file()
    # The guide's check runs from the administrator's own folder, so that the
    # program folder gets no logs.
    profile = tmp_path / "profile"
    program_run = guarded(Tavrel(profile, tavrel.base_env, exe=installed / "tavrel.exe"))
    version = program_run.run("--version", cwd=profile)
    assert version.rc == 0 and "Версия программы: 0.1.0" in version.stdout, version
    assert f'"{program}\\tavrel.exe" --version' in guide
    assert not (installed / "logs").exists()
