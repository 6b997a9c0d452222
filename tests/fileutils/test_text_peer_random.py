"""printf and echo against GNU coreutils' and xxd against vim's xxd on seeded
random command lines (text_peer_random.py says what is compared and what
is left out on purpose). TEXT_PEER_SEEDS=N compares N seeds of each instead
of the few here."""
import os

import pytest

from text_peer_random import compare_echo, compare_printf, compare_xxd

SEEDS = int(os.environ.get("TEXT_PEER_SEEDS", "24"))
CHUNKS = 2


@pytest.mark.parametrize("chunk", range(CHUNKS))
def test_printf_matches_gnu(chunk):
    reports = [r for r in map(compare_printf, range(chunk, SEEDS, CHUNKS)) if r]
    assert reports == []


def test_echo_matches_gnu():
    reports = [r for r in map(compare_echo, range(SEEDS)) if r]
    assert reports == []


@pytest.mark.parametrize("chunk", range(CHUNKS))
def test_xxd_matches_vims(chunk):
    reports = [r for r in map(compare_xxd, range(chunk, SEEDS, CHUNKS)) if r]
    assert reports == []
