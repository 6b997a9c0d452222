"""Random motions, each with a deletion or a mark typed where it lands, run
by this editor and by `vim -u NONE -C` (vi-compatible) on the same random
texts: the files they write must be the same. The commands are the subset
whose meaning the two share, so a difference is a motion that went
somewhere else.

A short run with a fixed seed is part of make check; for a longer hunt:
    VI_VIM_SEED=3 VI_VIM_COUNT=500 python3 -m pytest -n 4 tests/editor/test_vi_vim_motions.py
"""

import os
import random
import shutil
import subprocess

import pytest

from harness import LINKS

SEED = int(os.environ.get("VI_VIM_SEED", "2024"))
COUNT = int(os.environ.get("VI_VIM_COUNT", "40"))
VIM = "/usr/bin/vim"

MOTIONS = ["h", "j", "k", "l", "w", "b", "e", "W", "B", "E", "0", "$", "^", "G", "gg", "+", "-",
           "{", "}", "%", " ", ";", ","]
FINDS = ["f", "t", "F", "T"]
TARGETS = "abc.(- "


def random_text(rng):
    words = ["ab", "abc", "a.b", "(c)", "--", "b_c", "x", "ca"]
    lines = []
    for _ in range(rng.randint(1, 8)):
        kind = rng.random()
        if kind < 0.2:
            lines.append("")
        elif kind < 0.3:
            lines.append(" " * rng.randint(1, 3))
        else:
            lead = " " * rng.choice([0, 0, 1, 2])
            lines.append(lead + " ".join(rng.choice(words) for _ in range(rng.randint(1, 5))))
    return "\n".join(lines) + "\n"


def random_keys(rng, lines):
    keys = "0"
    for _ in range(rng.randint(1, 6)):
        m = rng.choice(MOTIONS + FINDS)
        # vim's { on a text of one line goes to the line's end; from any
        # other first line, and here always, it goes to the line's start.
        if m == "{" and lines - keys.count("dd") <= 1:
            m = "}"
        # A count before 0 would take it as a digit; N% is a line in vim.
        count = "" if m in "0%" else rng.choice(["", "", "2", "3"])
        if m in FINDS:
            m += rng.choice(TARGETS)
        # ESC and one of these is a key of its own (Alt-b, ESC [ A, ...)
        # when both arrive together: a count of 1 keeps them apart.
        if keys.endswith("\x1b") and not count and m[0] in "bdfO[":
            count = "1"
        keys += count + m
        # A mark where the motion landed, or a deletion there. The mark is a
        # word byte: '_' is punctuation here as well as a word byte, so
        # beside punctuation it would end a word where vim does not.
        keys += rng.choice(["", "", "iQ\x1b", "x", "dd"])
    return keys + "i@\x1b"


def run_ours(tmp_path, text, keys):
    path = tmp_path / "ours"
    path.write_text(text)
    (tmp_path / "keys.ours").write_text(keys + ":wq\r")
    with open(tmp_path / "keys.ours", "rb") as stdin:
        r = subprocess.run([str(LINKS / "vi"), "ours"], stdin=stdin, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, cwd=tmp_path, timeout=20,
                           env={"LINES": "24", "COLUMNS": "80", "HOME": str(tmp_path),
                                "TERM": "xterm"})
    assert r.returncode == 0, r.stderr
    return path.read_text()


def run_vim(tmp_path, text, keys):
    path = tmp_path / "vims"
    path.write_text(text)
    (tmp_path / "keys.vim").write_text(keys + ":wq\r")
    subprocess.run([VIM, "-u", "NONE", "-C", "-i", "NONE", "-n", "-s", "keys.vim", "vims"],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   cwd=tmp_path, timeout=20,
                   env={"LINES": "24", "COLUMNS": "80", "HOME": str(tmp_path), "TERM": "xterm"})
    return path.read_text()


@pytest.mark.parametrize("case", range(COUNT))
def test_motions_agree_with_vim(tmp_path, case):
    if not shutil.which(VIM):
        pytest.fail("vim is needed to compare with")
    rng = random.Random(f"{SEED}/{case}")
    text = random_text(rng)
    keys = random_keys(rng, text.count("\n"))
    ours, vims = run_ours(tmp_path, text, keys), run_vim(tmp_path, text, keys)
    assert ours == vims, f"seed {SEED} case {case}: text {text!r} keys {keys!r}"
