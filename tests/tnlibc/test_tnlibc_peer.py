"""tnlibc beside musl: the same program (tnlibc_peer.cpp), built on each,
makes the same seeded random calls where both libraries define the same
behaviour (division helpers, the conversions both have, string and memory
routines, qsort and bsearch, the heap, setenv, streams, failing system calls), and
the two outputs must be equal. TNLIBC_PEER_SEEDS=N runs seeds 1 to N
instead of seed 1 alone; TNLIBC_PEER_ROUNDS sets the calls per seed."""

import os

import pytest

from tnlibc_run import run_probe

SEEDS = range(1, int(os.environ.get("TNLIBC_PEER_SEEDS", "1")) + 1)
ROUNDS = int(os.environ.get("TNLIBC_PEER_ROUNDS", "500"))


def first_difference(ours, peer):
    """The number of the first line that differs, with tnlibc's and musl's line."""
    for number in range(max(len(ours), len(peer))):
        line = [lines[number] if number < len(lines) else None for lines in (ours, peer)]
        if line[0] != line[1]:
            return number + 1, *line
    return None


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("area", ["division", "format", "strings", "sorting", "heap",
                                  "environment", "streams", "calls"])
def test_tnlibc_gives_what_musl_gives(tmp_path, area, seed):
    env = {"A": "1", "PATH": "/bin"}
    runs = [run_probe(program, area, seed, ROUNDS, env=env, cwd=tmp_path)
            for program in ("tnlibc_peer", "tnlibc_peer_musl")]
    for r in runs:
        assert (r.err, r.status) == (b"", 0)
    ours, peer = (r.out.decode("latin-1").splitlines() for r in runs)
    assert ours, "the comparison printed nothing"
    if area == "heap":
        assert ours == ["heap ok"]
    assert ours == peer, first_difference(ours, peer)
