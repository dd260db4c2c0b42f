"""Fixtures for the peers' own tests: the same peer fixtures the end-to-end
suite uses (tests/e2e/harness/peer_fixtures.py). These tests need no build of
the program; they run once, beside the Linux end-to-end run:

    python3 -m pytest -q -n 2 --dist loadgroup tests/peers
"""

import sys
from pathlib import Path

TESTS_DIR = Path(__file__).resolve().parents[2]
for folder in (TESTS_DIR, TESTS_DIR / "e2e"):
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))

from harness.peer_fixtures import (  # noqa: E402,F401  (fixtures)
    ca, ca_env, nextcloud, nextcloud_session, rgw, rgw_session, s3, s3_peer, s3_session, start_flaky,
    start_redirect, start_s3, start_vault, start_webdav, vault, vault_session, webdav, webdav_session)
