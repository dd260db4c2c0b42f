"""What a test does when a peer it needs cannot start: it skips, or, where
every peer must run (TAVREL_REQUIRE_PEERS=1, set by scripts/test.sh), it
fails, so that a green run means every peer ran."""

import os

import pytest

REQUIRE_PEERS = "TAVREL_REQUIRE_PEERS"


def peer_missing(reason):
    if os.environ.get(REQUIRE_PEERS) == "1":
        pytest.fail(f"{reason} (with {REQUIRE_PEERS}=1 every peer must run)", pytrace=False)
    pytest.skip(reason)
