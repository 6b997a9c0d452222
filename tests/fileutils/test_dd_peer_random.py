"""dd against GNU dd on seeded random operands (dd_peer_random.py says what
is compared and where ours differs on purpose). DD_PEER_SEEDS=N compares N
seeds instead of the few here."""
import os

import pytest

from dd_peer_random import compare

SEEDS = int(os.environ.get("DD_PEER_SEEDS", "24"))
CHUNKS = 2


@pytest.mark.parametrize("chunk", range(CHUNKS))
def test_copies_and_record_counts_match_gnu(chunk):
    reports = [r for r in map(compare, range(chunk, SEEDS, CHUNKS)) if r]
    assert reports == []
