"""cp, mv, ln, rm and mkdir against GNU coreutils on seeded random trees
(peer_random.py says what is compared and where ours differs on purpose).
PEER_RANDOM_SEEDS=N compares N seeds of each kind instead of the few here."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

from peer_random import compare

SEEDS = int(os.environ.get("PEER_RANDOM_SEEDS", "64"))
CHUNKS = 4
SCRIPT = Path(__file__).resolve().parent / "peer_random.py"


@pytest.mark.parametrize("chunk", range(CHUNKS))
def test_trees_statuses_and_errors_match_gnu(chunk):
    reports = [r for r in map(compare, range(chunk, SEEDS, CHUNKS)) if r]
    assert reports == []


def test_across_two_file_systems_they_match_gnu():
    # The trees' second file system is mounted in a namespace of the script's own.
    count = max(SEEDS // 2, 1)
    proc = subprocess.run([sys.executable, str(SCRIPT), "100000", str(count), "cross"],
                          capture_output=True, timeout=30 + count * 2)
    assert (proc.returncode, proc.stdout.decode(errors="replace")) == (0, "")
