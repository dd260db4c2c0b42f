"""End-to-end test harness: the program under test and the peers it talks to.

Program: env TAVREL_BIN (default build/tavrel in the repository); with env
TAVREL_EXE set, that Windows exe runs under Wine through scripts/wine.sh.

Fixtures
  tavrel          the program; .run(*args, cwd=, env=, timeout=, input=) -> RunResult
                  (rc, stdout, stderr, output_log, error_log, cwd); .is_windows;
                  .path(p) for local paths; .hostname; .workdir (fresh per test)
  ca, ca_env, webdav, nextcloud, vault, s3, rgw, s3_peer, start_webdav, start_vault,
  start_s3, start_damaging_s3, start_flaky, start_redirect, tmux
                  the test peers: harness/peer_fixtures.py, which starts and
                  stops every peer the same way

A peer whose tool is missing makes its tests skip with the reason, or fail
with TAVREL_REQUIRE_PEERS=1 (harness/required.py).
"""

import os
import sys
from pathlib import Path

import pytest

TESTS_DIR = Path(__file__).resolve().parent.parent
if str(TESTS_DIR) not in sys.path:
    sys.path.insert(0, str(TESTS_DIR))

from harness.checks import guarded  # noqa: E402
from harness.program import Tavrel, base_environment, repo_root  # noqa: E402
from harness.peer_fixtures import (  # noqa: E402,F401  (fixtures)
    ca, ca_env, nextcloud, nextcloud_session, rgw, rgw_session, s3, s3_peer, s3_session, start_damaging_s3,
    start_flaky, start_redirect, start_s3, start_vault, start_webdav, tmux, vault, vault_session, webdav,
    webdav_session)


# ---- the program -------------------------------------------------------------

@pytest.fixture(scope="session")
def program():
    """("exe", path) for the Windows build under Wine, else ("bin", path)."""
    root = repo_root()
    exe = os.environ.get("TAVREL_EXE")
    if exe:
        exe_path = Path(exe) if os.path.isabs(exe) else root / exe
        if not exe_path.is_file():
            pytest.fail(f"TAVREL_EXE={exe} does not exist")
        if not (root / "scripts" / "wine.sh").is_file():
            pytest.fail("scripts/wine.sh is missing; it runs the exe under Wine")
        return "exe", exe_path
    binary = Path(os.environ.get("TAVREL_BIN", "build/tavrel"))
    binary = binary if binary.is_absolute() else root / binary
    if not binary.is_file():
        pytest.fail(f"program not built: {binary} is missing (set TAVREL_BIN or build it)")
    return "bin", binary


@pytest.fixture
def tavrel(program, ca, tmp_path):
    kind, path = program
    env = base_environment(ca.ca_cert)
    # Every run is checked for sanitizer reports and leaked secrets (harness/checks.py).
    if kind == "exe":
        return guarded(Tavrel(tmp_path / "work", env, exe=path))
    return guarded(Tavrel(tmp_path / "work", env, binary=path))
