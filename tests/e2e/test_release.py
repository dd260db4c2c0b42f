"""The Windows release zip: unpacked into a folder with a Cyrillic name and a blank, its exe runs;
the guide's unpacking step fits the zip as built."""
import os
import re
import zipfile
from pathlib import Path

import pytest

from harness.checks import guarded
from harness.program import Tavrel, repo_root


@pytest.fixture
def unpacked(tavrel, tmp_path):
    archive = os.environ.get("TAVREL_ZIP")
    if not tavrel.is_windows or not archive:
        pytest.skip("needs the Windows release zip (TAVREL_ZIP) and TAVREL_EXE")
    target = tmp_path / "Программы администратора"
    with zipfile.ZipFile(archive) as zipped:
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


def test_the_guide_unpacks_the_zip_as_built(unpacked):
    guide = (repo_root() / "docs" / "guide.ru.md").read_text(encoding="utf-8")
    expand = re.search(r"^Expand-Archive \.\\(\S+) -DestinationPath C:\\$", guide, re.M)
    rename = re.search(r"^Rename-Item C:\\(\S+) tavrel$", guide, re.M)
    assert expand and rename, "the guide's unpacking step is gone"
    assert expand.group(1) == Path(os.environ["TAVREL_ZIP"]).name
    assert rename.group(1) == unpacked.name
    assert (unpacked / "tavrel.exe").is_file()
