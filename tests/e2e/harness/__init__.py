"""Helpers for the end-to-end tests: running the program and checking its output.

Test modules import from here (`from harness import assert_no_secrets`); the
fixture of the program lives in ../conftest.py, those of the peers in
peer_fixtures.py (shared with the peers' own tests in tests/peers/tests);
the configuration files and Vault's secrets and answers that tests hand the
program are built by settings.py.
"""

from .checks import assert_no_secrets
from .program import RunResult, Tavrel, repo_root

__all__ = ["RunResult", "Tavrel", "assert_no_secrets", "repo_root"]
