"""Helpers for the end-to-end tests: running the program and checking its output.

Test modules import from here (`from harness import assert_no_secrets`); the
fixtures that start the program and the peers live in ../conftest.py.
"""

from .checks import assert_no_secrets
from .program import RunResult, Tavrel, repo_root

__all__ = ["RunResult", "Tavrel", "assert_no_secrets", "repo_root"]
