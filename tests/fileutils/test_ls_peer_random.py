"""ls against GNU ls on seeded random directories (ls_peer_random.py says
what is compared and where ours differs on purpose). LS_PEER_SEEDS=N
compares N seeds instead of the few here."""
import os

import pytest

from ls_peer_random import compare

SEEDS = int(os.environ.get("LS_PEER_SEEDS", "24"))
CHUNKS = 2


@pytest.mark.parametrize("chunk", range(CHUNKS))
def test_listings_match_gnu(chunk):
    reports = [r for r in map(compare, range(chunk, SEEDS, CHUNKS)) if r]
    assert reports == []
