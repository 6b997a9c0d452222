"""printf, echo and cat against GNU coreutils', xxd against vim's xxd, dd against
GNU dd and ls against GNU ls, on seeded random command lines (and, for dd
and ls, random inputs and directories). text_peer_random.py,
dd_peer_random.py and ls_peer_random.py say what is compared and what is
left out on purpose. TEXT_PEER_SEEDS=N compares N seeds of each instead of
the few here."""
import os

import pytest

import dd_peer_random
import ls_peer_random
from text_peer_random import compare_cat, compare_echo, compare_printf, compare_xxd

SEEDS = int(os.environ.get("TEXT_PEER_SEEDS", "24"))
CHUNKS = 2
COMPARISONS = {"printf": compare_printf, "echo": compare_echo, "cat": compare_cat, "xxd": compare_xxd,
               "dd": dd_peer_random.compare, "ls": ls_peer_random.compare}


@pytest.mark.parametrize("name,chunk", [(n, c) for n in COMPARISONS for c in range(CHUNKS)])
def test_matches_its_peer(name, chunk):
    reports = [r for r in map(COMPARISONS[name], range(chunk, SEEDS, CHUNKS)) if r]
    assert reports == []
